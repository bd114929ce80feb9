#include "image/gif.h"

#include "image/gif_lzw_decoder.h"
#include "image/gif_state.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

namespace {

constexpr int EXTENSION_INTRODUCER = 0x21;
constexpr int IMAGE_SEPARATOR = 0x2C;
constexpr int GRAPHIC_CONTROL_LABEL = 0xF9;
constexpr int GRAPHIC_CONTROL_SIZE = 4;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The reader's module-level hold on the file and the row cursor lasts only
// as long as the read.
struct ReaderSession {
    explicit ReaderSession(std::FILE* file) { GifResetReader(file); }
    ~ReaderSession() {
        gifReader.gifFile = nullptr;
        gifReader.gifCursor = nullptr;
    }
    ReaderSession(const ReaderSession&) = delete;
    ReaderSession& operator=(const ReaderSession&) = delete;
};

int TableSize(int flags) { return 1 << ((flags & 7) + 1); }

// Reads `count` triples into the colour table; a table cut short by the end
// of the file is completed with black.
void ReadColorTable(std::FILE* file, int count) {
    GifReaderState& s = gifReader;
    s.gifColorCount = count;
    const std::size_t wanted = std::size_t(count) * 3;
    const std::size_t got = std::fread(s.gifColorTable, 1, wanted, file);
    std::fill(s.gifColorTable + got, s.gifColorTable + wanted, BYTE(0));
}

// Skips data sub-blocks up to the block terminator or the end of the file.
void SkipSubBlocks(std::FILE* file) {
    for (;;) {
        const int length = std::getc(file);
        if (length == EOF || length == 0) return;
        if (std::fseek(file, length, SEEK_CUR) != 0) return;
    }
}

// The file's colour table as the picture's palette. With a transparent index
// the palette is made whole (256 entries) with that entry black and a white
// entry, which the masked drawing looks up.
void SetGifPalette(CImageImpl& image) {
    const GifReaderState& s = gifReader;
    BYTE red[256] = {};
    BYTE green[256] = {};
    BYTE blue[256] = {};
    bool hasWhite = false;
    for (int i = 0; i < s.gifColorCount; ++i) {
        red[i] = s.gifColorTable[3 * i];
        green[i] = s.gifColorTable[3 * i + 1];
        blue[i] = s.gifColorTable[3 * i + 2];
        if (red[i] == 255 && green[i] == 255 && blue[i] == 255) hasWhite = true;
    }
    int count = s.gifColorCount;
    const int transparent = image.transparentIndex;
    if (transparent != -1) {
        // Only a file sets the index (0..255); any other value set by hand
        // names no entry to blacken.
        if (transparent >= 0 && transparent <= 255)
            red[transparent] = green[transparent] = blue[transparent] = 0;
        if (s.gifColorCount < 256) {
            std::fill(red + s.gifColorCount, red + 256, BYTE(255));
            std::fill(green + s.gifColorCount, green + 256, BYTE(255));
            std::fill(blue + s.gifColorCount, blue + 256, BYTE(255));
            hasWhite = true;
        }
        if (!hasWhite) red[255] = green[255] = blue[255] = 255;
        count = 256;
    }
    image.SetPalette(count, red, green, blue);
}

}  // namespace

int GifReadByte() {
    GifReaderState& s = gifReader;
    if (s.gifReadPos >= GIF_READ_BUFFER_SIZE) {
        s.gifReadCount = s.gifFile ? int(std::fread(s.gifReadBuffer, 1, GIF_READ_BUFFER_SIZE, s.gifFile)) : 0;
        s.gifReadPos = 0;
    }
    // Only a short read leaves gifReadPos able to reach the count.
    if (s.gifReadPos >= s.gifReadCount) return -1;
    return s.gifReadBuffer[s.gifReadPos++];
}

int GifReadBytes(BYTE* out, int count) {
    GifReaderState& s = gifReader;
    int done = 0;
    while (done < count) {
        if (s.gifReadPos >= GIF_READ_BUFFER_SIZE) {
            s.gifReadCount = s.gifFile ? int(std::fread(s.gifReadBuffer, 1, GIF_READ_BUFFER_SIZE, s.gifFile)) : 0;
            s.gifReadPos = 0;
        }
        const int available = s.gifReadCount - s.gifReadPos;
        if (available <= 0) return -1;
        const int n = std::min(available, count - done);
        std::memcpy(out + done, s.gifReadBuffer + s.gifReadPos, std::size_t(n));
        s.gifReadPos += n;
        done += n;
    }
    return count;
}

void GifStartImage(CImageImpl* image, GifRowCursor* cursor, int interlaced) {
    cursor->cursorImage = image;
    cursor->column = 0;
    cursor->row = image->imageHeight - 1;
    cursor->rowPtr = image->imageBits + std::ptrdiff_t(cursor->row) * image->imageBytesPerLine;

    GifReaderState& s = gifReader;
    s.gifCursor = cursor;
    s.gifReadPos = GIF_READ_BUFFER_SIZE + 1;
    s.gifReadCount = 0;
    s.gifInterlaced = interlaced;
    s.gifImageHeight = image->imageHeight;
    s.gifPassStep = 8;
    s.gifPassRow = 0;
    s.gifPass = 0;
}

int GifStoreLine(const BYTE* pixels, int pixelCount) {
    GifReaderState& s = gifReader;
    GifRowCursor* cursor = s.gifCursor;
    CImageImpl* image = cursor->cursorImage;
    if (pixelCount < 0) pixelCount = image->imageWidth;
    pixelCount = std::min(pixelCount, image->imageWidth);

    if (!s.gifInterlaced) {
        if (!image->IsInside(cursor->column, cursor->row)) return -1;
        std::memcpy(cursor->rowPtr, pixels, std::size_t(pixelCount));
        cursor->row -= 1;
        if (cursor->row >= 0) cursor->rowPtr -= image->imageBytesPerLine;
        return 0;
    }

    if (s.gifImageHeight <= 0) return 0;
    const int dibRow = s.gifImageHeight - s.gifPassRow - 1;
    if (dibRow >= 0 && dibRow < image->imageHeight) {
        cursor->row = dibRow;
        cursor->rowPtr = image->imageBits + std::ptrdiff_t(dibRow) * image->imageBytesPerLine;
        std::memcpy(cursor->rowPtr, pixels, std::size_t(pixelCount));
    }
    s.gifPassRow += s.gifPassStep;
    // Passes whose first row lies outside the image are skipped; lines past
    // the fourth pass run on from row 0 with step 1, then all into row 0.
    while (s.gifPassRow >= s.gifImageHeight) {
        if (s.gifPass > 0) s.gifPassStep /= 2;
        s.gifPassRow = s.gifPassStep / 2;
        s.gifPass += 1;
    }
    return 0;
}

BOOL CImageGif::Read(const CString& name) {
    TakeName(name);
    FilePtr file(std::fopen(fileName.c_str(), "rb"));
    if (!file) return 0;
    std::FILE* const f = file.get();
    ReaderSession session(f);
    GifReaderState& s = gifReader;

    if (std::fread(s.headerBuffer, 1, 13, f) != 13) return 0;
    if (std::memcmp(s.headerBuffer, "GIF8", 4) != 0) return 0;

    const int screenFlags = s.headerBuffer[10];
    s.gifColorCount = TableSize(screenFlags);
    if (screenFlags & 0x80) {
        s.hasGlobalTable = true;
        ReadColorTable(f, s.gifColorCount);
    }

    for (;;) {
        const int introducer = std::getc(f);
        if (introducer == EXTENSION_INTRODUCER) {
            const int label = std::getc(f);
            if (label == EOF) break;
            if (label == GRAPHIC_CONTROL_LABEL) {
                const int size = std::getc(f);
                if (size == EOF) break;
                const std::size_t got = std::fread(s.graphicControl, 1, GRAPHIC_CONTROL_SIZE, f);
                // A block of another size, or one cut by the end of the file,
                // ends the reading before its bytes are used.
                if (got != std::size_t(size) || got != GRAPHIC_CONTROL_SIZE) break;
                if (s.graphicControl[0] & 1) transparentIndex = s.graphicControl[3];
            }
            SkipSubBlocks(f);
            continue;
        }
        if (introducer != IMAGE_SEPARATOR) break;  // the trailer, anything else, or the end

        if (std::fread(s.imageDescriptor, 1, 9, f) != 9) break;
        const BYTE* d = s.imageDescriptor;
        const int width = d[4] | (d[5] << 8);
        const int height = d[6] | (d[7] << 8);
        const int imageFlags = d[8];
        const bool localTable = (imageFlags & 0x80) != 0;
        if (localTable) ReadColorTable(f, TableSize(imageFlags));

        // The new bitmap replaces the picture; an image without pixels leaves none.
        const int made = Create(width, height, 8, -1);
        if (width == 0 || height == 0) break;
        if (!made) return 0;
        if (localTable || s.hasGlobalTable) SetGifPalette(*this);

        GifRowCursor cursor;
        GifStartImage(this, &cursor, imageFlags & 0x40);
        CGifDecoder decoder;
        int badCodes = 0;
        decoder.Decode(imageWidth, &badCodes);
        // The cover is the first image: later frames of an animation are not read.
        break;
    }
    return 1;
}

#include "image/gif.h"

#include "image/gif_lzw_decoder.h"
#include "image/gif_state.h"
#include "platform/regularfile.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

namespace {

constexpr int EXTENSION_INTRODUCER = 0x21;
constexpr int IMAGE_SEPARATOR = 0x2C;
constexpr int GRAPHIC_CONTROL_LABEL = 0xF9;
constexpr int GRAPHIC_CONTROL_SIZE = 4;
// The pass changes of an interlaced image: after the fourth, every row is stored.
constexpr int INTERLACE_PASSES = 4;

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

// A file without any colour table names no colours: its pixels are shown as
// a black-to-white ramp over the values its minimum code size allows (at
// most 256), so that they draw instead of all taking one colour.
void UseGreyRamp(int minCodeSize) {
    GifReaderState& s = gifReader;
    const int bits = minCodeSize >= 1 && minCodeSize <= 8 ? minCodeSize : 8;
    const int count = 1 << bits;
    for (int i = 0; i < count; ++i) {
        const BYTE level = BYTE(i * 255 / (count - 1));
        s.gifColorTable[3 * i] = s.gifColorTable[3 * i + 1] = s.gifColorTable[3 * i + 2] = level;
    }
    s.gifColorCount = count;
}

bool IsWhite(const BYTE* red, const BYTE* green, const BYTE* blue, int i) {
    return red[i] == 255 && green[i] == 255 && blue[i] == 255;
}

// The entry that becomes white when the palette has none besides the
// transparent one: the highest entry no pixel uses, so that no visible
// colour changes; when every entry is in use, 255 (254 when 255 is the
// transparent one).
int EntryForWhite(const CImageImpl& image, int transparent) {
    bool used[256] = {};
    for (int y = 0; y < image.imageHeight; ++y) {
        const BYTE* row = image.imageBits + std::ptrdiff_t(y) * image.imageBytesPerLine;
        for (int x = 0; x < image.imageWidth; ++x) used[row[x]] = true;
    }
    for (int i = 255; i >= 0; --i)
        if (!used[i] && i != transparent) return i;
    return transparent == 255 ? 254 : 255;
}

// The colour table in force as the picture's palette. With a transparent
// index the palette is made whole (256 entries) with that entry black and a
// white entry besides it, which the masked drawing looks up: without one the
// mask would take the transparent entry for white and mask nothing.
void SetGifPalette(CImageImpl& image) {
    const GifReaderState& s = gifReader;
    BYTE red[256] = {};
    BYTE green[256] = {};
    BYTE blue[256] = {};
    for (int i = 0; i < s.gifColorCount; ++i) {
        red[i] = s.gifColorTable[3 * i];
        green[i] = s.gifColorTable[3 * i + 1];
        blue[i] = s.gifColorTable[3 * i + 2];
    }
    int count = s.gifColorCount;
    const int transparent = image.transparentIndex;
    if (transparent != -1) {
        // An index past the file's table ends up white with the entries
        // that complete the table, as it always has.
        red[transparent] = green[transparent] = blue[transparent] = 0;
        std::fill(red + s.gifColorCount, red + 256, BYTE(255));
        std::fill(green + s.gifColorCount, green + 256, BYTE(255));
        std::fill(blue + s.gifColorCount, blue + 256, BYTE(255));
        bool hasWhite = false;
        for (int i = 0; i < 256 && !hasWhite; ++i) hasWhite = i != transparent && IsWhite(red, green, blue, i);
        if (!hasWhite) {
            const int white = EntryForWhite(image, transparent);
            red[white] = green[white] = blue[white] = 255;
        }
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

    // Every row was stored once the fourth pass ended: a stream that goes on
    // is not decoded further, so the time a read takes is bounded by the
    // picture's size and not by the file's (a tiny interlaced picture could
    // otherwise keep the decoder expanding codes for the whole file).
    if (s.gifImageHeight <= 0 || s.gifPass >= INTERLACE_PASSES) return -1;
    const int dibRow = s.gifImageHeight - s.gifPassRow - 1;
    if (dibRow >= 0 && dibRow < image->imageHeight) {
        cursor->row = dibRow;
        cursor->rowPtr = image->imageBits + std::ptrdiff_t(dibRow) * image->imageBytesPerLine;
        std::memcpy(cursor->rowPtr, pixels, std::size_t(pixelCount));
    }
    s.gifPassRow += s.gifPassStep;
    // Passes whose first row lies outside the image are skipped.
    while (s.gifPass < INTERLACE_PASSES && s.gifPassRow >= s.gifImageHeight) {
        if (s.gifPass > 0) s.gifPassStep /= 2;
        s.gifPassRow = s.gifPassStep / 2;
        s.gifPass += 1;
    }
    return s.gifPass >= INTERLACE_PASSES ? -1 : 0;
}

BOOL CImageGif::Read(const CString& name) {
    TakeName(name);
    FilePtr file(OpenRegularStream(fileName.c_str()));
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

    // The transparent colour belongs to this file's image: a picture read
    // before into the same object never lends it its own.
    int transparent = -1;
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
                if (s.graphicControl[0] & 1) transparent = s.graphicControl[3];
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
        transparentIndex = transparent;

        GifRowCursor cursor;
        GifStartImage(this, &cursor, imageFlags & 0x40);
        CGifDecoder decoder;
        int badCodes = 0;
        decoder.Decode(imageWidth, &badCodes);
        // The palette only changes the colour table, so it can follow the
        // rows: the white entry a transparent picture needs is then chosen
        // among the values no pixel uses, and a file without colour table
        // gets a ramp as long as its code size says.
        if (!localTable && !s.hasGlobalTable) UseGreyRamp(decoder.MinCodeSize());
        SetGifPalette(*this);
        // The cover is the first image: later frames of an animation are not read.
        break;
    }
    return 1;
}

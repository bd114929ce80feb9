// GIF reading and writing: the block parser, the LZW decoder (against a
// plain model of it and against giflib), the line sink, the palette, and the
// encoder's exact bytes.
#include "image/gif.h"
#include "image/gif_lzw_decoder.h"
#include "image/gif_state.h"
#include "image/image.h"
#include "support/testsupport.h"
#include "tests/support/imagefixture.h"

#include <gif_lib.h>
#include <gtest/gtest.h>


#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WriteBytes;

namespace {

using Bytes = std::vector<unsigned char>;
using Rows = std::vector<Bytes>;  // picture rows, top row first

struct Rgb {
    BYTE r, g, b;
};

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
// GIF stores 16-bit fields low byte first, so 300 (0x012C) becomes 2C 01. Bits above the sixteenth
// are dropped, which is why callers keep sizes at or below 65535.
void Word(Bytes& out, int value) {
    out.push_back(BYTE(value & 0xFF));
    out.push_back(BYTE((value >> 8) & 0xFF));
}

// ---------------------------------------------------------------------------
// A GIF writer by hand, for crafted streams
// ---------------------------------------------------------------------------

int TableBits(std::size_t count) {
    // Finds the smallest width, at least 1, whose range covers the count: 1 or 2 entries give 1, 4
    // give 2, 256 give 8. The table flags store this value less one. A count between powers of two
    // would be rounded up in the flags while AppendTable writes only the entries it has, so
    // crafted tables keep to powers of two.
    int bits = 1;
    while ((std::size_t(1) << bits) < count) ++bits;
    return bits;
}

void AppendTable(Bytes& out, const std::vector<Rgb>& table) {
    for (const Rgb& c : table) out.insert(out.end(), {c.r, c.g, c.b});
}

// Header and logical screen descriptor; an empty table means no global table.
Bytes Header(int width, int height, const std::vector<Rgb>& table, const char* signature = "GIF89a") {
    // Exactly six characters are copied, without the terminating null, so a signature passed in
    // must have at least six.
    Bytes out(signature, signature + 6);
    Word(out, width);
    Word(out, height);
    // The top bit says that a global table follows, 0x70 gives the colour resolution, and the low
    // three bits hold the table width less one. A table of 256 entries gives 0xF7, one of 4 gives
    // 0xF1. With no table the byte is 0 and the reader must not skip any colours.
    out.push_back(table.empty() ? 0 : BYTE(0x80 | 0x70 | (TableBits(table.size()) - 1)));
    out.push_back(0);
    out.push_back(0);
    AppendTable(out, table);
    return out;
}

// A graphic control extension whose block size byte is `size`, followed by
// `size` data bytes (flags, delay, index, then zeros) and the terminator.
Bytes GraphicControl(int flags, int index, int size = 4) {
    Bytes out{0x21, 0xF9, BYTE(size)};
    Bytes data{BYTE(flags), 0, 0, BYTE(index)};
    // Resizing cuts or pads the four standard bytes so that the data always agrees with the size
    // byte. Size 3 loses the transparent index and size 5 gains a zero; either way the extension
    // is well formed as a block and wrong only in its length.
    data.resize(std::size_t(size), 0);
    Append(out, data);
    out.push_back(0);
    return out;
}

// The image always sits at the screen's top left corner. The interlace flag only marks the image:
// the rows themselves have to be supplied in the order in which their lines should arrive.
Bytes Descriptor(int width, int height, bool interlaced, const std::vector<Rgb>& localTable = {}) {
    Bytes out{0x2C};
    Word(out, 0);
    Word(out, 0);
    Word(out, width);
    Word(out, height);
    BYTE flags = interlaced ? 0x40 : 0;
    // The local table uses the same width encoding as the global one, without the colour
    // resolution bits: four entries give 0x81, or 0xC1 when the image is also interlaced.
    if (!localTable.empty()) flags |= BYTE(0x80 | (TableBits(localTable.size()) - 1));
    out.push_back(flags);
    AppendTable(out, localTable);
    return out;
}

// Packs codes least significant bit first at the widths a GIF decoder reads
// them: minimum size + 1, growing as the decoder's table grows, back after a
// clear code.
Bytes PackCodes(int minSize, const std::vector<int>& codes) {
    const int clear = 1 << minSize;
    const int end = clear + 1;
    // The first two codes after the literals are the clear and end codes, so table strings start
    // two past the clear code. For a minimum size of 8 this means 9-bit codes, 258 as the first
    // free code and 512 as the limit at which the width grows.
    int bits = minSize + 1, nextFree = clear + 2, limit = 1 << bits;
    bool afterClear = false;
    Bytes out;
    std::uint64_t acc = 0;
    int accBits = 0;
    for (int code : codes) {
        // A code too large for the current width would lose its high bits here. Streams that are
        // meant to carry codes past the table must therefore choose values that still fit, which
        // RandomCodes does by tracking the same width.
        acc |= std::uint64_t(code & ((1 << bits) - 1)) << accBits;
        accBits += bits;
        while (accBits >= 8) {
            out.push_back(BYTE(acc & 0xFF));
            acc >>= 8;
            accBits -= 8;
        }
        // The clear code itself has already gone out at the old width; only the codes after it
        // return to the starting width. Resetting before the packing above would put the clear
        // code where the decoder cannot read it.
        if (code == clear) {
            bits = minSize + 1;
            nextFree = clear + 2;
            limit = 1 << bits;
            afterClear = true;
            continue;
        }
        if (code == end) continue;
        // The first code after a clear adds no table entry, because the decoder has no earlier
        // string to extend. A stream that starts without a clear code leaves this flag false, so
        // there its first code does count as one entry.
        if (afterClear) {
            afterClear = false;
            continue;
        }
        if (nextFree < limit) ++nextFree;
        // The width grows as soon as the table reaches the limit, for the next code. With minimum
        // size 2, the first free code is 6 and the limit 8: after a clear and three codes the
        // table stands at 8, and the fourth code takes 4 bits. At 12 bits the width stays and the
        // table stops at 4096.
        if (nextFree >= limit && bits < 12) {
            limit *= 2;
            ++bits;
        }
    }
    // The last partial byte is filled with zero bits at its high end.
    if (accBits > 0) out.push_back(BYTE(acc & 0xFF));
    return out;
}

// A sub-block's length is one byte, so maxBlock may not exceed 255. Empty data gives only the
// terminator. Leaving the terminator out lets a test end the file in the middle of the image data.
Bytes SubBlocks(const Bytes& data, std::size_t maxBlock = 255, bool terminator = true) {
    Bytes out;
    for (std::size_t at = 0; at < data.size(); at += maxBlock) {
        const std::size_t n = std::min(maxBlock, data.size() - at);
        out.push_back(BYTE(n));
        out.insert(out.end(), data.begin() + long(at), data.begin() + long(at + n));
    }
    if (terminator) out.push_back(0);
    return out;
}

// Minimum code size byte and the data sub-blocks of a code stream.
Bytes ImageData(int minSize, const std::vector<int>& codes) {
    Bytes out{BYTE(minSize)};
    Append(out, SubBlocks(PackCodes(minSize, codes)));
    return out;
}

// Every pixel as its own code, between a clear code and the end code.
std::vector<int> LiteralCodes(const Bytes& pixels, int minSize = 8) {
    // Pixels must be below the clear code or they would be read as control codes. For pixels 1 2 3
    // 0 at minimum size 2 the stream is 4 1 2 3 0 5. The decoder's table still grows although no
    // table code is used, so the widths have to be worked out by PackCodes.
    std::vector<int> codes{1 << minSize};
    codes.insert(codes.end(), pixels.begin(), pixels.end());
    codes.push_back((1 << minSize) + 1);
    return codes;
}

Bytes Flatten(const Rows& rows) {
    Bytes out;
    for (const Bytes& row : rows) Append(out, row);
    return out;
}

std::vector<Rgb> GreyTable(int count) {
    std::vector<Rgb> table;
    for (int i = 0; i < count; ++i) table.push_back({BYTE(i), BYTE(i), BYTE(i)});
    return table;
}

// A whole file: header with a grey table, one image, trailer.
Bytes SimpleGif(int width, int height, const Rows& rows, bool interlaced = false, const char* signature = "GIF89a") {
    Bytes out = Header(width, height, GreyTable(256), signature);
    Append(out, Descriptor(width, height, interlaced));
    // The rows go out exactly as given. For an interlaced file the caller therefore supplies lines
    // in stream order, not in picture order.
    Append(out, ImageData(8, LiteralCodes(Flatten(rows))));
    out.push_back(0x3B);
    return out;
}

// ---------------------------------------------------------------------------
// Looking at pictures
// ---------------------------------------------------------------------------

// 8-bit picture rows, top row first.
Rows TopDownRows(const CImageImpl& image) {
    Rows rows;
    for (int r = 0; r < image.imageHeight; ++r) {
        // Bitmap rows are stored bottom up, so picture row r lies at height - 1 - r. The step
        // between rows is imageBytesPerLine, but only imageWidth bytes are copied, which keeps row
        // padding out of comparisons. One byte per pixel is assumed.
        const BYTE* p = image.imageBits + std::size_t(image.imageHeight - 1 - r) * image.imageBytesPerLine;
        rows.emplace_back(p, p + image.imageWidth);
    }
    return rows;
}

Rgb PaletteEntry(CImageImpl& image, int index) {
    Rgb c{};
    // A missing entry is recorded as a failure but does not stop the test; the caller then goes on
    // with black.
    EXPECT_TRUE(image.imagePalette->GetEntry(index, &c.r, &c.g, &c.b)) << "entry " << index;
    return c;
}

bool operator==(const Rgb& a, const Rgb& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
// The channels are turned into int because a stream would print a BYTE as a character.
std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}

struct GiflibImage {
    // Stays false until the image has been read to its last row, so a reference with a damaged or
    // refused image is never taken as the expected picture.
    bool ok = false;
    int width = 0, height = 0;
    Bytes raster;
    std::vector<Rgb> colors;  // the map in force for the image
    int transparent = -1;     // from the graphic control before the image
};

// giflib's first image, as DGifSlurp gives it for the first frame (interlaced
// images in picture order), read with giflib's record calls so that blocks
// after the first image do not matter.
GiflibImage GiflibFirstImage(const std::string& path) {
    GiflibImage result;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif) return result;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) break;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) break;
            GraphicsControlBlock control{};
            // The first byte of a giflib extension block is its length and the data follows it.
            // The conversion fails for a length other than 4, which leaves the earlier value
            // standing; without the transparency flag it gives -1. When several graphic controls
            // come before the image, the last valid one counts.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
                result.transparent = control.TransparentColor;
            // giflib sets block to null at the terminator. The break leaves only this inner loop,
            // with block still set, and the test after it turns that into the end of the whole
            // read.
            while (block)
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) break;
            if (block) break;
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) == GIF_ERROR) break;
        result.width = gif->Image.Width;
        result.height = gif->Image.Height;
        // A local map takes precedence over the global one, and a file may have neither, which
        // leaves colors empty. The entries are copied because the maps belong to the giflib handle
        // that is closed below.
        const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
        if (map)
            for (int i = 0; i < map->ColorCount; ++i)
                result.colors.push_back({map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
        // The product is formed in 64 bits, since 65535 x 65535 does not fit an int. The limit is
        // checked before the raster is allocated, so a tiny file with a huge descriptor costs no
        // memory.
        const long long pixels = (long long)result.width * result.height;
        if (pixels == 0 || pixels > DIB_MAX_PIXELS) break;
        result.raster.assign(std::size_t(pixels), 0);
        std::vector<int> order;
        if (gif->Image.Interlace) {
            // The four interlace passes as first row and step. A height of 5 gives 0, then 4, then
            // 2, then 1 and 3. Since order lists the picture row for each line of the stream, the
            // raster ends up in picture order either way.
            for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
                for (int row = start; row < result.height; row += step) order.push_back(row);
        } else {
            for (int row = 0; row < result.height; ++row) order.push_back(row);
        }
        result.ok = true;
        for (int row : order)
            if (DGifGetLine(gif, result.raster.data() + std::size_t(row) * std::size_t(result.width), result.width) == GIF_ERROR) {
                result.ok = false;
                break;
            }
        break;
    }
    // Each way out of the loop comes through here, so the handle is closed on errors too. What is
    // returned holds its own copies.
    DGifCloseFile(gif, &error);
    return result;
}

// ---------------------------------------------------------------------------
// Running the decoder alone, on a data stream (minimum code size and sub-blocks)
// ---------------------------------------------------------------------------

struct DecodeRun {
    // Holds what the decoder returned: 0 when the data simply ended or the end code came, negative
    // when a row was refused or the code size was not accepted. Bad codes are counted apart from
    // it and need not make the result negative.
    int result = 0;
    int badCodes = 0;
    Rows rows;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

DecodeRun RunDecoder(const Bytes& data, int width, int height, bool interlaced = false) {
    DecodeRun run;
    std::unique_ptr<std::FILE, FileCloser> file(std::tmpfile());
    EXPECT_TRUE(file);
    if (!file) return run;
    std::fwrite(data.data(), 1, data.size(), file.get());
    // The C library requires a repositioning call between writing and reading on one stream; it
    // also puts the reader at the minimum code size byte.
    std::rewind(file.get());
    CImageGif image("");
    EXPECT_GT(image.Create(width, height, 8, -1), 0);
    // The order matters: the shared reader is given the file first, then the image and its row
    // cursor are set up, and only then can the decoder pull bytes and hand on rows. The value 0x40
    // is the interlace bit as it stands in an image descriptor.
    GifResetReader(file.get());
    GifRowCursor cursor;
    GifStartImage(&image, &cursor, interlaced ? 0x40 : 0);
    CGifDecoder decoder;
    run.result = decoder.Decode(width, &run.badCodes);
    // gifReader outlives this function while the file and the cursor are locals, so its pointers
    // to them are cleared before they go out of scope.
    gifReader.gifFile = nullptr;
    gifReader.gifCursor = nullptr;
    run.rows = TopDownRows(image);
    return run;
}

// The decoder as a plain transcription of the algorithm: one code at a time
// through the pixel stack. Rows are stored top first; a partial row at the end
// is stored as far as it goes.
DecodeRun ModelDecode(int size, const std::vector<int>& codes, int width, int height) {
    DecodeRun run;
    run.rows.assign(std::size_t(height), Bytes(std::size_t(width), 0));
    // Codes have at most 12 bits, so 4096 entries cover each value. Starting the prefixes at 0
    // makes a chain through an undefined entry end in pixel 0.
    std::vector<int> prefix(4096, 0), suffix(4096, 0);
    std::vector<int> stack;
    const int clear = 1 << size, end = clear + 1, firstFree = clear + 2;
    int bits = size + 1, limit = 1 << bits, nextFree = firstFree;
    std::size_t at = 0;
    // A list that runs out is reported as -1, which stands for data that ends without an end code.
    auto readCode = [&] { return at < codes.size() ? codes[at++] : -1; };
    Bytes line;
    int stored = 0;
    auto store = [&](const Bytes& pixels) {
        // The refusal comes when a row is offered after the last one has been stored, not when the
        // picture becomes full. A stream with exactly enough pixels therefore still ends with 0.
        if (stored == height) return -1;
        std::copy(pixels.begin(), pixels.end(), run.rows[std::size_t(stored++)].begin());
        return 0;
    };
    auto emit = [&](int value) {
        line.push_back(BYTE(value));
        // Strings do not respect row ends: a string longer than the width is cut over several
        // rows, and the refusal of a row in the middle of one travels back through this return
        // value.
        if (int(line.size()) == width) {
            const int r = store(line);
            line.clear();
            return r;
        }
        return 0;
    };
    int previous = 0, firstPixel = 0;
    for (;;) {
        int c = readCode();
        if (c == end) break;
        // Without an end code the pixels of an unfinished row are dropped; only the end code leads
        // to the final store below the loop.
        if (c < 0) return run;
        if (c == clear) {
            bits = size + 1;
            nextFree = firstFree;
            limit = 1 << bits;
            do c = readCode();
            while (c == clear);
            if (c == end) break;
            if (c < 0) return run;
            // Right after a clear nothing is defined past the end code, so a larger code is taken
            // as pixel 0. It is not counted as a bad code.
            if (c >= nextFree) c = 0;
            previous = firstPixel = c;
            if ((run.result = emit(c)) < 0) return run;
            continue;
        }
        stack.clear();
        int code = c;
        // A code equal to nextFree names the string being defined at this moment: the previous
        // string followed by its own first pixel. In 4 1 6 the code 6 gives 1 1. A code further on
        // is decoded the same way but counted.
        if (c >= nextFree) {
            if (c > nextFree) ++run.badCodes;
            stack.push_back(firstPixel);
            code = previous;
        }
        // Follows the prefixes down to a literal, collecting pixels last to first. Entries can
        // refer to codes that were undefined when they were made, so the chain may be a cycle; the
        // stack limit of 4096 is what ends it.
        while (code >= firstFree) {
            if (stack.size() == 4096) {
                ++run.badCodes;
                return run;
            }
            stack.push_back(suffix[std::size_t(code)]);
            code = prefix[std::size_t(code)];
        }
        if (stack.size() == 4096) {
            ++run.badCodes;
            return run;
        }
        stack.push_back(code);
        // The entry is made before the pixels are given out, since it needs this string's first
        // pixel. Once the table is full at 4096 no 12-bit code can reach nextFree, so previous and
        // firstPixel are not needed again until a clear sets them.
        if (nextFree < limit) {
            firstPixel = code;
            suffix[std::size_t(nextFree)] = code & 0xFF;
            prefix[std::size_t(nextFree)] = previous;
            ++nextFree;
            // The code is kept as it was read, even when it lay past the table. In 4 1 7 2 7 at
            // minimum size 2, the first 7 is decoded as 6 but remembered as 7; the 2 then defines
            // entry 7 with prefix 7, and the second 7 runs in a circle.
            previous = c;
        }
        if (nextFree >= limit && bits < 12) {
            limit *= 2;
            ++bits;
        }
        while (!stack.empty()) {
            if ((run.result = emit(stack.back())) < 0) return run;
            stack.pop_back();
        }
    }
    // Only the end code gets here. A partial row is offered like a full one, so it can also be
    // refused with -1 when the picture has no row left.
    if (!line.empty()) run.result = store(line);
    return run;
}

// A code stream of `count` codes mixing table codes, codes equal to the next
// free one, bad codes past it and clear codes, at the widths a decoder reads.
std::vector<int> RandomCodes(int size, int count, std::mt19937& rng, bool startWithClear, int badPercent) {
    const int clear = 1 << size, end = clear + 1, firstFree = clear + 2;
    int bits = size + 1, nextFree = firstFree, limit = 1 << bits;
    bool afterClear = false;
    std::vector<int> codes;
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    if (startWithClear) {
        codes.push_back(clear);
        afterClear = true;
    }
    for (int i = 0; i < count; ++i) {
        // Out of a hundred draws, two are clear codes, ten the next free code, badPercent codes
        // past it, the rest up to 50 literals and the other half table codes. When a kind is
        // impossible, for instance because the table is full or empty, the draw falls through to a
        // later branch.
        const int kind = pick(0, 99);
        // Codes are kept within the current width, because PackCodes would otherwise cut them and
        // the model would see other codes than the decoder. The width bookkeeping below must
        // therefore stay in step with that in PackCodes.
        const int maxCode = (1 << bits) - 1;
        int code;
        if (kind < 2) {
            code = clear;
        } else if (kind < 12 && nextFree <= maxCode) {
            code = nextFree;
        } else if (kind < 12 + badPercent && nextFree < maxCode) {
            code = pick(nextFree + 1, maxCode);
        } else if (kind < 50 || nextFree == firstFree) {
            code = pick(0, clear - 1);
        } else {
            code = pick(firstFree, nextFree - 1);
        }
        codes.push_back(code);
        if (code == clear) {
            bits = size + 1;
            nextFree = firstFree;
            limit = 1 << bits;
            afterClear = true;
            continue;
        }
        if (afterClear) {
            afterClear = false;
            continue;
        }
        if (nextFree < limit) ++nextFree;
        if (nextFree >= limit && bits < 12) {
            limit *= 2;
            ++bits;
        }
    }
    // The end code is never drawn inside the loop, so the decoder can reach all count codes unless
    // the picture fills up or a cycle stops it first.
    codes.push_back(end);
    return codes;
}

// The codes of an image data stream (sub-blocks joined), read at the widths
// a decoder uses, with the width each was read at.
struct ReadCodes {
    std::vector<int> codes, widths;
};

// Reads back what PackCodes or the encoder packed, with the same growth rule: no entry for the
// first code after a clear, and a wider code as soon as the table reaches the limit. A difference
// in that rule would shift each later code.
ReadCodes ParseCodes(int minSize, const Bytes& data) {
    ReadCodes out;
    const int clear = 1 << minSize, end = clear + 1;
    int bits = minSize + 1, nextFree = clear + 2, limit = 1 << bits;
    bool afterClear = false;
    std::uint64_t acc = 0;
    int accBits = 0;
    std::size_t at = 0;
    for (;;) {
        while (accBits < bits && at < data.size()) {
            acc |= std::uint64_t(data[at++]) << accBits;
            accBits += 8;
        }
        // Fewer bits than one code means the data ended without an end code; the leftover bits are
        // ignored and the codes read so far are returned.
        if (accBits < bits) break;
        const int code = int(acc & ((1u << bits) - 1));
        acc >>= bits;
        accBits -= bits;
        out.codes.push_back(code);
        out.widths.push_back(bits);
        if (code == end) break;
        if (code == clear) {
            bits = minSize + 1;
            nextFree = clear + 2;
            limit = 1 << bits;
            afterClear = true;
            continue;
        }
        if (afterClear) {
            afterClear = false;
            continue;
        }
        if (nextFree < limit) ++nextFree;
        if (nextFree >= limit && bits < 12) {
            limit *= 2;
            ++bits;
        }
    }
    return out;
}

// The image data of a file that our writer made: the sub-block sizes and the
// joined bytes.
struct WrittenData {
    std::vector<int> blockSizes;
    Bytes data;
    std::size_t trailerAt = 0;
};

WrittenData SplitWrittenData(const Bytes& file) {
    WrittenData out;
    // 792 is 13 bytes of header and screen descriptor, 768 of table, 10 of image descriptor and 1
    // of code size. This holds only for files with a full 256-entry global table and no extension,
    // as the writer makes them.
    std::size_t at = 792;  // after the header, table, descriptor and code size
    while (at < file.size() && file[at] != 0) {
        const int n = file[at];
        out.blockSizes.push_back(n);
        out.data.insert(out.data.end(), file.begin() + long(at + 1), file.begin() + long(at + 1 + n));
        at += 1 + std::size_t(n);
    }
    // Steps over the zero length that ended the loop. In the one-pixel file the terminator is at
    // 797 and the trailer at 798, the last of 799 bytes.
    out.trailerAt = at + 1;
    return out;
}

// An 8-bit picture with a palette, from top-down rows.
void MakePicture(CImageImpl& image, const Rows& rows, int paletteSize = 256) {
    const int height = int(rows.size()), width = int(rows[0].size());
    // A failed ASSERT returns from this helper only; the calling test goes on. At least one row
    // must be given, since the width is taken from the first.
    ASSERT_GT(image.Create(width, height, 8, -1), 0);
    for (int r = 0; r < height; ++r)
        std::copy(rows[std::size_t(r)].begin(), rows[std::size_t(r)].end(),
                  image.imageBits + std::size_t(height - 1 - r) * image.imageBytesPerLine);
    std::vector<BYTE> red(static_cast<std::size_t>(paletteSize)), green(red), blue(red);
    for (int i = 0; i < paletteSize; ++i) {
        // The three channels run differently, so a swapped channel or a shifted table shows. Entry
        // 7 is (7, 248, 49); blue wraps at 256, so entry 40 has blue 280 - 256 = 24.
        red[std::size_t(i)] = BYTE(i);
        green[std::size_t(i)] = BYTE(255 - i);
        blue[std::size_t(i)] = BYTE(i * 7);
    }
    image.SetPalette(paletteSize, red.data(), green.data(), blue.data());
}

// The encoder as a plain transcription of the algorithm: separate key and
// code arrays of 5003 slots, the primary slot and the probe, the packing of
// codes and the packets. Gives the data sub-blocks (without the terminator).
// `keyZeroEndsProbe` false makes a probe run on past a slot holding key 0,
// as a textbook hash would, to show that the difference is seen.
Bytes ModelEncode(const Rows& rows, bool keyZeroEndsProbe = true, int* keyZeroStops = nullptr) {
    constexpr int size = 5003;
    // A key of -1 marks an empty slot, while 0 is a real key: pixel 0 after prefix 0. The
    // encoder's treatment of that one value is what the quirk picture tests.
    std::vector<int> keys(size, -1), codes(size, 0);
    const int startBits = 9, clear = 256, end = 257;
    int codeBits = startBits, codeLimit = 511, nextCode = 258, resetPending = 0;
    unsigned accum = 0;
    int accBits = 0;
    Bytes out, packet;
    auto flush = [&] {
        if (packet.empty()) return;
        out.push_back(BYTE(packet.size()));
        Append(out, packet);
        packet.clear();
    };
    auto addByte = [&](unsigned b) {
        packet.push_back(BYTE(b & 0xFF));
        // Packets are sent at 254 bytes, one less than the format allows. The boundary is part of
        // the exact bytes the tests compare.
        if (packet.size() == 254) flush();
    };
    auto put = [&](int code) {
        // Fewer than eight bits remain from the code before; masking removes anything above them
        // before the new code is placed on top.
        accum &= (1u << accBits) - 1;
        accum = accBits > 0 ? accum | (unsigned(code) << accBits) : unsigned(code);
        accBits += codeBits;
        for (; accBits >= 8; accBits -= 8, accum >>= 8) addByte(accum);
        // The width is checked after the code is written, and nextCode rises only after put
        // returns. When nextCode becomes 512, one more 9-bit code goes out and then the width
        // grows. This keeps the encoder in step with a decoder, whose table is one entry behind.
        if (nextCode > codeLimit || resetPending) {
            if (resetPending) {
                codeBits = startBits;
                codeLimit = (1 << codeBits) - 1;
                resetPending = 0;
            } else {
                ++codeBits;
                // At 12 bits the limit is 4096 instead of 4095, because nextCode can stand at 4096
                // when the table is full. With 4095 the width would grow to 13, which GIF does not
                // have.
                codeLimit = codeBits == 12 ? 4096 : (1 << codeBits) - 1;
            }
        }
        if (code == end) {
            // Bits left after the end code go out as a final byte padded with zeros, and the
            // packet is sent however short it is.
            for (; accBits > 0; accBits -= 8, accum >>= 8) addByte(accum);
            flush();
        }
    };
    Bytes pixels = Flatten(rows);
    std::fill(keys.begin(), keys.end(), -1);
    put(clear);
    if (pixels.empty()) {
        put(end);
        return out;
    }
    int prefix = pixels[0];
    for (std::size_t n = 1; n < pixels.size(); ++n) {
        const int c = pixels[n];
        // Prefix codes stay below 4096, so the pixel above bit 12 makes each pair's key unique.
        const int key = (c << 12) + prefix;
        // The primary slot needs no range check: both a pixel shifted by four and a prefix fit in
        // 12 bits, so the result is at most 4095, within the 5003 slots.
        int i = (c << 4) ^ prefix;
        bool found = keys[std::size_t(i)] == key;
        if (!found && keys[std::size_t(i)] >= 0) {
            // A probe steps down by a fixed distance and wraps. The table size is prime, so the
            // steps can reach each slot, and at most 3838 strings are held (4096 less 258), so a
            // probe meets an empty slot in the end.
            const int step = i == 0 ? 1 : size - i;
            do {
                i -= step;
                if (i < 0) i += size;
                found = keys[std::size_t(i)] == key;
            } while (!found && (keys[std::size_t(i)] > 0 || (!keyZeroEndsProbe && keys[std::size_t(i)] == 0)));
            if (!found && keys[std::size_t(i)] == 0 && keyZeroStops) ++*keyZeroStops;
        }
        if (found) {
            prefix = codes[std::size_t(i)];
            continue;
        }
        // The string is written before its extension gets a code, since put decides on the width
        // from nextCode. Adding the entry first would widen the codes one too early.
        put(prefix);
        prefix = c;
        if (nextCode < 4096) {
            codes[std::size_t(i)] = nextCode++;
            keys[std::size_t(i)] = key;
        } else {
            // The pair that found the table full gets no code; its pixel becomes the new prefix.
            // Only the keys are emptied, since a slot's code is not read unless its key matches.
            // The pending flag is set before the clear code is put, so that it goes out at 12 bits
            // and the next code at 9.
            std::fill(keys.begin(), keys.end(), -1);
            nextCode = 258;
            resetPending = 1;
            put(clear);
        }
    }
    put(prefix);
    put(end);
    return out;
}

Rows RandomRows(int width, int height, unsigned seed, int values = 256) {
    std::mt19937 rng(seed);
    Rows rows(static_cast<std::size_t>(height), Bytes(static_cast<std::size_t>(width)));
    // The generator's raw output is fixed by the C++ standard, unlike that of the standard
    // distributions, so a seed gives the same picture with each library. The checksums further
    // down depend on this: changing how values are drawn changes them.
    for (Bytes& row : rows)
        for (BYTE& p : row) p = BYTE(rng() % unsigned(values));
    return rows;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading: the block parser
// ---------------------------------------------------------------------------

TEST(GifRead, RowsComeTopFirstWhateverTheVersion) {
    TempDir dir;
    const Rows rows{{0, 1, 2}, {2, 1, 0}};
    // The third signature has no valid version and is still read, while a later test sees a GIF9
    // signature refused.
    for (const char* signature : {"GIF87a", "GIF89a", "GIF8zz"}) {
        SCOPED_TRACE(signature);
        const std::string path = dir.file("v.gif");
        WriteBytes(path, SimpleGif(3, 2, rows, false, signature));
        CImageGif image("");
        ASSERT_EQ(image.Read(path), 1);
        ASSERT_NE(image.imageDib, nullptr);
        EXPECT_EQ(image.imageBitCount, 8);
        EXPECT_EQ(TopDownRows(image), rows);
        // DIB row 1 is the top row.
        EXPECT_EQ(image.imageBits[image.imageBytesPerLine + 2], 2);
        EXPECT_EQ(image.imageBits[0], 2);
        EXPECT_EQ(image.imagePalette->GetEntryCount(), 256);
        EXPECT_EQ(image.transparentIndex, -1);
    }
}

TEST(GifRead, FilesThatAreNotGifLeaveThePictureAlone) {
    TempDir dir;
    const std::string good = dir.file("good.gif");
    const Bytes goodBytes = SimpleGif(3, 2, {{0, 1, 2}, {2, 1, 0}});
    WriteBytes(good, goodBytes);

    const std::string jpeg = (testsupport::TestDataDir() / "jpeg" / "testorig.jpg").string();
    struct Case {
        const char* name;
        Bytes bytes;
    };
    std::vector<Case> cases = {
        {"empty", {}},
        {"cut in its header", Bytes(goodBytes.begin(), goodBytes.begin() + 12)},
        {"GIF9 signature", Bytes{'G', 'I', 'F', '9', '7', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B}},
    };
    if (fs::exists(jpeg)) cases.push_back({"a JPEG", ReadBytes(jpeg)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CImageGif image("");
        ASSERT_EQ(image.Read(good), 1);
        const BITMAPINFOHEADER* before = image.imageDib;
        const std::string path = dir.file("bad.gif");
        WriteBytes(path, c.bytes);
        EXPECT_EQ(image.Read(path), 0);
        // The pointer is compared, not just the pixels: a refused file must leave the same bitmap
        // in place, not a rebuilt copy. The file name below does change, even though the read
        // failed.
        EXPECT_EQ(image.imageDib, before);
        EXPECT_EQ(TopDownRows(image), (Rows{{0, 1, 2}, {2, 1, 0}}));
        EXPECT_EQ(image.fileName, path);
    }
    CImageGif image("");
    EXPECT_EQ(image.Read(dir.file("missing.gif")), 0);
}

TEST(GifRead, JpegRenamedGifThroughTheImageObject) {
    REQUIRE_TESTDATA("jpeg/testorig.jpg");
    TempDir dir;
    const std::string path = dir.file("cover.gif");
    WriteBytes(path, ReadBytes(testsupport::TestDataDir() / "jpeg" / "testorig.jpg"));
    CImage image;
    EXPECT_EQ(image.ReadFile(path, IMAGE_UNKNOWN), 0);
    // The type follows the name although the contents are JPEG, and the failed read leaves the
    // object without a valid picture.
    EXPECT_EQ(image.imageType, IMAGE_GIF);
    EXPECT_EQ(image.IsValid(), 0);
}

TEST(GifRead, BlockStructureCases) {
    // What the parser does with extensions and images of every kind: whether a
    // picture results, its size and transparent index.
    const std::vector<Rgb> table = GreyTable(4);
    const Bytes data = ImageData(2, LiteralCodes({1, 2, 3, 0}, 2));
    // Adds only the header, so each case decides for itself whether there is a trailer and where
    // the file breaks off.
    auto file = [&](std::initializer_list<Bytes> parts) {
        Bytes out = Header(2, 2, table);
        for (const Bytes& p : parts) Append(out, p);
        return out;
    };
    const Bytes comment{0x21, 0xFE, 3, 'a', 'b', 'c', 2, 'd', 'e', 0};
    const Bytes emptyComment{0x21, 0xFE, 0};
    struct Case {
        const char* name;
        Bytes bytes;
        bool picture;
        int transparent;
    };
    const Case cases[] = {
        {"plain", file({Descriptor(2, 2, false), data, {0x3B}}), true, -1},
        {"comment and empty comment first", file({comment, emptyComment, Descriptor(2, 2, false), data, {0x3B}}), true, -1},
        {"graphic control with transparency", file({GraphicControl(1, 2), Descriptor(2, 2, false), data, {0x3B}}), true, 2},
        {"graphic control without the flag", file({GraphicControl(0, 2), Descriptor(2, 2, false), data, {0x3B}}), true, -1},
        {"graphic control of size 5", file({GraphicControl(1, 2, 5), Descriptor(2, 2, false), data, {0x3B}}), false, -1},
        {"graphic control of size 3", file({GraphicControl(1, 2, 3), Descriptor(2, 2, false), data, {0x3B}}), false, -1},
        {"graphic control cut by the end", file({Bytes{0x21, 0xF9, 4, 1, 0}}), false, -1},
        {"no image", file({comment, {0x3B}}), false, -1},
        {"end inside an extension", file({Bytes{0x21}}), false, -1},
        {"end inside sub-blocks", file({Bytes{0x21, 0xFE, 200, 'x'}}), false, -1},
        {"unknown block", file({Bytes{0x99}, Descriptor(2, 2, false), data}), false, -1},
        {"descriptor cut short", file({Bytes{0x2C, 0, 0, 0, 0, 2}}), false, -1},
        {"no trailer", file({Descriptor(2, 2, false), data}), true, -1},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("b.gif");
        WriteBytes(path, c.bytes);
        CImageGif image("");
        // The result is 1 in each case, even where the blocks are broken and no bitmap is made.
        // Once the header is accepted, callers have to look at imageDib to know whether there is a
        // picture.
        EXPECT_EQ(image.Read(path), 1);
        EXPECT_EQ(image.imageDib != nullptr, c.picture);
        EXPECT_EQ(image.transparentIndex, c.transparent);
        if (c.picture) {
            EXPECT_EQ(TopDownRows(image), (Rows{{1, 2}, {3, 0}}));
        }
    }
}

TEST(GifRead, ReadingStopsAfterTheFirstImage) {
    // The logical screen is 4 x 4 but the picture takes the 2 x 1 size of its first image. The
    // larger second image would show at once if it were read.
    Bytes bytes = Header(4, 4, GreyTable(4));
    Append(bytes, Descriptor(2, 1, false));
    Append(bytes, ImageData(2, LiteralCodes({1, 2}, 2)));
    Append(bytes, Descriptor(3, 3, false));
    Append(bytes, ImageData(2, LiteralCodes(Bytes(9, 3), 2)));
    bytes.push_back(0x3B);
    TempDir dir;
    WriteBytes(dir.file("a.gif"), bytes);
    CImageGif image("");
    ASSERT_EQ(image.Read(dir.file("a.gif")), 1);
    EXPECT_EQ(TopDownRows(image), (Rows{{1, 2}}));
}

TEST(GifRead, ImageSizes) {
    // Widths past 32767 decode; empty images make no bitmap; pictures over
    // 2^28 pixels are refused before any allocation.
    struct Case {
        int width, height;
        int result;
        bool picture;
    };
    const Case cases[] = {
        {40000, 2, 1, true}, {65535, 1, 1, true}, {0, 5, 1, false}, {5, 0, 1, false}, {0, 0, 1, false},
        {65535, 65535, 0, false}, {20000, 20000, 0, false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        Bytes pixels;
        // Only the cases that should decode get pixels. The others carry just a clear and an end
        // code, so the descriptor alone decides the outcome.
        if (c.picture)
            for (int i = 0; i < c.width * c.height; ++i) pixels.push_back(BYTE(i * 7));
        Bytes bytes = Header(c.width, c.height, GreyTable(256));
        Append(bytes, Descriptor(c.width, c.height, false));
        Append(bytes, ImageData(8, LiteralCodes(pixels)));
        bytes.push_back(0x3B);
        WriteBytes(dir.file("s.gif"), bytes);

        CImageGif image("");
        ASSERT_GT(image.Create(2, 2, 8, -1), 0);  // a picture the read replaces
        EXPECT_EQ(image.Read(dir.file("s.gif")), c.result);
        // The earlier picture goes away in the refused cases too: a file refused for its size
        // leaves no bitmap, unlike one refused for its signature. 20000 x 20000 is 400,000,000
        // pixels, above the limit of 268,435,456.
        EXPECT_EQ(image.imageDib != nullptr, c.picture);
        if (c.picture) {
            EXPECT_EQ(image.imageWidth, c.width);
            EXPECT_EQ(Flatten(TopDownRows(image)), pixels);
        }
    }
}

TEST(GifRead, WithoutColourTableThePictureGetsAGreyRampOfItsCodeSize) {
    struct Case {
        int codeSize;
        int entries;
    };
    const Case cases[] = {{2, 4}, {3, 8}, {8, 256}};
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code size " << c.codeSize);
        Bytes bytes = Header(2, 1, {});
        Append(bytes, Descriptor(2, 1, false));
        Append(bytes, ImageData(c.codeSize, LiteralCodes({3, 1}, c.codeSize)));
        bytes.push_back(0x3B);
        WriteBytes(dir.file("n.gif"), bytes);
        CImageGif image("");
        ASSERT_EQ(image.Read(dir.file("n.gif")), 1);
        EXPECT_EQ(TopDownRows(image), (Rows{{3, 1}}));
        ASSERT_NE(image.imagePalette, nullptr);
        EXPECT_EQ(image.imagePalette->GetEntryCount(), c.entries);
        EXPECT_EQ(PaletteEntry(image, 0), (Rgb{0, 0, 0}));
        EXPECT_EQ(PaletteEntry(image, c.entries - 1), (Rgb{255, 255, 255}));
        // The ramp spreads 0 to 255 evenly over the entries: entry 3 is 255 of 4 entries, 3 * 255
        // / 7 = 109 of 8, and 3 of 256. Index 3 is valid even for the smallest code size, which
        // lets all cases share the pixels.
        const BYTE level = BYTE(3 * 255 / (c.entries - 1));
        EXPECT_EQ(PaletteEntry(image, 3), (Rgb{level, level, level}));

        // Drawn, the two pixels show two different greys, not one colour.
        CDC dc(2, 1);
        dc.SelectPalette(image.imagePalette, 0);
        ASSERT_EQ(image.Draw(&dc, 0, 0, -1, -1, 0, 0), 1);
        EXPECT_EQ(dc.GetPixel(0, 0), std::uint32_t(level) * 0x010101u);
        EXPECT_NE(dc.GetPixel(0, 0), dc.GetPixel(1, 0));
    }
}

TEST(GifRead, LocalColourTableWins) {
    // The global table has only two entries, so pixel 2 gets a colour from the local table alone.
    Bytes bytes = Header(1, 1, GreyTable(2));
    Append(bytes, Descriptor(1, 1, false, {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {1, 2, 3}}));
    Append(bytes, ImageData(2, LiteralCodes({2}, 2)));
    bytes.push_back(0x3B);
    TempDir dir;
    WriteBytes(dir.file("l.gif"), bytes);
    CImageGif image("");
    ASSERT_EQ(image.Read(dir.file("l.gif")), 1);
    EXPECT_EQ(image.imagePalette->GetEntryCount(), 4);
    EXPECT_EQ(PaletteEntry(image, 2), (Rgb{70, 80, 90}));
}

TEST(GifRead, TransparentPalettes) {
    auto colours = [](int count, bool withWhite) {
        std::vector<Rgb> table;
        // No generated entry is white or black, since blue is always 50. A white or black entry
        // found after reading was either put there by withWhite or made by the reader.
        for (int i = 0; i < count; ++i) table.push_back({BYTE(i), BYTE(100 + i % 100), BYTE(50)});
        if (withWhite) table[std::size_t(count - 1)] = {255, 255, 255};
        return table;
    };
    const Rgb white{255, 255, 255}, black{0, 0, 0};
    struct Case {
        const char* name;
        std::vector<Rgb> table;
        int transparent;  // -1: no graphic control extension
        int entries;
        std::vector<std::pair<int, Rgb>> expected;
    };
    const auto t16 = colours(16, false), t256 = colours(256, false), t256w = colours(256, true), t4 = colours(4, false);
    // The cases fix these rules: a transparent entry within the table turns black, a shorter table
    // grows to 256 with white, and a full table without another white gets one at 255, or at 254
    // when 255 is the transparent entry. An index past the table is kept as the transparent index,
    // but its entry is white like the rest of the filling.
    const std::vector<Case> cases = {
        {"16 entries, index 3", t16, 3, 256, {{3, black}, {2, t16[2]}, {15, t16[15]}, {16, white}, {255, white}}},
        {"16 entries, no extension", t16, -1, 16, {{3, t16[3]}, {15, t16[15]}}},
        {"256 without white, index 10", t256, 10, 256, {{10, black}, {11, t256[11]}, {254, t256[254]}, {255, white}}},
        {"256 with white, index 10", t256w, 10, 256, {{10, black}, {254, t256w[254]}, {255, white}}},
        {"256 without white, index 255", t256, 255, 256, {{255, black}, {254, white}, {0, t256[0]}}},
        {"256 whose only white is the transparent entry", t256w, 255, 256, {{255, black}, {254, white}, {1, t256w[1]}}},
        {"256 whose only white is the transparent entry, index 0", t256w, 0, 256, {{0, black}, {255, white}}},
        {"4 entries, index past the table", t4, 6, 256, {{0, t4[0]}, {3, t4[3]}, {6, white}, {4, white}}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = Header(1, 1, c.table);
        if (c.transparent >= 0) Append(bytes, GraphicControl(1, c.transparent));
        Append(bytes, Descriptor(1, 1, false));
        // The code size is 2 whatever the table's size: the two are independent in the format, and
        // pixel 1 fits both.
        Append(bytes, ImageData(2, LiteralCodes({1}, 2)));
        bytes.push_back(0x3B);
        WriteBytes(dir.file("t.gif"), bytes);
        CImageGif image("");
        ASSERT_EQ(image.Read(dir.file("t.gif")), 1);
        EXPECT_EQ(image.transparentIndex, c.transparent);
        ASSERT_NE(image.imagePalette, nullptr);
        EXPECT_EQ(image.imagePalette->GetEntryCount(), c.entries);
        for (const auto& [index, colour] : c.expected) EXPECT_EQ(PaletteEntry(image, index), colour) << "entry " << index;
    }
}

TEST(GifRead, EveryReadStartsWithoutTransparentColour) {
    TempDir dir;
    Bytes withIndex = Header(1, 1, GreyTable(16));
    Append(withIndex, GraphicControl(1, 3));
    Append(withIndex, Descriptor(1, 1, false));
    Append(withIndex, ImageData(2, LiteralCodes({1}, 2)));
    WriteBytes(dir.file("a.gif"), withIndex);
    WriteBytes(dir.file("b.gif"), SimpleGif(1, 1, {{1}}));
    CImageGif image("");
    ASSERT_EQ(image.Read(dir.file("a.gif")), 1);
    EXPECT_EQ(image.transparentIndex, 3);
    ASSERT_EQ(image.Read(dir.file("b.gif")), 1);
    EXPECT_EQ(image.transparentIndex, -1);
    // The count shows that the palette too was built anew: the first file has 16 entries, which
    // transparency extends, and the second brings its own 256.
    EXPECT_EQ(image.imagePalette->GetEntryCount(), 256);
    EXPECT_EQ(PaletteEntry(image, 3), (Rgb{3, 3, 3})) << "the second picture keeps its own colour 3";

    // A file the reader refuses leaves the picture, and its transparent colour, as they were.
    ASSERT_EQ(image.Read(dir.file("a.gif")), 1);
    WriteBytes(dir.file("c.gif"), Bytes{'n', 'o', 't', ' ', 'a', ' ', 'g', 'i', 'f', 0, 0, 0, 0, 0});
    EXPECT_EQ(image.Read(dir.file("c.gif")), 0);
    EXPECT_EQ(image.transparentIndex, 3);
}

TEST(GifRead, TransparentStretchMasksWhenTheOnlyWhiteWasTransparent) {
    // A full table whose one white entry is the transparent one: the picture
    // still masks, showing the destination through its transparent pixels.
    std::vector<Rgb> table;
    // Index 7 has the colour (7, 3, 9), which is the 0x070309 expected for the opaque pixel. Entry
    // 200 is replaced by white, the only one in the table.
    for (int i = 0; i < 256; ++i) table.push_back({BYTE(i), BYTE(i / 2), 9});
    table[200] = {255, 255, 255};
    Bytes bytes = Header(2, 1, table);
    Append(bytes, GraphicControl(1, 200));
    Append(bytes, Descriptor(2, 1, false));
    Append(bytes, ImageData(8, LiteralCodes({200, 7})));
    TempDir dir;
    WriteBytes(dir.file("w.gif"), bytes);
    CImage image;
    ASSERT_EQ(image.ReadFile(dir.file("w.gif"), IMAGE_UNKNOWN), 1);

    CDC dc(2, 1);
    dc.SelectPalette(image.GetPalette(), 0);
    const std::uint32_t backdrop = 0x123456;
    dc.Fill(backdrop);
    ASSERT_EQ(image.Stretch(&dc, 0, 0, 2, 1, 0, 0, -1, -1), 1);
    EXPECT_EQ(dc.GetPixel(0, 0), backdrop);
    EXPECT_EQ(dc.GetPixel(1, 0), 0x070309u);
}

// ---------------------------------------------------------------------------
// Reading: the line sink
// ---------------------------------------------------------------------------

TEST(GifRead, InterlacedRowOrder) {
    // Line k of the stream is filled with k + 1; the picture row it lands in
    // gives the order of the rows.
    struct Case {
        int height;
        std::vector<int> order;  // picture rows in the order lines arrive
    };
    const Case cases[] = {
        {1, {0}}, {2, {0, 1}}, {3, {0, 2, 1}}, {4, {0, 2, 1, 3}}, {5, {0, 4, 2, 1, 3}},
        {9, {0, 8, 4, 2, 6, 1, 3, 5, 7}}, {16, {0, 8, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "height " << c.height);
        Rows lines;
        // Counting from 1 keeps the lines apart from 0, the value of rows that were never written.
        for (int k = 0; k < c.height; ++k) lines.push_back(Bytes(3, BYTE(k + 1)));
        WriteBytes(dir.file("i.gif"), SimpleGif(3, c.height, lines, true));
        CImageGif image("");
        ASSERT_EQ(image.Read(dir.file("i.gif")), 1);
        const Rows rows = TopDownRows(image);
        for (int k = 0; k < c.height; ++k)
            EXPECT_EQ(rows[std::size_t(c.order[std::size_t(k)])], Bytes(3, BYTE(k + 1))) << "line " << k;
    }
}

TEST(GifRead, MoreRowsThanTheImage) {
    Rows lines;
    for (int k = 0; k < 6; ++k) lines.push_back(Bytes(2, BYTE(k + 1)));
    // Six rows of two pixels go to a picture with two rows. Both ways of reading must end with -1
    // and keep the first two lines; later lines must not overwrite them.
    const Bytes data = ImageData(8, LiteralCodes(Flatten(lines)));

    // Non-interlaced: the sink refuses the third row and decoding stops there.
    DecodeRun plain = RunDecoder(data, 2, 2);
    EXPECT_EQ(plain.result, -1);
    EXPECT_EQ(plain.rows, (Rows{{1, 1}, {2, 2}}));

    // Interlaced: once the fourth pass has stored the last row, decoding stops too.
    DecodeRun interlaced = RunDecoder(data, 2, 2, true);
    EXPECT_EQ(interlaced.result, -1);
    EXPECT_EQ(interlaced.rows, (Rows{{1, 1}, {2, 2}}));
}

TEST(GifRead, TinyInterlacedPictureStopsDecodingAfterItsLastRow) {
    // A 1 x 1 interlaced picture followed by about 600 KB of codes that
    // expand to long strings: the decoder must stop at the one pixel, and
    // read no further into the file than its first buffers.
    std::vector<int> codes{256, 7};
    int next = 258;
    while (codes.size() < 400000) {
        // Each code is the next free one when it is read, so 258 stands for two pixels, 259 for
        // three and 4095 for 3839. A decoder that did not stop would unfold over a thousand
        // million pixels.
        codes.push_back(next < 4096 ? next : 4095);  // each code one pixel longer than the last
        if (next < 4096) ++next;
    }
    codes.push_back(257);
    const Bytes data = ImageData(8, codes);
    ASSERT_GT(data.size(), 550000u);

    Bytes file = Header(1, 1, GreyTable(256));
    Append(file, Descriptor(1, 1, true));
    Append(file, data);
    file.push_back(0x3B);
    TempDir dir;
    WriteBytes(dir.file("bomb.gif"), file);

    std::unique_ptr<std::FILE, FileCloser> stream(std::fopen(dir.file("bomb.gif").c_str(), "rb"));
    ASSERT_TRUE(stream);
    // Steps back over the trailer and the image data, which puts the stream at the minimum code
    // size byte. The decoder reads that byte itself, so the descriptor must be passed but this
    // byte must not.
    std::fseek(stream.get(), long(file.size() - data.size() - 1), SEEK_SET);
    CImageGif image("");
    ASSERT_GT(image.Create(1, 1, 8, -1), 0);
    GifResetReader(stream.get());
    GifRowCursor cursor;
    GifStartImage(&image, &cursor, 0x40);
    CGifDecoder decoder;
    int badCodes = 0;
    EXPECT_EQ(decoder.Decode(1, &badCodes), -1);
    // The left part of the bound is the position just after the code size byte; one buffer more is
    // the furthest the file may have been read.
    EXPECT_LE(std::ftell(stream.get()), long(file.size() - data.size()) + GIF_READ_BUFFER_SIZE);
    gifReader.gifFile = nullptr;
    gifReader.gifCursor = nullptr;
    EXPECT_EQ(image.imageBits[0], 7);

    CImageGif read("");
    // The same file through the normal entry point: stopping early is not a failure there, and
    // Read still answers 1.
    ASSERT_EQ(read.Read(dir.file("bomb.gif")), 1);
    EXPECT_EQ(TopDownRows(read), (Rows{{7}}));
}

// ---------------------------------------------------------------------------
// Reading: the LZW decoder
// ---------------------------------------------------------------------------

TEST(GifDecoder, CraftedStreams) {
    // minimum code size 2: clear 4, end 5, first free code 6.
    struct Case {
        const char* name;
        std::vector<int> codes;
        int width, height;
        int result, badCodes;
        Rows rows;
    };
    // In the first case, code 1 arrives with a previous code of 0, so entry 6 becomes 0 1 and the
    // row is 1, then 0 1. In the last one, the clear code does not discard the pixel already
    // waiting in the row; the end code stores it.
    const std::vector<Case> cases = {
        {"first code not a clear code: a code 0 is taken to precede it",
         {1, 6, 5}, 3, 1, 0, 0, {{1, 0, 1}}},
        {"the code equal to the next free one",
         {4, 1, 6, 5}, 3, 1, 0, 0, {{1, 1, 1}}},
        {"a code past the next free one decodes as the next free one and is counted",
         {4, 1, 7, 2, 5}, 4, 1, 0, 1, {{1, 1, 1, 2}}},
        {"a prefix cycle stops decoding and is counted",
         {4, 1, 7, 2, 7, 3, 5}, 2, 3, 0, 2, {{1, 1}, {1, 2}, {0, 0}}},
        {"clear codes in a row; a code after a clear past the table is 0",
         {4, 4, 4, 7, 1, 5}, 2, 1, 0, 0, {{0, 1}}},
        {"a partial last row is stored as far as it goes",
         {4, 1, 2, 3, 5}, 2, 2, 0, 0, {{1, 2}, {3, 0}}},
        {"the end code right after a clear",
         {4, 1, 4, 5}, 2, 1, 0, 0, {{1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodeRun run = RunDecoder(ImageData(2, c.codes), c.width, c.height);
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(run.badCodes, c.badCodes);
        EXPECT_EQ(run.rows, c.rows);
    }
}

TEST(GifDecoder, MinimumCodeSizesOutsideTwoToNineDecodeNothing) {
    TempDir dir;
    for (int size : {0, 1, 10, 11, 12}) {
        SCOPED_TRACE(size);
        Bytes bytes = Header(2, 2, GreyTable(4));
        Append(bytes, Descriptor(2, 2, false));
        Append(bytes, ImageData(size, LiteralCodes({1, 1, 1, 1}, std::min(size, 11))));
        bytes.push_back(0x3B);
        WriteBytes(dir.file("c.gif"), bytes);
        CImageGif image("");
        ASSERT_EQ(image.Read(dir.file("c.gif")), 1);
        // An unusable code size is not a failed read: the bitmap exists at its full size with all
        // pixels 0. Only the decoder's own result, checked below, tells the cause.
        EXPECT_EQ(TopDownRows(image), (Rows{{0, 0}, {0, 0}}));

        Bytes data{BYTE(size)};
        Append(data, SubBlocks(PackCodes(std::min(size, 11), {1, 1})));
        EXPECT_EQ(RunDecoder(data, 2, 2).result, LZW_ERR_CODESIZE);
    }
}

TEST(GifDecoder, DataEndingEarly) {
    const Rows rows = RandomRows(10, 8, 7);
    const std::vector<int> literals = LiteralCodes(Flatten(rows));
    const Bytes codes = PackCodes(8, literals);
    // The first half of the rows (a clear code and 40 pixels) in whole
    // sub-blocks, then the file ends.
    Bytes half{8};
    // 41 codes of 9 bits take 369 bits, so 47 bytes with seven bits of padding. That is too little
    // for another code, so no stray pixel follows the fourth row.
    Append(half, SubBlocks(PackCodes(8, std::vector<int>(literals.begin(), literals.begin() + 41)), 255, false));
    const DecodeRun cut = RunDecoder(half, 10, 8);
    EXPECT_EQ(cut.result, 0);
    for (int r = 0; r < 8; ++r) EXPECT_EQ(cut.rows[std::size_t(r)], r < 4 ? rows[std::size_t(r)] : Bytes(10, 0)) << r;

    // A sub-block of length 0 before the end code ends the data.
    Bytes terminated{8};
    // 30 bytes hold 26 whole codes, the clear code and 25 pixels. The first two rows are complete
    // and the third is half received when the zero length comes.
    const std::size_t firstPart = 30;
    Append(terminated, SubBlocks(Bytes(codes.begin(), codes.begin() + firstPart)));
    Append(terminated, SubBlocks(Bytes(codes.begin() + firstPart, codes.end())));
    const DecodeRun early = RunDecoder(terminated, 10, 8);
    EXPECT_EQ(early.result, 0);
    EXPECT_EQ(early.rows[0], rows[0]);
    EXPECT_EQ(early.rows[7], Bytes(10, 0));

    // A sub-block cut by the end of the file: nothing of it is used.
    Bytes cutBlock{8};
    Append(cutBlock, SubBlocks(codes, 255, false));
    // The length byte now promises one byte more than the file has.
    cutBlock.resize(cutBlock.size() - 1);
    EXPECT_EQ(RunDecoder(cutBlock, 10, 8).result, 0);

    // The whole stream through Read: a file that ends after half the rows.
    Bytes file = Header(10, 8, GreyTable(256));
    Append(file, Descriptor(10, 8, false));
    Append(file, half);
    TempDir dir;
    WriteBytes(dir.file("h.gif"), file);
    CImageGif image("");
    ASSERT_EQ(image.Read(dir.file("h.gif")), 1);
    EXPECT_EQ(TopDownRows(image), cut.rows);
}

TEST(GifDecoder, AgreesWithThePlainAlgorithmOnRandomStreams) {
    // Streams full of codes equal to and past the next free one, clear codes
    // and tables that fill up: chains through codes the stream never defined,
    // cycles among them, and strings longer than a row.
    std::mt19937 rng(20240601);
    for (int round = 0; round < 300; ++round) {
        // Sizes run from 2 to 9, the whole range the decoder accepts. Each third round starts
        // without a clear code, and odd rounds have more bad codes, so the settings meet in
        // different combinations.
        const int size = 2 + round % 8;
        const int width = 1 + int(rng() % 60);
        const int height = 1 + int(rng() % 200);
        const int count = 200 + int(rng() % 6000);
        const std::vector<int> codes = RandomCodes(size, count, rng, round % 3 != 0, round % 2 ? 8 : 1);
        SCOPED_TRACE(testing::Message() << "round " << round << " size " << size << " " << width << "x" << height);
        const DecodeRun expected = ModelDecode(size, codes, width, height);
        const DecodeRun actual = RunDecoder(ImageData(size, codes), width, height);
        ASSERT_EQ(actual.result, expected.result);
        ASSERT_EQ(actual.badCodes, expected.badCodes);
        ASSERT_EQ(actual.rows, expected.rows);
    }
}

TEST(GifDecoder, LongRunsAndFullTables) {
    // The strings of a long run grow to thousands of pixels, in rows of one pixel
    // and rows of many; the table fills and stays full without a clear code.
    for (int size : {2, 8}) {
        for (int width : {1, 7, 3000}) {
            SCOPED_TRACE(testing::Message() << "size " << size << " width " << width);
            std::vector<int> codes{1 << size, 1};
            const int firstFree = (1 << size) + 2;
            for (int code = firstFree; code < 4096; ++code) codes.push_back(code);  // each the next free one
            for (int i = 0; i < 50; ++i) codes.push_back(4000 + i);  // table full: no new entries
            codes.push_back((1 << size) + 1);
            // Half of 4096 squared is an upper bound for the pixels of the growing strings. The
            // cap of 9000 rows cuts this down for widths 1 and 7, so there the picture fills up in
            // the middle of a long string, and the decoder must stop just where the model does.
            const int height = 4096 * 4096 / 2 / width + 1;
            const DecodeRun expected = ModelDecode(size, codes, width, std::min(height, 9000));
            const DecodeRun actual = RunDecoder(ImageData(size, codes), width, std::min(height, 9000));
            EXPECT_EQ(actual.result, expected.result);
            EXPECT_EQ(actual.badCodes, 0);
            EXPECT_EQ(actual.rows, expected.rows);
        }
    }
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

TEST(GifWrite, OnePixelFileByteForByte) {
    TempDir dir;
    CImageGif image("");
    MakePicture(image, {{5}});
    ASSERT_EQ(image.Write(dir.file("one.gif")), 1);
    const Bytes file = ReadBytes(dir.file("one.gif"));
    ASSERT_EQ(file.size(), 799u);
    const Bytes header{'G', 'I', 'F', '8', '7', 'a', 1, 0, 1, 0, 0xF7, 0, 0};
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 13), header);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(file[std::size_t(13 + 3 * i)], i);
        EXPECT_EQ(file[std::size_t(14 + 3 * i)], 255 - i);
        EXPECT_EQ(file[std::size_t(15 + 3 * i)], BYTE(i * 7));
    }
    // The codes 256, 5 and 257 at 9 bits are 27 bits: 256 + (5 << 9) + (257 << 18) = 0x04040B00,
    // sent low byte first as 00 0B 04 04. Before them stand the descriptor, the code size 8 and
    // the packet length 4; after them the terminator and the trailer.
    const Bytes tail{0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0x08, 0x04, 0x00, 0x0B, 0x04, 0x04, 0x00, 0x3B};
    EXPECT_EQ(Bytes(file.begin() + 781, file.end()), tail);
    EXPECT_EQ(image.gifWidth, 1);
    EXPECT_EQ(image.gifBitsPerPixel, 8);
    EXPECT_EQ(image.paletteEntries, nullptr);
}

TEST(GifWrite, RandomPictureFillsTheTableAndReadsBack) {
    TempDir dir;
    const Rows rows = RandomRows(300, 300, 42);
    CImageGif image("");
    MakePicture(image, rows);
    ASSERT_EQ(image.Write(dir.file("r.gif")), 1);
    const Bytes file = ReadBytes(dir.file("r.gif"));

    const WrittenData written = SplitWrittenData(file);
    ASSERT_GT(written.blockSizes.size(), 2u);
    // All packets but the last are full. This is checked apart from the codes because a reader
    // would accept other lengths as well.
    for (std::size_t i = 0; i + 1 < written.blockSizes.size(); ++i) ASSERT_EQ(written.blockSizes[i], 254) << i;
    EXPECT_GE(written.blockSizes.back(), 1);
    EXPECT_LE(written.blockSizes.back(), 254);
    EXPECT_EQ(written.trailerAt + 1, file.size());
    EXPECT_EQ(file.back(), 0x3B);

    const ReadCodes codes = ParseCodes(8, written.data);
    ASSERT_FALSE(codes.codes.empty());
    EXPECT_EQ(codes.codes.front(), 256);
    EXPECT_EQ(codes.codes.back(), 257);
    EXPECT_EQ(*std::max_element(codes.widths.begin(), codes.widths.end()), 12);
    int clearsAt12 = 0;
    // Starts at 1 to pass over the opening clear code, which has 9 bits. Looking at the following
    // width stays in range because the last code is the end code.
    for (std::size_t i = 1; i < codes.codes.size(); ++i)
        if (codes.codes[i] == 256) {
            EXPECT_EQ(codes.widths[i], 12) << "a clear code is written when the table is full";
            EXPECT_EQ(codes.widths[i + 1], 9);
            ++clearsAt12;
        }
    // A table takes 3838 new strings, one for nearly each code, and noise gives little more than
    // one pixel per code. The 90000 pixels therefore fill it well over five times.
    EXPECT_GE(clearsAt12, 5);

    CImageGif back("");
    ASSERT_EQ(back.Read(dir.file("r.gif")), 1);
    EXPECT_EQ(TopDownRows(back), rows);
    const GiflibImage reference = GiflibFirstImage(dir.file("r.gif"));
    ASSERT_TRUE(reference.ok);
    EXPECT_EQ(reference.raster, Flatten(rows));
}

TEST(GifWrite, ImageDataIsExactlyThatOfThePlainAlgorithm) {
    // Pixel 16 then 1 takes slot 0, so "0 0" (key 0) goes to slot 5002; the
    // string 117 155 then probes from slot 2501 (held by 5 156) into slot
    // 5002, where key 0 ends the probe and "0 0" is overwritten.
    const Rows quirk{{16, 1, 0, 0, 5, 156, 117, 155, 0, 0, 0, 0, 0, 0}};
    int stops = 0;
    ModelEncode(quirk, true, &stops);
    // Shows that the picture really meets the case it was made for. The comparison after it shows
    // that the two probe rules give different bytes, so agreement with the model means something.
    EXPECT_EQ(stops, 1);
    EXPECT_NE(ModelEncode(quirk, true), ModelEncode(quirk, false));

    Rows photo;
    for (int r = 0; r < 120; ++r) {
        Bytes row(173);
        for (int x = 0; x < 173; ++x) row[std::size_t(x)] = BYTE((x / 3 + r / 4 + (x * r) % 7) % 256);
        photo.push_back(row);
    }
    struct Case {
        const char* name;
        Rows rows;
    };
    const std::vector<Case> cases = {
        {"key 0 ends a probe", quirk},
        {"one pixel", {{5}}},
        {"random", RandomRows(300, 300, 42)},
        {"random in four values", RandomRows(211, 97, 9, 4)},
        {"smooth", photo},
        {"one colour", Rows(150, Bytes(200, 7))},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CImageGif image("");
        MakePicture(image, c.rows);
        ASSERT_EQ(image.Write(dir.file("m.gif")), 1);
        const Bytes file = ReadBytes(dir.file("m.gif"));
        ASSERT_GT(file.size(), 794u);
        // The range starts at the first packet length and leaves off the last two bytes, the
        // terminator and the trailer, which ModelEncode does not produce.
        EXPECT_EQ(Bytes(file.begin() + 792, file.end() - 2), ModelEncode(c.rows));
    }
}

std::uint64_t Fnv1a(const Bytes& bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    // The product wraps modulo 2 to the 64th, and each step depends on the one before, so moved
    // bytes change the checksum as well as altered ones.
    for (BYTE b : bytes) hash = (hash ^ b) * 0x100000001b3ull;
    return hash;
}

TEST(GifWrite, WrittenBytesStayTheSame) {
    // Checksums of the whole files as the encoder wrote them before any work
    // on its speed: a faster encoder must write every byte as before.
    Rows smooth, screen;
    for (int r = 0; r < 400; ++r) {
        Bytes a(500), b(500);
        for (int x = 0; x < 500; ++x) {
            a[std::size_t(x)] = BYTE((x / 3 + r / 4 + (x * r) % 7 + ((x * x + r * 31) % 13)) % 256);
            // Tiles of 120 x 90 alternate like a chessboard, each with a seven-pixel strip at its
            // left in the background index 3. This gives long runs next to fine patterns of two
            // values.
            const bool window = (x / 120 + r / 90) % 2 == 0 && x % 120 > 6;
            b[std::size_t(x)] = BYTE(window ? ((x * 7 + r * 13) % 11 < 4 ? 1 : 7) : 3);
        }
        smooth.push_back(a);
        screen.push_back(b);
    }
    struct Case {
        const char* name;
        Rows rows;
        int bits;
        std::uint64_t checksum;
    };
    const std::vector<Case> cases = {
        {"noise 1000 x 1000", RandomRows(1000, 1000, 2026), 8, 0xb5b316085ff945fcull},
        {"smooth", smooth, 8, 0x7057ea25ad02bfc0ull},
        {"screen", screen, 8, 0x0832769b1171ca91ull},
        {"noise in 16 values, 4 bits", RandomRows(333, 77, 5, 16), 4, 0xcbf671ed63cc8507ull},
        {"noise in 2 values, 1 bit", RandomRows(101, 55, 6, 2), 1, 0x3d1df35e637fafd0ull},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CImageGif image("");
        const int width = int(c.rows[0].size()), height = int(c.rows.size());
        if (c.bits == 8) {
            MakePicture(image, c.rows);
        } else {
            ASSERT_GT(image.Create(width, height, c.bits, -1), 0);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) image.SetPixelIndex(x, height - 1 - y, c.rows[std::size_t(y)][std::size_t(x)]);
            image.SetGrayPalette(1 << c.bits);
        }
        ASSERT_EQ(image.Write(dir.file("pin.gif")), 1);
        EXPECT_EQ(Fnv1a(ReadBytes(dir.file("pin.gif"))), c.checksum);
    }
}

TEST(GifWrite, PicturesReadBackWithGiflibAndOurReader) {
    // Top row first, one colour, runs, and narrow and wide pictures.
    struct Case {
        const char* name;
        Rows rows;
    };
    Rows topRow(5, Bytes(7, 0));
    // Only the top row differs, so a picture written upside down would show its line at the
    // bottom.
    topRow[0] = Bytes(7, 1);
    Rows runs;
    for (int r = 0; r < 64; ++r) {
        Bytes row(200);
        for (int x = 0; x < 200; ++x) row[std::size_t(x)] = BYTE((x / 40 + r / 16) % 3 == 0 ? 0 : (x * r) % 5);
        runs.push_back(row);
    }
    const std::vector<Case> cases = {
        {"top row first", topRow},
        {"one colour", Rows(150, Bytes(200, 7))},
        {"runs", runs},
        {"one column", RandomRows(1, 500, 3, 4)},
        {"one row", RandomRows(3000, 1, 4, 16)},
        {"zeros", Rows(40, Bytes(40, 0))},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CImageGif image("");
        MakePicture(image, c.rows);
        ASSERT_EQ(image.Write(dir.file("w.gif")), 1);
        const GiflibImage reference = GiflibFirstImage(dir.file("w.gif"));
        ASSERT_TRUE(reference.ok);
        EXPECT_EQ(reference.raster, Flatten(c.rows));
        EXPECT_EQ(reference.colors[7], (Rgb{7, 248, 49}));
        CImageGif back("");
        ASSERT_EQ(back.Read(dir.file("w.gif")), 1);
        EXPECT_EQ(TopDownRows(back), c.rows);
    }

    // One colour: a long run is a few codes, still between a clear and an end code.
    CImageGif flat("");
    MakePicture(flat, Rows(150, Bytes(200, 7)));
    ASSERT_EQ(flat.Write(dir.file("flat.gif")), 1);
    const ReadCodes codes = ParseCodes(8, SplitWrittenData(ReadBytes(dir.file("flat.gif"))).data);
    EXPECT_EQ(codes.codes.front(), 256);
    EXPECT_EQ(codes.codes.back(), 257);
    // Each code of a single-colour run covers one pixel more than the last, so n codes cover n(n +
    // 1)/2 pixels. The 30000 pixels need about 245 codes, well inside the limit even with the
    // clear and end codes.
    EXPECT_LT(codes.codes.size(), 300u);
}

TEST(GifWrite, PackedPicturesWriteTheirPixelIndices) {
    TempDir dir;
    for (int bits : {1, 2, 4}) {
        SCOPED_TRACE(testing::Message() << bits << " bits");
        const int width = 37, height = 5, values = 1 << bits;
        const Rows rows = RandomRows(width, height, unsigned(bits), values);
        CImageGif image("");
        ASSERT_GT(image.Create(width, height, bits, -1), 0);
        for (int r = 0; r < height; ++r) {
            BYTE* row = image.imageBits + std::size_t(height - 1 - r) * image.imageBytesPerLine;
            for (int x = 0; x < width; ++x) {
                const int bit = x * bits;
                // Packed pixels start at the high end of each byte. At 2 bits, pixel 5 begins at
                // bit 10: byte 1, shifted left by 8 - 2 - 2 = 4. The value is combined with what
                // is there, so the bitmap has to start out as zeros.
                row[bit / 8] |= BYTE(rows[std::size_t(r)][std::size_t(x)] << (8 - bits - bit % 8));
            }
        }
        std::vector<BYTE> red(static_cast<std::size_t>(values)), green(red), blue(red);
        for (int i = 0; i < values; ++i) red[std::size_t(i)] = BYTE(10 + i), green[std::size_t(i)] = BYTE(20 + i), blue[std::size_t(i)] = BYTE(30 + i);
        image.SetPalette(values, red.data(), green.data(), blue.data());
        ASSERT_EQ(image.Write(dir.file("p.gif")), 1);

        const GiflibImage reference = GiflibFirstImage(dir.file("p.gif"));
        ASSERT_TRUE(reference.ok);
        EXPECT_EQ(reference.raster, Flatten(rows));
        // The file has 256 colours whatever the depth of the picture, with black after the
        // palette's own entries. At 4 bits the last real entry is 15, with the colour (25, 35,
        // 45).
        ASSERT_EQ(reference.colors.size(), 256u);
        EXPECT_EQ(reference.colors[std::size_t(values - 1)], (Rgb{BYTE(9 + values), BYTE(19 + values), BYTE(29 + values)}));
        EXPECT_EQ(reference.colors[std::size_t(values)], (Rgb{0, 0, 0}));  // past the palette
    }
}

TEST(GifWrite, PictureWithoutPaletteWritesItsOwnColours) {
    TempDir dir;
    // Colour table in colour form (what Create gives): its colours.
    CImageGif colours("");
    ASSERT_GT(colours.Create(2, 1, 8, -1), 0);
    // The picture has one row, so byte 1 is its second pixel. Index 9 leads to a bright red that
    // differs from the dark red of entry 1, which ties the table to the pixels.
    colours.imageBits[1] = 9;
    ASSERT_EQ(colours.Write(dir.file("c.gif")), 1);
    GiflibImage reference = GiflibFirstImage(dir.file("c.gif"));
    ASSERT_TRUE(reference.ok);
    EXPECT_EQ(reference.raster, (Bytes{0, 9}));
    EXPECT_EQ(reference.colors[1], (Rgb{128, 0, 0}));
    EXPECT_EQ(reference.colors[9], (Rgb{255, 0, 0}));
    EXPECT_EQ(reference.colors[31], (Rgb{255, 255, 255}));

    // Colour table in index form without a palette: a grey ramp.
    CImageGif indices("");
    ASSERT_GT(indices.Create(2, 1, 8, -1), 0);
    DibSetColorTable(indices.imageDib, nullptr, 1);
    ASSERT_EQ(indices.Write(dir.file("i.gif")), 1);
    reference = GiflibFirstImage(dir.file("i.gif"));
    EXPECT_EQ(reference.colors[1], (Rgb{1, 1, 1}));
    EXPECT_EQ(reference.colors[200], (Rgb{200, 200, 200}));
}

TEST(GifWrite, WithoutPictureAnswersZeroAndLeavesNoFile) {
    TempDir dir;
    ScopedMessageRecorder messages;
    CImageGif image("");  // no bitmap
    EXPECT_EQ(image.Write(dir.file("e.gif")), 0);
    EXPECT_FALSE(fs::exists(dir.file("e.gif")));

    // A file that stood under the name stays as it was.
    const Bytes old = SimpleGif(2, 1, {{1, 2}});
    WriteBytes(dir.file("old.gif"), old);
    EXPECT_EQ(image.Write(dir.file("old.gif")), 0);
    EXPECT_EQ(ReadBytes(dir.file("old.gif")), old);
    // A missing picture is answered by the result alone; nothing is shown to the user, unlike the
    // colour depth and open errors of the next test.
    EXPECT_TRUE(messages.texts().empty());
}

TEST(GifWrite, Refusals) {
    TempDir dir;
    ScopedMessageRecorder messages;

    CImageGif colour("");
    ASSERT_GT(colour.Create(4, 4, 24, -1), 0);
    EXPECT_EQ(colour.Write(dir.file("c.gif")), 0);
    EXPECT_FALSE(fs::exists(dir.file("c.gif")));

    CImageGif wide("");
    // A GIF width field has 16 bits, so 65535 is the largest width that can be written. This
    // refusal adds no message, which is why the list at the end has two texts for three refusals.
    ASSERT_GT(wide.Create(70000, 1, 8, -1), 0);
    EXPECT_EQ(wide.Write(dir.file("w.gif")), 0);
    EXPECT_FALSE(fs::exists(dir.file("w.gif")));

    CImageGif nowhere("");
    MakePicture(nowhere, {{1}});
    EXPECT_EQ(nowhere.Write(dir.file("no/such/dir.gif")), 0);

    EXPECT_EQ(messages.texts(), (std::vector<std::string>{"GIF Images must be 8 bit or less", "Can't open GIF for writing"}));
}

TEST(GifWrite, FileNameRules) {
    TempDir dir;
    CImageGif image(dir.file("first.gif"));
    MakePicture(image, {{1, 2}});
    // An empty name means the one given to the constructor. A name passed to Write is used instead
    // and then kept in fileName.
    ASSERT_EQ(image.Write(""), 1);
    EXPECT_TRUE(fs::exists(dir.file("first.gif")));
    ASSERT_EQ(image.Write(dir.file("second.gif")), 1);
    EXPECT_EQ(image.fileName, dir.file("second.gif"));
    EXPECT_EQ(ReadBytes(dir.file("first.gif")), ReadBytes(dir.file("second.gif")));
}

TEST(GifWrite, WriteErrorIsReportedAndLeavesTheOldFile) {
    TempDir dir;
    const std::string path = dir.file("old.gif");
    const Bytes old = SimpleGif(2, 1, {{1, 2}});
    WriteBytes(path, old);

    CImageGif image("");
    // Noise of this size packs to far more than 4096 bytes, so the limit is met while the picture
    // is being written, after the file was opened successfully.
    MakePicture(image, RandomRows(300, 300, 5));

    // Files may not grow past 4 KiB while the picture is written.
    int result;
    std::vector<std::string> shown;
    {
        // The limit and the recorder last only for this block. The messages are copied out before
        // the recorder goes, and the files are examined with the limit lifted.
        testsupport::ScopedFileSizeLimit fullDisk(4096);
        ASSERT_TRUE(fullDisk.active());
        ScopedMessageRecorder messages;
        result = image.Write(path);
        shown = messages.texts();
    }

    EXPECT_EQ(result, 0);
    EXPECT_EQ(shown, (std::vector<std::string>{"Write Error in GIF file"}));
    EXPECT_EQ(ReadBytes(path), old);
    // The old file is the only entry left in the folder, so an unfinished output under another
    // name must have been removed too.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// ---------------------------------------------------------------------------
// Public test pictures against giflib
// ---------------------------------------------------------------------------

// Conformance: every public GIF whose first image giflib decodes gives the
// same pixel values, and drawn through its palette the same colours as
// giflib's colour map outside the transparent pixels. The table and the
// score are printed.
TEST(GifCorpus, FirstFrameMatchesGiflib) {
    REQUIRE_TESTDATA("gif");
    std::vector<fs::path> files;
    for (const char* sub : {"gif", "gif/suite", "gif/animation"}) {
        const fs::path folder = testsupport::TestDataDir() / sub;
        if (!fs::exists(folder)) continue;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".gif") files.push_back(entry.path());
    }
    // A directory lists its entries in no fixed order; sorting keeps the printed table comparable
    // between runs.
    std::sort(files.begin(), files.end());
    ASSERT_GT(files.size(), 100u);

    int compared = 0, equal = 0, refusedByGiflib = 0;
    std::printf("GIF files against giflib's first frame:\n");
    for (const fs::path& path : files) {
        SCOPED_TRACE(path.string());
        CImageGif image("");
        // Our reader runs before giflib's answer is looked at, so files that giflib refuses are
        // still put through it.
        const int result = image.Read(path.string());
        const GiflibImage reference = GiflibFirstImage(path.string());
        if (!reference.ok) {  // giflib refuses the first image: only no crash is asked
            ++refusedByGiflib;
            continue;
        }
        ++compared;
        // Starts as one wrong pixel, so a failed read, a missing bitmap or another size counts as
        // a difference even though no pixels are compared.
        std::size_t wrong = 1;
        if (result == 1 && image.imageDib && image.imageWidth == reference.width && image.imageHeight == reference.height) {
            const Bytes raster = Flatten(TopDownRows(image));
            const std::vector<std::uint32_t> shown = testsupport::DrawnPixels(image);
            wrong = 0;
            for (std::size_t i = 0; i < raster.size(); ++i) {
                const int index = reference.raster[i];
                if (raster[i] != index) {
                    ++wrong;
                    continue;
                }
                // For transparent pixels and for indices past the colour map only the index has to
                // agree, since giflib gives no drawn colour to compare with.
                if (index == reference.transparent || std::size_t(index) >= reference.colors.size()) continue;
                const Rgb c = reference.colors[std::size_t(index)];
                // Drawn pixels are 0x00RRGGBB, and the comparison adds 1 for each that differs.
                // Index i fits both lists only because they run in the same order, top row first.
                wrong += shown[i] != (std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b);
            }
        }
        equal += wrong == 0;
        if (wrong) std::printf("  %-40s differs (%zu pixels)\n", path.filename().c_str(), wrong);
        EXPECT_EQ(wrong, 0u);
    }
    std::printf("GIF: %d/%d equal to giflib's first frame outside its transparent pixels "
                "(%d files giflib refuses, read without crash)\n", equal, compared, refusedByGiflib);
    // Without a lower bound the test would pass when giflib refused nearly all files and nothing
    // was compared.
    EXPECT_GT(compared, 80);
}

TEST(GifCorpus, EmptyCommentExtensionChangesNothing) {
    REQUIRE_TESTDATA("gif/hopper_zero_comment_subblocks.gif");
    const fs::path dir = testsupport::TestDataDir() / "gif";
    CImageGif plain(""), withComment("");
    ASSERT_EQ(plain.Read((dir / "hopper.gif").string()), 1);
    ASSERT_EQ(withComment.Read((dir / "hopper_zero_comment_subblocks.gif").string()), 1);
    // Makes sure there is a picture to compare, since two reads that gave none could otherwise
    // count as equal.
    ASSERT_NE(plain.imageDib, nullptr);
    EXPECT_EQ(TopDownRows(withComment), TopDownRows(plain));
}

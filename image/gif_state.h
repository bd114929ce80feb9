// The working state of the GIF reader and of the GIF encoder.
//
// Both codecs keep their tables and buffers in module-level storage, one
// instance each for the whole process, so that no per-code or per-pixel
// allocation happens and the tables (tens of kilobytes) do not sit on the
// stack. The price is that one GIF is read, and one written, at a time: the
// image library runs on the user-interface thread only. Each read and each
// write starts by resetting its state, so nothing is carried from one file
// to the next.
#pragma once

#include "platform/windef.h"

#include <cstdint>
#include <cstdio>

class CImageImpl;

// Image data is read from the file in blocks of this size: 64 KiB keeps the
// number of reads (each a system call) small against the decoding itself.
constexpr int GIF_READ_BUFFER_SIZE = 65536;
constexpr int LZW_MAX_CODES = 4096;  // codes of at most 12 bits
constexpr int LZW_MAX_BITS = 12;

// One code of the LZW string table. `prefix` and `suffix` are the table
// itself: the code's string is that of `prefix` followed by the pixel
// `suffix`. The rest holds the same string in a form that is written out
// eight pixels per step: its `length` (0 when its prefix chain is not known
// to be sound, and the exact walk through `prefix` must be used), its last one
// to eight pixels in `tail` and, in `head`, the code of the pixels before them
// (a string whose length is a multiple of eight), and its `first` pixel. One
// entry is one 16-byte record, so decoding a code touches one cache line of
// the table.
struct alignas(16) LzwEntry {
    std::uint64_t tail;
    std::uint16_t length;
    std::uint16_t head;
    std::uint16_t prefix;
    BYTE suffix;
    BYTE first;
};
static_assert(sizeof(LzwEntry) == 16);

// Where the next decoded row goes.
struct GifRowCursor {
    CImageImpl* cursorImage = nullptr;
    int column = 0;  // always 0
    int row = 0;     // DIB row being filled
    BYTE* rowPtr = nullptr;
};

struct GifReaderState {
    std::FILE* gifFile = nullptr;
    BYTE headerBuffer[13] = {};           // signature, version, logical screen descriptor
    BYTE imageDescriptor[9] = {};         // left, top, width, height, flags
    BYTE graphicControl[4] = {};          // data of a graphic control extension
    BYTE gifColorTable[256 * 3] = {};     // the colour table in force
    int gifColorCount = 0;
    bool hasGlobalTable = false;

    // Byte source of the image data.
    BYTE gifReadBuffer[GIF_READ_BUFFER_SIZE] = {};
    int gifReadPos = GIF_READ_BUFFER_SIZE + 1;
    int gifReadCount = 0;  // bytes the last block read delivered

    // Line sink.
    GifRowCursor* gifCursor = nullptr;
    int gifInterlaced = 0;
    int gifImageHeight = 0;
    int gifPassRow = 0;
    int gifPassStep = 0;
    int gifPass = 0;

    // LZW string table, one entry per code, and the pixel stack of the exact walk.
    LzwEntry lzwTable[LZW_MAX_CODES] = {};
    BYTE lzwStack[LZW_MAX_CODES] = {};
    std::uint32_t lzwCodeMask[LZW_MAX_BITS + 1] = {};
};

struct GifEncoderState {
    static constexpr int HASH_SIZE = 5003;  // a prime, about 80% full with 4096 codes

    std::FILE* gifOutFile = nullptr;
    bool encErrorShown = false;  // "Write Error in GIF file" was shown for this write

    // The string table as a hash of HASH_SIZE slots. The key of a string is
    // (pixel << 12) + prefix code, below 2^20; a slot holds the key in its
    // high 20 bits and the string's code (258 to 4095) in its low 12 bits,
    // so one load answers a probe and the table stays small for the cache.
    std::uint32_t hashSlots[HASH_SIZE] = {};
    static constexpr int CODE_BITS = 12;
    static constexpr std::uint32_t CODE_MASK = 0xFFF;
    static constexpr std::uint32_t FIRST_CODE = 258;
    // An empty slot: a key under which no string is ever stored (its prefix
    // would be code 4095, the last one before a reset), with code 0.
    static constexpr std::uint32_t EMPTY_SLOT = 0xFFFFF000;

    // Whether `slot` holds the string whose key, shifted into place, is `wanted`.
    static bool Holds(std::uint32_t slot, std::uint32_t wanted) {
        return slot - wanted - FIRST_CODE < LZW_MAX_CODES - FIRST_CODE;
    }
    // Whether a probe goes on past `slot`: it holds a string whose key is above 0.
    static bool KeyAbove0(std::uint32_t slot) { return slot > CODE_MASK && slot != EMPTY_SLOT; }

};

extern GifReaderState gifReader;
extern GifEncoderState gifEncoder;

// Fresh state for a new file; keeps nothing of the previous one.
void GifResetReader(std::FILE* file);
void GifResetEncoder(std::FILE* file);

// Byte source: the next byte of the image data as 0..255, or -1 once the
// file has no byte left. Reads the file in blocks of GIF_READ_BUFFER_SIZE.
int GifReadByte();
// The next `count` bytes into `out`: `count`, or -1 when the file ends first.
int GifReadBytes(BYTE* out, int count);

// Sets up the line sink for the image just created in `image` (rows start at
// the top of the picture) and the byte source for its data, which begins at
// the current position of the reader's file.
void GifStartImage(CImageImpl* image, GifRowCursor* cursor, int interlaced);
// Line sink: stores one decoded row of `pixelCount` pixels (negative: the
// image's width). 0, or -1 when a non-interlaced image has no row left.
int GifStoreLine(const BYTE* pixels, int pixelCount);

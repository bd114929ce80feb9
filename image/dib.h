// The in-memory device-independent bitmap block: a 40-byte header, the
// colour table, then bottom-up rows padded to 4 bytes, in one heap block at a
// stable address. Blocks are made with DibAllocate (or read by the BMP code)
// and released with DibFree.
#pragma once

#include "platform/gdi.h"
#include "platform/windef.h"

#include <cstddef>
#include <cstdint>

// Pictures above this many pixels are refused before anything is allocated.
constexpr std::int64_t DIB_MAX_PIXELS = std::int64_t(1) << 28;

// Row size in bytes: whole bytes rounded up to a multiple of 4; -1 when the
// width or bit count is out of range.
std::int64_t DibRowBytes(std::int64_t bitCount, std::int64_t width);

// A new zero-filled block for a picture of that size and depth; pictures of
// 8 bits or fewer get all 2^bits colour entries before their rows (1 and 2
// bits: a black-to-white ramp; 4 and 8 bits: the 16 default colours). Null
// for sizes <= 0, more than DIB_MAX_PIXELS pixels, an unsupported depth, or
// no memory.
BITMAPINFOHEADER* DibAllocate(int bitCount, int width, int height);
void DibFree(BITMAPINFOHEADER* block);

// Number of colour-table entries the block holds (biClrUsed, or 2^bits for
// 8 bits or fewer), 0 for bit-field masks.
int DibColorCount(const BITMAPINFOHEADER* header);
// First byte of the pixel rows of a block.
BYTE* DibPixelRows(BITMAPINFOHEADER* header);
const BYTE* DibPixelRows(const BITMAPINFOHEADER* header);

// Writes the colour table in index form (asIndices 1) or in colour form from
// the palette (a null palette means the default palette).
BOOL DibSetColorTable(BITMAPINFOHEADER* header, HPALETTE palette, int asIndices);

// Owner of a block, for the paths that must release it on every exit.
struct DibDeleter {
    void operator()(BITMAPINFOHEADER* block) const { DibFree(block); }
};

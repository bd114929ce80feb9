// Run-length encoded BMP pixels (RLE8 and RLE4), decoded into the ordinary
// bottom-up rows of a DIB block.
//
// The data is a series of two-byte commands, read from the bottom row up:
//   n v       (n > 0) a run of n pixels of value v (RLE4: the two nibbles of
//             v alternate, high first);
//   0 0       end of line: the next pixel is the first of the row above;
//   0 1       end of bitmap;
//   0 2 dx dy delta: move right dx pixels and up dy rows;
//   0 n ...   (n >= 3) an absolute run: n pixel values follow (RLE4: two a
//             byte, high nibble first), padded to an even number of bytes.
// Pixels that no command writes keep the value the rows held (index 0 in a
// zero-filled block). A run or a delta that would pass the end of its row or
// the top of the picture, or data that ends early, ends decoding; what was
// decoded before stays. Reading never goes past the file's end and never
// writes outside the rows, so the time taken is bounded by the file's length.
#pragma once

#include "platform/windef.h"

#include <cstddef>
#include <cstdio>

// Decodes the RLE data at the file's position. `compression` is BI_RLE8 (8-bit
// rows) or BI_RLE4 (4-bit rows); `rows` holds `height` rows of `rowBytes`
// bytes, the bottom row first.
void DibDecodeRle(std::FILE* file, DWORD compression, BYTE* rows, int width, int height, std::size_t rowBytes);

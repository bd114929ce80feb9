// BMP files: the format class and the bitmap-file helpers.
//
// A file is a 14-byte file header ("BM"), an info header (the 40-byte
// BITMAPINFOHEADER, the 12-byte core header, or a longer later version whose
// first 40 bytes are the BITMAPINFOHEADER), a colour table and the pixel rows.
// A file may also start directly with the info header (a bare DIB).
//
// The blocks read here have the in-memory layout of image/dib.h: a 40-byte
// header, the colour table in colour form (4-byte entries; for bit-field
// pictures the three colour masks), then bottom-up rows. Uncompressed and
// bit-field pictures of 1, 4, 8, 16, 24 or 32 bits are read, and bottom-up
// RLE8 and RLE4 pictures are decoded into ordinary rows (image/bmp_rle.h);
// files that claim anything else, or sizes past DIB_MAX_PIXELS, are refused
// before any memory is asked for. Blocks come from std::malloc and go back with DibFree.
#pragma once

#include "image/impl.h"

#include <cstdio>

// Header and colour table of the DIB at the file's position, as a new block
// (header normalised to 40 bytes, biClrUsed to the entries it holds,
// biSizeImage to the size of the rows); the file is left at the pixel data.
// biHeight keeps the file's sign: negative when the rows that follow are
// stored top-down. A run-length header (BI_RLE8, BI_RLE4) comes back as it
// is, its biSizeImage the size of the decoded rows: the file is then at the
// compressed data, which DibDecodeRle turns into rows. Null when the file is
// not a DIB that can be read.
BITMAPINFOHEADER* DibReadHeader(std::FILE* file);
// The whole picture of a BMP file as one block, rows bottom-up; bytes the
// file does not hold read as zero. Null when it cannot be read.
BITMAPINFOHEADER* DibReadFile(const char* fileName);
// Writes the block as a BMP file. The file appears only when everything was
// written: a failed write leaves what stood under that name before.
BOOL DibSaveFile(const char* fileName, const BITMAPINFOHEADER* header);
// Writes `count` bytes in pieces of at most 32768; count when all went out, else 0.
DWORD DibWriteChunked(std::FILE* file, const BYTE* buffer, DWORD count);
// Bytes of the colour table the header declares (3-byte entries for a core header).
int DibColorTableSize(const BITMAPINFOHEADER* header);
// A platform palette from the block's colour table (colour form), each entry
// with `flags`; null when the block has no colours (none, or bit-field masks).
HPALETTE DibCreatePalette(const BITMAPINFOHEADER* header, BYTE flags);

class CImageBmp : public CImageFile {
public:
    using CImageFile::CImageFile;
    ~CImageBmp() override = default;
    BOOL Read(const CString& fileName) override;
    BOOL Write(const CString& fileName) override;
};

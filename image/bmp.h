// BMP files: the format class and the bitmap-file helpers.
#pragma once

#include "image/impl.h"

#include <cstdio>

// Header and colour table of the DIB at the file's position, as a new block;
// the file is left at the pixel data. Null when the file is not a usable DIB.
BITMAPINFOHEADER* DibReadHeader(std::FILE* file);
BITMAPINFOHEADER* DibReadFile(const char* fileName);
BOOL DibSaveFile(const char* fileName, const BITMAPINFOHEADER* header);
DWORD DibWriteChunked(std::FILE* file, const BYTE* buffer, DWORD count);
int DibColorTableSize(const BITMAPINFOHEADER* header);
HPALETTE DibCreatePalette(const BITMAPINFOHEADER* header, BYTE flags);

class CImageBmp : public CImageFile {
public:
    using CImageFile::CImageFile;
    ~CImageBmp() override = default;
    BOOL Read(const CString& fileName) override;
    BOOL Write(const CString& fileName) override;
};

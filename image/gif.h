// GIF files, with our own LZW decoder and encoder.
//
// Read loads the first image of a GIF87a or GIF89a file as an 8-bit picture
// with the file's colour table as palette (a transparent index gets a black
// entry and the palette gains white, for the masked drawing). Write stores a
// picture of 8 bits or fewer as a GIF87a file: one non-interlaced image with
// a 256-entry global colour table.
#pragma once

#include "image/impl.h"

#include <cstdio>

class CImageGif : public CImageFile {
public:
    using CImageFile::CImageFile;
    ~CImageGif() override = default;
    BOOL Read(const CString& fileName) override;
    BOOL Write(const CString& fileName) override;

    // State of the write in progress; Write sets each field before use and
    // they keep their last values afterwards.
    int gifWidth = 0;
    int gifHeight = 0;
    int pixelX = 0;
    int pixelRow = 0;           // DIB row of the next pixel: the top row first
    int gifBitsPerPixel = 8;    // bits per pixel of the file: always 8
    int pixelsLeft = 0;
    BYTE* pixelBase = nullptr;
    BYTE* paletteEntries = nullptr;  // 256 palette entries during a write, null otherwise

private:
    static constexpr int RUN_SCRATCH = 256;

    void WriteWord(int value, std::FILE* file);
    int FetchPixel();
    void StepPixel();
    int PixelAt(int row, int x) const;
    const BYTE* FetchRun(BYTE* scratch, int* count);
    void EncodeImage(int startBits, std::FILE* file);
    void EmptyHash(int size);

    // Where FetchPixel finds pixels: the picture's own depth and row stride,
    // so 1-, 2- and 4-bit pictures are read from their packed rows.
    int pixelDepth = 8;
    int pixelStride = 0;
};

// One picture: a DIB block and an optional palette, with pixel access and
// drawing. The format classes derive from it (through CImageFile).
#pragma once

#include "image/dib.h"
#include "platform/gdi.h"
#include "platform/windef.h"

class CImagePalette : public CPalette {
public:
    CImagePalette() = default;
    ~CImagePalette() override;

    BOOL Create(int count, const BYTE* red, const BYTE* green, const BYTE* blue);
    UINT GetNearestIndex(BYTE red, BYTE green, BYTE blue);
    BOOL GetEntry(int index, BYTE* red, BYTE* green, BYTE* blue);
};

class CImageImpl {
public:
    CImageImpl() = default;
    CImageImpl(const CImageImpl&) = delete;
    CImageImpl& operator=(const CImageImpl&) = delete;

    virtual ~CImageImpl();
    virtual BOOL IsInside(int x, int y);
    virtual int Create(int width, int height, int bitCount, int colorType);
    virtual int GetPixelIndex(int x, int y);
    virtual BOOL GetPixelRGB(int x, int y, BYTE* red, BYTE* green, BYTE* blue);
    virtual BOOL SetPixelIndex(int x, int y, int index);
    virtual BOOL SetPixelRGB(int x, int y, BYTE red, BYTE green, BYTE blue);
    virtual BOOL Read(const CString& fileName);
    virtual BOOL Write(const CString& fileName);

    BOOL Draw(CDC* dc, int x, int y, int width, int height, int srcX, int srcY);
    BOOL Stretch(CDC* dc, int x, int y, int width, int height, int srcX, int srcY,
                 int srcWidth, int srcHeight);
    BOOL SetPalette(int count, const BYTE* red, const BYTE* green, const BYTE* blue);
    BOOL SetPaletteRGB(int count, const BYTE* rgb);
    BOOL AttachPalette(CImagePalette* palette);
    BOOL SetGrayPalette(int count);

    // Drops the block and the palette and zeroes the size fields, as the
    // first step of Create and of every reader does; transparentIndex stays.
    void ReleasePicture();

    BYTE* imageBits = nullptr;
    int imageWidth = 0;
    int imageHeight = 0;
    int imageBitCount = 0;
    int imageColorType = 0;
    int imageBytesPerLine = 0;
    BITMAPINFOHEADER* imageDib = nullptr;  // owned; null: no picture
    int transparentIndex = -1;
    CImagePalette* imagePalette = nullptr;  // owned
};

// Base of the four format classes: adds the file name that Read and Write use.
// A non-empty name passed to Read or Write replaces it; the file opened is
// always this one.
class CImageFile : public CImageImpl {
public:
    explicit CImageFile(const CString& name) : fileName(name) {}

    BOOL Read(const CString& fileName) override;
    BOOL Write(const CString& fileName) override;

    CString fileName;

protected:
    void TakeName(const CString& name) {
        if (!name.empty()) fileName = name;
    }
};

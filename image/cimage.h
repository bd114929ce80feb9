// The picture object the application holds: one implementation chosen by
// type code or file extension, to which every operation is forwarded.
#pragma once

#include "image/impl.h"

#include <memory>
#include <utility>

constexpr int IMAGE_UNKNOWN = -1;
constexpr int IMAGE_BMP = 0;
constexpr int IMAGE_JPG = 1;
constexpr int IMAGE_GIF = 2;
constexpr int IMAGE_XPM = 3;
constexpr int IMAGE_PNG = 4;

// Pointer into `name` just after its last '.', or null when it has none.
const char* GetFileExtension(const char* name);
// Type code of an extension (ASCII case-insensitive, whole matches), or -1.
int ExtensionToType(const char* extension);

class CImage {
public:
    CImage() = default;
    CImage(const CImage&) = delete;
    CImage& operator=(const CImage&) = delete;
    virtual ~CImage();

    // Without an implementation these answer 0, -1 or null.
    virtual int GetBytesPerLine();
    virtual int GetWidth();
    virtual int GetHeight();
    virtual int GetBitCount();
    virtual int GetColorType();
    virtual BOOL IsInside(int x, int y);
    virtual int Create(int width, int height, int bitCount, int colorType);
    virtual BOOL CreateImpl(const CString& fileName, const int& type);
    virtual BOOL Draw(CDC* dc, int x, int y, int width, int height, int srcX, int srcY);
    virtual BOOL Stretch(CDC* dc, int x, int y, int width, int height, int srcX, int srcY,
                         int srcWidth, int srcHeight);
    virtual int GetPixelIndex(int x, int y);
    virtual BOOL GetPixelRGB(int x, int y, BYTE* red, BYTE* green, BYTE* blue);
    virtual BOOL SetPixelIndex(int x, int y, BYTE index);
    virtual BOOL SetPixelRGB(int x, int y, BYTE red, BYTE green, BYTE blue);
    virtual BOOL SetPalette(int count, const BYTE* red, const BYTE* green, const BYTE* blue);
    virtual BOOL SetPaletteRGB(int count, const BYTE* rgb);
    virtual BOOL AttachPalette(CImagePalette* palette);
    virtual CImagePalette* GetPalette();
    virtual BOOL IsValid();
    virtual CImageImpl* GetImpl();
    virtual BYTE* GetBits();

    BOOL ReadFile(const CString& fileName, int type);
    // Trades pictures whole, so a picture read aside takes another's place
    // in one step.
    void Swap(CImage& other) noexcept {
        std::swap(imageType, other.imageType);
        fileName.swap(other.fileName);
        imageImpl.swap(other.imageImpl);
    }

    int imageType = IMAGE_UNKNOWN;
    CString fileName;
    std::unique_ptr<CImageImpl> imageImpl;
};

/*
 * Forwards picture operations to one format object and decides which format that is. ReadFile
 * takes the type code from its caller or, for IMAGE_UNKNOWN, from the name's extension, has
 * CreateImpl build a matching object when the type changes or none exists, and lets that object
 * read the file. Create falls back to a BMP object, so a picture can start without a file.
 * Replacing the held object destroys the old picture with it.
 */
#include "image/cimage.h"

#include "image/bmp.h"
#include "image/gif.h"
#include "image/jpeg.h"
#include "image/png.h"

#include <cstring>
#include <new>

namespace {

struct ExtensionRow {
    const char* extension;
    int type;
};

// Sorted by extension: ExtensionToType searches it by halves.
constexpr ExtensionRow kExtensions[] = {
    {"BMP", IMAGE_BMP}, {"GIF", IMAGE_GIF}, {"JPG", IMAGE_JPG}, {"PNG", IMAGE_PNG}, {"XPM", IMAGE_XPM},
};

// Works on unsigned values, so bytes above 127 order the same whether char is signed or not, and
// the locale plays no part.
unsigned char FoldAscii(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

// strcmp on ASCII-lower-cased bytes.
int CompareFolded(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const unsigned char ca = FoldAscii(*a);
        const unsigned char cb = FoldAscii(*b);
        if (ca != cb) return ca < cb ? -1 : 1;
        // Both strings end here together. A shorter string has already differed above, its 0
        // sorting first, so "JP" does not match "JPG".
        if (ca == 0) return 0;
    }
}

// A format object of the given type, or null for a type no format reads.
std::unique_ptr<CImageImpl> MakeFormat(int type, const CString& fileName) {
    // IMAGE_XPM has a table row but no case here, so it ends as null like an unknown type; running
    // out of memory gives null too.
    switch (type) {
    case IMAGE_BMP:
        return std::unique_ptr<CImageImpl>(new (std::nothrow) CImageBmp(fileName));
    case IMAGE_JPG:
        return std::unique_ptr<CImageImpl>(new (std::nothrow) CImageJpeg(fileName));
    case IMAGE_GIF:
        return std::unique_ptr<CImageImpl>(new (std::nothrow) CImageGif(fileName));
    case IMAGE_PNG:
        return std::unique_ptr<CImageImpl>(new (std::nothrow) CImagePng(fileName));
    default:
        return nullptr;
    }
}

}  // namespace

const char* GetFileExtension(const char* name) {
    if (!name || name[0] == '\0') return nullptr;
    const char* dot = std::strrchr(name, '.');
    // A name ending in its dot counts as having no extension.
    if (!dot || dot[1] == '\0') return nullptr;
    return dot + 1;
}

int ExtensionToType(const char* extension) {
    if (!extension) return -1;
    int lo = 0;
    int hi = int(std::size(kExtensions));
    // The match, if there is one, lies in [lo, hi). For "png": mid 2 (JPG) is smaller, so lo is 3;
    // mid 4 (XPM) is larger, so hi is 4; mid 3 matches.
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        const int order = CompareFolded(kExtensions[mid].extension, extension);
        if (order == 0) return kExtensions[mid].type;
        if (order < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return -1;
}

CImage::~CImage() = default;

// The operations below need an implementation; on an empty image they answer
// 0, -1 or null instead of reaching through a null pointer.

int CImage::GetBytesPerLine() { return imageImpl ? imageImpl->imageBytesPerLine : 0; }
int CImage::GetWidth() { return imageImpl ? imageImpl->imageWidth : 0; }
int CImage::GetHeight() { return imageImpl ? imageImpl->imageHeight : 0; }
int CImage::GetBitCount() { return imageImpl ? imageImpl->imageBitCount : 0; }
int CImage::GetColorType() { return imageImpl ? imageImpl->imageColorType : 0; }

BOOL CImage::IsInside(int x, int y) { return imageImpl ? imageImpl->IsInside(x, y) : 0; }

int CImage::Create(int width, int height, int bitCount, int colorType) {
    if (!imageImpl) {
        const int bmp = IMAGE_BMP;
        const BOOL made = CreateImpl(CString(), bmp);
        imageType = IMAGE_BMP;
        fileName.clear();
        if (!made) return 0;
    }
    // An object already held is reused whatever its format, and imageType and fileName then stay
    // as they were.
    return imageImpl->Create(width, height, bitCount, colorType);
}

BOOL CImage::CreateImpl(const CString& name, const int& type) {
    // The old picture goes first, even when the type then turns out unusable.
    imageImpl.reset();
    // imageType is left to the caller: Create and ReadFile set it themselves.
    imageImpl = MakeFormat(type, name);
    return imageImpl ? 1 : 0;
}

BOOL CImage::Draw(CDC* dc, int x, int y, int width, int height, int srcX, int srcY) {
    return imageImpl ? imageImpl->Draw(dc, x, y, width, height, srcX, srcY) : 0;
}

BOOL CImage::Stretch(CDC* dc, int x, int y, int width, int height, int srcX, int srcY, int srcWidth,
                     int srcHeight) {
    return imageImpl ? imageImpl->Stretch(dc, x, y, width, height, srcX, srcY, srcWidth, srcHeight) : 0;
}

int CImage::GetPixelIndex(int x, int y) { return imageImpl ? imageImpl->GetPixelIndex(x, y) : -1; }

BOOL CImage::GetPixelRGB(int x, int y, BYTE* red, BYTE* green, BYTE* blue) {
    return imageImpl ? imageImpl->GetPixelRGB(x, y, red, green, blue) : 0;
}

BOOL CImage::SetPixelIndex(int x, int y, BYTE index) {
    return imageImpl ? imageImpl->SetPixelIndex(x, y, int(index)) : 0;
}

BOOL CImage::SetPixelRGB(int x, int y, BYTE red, BYTE green, BYTE blue) {
    return imageImpl ? imageImpl->SetPixelRGB(x, y, red, green, blue) : 0;
}

BOOL CImage::SetPalette(int count, const BYTE* red, const BYTE* green, const BYTE* blue) {
    return imageImpl ? imageImpl->SetPalette(count, red, green, blue) : 0;
}

BOOL CImage::SetPaletteRGB(int count, const BYTE* rgb) {
    return imageImpl ? imageImpl->SetPaletteRGB(count, rgb) : 0;
}

BOOL CImage::AttachPalette(CImagePalette* palette) {
    return imageImpl ? imageImpl->AttachPalette(palette) : 0;
}

CImagePalette* CImage::GetPalette() { return imageImpl ? imageImpl->imagePalette : nullptr; }

// Holding a format object is not enough: it must also have a bitmap block.
BOOL CImage::IsValid() { return imageImpl && imageImpl->imageDib ? 1 : 0; }

// The image keeps ownership; the pointer dies when CreateImpl replaces the object.
CImageImpl* CImage::GetImpl() { return imageImpl.get(); }

BYTE* CImage::GetBits() { return imageImpl ? imageImpl->imageBits : nullptr; }

BOOL CImage::ReadFile(const CString& name, int type) {
    // Saved before imageType is overwritten, since the comparison below needs the former type.
    const int oldType = imageType;
    fileName = name;
    if (type == IMAGE_UNKNOWN) type = ExtensionToType(GetFileExtension(fileName.c_str()));
    imageType = type;
    // The null test matters after a failed CreateImpl: imageType already holds the new code, so a
    // retry with the same type would otherwise reach a null object.
    if (!imageImpl || type != oldType) {
        if (!CreateImpl(fileName, type)) return 0;
    }
    return imageImpl->Read(fileName);
}

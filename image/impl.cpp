#include "image/impl.h"

#include "platform/message.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr int kMaxPaletteEntries = 256;
constexpr int kPaletteAndColorBits = 3;
constexpr int kPaletteBit = 1;

bool IsPaletteCount(int count) { return count > 0 && count <= kMaxPaletteEntries; }

// A palette description in the 0x300 layout: header and `count` entries.
struct PaletteDescription {
    WORD palVersion;
    WORD palNumEntries;
    std::array<PALETTEENTRY, kMaxPaletteEntries> palPalEntry;
};
static_assert(offsetof(PaletteDescription, palPalEntry) == offsetof(LOGPALETTE, palPalEntry));

// Colour table for the two passes of the transparent stretch, in palette-index
// form: a copy of the picture's header followed by one 16-bit index per pixel value.
struct MaskedInfo {
    BITMAPINFOHEADER header;
    std::array<WORD, 256> indices;
};

// An index past every palette: the device draws it black, as it draws a
// pixel value that the picture's own colour table does not reach.
constexpr WORD kBeyondPalette = 0xFFFF;

}  // namespace

// ---------------------------------------------------------------------------
// CImagePalette
// ---------------------------------------------------------------------------

CImagePalette::~CImagePalette() {
    if (HPALETTE handle = Detach()) ::DeleteObject(handle);
}

BOOL CImagePalette::Create(int count, const BYTE* red, const BYTE* green, const BYTE* blue) {
    if (m_hObject) return 0;
    if (!IsPaletteCount(count) || !red || !green || !blue) return 0;
    PaletteDescription description{};
    description.palVersion = 0x300;
    description.palNumEntries = WORD(count);
    for (int i = 0; i < count; ++i)
        description.palPalEntry[i] = PALETTEENTRY{red[i], green[i], blue[i], 0};
    return CreatePalette(reinterpret_cast<const LOGPALETTE*>(&description));
}

UINT CImagePalette::GetNearestIndex(BYTE red, BYTE green, BYTE blue) {
    return GetNearestPaletteIndex(RGB(red, green, blue));
}

BOOL CImagePalette::GetEntry(int index, BYTE* red, BYTE* green, BYTE* blue) {
    if (index < 0 || index > 255) return 0;
    PALETTEENTRY entry{};
    if (GetPaletteEntries(UINT(index), 1, &entry) == 0) return 0;
    if (red) *red = entry.peRed;
    if (green) *green = entry.peGreen;
    if (blue) *blue = entry.peBlue;
    return 1;
}

// ---------------------------------------------------------------------------
// CImageImpl: the picture and its pixels
// ---------------------------------------------------------------------------

CImageImpl::~CImageImpl() { ReleasePicture(); }

void CImageImpl::ReleasePicture() {
    DibFree(imageDib);
    imageDib = nullptr;
    imageBits = nullptr;
    delete imagePalette;
    imagePalette = nullptr;
    imageWidth = 0;
    imageHeight = 0;
    imageBitCount = 0;
    imageColorType = 0;
    imageBytesPerLine = 0;
}

BOOL CImageImpl::IsInside(int x, int y) {
    return x >= 0 && x < imageWidth && y >= 0 && y < imageHeight;
}

int CImageImpl::Create(int width, int height, int bitCount, int colorType) {
    // The fields describe a picture only once its block exists, so a refused
    // size leaves an empty picture that no pixel call can reach into.
    ReleasePicture();
    BITMAPINFOHEADER* block = DibAllocate(bitCount, width, height);
    if (!block) return 0;
    imageDib = block;
    imageBits = DibPixelRows(block);
    imageWidth = width;
    imageHeight = height;
    imageBitCount = bitCount;
    imageColorType = colorType >= 0 ? colorType : (bitCount <= 8 ? 0 : 2);
    imageBytesPerLine = int(DibRowBytes(bitCount, width));
    return imageBytesPerLine;
}

// Where a pixel of 8 bits or fewer lies: its byte, and the shift and mask of
// its own bits inside it. Packed rows hold the leftmost pixel in the most
// significant bits, so a 1-bit pixel x sits at bit 7 - x % 8 of its byte.
struct PackedPixel {
    BYTE* byte;
    int shift;
    unsigned mask;
};

static PackedPixel LocatePixel(BYTE* bits, int bytesPerLine, int bitCount, int x, int y) {
    const std::size_t bit = std::size_t(x) * std::size_t(bitCount);
    BYTE* byte = bits + std::size_t(y) * std::size_t(bytesPerLine) + bit / 8;
    const int shift = 8 - bitCount - int(bit % 8);
    return PackedPixel{byte, shift, (1u << bitCount) - 1};
}

int CImageImpl::GetPixelIndex(int x, int y) {
    if (!imageBits || !IsInside(x, y) || imageBitCount > 8) return -1;
    const PackedPixel p = LocatePixel(imageBits, imageBytesPerLine, imageBitCount, x, y);
    return int((unsigned(*p.byte) >> p.shift) & p.mask);
}

BOOL CImageImpl::SetPixelIndex(int x, int y, int index) {
    if (!imageBits || !IsInside(x, y) || imageBitCount > 8) return 0;
    const PackedPixel p = LocatePixel(imageBits, imageBytesPerLine, imageBitCount, x, y);
    // Only the pixel's own bits change: its neighbours share the byte.
    const unsigned value = unsigned(index) & p.mask;
    *p.byte = BYTE((unsigned(*p.byte) & ~(p.mask << p.shift)) | (value << p.shift));
    return 1;
}

// Without a palette a pixel is read and written as blue, green, red bytes:
// that fits 24-bit pixels and the first three bytes of a 32-bit one, but would
// run past the row at the last pixel of narrower depths, which are refused.
static bool HoldsThreeColorBytes(int bitCount) { return bitCount == 24 || bitCount == 32; }

BOOL CImageImpl::GetPixelRGB(int x, int y, BYTE* red, BYTE* green, BYTE* blue) {
    if (!imageBits || !IsInside(x, y)) return 0;
    if (imagePalette) return imagePalette->GetEntry(GetPixelIndex(x, y), red, green, blue);
    if (!HoldsThreeColorBytes(imageBitCount)) return 0;
    const BYTE* p = imageBits + std::size_t(y) * imageBytesPerLine + (std::size_t(x) * imageBitCount) / 8;
    if (blue) *blue = p[0];
    if (green) *green = p[1];
    if (red) *red = p[2];
    return 1;
}

BOOL CImageImpl::SetPixelRGB(int x, int y, BYTE red, BYTE green, BYTE blue) {
    if (!imageBits || !IsInside(x, y)) return 0;
    if (imageColorType & kPaletteBit) {
        if (!imagePalette) return 0;
        SetPixelIndex(x, y, int(imagePalette->GetNearestIndex(red, green, blue)));
        return 1;
    }
    if (!HoldsThreeColorBytes(imageBitCount)) return 0;
    BYTE* p = imageBits + std::size_t(y) * imageBytesPerLine + (std::size_t(x) * imageBitCount) / 8;
    p[0] = blue;
    p[1] = green;
    p[2] = red;
    return 1;
}

BOOL CImageImpl::Read(const CString& /*fileName*/) { return 0; }
BOOL CImageImpl::Write(const CString& /*fileName*/) { return 0; }

// ---------------------------------------------------------------------------
// Palette set-ups
// ---------------------------------------------------------------------------

// Hands `palette` to the picture (deleting a different one it held) and turns
// the colour table into palette-index form.
static BOOL AdoptPalette(CImageImpl& image, CImagePalette* palette) {
    if (image.imagePalette != palette) {
        delete image.imagePalette;
        image.imagePalette = palette;
    }
    image.imageColorType |= kPaletteAndColorBits;
    return DibSetColorTable(image.imageDib, palette->GetSafeHandle(), 1);
}

static std::unique_ptr<CImagePalette> MakePalette(int count, const BYTE* red, const BYTE* green,
                                                  const BYTE* blue) {
    std::unique_ptr<CImagePalette> palette(new (std::nothrow) CImagePalette);
    if (!palette || !palette->Create(count, red, green, blue)) return nullptr;
    return palette;
}

BOOL CImageImpl::SetPalette(int count, const BYTE* red, const BYTE* green, const BYTE* blue) {
    if (!green) green = red;
    if (!blue) blue = green;
    if (!IsPaletteCount(count) || !red) return 0;
    std::unique_ptr<CImagePalette> palette = MakePalette(count, red, green, blue);
    if (!palette) return 0;
    return AdoptPalette(*this, palette.release());
}

BOOL CImageImpl::SetPaletteRGB(int count, const BYTE* rgb) {
    if (!IsPaletteCount(count) || !rgb) return 0;
    if (imagePalette) AfxMessageBox("CImageImpl::imagePalette already exists!", MB_OK, 0);
    std::array<BYTE, kMaxPaletteEntries> red{}, green{}, blue{};
    for (int i = 0; i < count; ++i) {
        red[i] = rgb[3 * i];
        green[i] = rgb[3 * i + 1];
        blue[i] = rgb[3 * i + 2];
    }
    std::unique_ptr<CImagePalette> palette = MakePalette(count, red.data(), green.data(), blue.data());
    if (!palette) return 0;
    return AdoptPalette(*this, palette.release());
}

BOOL CImageImpl::AttachPalette(CImagePalette* palette) {
    if (!palette) return 0;
    return AdoptPalette(*this, palette);
}

BOOL CImageImpl::SetGrayPalette(int count) {
    if (!IsPaletteCount(count)) return 0;
    std::array<BYTE, kMaxPaletteEntries> ramp{};
    for (int i = 0; i < count; ++i) ramp[i] = BYTE((i * 256) / count);
    return SetPalette(count, ramp.data(), nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

static bool HasDevice(CDC* dc) { return dc && dc->GetSafeHdc(); }

BOOL CImageImpl::Draw(CDC* dc, int x, int y, int width, int height, int srcX, int srcY) {
    if (!imageDib) return 0;
    if (!HasDevice(dc)) return 1;
    dc->RealizePalette();
    if (width == -1) width = imageWidth;
    if (height == -1) height = imageHeight;
    dc->SetDIBitsToDevice(x, y, width, height, srcX, srcY, 0, UINT(imageHeight), imageBits,
                          reinterpret_cast<const BITMAPINFO*>(imageDib), DIB_PAL_COLORS);
    return 1;
}

// The two passes of the transparent stretch draw the picture's own pixels
// through two colour tables instead of rewriting the pixels: the mask table
// sends the transparent value to the white entry and every other value to the
// black one; the paint table sends the transparent value to black and keeps
// the rest. ANDing the first and ORing the second onto the destination gives
// what masking pixel by pixel gives, without touching the picture, and it
// holds per pixel for 1-, 2- and 4-bit pictures too.
static void BuildMaskTables(const BITMAPINFOHEADER& header, int transparentIndex, WORD black, WORD white,
                            MaskedInfo& mask, MaskedInfo& paint) {
    const int values = 1 << header.biBitCount;
    const BYTE* table = reinterpret_cast<const BYTE*>(&header) + header.biSize;
    const std::size_t room = std::size_t(DibPixelRows(&header) - table);
    const int tableEntries = int(std::min<std::size_t>({std::size_t(DibColorCount(&header)),
                                                        std::size_t(values), room / sizeof(WORD)}));
    mask.header = header;
    mask.header.biSize = sizeof(BITMAPINFOHEADER);
    mask.header.biClrUsed = DWORD(values);
    paint.header = mask.header;
    for (int v = 0; v < values; ++v) {
        const bool transparent = v == transparentIndex;
        WORD own = kBeyondPalette;
        if (v < tableEntries) std::memcpy(&own, table + v * sizeof(WORD), sizeof own);
        mask.indices[v] = transparent ? white : black;
        paint.indices[v] = transparent ? black : own;
    }
}

BOOL CImageImpl::Stretch(CDC* dc, int x, int y, int width, int height, int srcX, int srcY, int srcWidth,
                         int srcHeight) {
    if (!imageDib) return 0;
    if (!HasDevice(dc)) return 1;
    if (width == -1) width = imageWidth;
    if (height == -1) height = imageHeight;
    if (srcWidth == -1) srcWidth = imageWidth - srcX;
    if (srcHeight == -1) srcHeight = imageHeight - srcY;
    dc->RealizePalette();
    dc->SetStretchBltMode(COLORONCOLOR);

    // Pictures of more than 8 bits have no pixel indices to mask: ANDing and
    // then ORing the same picture leaves the picture, so they are drawn plainly.
    if (transparentIndex == -1 || imageBitCount > 8) {
        dc->StretchDIBits(x, y, width, height, srcX, srcY, srcWidth, srcHeight, imageBits,
                          reinterpret_cast<const BITMAPINFO*>(imageDib), DIB_PAL_COLORS, SRCCOPY);
        return 1;
    }

    // Without a palette of its own the picture is masked with the default
    // palette's black and white entries.
    const HPALETTE palette = imagePalette ? imagePalette->GetSafeHandle() : GetStockObject(DEFAULT_PALETTE);
    const WORD black = WORD(GetNearestPaletteIndex(palette, RGB(0, 0, 0)));
    const WORD white = WORD(GetNearestPaletteIndex(palette, RGB(255, 255, 255)));
    MaskedInfo mask{};
    MaskedInfo paint{};
    BuildMaskTables(*imageDib, transparentIndex, black, white, mask, paint);
    dc->StretchDIBits(x, y, width, height, srcX, srcY, srcWidth, srcHeight, imageBits,
                      reinterpret_cast<const BITMAPINFO*>(&mask), DIB_PAL_COLORS, SRCAND);
    dc->StretchDIBits(x, y, width, height, srcX, srcY, srcWidth, srcHeight, imageBits,
                      reinterpret_cast<const BITMAPINFO*>(&paint), DIB_PAL_COLORS, SRCPAINT);
    return 1;
}

// ---------------------------------------------------------------------------
// CImageFile
// ---------------------------------------------------------------------------

BOOL CImageFile::Read(const CString& name) {
    TakeName(name);
    return 0;
}

BOOL CImageFile::Write(const CString& name) {
    TakeName(name);
    return 0;
}

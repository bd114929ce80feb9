#include "image/png.h"

#include "platform/atomicfile.h"
#include "platform/regularfile.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// libpng reports fatal errors by longjmp to the recovery point in its own
// structure. The functions that set that point (DecodePng, EncodePng) hold
// only plain values and C handles; everything that must be released lives in
// the frame of Read or Write, which a longjmp never skips.

namespace {

constexpr int kMaxPaletteEntries = 256;

// index, red, green, blue, gray
constexpr png_color_16 kBackground = {0, 31, 127, 255, 0};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

struct PngReadHandles {
    png_structp png = nullptr;
    png_infop info = nullptr;

    PngReadHandles() = default;
    PngReadHandles(const PngReadHandles&) = delete;
    PngReadHandles& operator=(const PngReadHandles&) = delete;
    ~PngReadHandles() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

struct PngWriteHandles {
    png_structp png = nullptr;
    png_infop info = nullptr;
    BYTE* row = nullptr;

    PngWriteHandles() = default;
    PngWriteHandles(const PngWriteHandles&) = delete;
    PngWriteHandles& operator=(const PngWriteHandles&) = delete;
    ~PngWriteHandles() {
        std::free(row);
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    }
};

std::size_t PackedRowBytes(png_uint_32 width, int depth) { return (std::size_t(width) * depth + 7) / 8; }

// Bits per pixel of the bitmap a file becomes: palette files keep their
// depth, colour files become 24 bits, grey files (with or without alpha,
// which the background takes away) keep one sample of at most 8 bits.
int PictureDepth(int bitDepth, int colorType) {
    if (colorType == PNG_COLOR_TYPE_PALETTE) return bitDepth;
    if (colorType & PNG_COLOR_MASK_COLOR) return 24;
    return std::min(bitDepth, 8);
}

// Colours of a picture of 8 bits or fewer, taken once the transforms are in
// force: libpng then holds the palette with the background blended into the
// entries that tRNS makes transparent or translucent, so that those pixels
// show the background as every other transparent PNG pixel does, while the
// pixels stay the file's indices. A palette chunk in a colour file only suggests colours for palette displays
// and is not taken: the picture's pixels are colours, not indices.
BOOL SetPictureColors(CImagePng& image, png_structp png, png_infop info, int colorType, int depth) {
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp entries = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &entries, &count) == 0 || count <= 0) return 1;
        count = std::min(count, kMaxPaletteEntries);
        std::array<BYTE, 3 * kMaxPaletteEntries> rgb{};
        for (int i = 0; i < count; ++i) {
            rgb[3 * i] = entries[i].red;
            rgb[3 * i + 1] = entries[i].green;
            rgb[3 * i + 2] = entries[i].blue;
        }
        return image.SetPaletteRGB(count, rgb.data());
    }
    if (colorType & PNG_COLOR_MASK_COLOR) return 1;
    // Grey samples of `depth` bits: the highest value is white.
    const int steps = 1 << depth;
    std::array<BYTE, kMaxPaletteEntries> ramp{};
    for (int i = 0; i < steps; ++i) ramp[i] = BYTE(i * 255 / (steps - 1));
    return image.SetPalette(steps, ramp.data(), nullptr, nullptr);
}

BOOL DecodePng(CImagePng& image, PngReadHandles& handles, std::FILE* file) {
    png_structp png = handles.png;
    png_infop info = handles.info;
    if (setjmp(png_jmpbuf(png))) return 0;

    png_init_io(png, file);
    // The picture needs none of the text, profile or suggested-palette
    // chunks; inflating them would let a few hundred bytes ask for gigabytes
    // and seconds of work, so they are skipped unread, and any other chunk
    // libpng keeps is held to a few megabytes.
    static const png_byte kSkippedChunks[] = "iCCP\0iTXt\0sPLT\0tEXt\0zTXt\0eXIf\0";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks, 6);
    png_set_chunk_malloc_max(png, png_alloc_size_t(8) << 20);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);

    const png_color_16 background = kBackground;
    png_set_background(png, &background, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
    if (bitDepth == 16) png_set_strip_16(png);
    png_set_bgr(png);

    const int depth = PictureDepth(bitDepth, colorType);
    if (width > INT_MAX || height > INT_MAX) return 0;
    if (!image.Create(int(width), int(height), depth, colorType)) return 0;

    const int passes = interlace != PNG_INTERLACE_NONE ? png_set_interlace_handling(png) : 1;
    png_read_update_info(png, info);
    if (!SetPictureColors(image, png, info, colorType, depth)) return 0;
    // libpng writes whole rows of its own reckoning; they must fit the bitmap's.
    if (png_get_rowbytes(png, info) != PackedRowBytes(width, depth)) return 0;

    // The first row of the file is the top of the picture: the last row in
    // memory. Each row is decoded in place in the bitmap: libpng writes one
    // packed row, and in each pass of an interlaced file only that pass's
    // pixels, so the later passes add to what the earlier ones left, with no
    // row buffer and no copy.
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            BYTE* target = image.imageBits + std::size_t(height - 1 - y) * std::size_t(image.imageBytesPerLine);
            png_read_row(png, target, nullptr);
        }
    }
    png_read_end(png, info);
    return 1;
}

// The alpha bit goes: the bitmap holds none. 24-bit rows are blue, green,
// red triples, which only the RGB type describes (a BMP picture has type 0).
int FileColorType(const CImagePng& image) {
    if (image.imageBitCount == 24) return PNG_COLOR_TYPE_RGB;
    return image.imageColorType & ~PNG_COLOR_MASK_ALPHA;
}

int FileBitDepth(int bitCount) { return bitCount <= 8 ? bitCount : bitCount / 3; }

BOOL EncodePng(CImagePng& image, PngWriteHandles& handles, std::FILE* file) {
    png_structp png = handles.png;
    png_infop info = handles.info;
    if (setjmp(png_jmpbuf(png))) return 0;

    png_init_io(png, file);
    // libpng refuses depths that PNG has not (16 bits gives 5, 32 gives 10).
    const int bitDepth = FileBitDepth(image.imageBitCount);
    const int colorType = FileColorType(image);
    png_set_IHDR(png, info, png_uint_32(image.imageWidth), png_uint_32(image.imageHeight), bitDepth,
                 colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    // libpng takes rows as long as the header says; the bitmap's are no longer.
    const std::size_t rowBytes = PackedRowBytes(png_uint_32(image.imageWidth), image.imageBitCount);
    if (png_get_rowbytes(png, info) != rowBytes) return 0;

    // PNG allows 2^depth entries; entries the picture's palette lacks are black.
    std::array<png_color, kMaxPaletteEntries> palette{};
    if ((colorType & PNG_COLOR_MASK_PALETTE) && image.imagePalette) {
        const int count = bitDepth < 8 ? 1 << bitDepth : kMaxPaletteEntries;
        for (int i = 0; i < count; ++i) {
            BYTE red = 0, green = 0, blue = 0;
            if (image.imagePalette->GetEntry(i, &red, &green, &blue)) palette[i] = png_color{red, green, blue};
        }
        png_set_PLTE(png, info, palette.data(), count);
    }
    png_write_info(png, info);
    if (image.imageBitCount == 24) png_set_bgr(png);

    handles.row = static_cast<BYTE*>(std::malloc(rowBytes));
    if (!handles.row) return 0;
    BYTE* const row = handles.row;
    const std::size_t height = std::size_t(image.imageHeight);
    for (std::size_t y = 0; y < height; ++y) {
        std::memcpy(row, image.imageBits + (height - 1 - y) * std::size_t(image.imageBytesPerLine), rowBytes);
        png_write_row(png, row);
    }
    png_write_end(png, info);
    return 1;
}

}  // namespace

BOOL CImagePng::Read(const CString& name) {
    TakeName(name);
    FileHandle file(OpenRegularStream(fileName.c_str()));
    if (!file) return 0;
    PngReadHandles handles;
    handles.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!handles.png) return 0;
    handles.info = png_create_info_struct(handles.png);
    if (!handles.info) return 0;
    return DecodePng(*this, handles, file.get());
}

BOOL CImagePng::Write(const CString& name) {
    TakeName(name);
    if (!imageDib) return 0;
    CAtomicFile out(fileName.c_str());
    if (!out.file()) return 0;
    BOOL encoded = 0;
    {
        PngWriteHandles handles;
        handles.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        if (!handles.png) return 0;
        handles.info = png_create_info_struct(handles.png);
        if (!handles.info) return 0;
        encoded = EncodePng(*this, handles, out.file());
    }
    return encoded && out.Commit();
}

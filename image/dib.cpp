#include "image/dib.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The colour table DibAllocate gives 4- and 8-bit pictures (8 bits: 16 times over).
constexpr std::array<RGBQUAD, 16> kDefaultColors = {{
    {0, 0, 0, 0},       {0, 0, 128, 0},     {0, 128, 0, 0},   {0, 128, 128, 0},
    {128, 0, 0, 0},     {128, 0, 128, 0},   {128, 128, 0, 0}, {192, 192, 192, 0},
    {128, 128, 128, 0}, {0, 0, 255, 0},     {0, 255, 0, 0},   {0, 255, 255, 0},
    {255, 0, 0, 0},     {255, 0, 255, 0},   {255, 255, 0, 0}, {255, 255, 255, 0},
}};

// The header and room for 256 colour entries: every block made here has it,
// whatever its depth, so the colour table never reaches into the pixel rows.
constexpr std::size_t kHeaderAndTable = sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD);


RGBQUAD Grey(BYTE level) { return RGBQUAD{level, level, level, 0}; }

// Colours of a new picture's table. 1- and 2-bit pictures get a black-to-white
// ramp; the two-entry table of a 1-bit picture is what keeps a later colour-table
// conversion from writing over its first pixel bytes.
void FillDefaultTable(RGBQUAD* table, int bitCount) {
    switch (bitCount) {
    case 1:
        table[0] = Grey(0);
        table[1] = Grey(255);
        break;
    case 2:
        for (int i = 0; i < 4; ++i) table[i] = Grey(BYTE(i * 85));
        break;
    case 4:
    case 8:
        for (int i = 0; i < (1 << bitCount); ++i) table[i] = kDefaultColors[i % 16];
        break;
    default:
        break;
    }
}

// Bytes between the header and the pixel rows: what the colour table may fill.
std::size_t ColorTableRoom(const BITMAPINFOHEADER* header) {
    return std::size_t(DibPixelRows(header) - reinterpret_cast<const BYTE*>(header)) - header->biSize;
}

}  // namespace

std::int64_t DibRowBytes(std::int64_t bitCount, std::int64_t width) {
    if (bitCount <= 0 || bitCount > 32 || width <= 0 || width > INT32_MAX) return -1;
    return ((bitCount * width + 31) / 32) * 4;
}

BITMAPINFOHEADER* DibAllocate(int bitCount, int width, int height) {
    if (!IsSupportedDibDepth(bitCount) || width <= 0 || height <= 0) return nullptr;
    if (std::int64_t(width) * height > DIB_MAX_PIXELS) return nullptr;
    const std::int64_t rowBytes = DibRowBytes(bitCount, width);
    if (rowBytes <= 0 || rowBytes > INT_MAX) return nullptr;
    if (std::uint64_t(rowBytes) > UINT32_MAX / std::uint64_t(height)) return nullptr;
    const std::uint64_t pixelBytes = std::uint64_t(rowBytes) * std::uint64_t(height);
    if (pixelBytes > SIZE_MAX - kHeaderAndTable) return nullptr;

    auto* header = static_cast<BITMAPINFOHEADER*>(std::calloc(1, std::size_t(pixelBytes) + kHeaderAndTable));
    if (!header) return nullptr;
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = width;
    header->biHeight = height;
    header->biPlanes = 1;
    header->biBitCount = WORD(bitCount);
    header->biCompression = BI_RGB;
    header->biSizeImage = DWORD(pixelBytes);
    header->biClrUsed = bitCount <= 8 ? DWORD(1) << bitCount : 0;
    FillDefaultTable(reinterpret_cast<RGBQUAD*>(header + 1), bitCount);
    return header;
}

void DibFree(BITMAPINFOHEADER* block) { std::free(block); }

int DibColorCount(const BITMAPINFOHEADER* header) {
    if (!header) return 0;
    std::int64_t n = header->biClrUsed;
    if (n == 0 && header->biBitCount <= 8) n = std::int64_t(1) << header->biBitCount;
    if (n == 3 && header->biCompression == BI_BITFIELDS) n = 0;
    return int(std::min<std::int64_t>(n, INT_MAX));
}

BYTE* DibPixelRows(BITMAPINFOHEADER* header) {
    return const_cast<BYTE*>(DibPixelRows(static_cast<const BITMAPINFOHEADER*>(header)));
}

const BYTE* DibPixelRows(const BITMAPINFOHEADER* header) {
    const BYTE* start = reinterpret_cast<const BYTE*>(header) + header->biSize;
    if (header->biCompression == BI_BITFIELDS) return start + 3 * sizeof(DWORD);
    return start + std::size_t(4) * header->biClrUsed;
}

BOOL DibSetColorTable(BITMAPINFOHEADER* header, HPALETTE palette, int asIndices) {
    if (!palette) palette = GetStockObject(DEFAULT_PALETTE);
    if (!header) return 0;
    int n = DibColorCount(header);
    if (n <= 0) return 1;

    // A block whose header counts no entries has no room for them: the
    // entries would land on the pixel rows, so only what fits is written.
    const std::size_t room = ColorTableRoom(header);
    BYTE* table = reinterpret_cast<BYTE*>(header) + header->biSize;
    if (asIndices == 1) {
        n = int(std::min<std::size_t>(std::size_t(n), room / sizeof(WORD)));
        for (int i = 0; i < n; ++i) {
            const WORD index = WORD(i);
            std::memcpy(table + i * sizeof(WORD), &index, sizeof index);
        }
        return 1;
    }

    n = int(std::min<std::size_t>({std::size_t(n), std::size_t(256), room / sizeof(RGBQUAD)}));
    std::array<PALETTEENTRY, 256> entries{};
    GetPaletteEntries(palette, 0, UINT(n), entries.data());
    for (int i = 0; i < n; ++i) {
        const RGBQUAD quad{entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
        std::memcpy(table + i * sizeof(RGBQUAD), &quad, sizeof quad);
    }
    return 1;
}

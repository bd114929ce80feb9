/*
 * Keeps logical palettes and draws DIBs into an in-memory surface of 32-bit pixels, 0x00RRGGBB.
 * Both blit calls take the same path: MakeReader checks the header and sets up row layout, masks
 * and colour lookup, PlanBlit clips the rectangle and lists the source column and row for each
 * surface column and row, and RunBlit converts them with a fetcher chosen by depth and an operator
 * chosen by the raster operation. The palette selected into the CDC matters only for
 * DIB_PAL_COLORS tables. CreateSurface has to succeed first, as a blit without a surface returns
 * 0.
 */
#include "platform/gdi.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

// ---------------------------------------------------------------------------
// Logical palettes
// ---------------------------------------------------------------------------

namespace {

constexpr std::size_t kMaxPaletteEntries = 256;
constexpr WORD kPaletteVersion = 0x300;

PaletteObject MakeStockPalette() {
    PaletteObject stock;
    // This flag is what makes DeleteObject leave the object alone.
    stock.stock = true;
    stock.entries = {
        {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},
        {0, 0, 128, 0},     {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0},
        {192, 220, 192, 0}, {166, 202, 240, 0}, {255, 251, 240, 0}, {160, 160, 164, 0},
        {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},     {255, 255, 0, 0},
        {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
    };
    return stock;
}

// One shared object, made at the first use: every request for the default palette gets the same
// handle.
PaletteObject& StockPalette() {
    static PaletteObject stock = MakeStockPalette();
    return stock;
}

}  // namespace

// The caller owns the result and gives it back through DeleteObject or a CPalette. `description`
// must be followed by as many entries as palNumEntries says; zero entries make a valid, empty
// palette.
HPALETTE CreatePalette(const LOGPALETTE* description) {
    if (!description || description->palVersion != kPaletteVersion) return nullptr;
    const std::size_t count = description->palNumEntries;
    if (count > kMaxPaletteEntries) return nullptr;
    auto* palette = new (std::nothrow) PaletteObject;
    if (!palette) return nullptr;
    // The entries follow the two WORDs; the declared one-entry array is only their start.
    const auto* first = reinterpret_cast<const BYTE*>(description) + offsetof(LOGPALETTE, palPalEntry);
    palette->entries.resize(count);
    if (count) std::memcpy(palette->entries.data(), first, count * sizeof(PALETTEENTRY));
    return palette;
}

BOOL DeleteObject(HPALETTE palette) {
    if (!palette) return 0;
    // The stock palette is shared by all its users, so deleting it reports success and keeps it.
    if (!palette->stock) delete palette;
    return 1;
}

HPALETTE GetStockObject(int which) { return which == DEFAULT_PALETTE ? &StockPalette() : nullptr; }

UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY* entries) {
    if (!palette || !entries) return 0;
    const std::size_t size = palette->entries.size();
    if (start >= size) return 0;
    // Asking for 10 entries from 250 of a 256-entry palette copies 6. The subtraction cannot wrap,
    // because `start` is below `size` here.
    const std::size_t copied = std::min<std::size_t>(count, size - start);
    std::copy_n(palette->entries.begin() + std::ptrdiff_t(start), copied, entries);
    return UINT(copied);
}

// Takes the entry with the smallest squared distance in RGB: against the stock palette, (130, 0,
// 0) gives index 1, (128, 0, 0), at distance 4. An empty palette answers 0, the same as a match on
// the first entry.
UINT GetNearestPaletteIndex(HPALETTE palette, COLORREF color) {
    if (!palette) return 0;
    const int red = GetRValue(color), green = GetGValue(color), blue = GetBValue(color);
    UINT best = 0;
    int bestDistance = INT_MAX;
    for (std::size_t i = 0; i < palette->entries.size(); ++i) {
        const PALETTEENTRY& e = palette->entries[i];
        const int dr = e.peRed - red, dg = e.peGreen - green, db = e.peBlue - blue;
        // At most 3 * 255 * 255 = 195075, so an int holds it and INT_MAX works as "nothing found
        // yet".
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {  // strict: the lowest index wins a tie
            bestDistance = distance;
            best = UINT(i);
        }
    }
    return best;
}

// Reports only the number of entries, as a WORD; the result is the number of bytes written, 0 on
// failure.
int GetObjectA(HPALETTE palette, int size, void* out) {
    if (!palette || !out || size < int(sizeof(WORD))) return 0;
    const WORD count = WORD(palette->entries.size());
    std::memcpy(out, &count, sizeof count);
    return int(sizeof count);
}

CPalette::~CPalette() { DeleteObject(); }

BOOL CPalette::CreatePalette(const LOGPALETTE* description) {
    // Checked before the palette is made: Attach would refuse it while another is held, and nobody
    // would then own the new one.
    if (m_hObject) return 0;
    return Attach(::CreatePalette(description));
}

BOOL CPalette::Attach(HPALETTE palette) {
    if (m_hObject || !palette) return 0;
    m_hObject = palette;
    return 1;
}

// Ownership passes to the caller, and the destructor then has nothing to delete.
HPALETTE CPalette::Detach() {
    HPALETTE palette = m_hObject;
    m_hObject = nullptr;
    return palette;
}

BOOL CPalette::DeleteObject() {
    if (!m_hObject) return 0;
    // Detaching first means that m_hObject does not keep a handle that has been deleted.
    return ::DeleteObject(Detach());
}

int CPalette::GetEntryCount() const {
    WORD count = 0;
    if (GetObjectA(m_hObject, int(sizeof count), &count) == 0) return 0;
    return count;
}

UINT CPalette::GetPaletteEntries(UINT start, UINT count, PALETTEENTRY* entries) const {
    return ::GetPaletteEntries(m_hObject, start, count, entries);
}

UINT CPalette::GetNearestPaletteIndex(COLORREF color) const {
    return ::GetNearestPaletteIndex(m_hObject, color);
}

// ---------------------------------------------------------------------------
// Reading DIB pixels
// ---------------------------------------------------------------------------

namespace {

// 2^28 pixels of four bytes each are 1 GiB.
constexpr std::int64_t kMaxSurfacePixels = std::int64_t(1) << 28;

std::uint32_t Rgb32(BYTE red, BYTE green, BYTE blue) {
    return (std::uint32_t(red) << 16) | (std::uint32_t(green) << 8) | blue;
}

// One colour channel described by a bit-field mask, widened to 8 bits.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;  // the channel's largest value

    // For the mask 0xF800 the shift is 11 and the largest value 31. An empty mask leaves `max` at
    // 0, and Expand then gives 0 instead of dividing by it.
    explicit Channel(std::uint32_t m = 0) : mask(m) {
        if (!m) return;
        shift = std::countr_zero(m);
        max = m >> shift;
    }
    std::uint32_t Expand(std::uint32_t pixel) const {
        if (!max) return 0;
        const std::uint32_t v = (pixel & mask) >> shift;
        // Adding half of `max` rounds to the nearest: 16 of 31 gives (4080 + 15) / 31 = 132, and
        // 31 of 31 gives 255. The product needs 64 bits because a mask may be up to 32 bits wide.
        return std::uint32_t((std::uint64_t(v) * 255 + max / 2) / max);
    }
};

// What a blit needs to know of the DIB it reads: depth, row layout, and a
// lookup from pixel value to surface colour for indexed depths.
struct DibReader {
    const BYTE* bits = nullptr;
    std::int64_t rowBytes = 0;
    int width = 0;
    int height = 0;  // rows of the whole picture
    bool topDown = false;
    int bitCount = 0;
    bool bitFields = false;
    Channel red, green, blue;
    std::array<std::uint32_t, 256> lut{};
    // Memory rows held in `bits`: [firstRow, firstRow + rowCount).
    std::int64_t firstRow = 0;
    std::int64_t rowCount = 0;

    // Rows are numbered over the whole picture while `bits` begins at firstRow: with firstRow 10,
    // row 12 starts 2 * rowBytes in. Only for rows that HasRow accepts.
    const BYTE* Row(std::int64_t memoryRow) const { return bits + (memoryRow - firstRow) * rowBytes; }
    bool HasRow(std::int64_t memoryRow) const {
        return memoryRow >= 0 && memoryRow < height && memoryRow >= firstRow && memoryRow < firstRow + rowCount;
    }
};


// Surface colour of every pixel value of an indexed DIB. In DIB_PAL_COLORS
// mode the table holds 16-bit indices into the selected palette; an index the
// palette does not have, and a value past the table, draw black.
void BuildLookup(const BITMAPINFO* info, UINT colorUse, HPALETTE palette, DibReader& reader) {
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const std::size_t values = std::size_t(1) << h.biBitCount;
    // A biClrUsed of 0 stands for a full table, 16 entries at 4 bits. A larger count is cut to
    // what the depth can address, which keeps the writes inside the 256 slots of `lut`.
    const std::size_t entries = h.biClrUsed ? std::min<std::size_t>(h.biClrUsed, values) : values;
    // The header gives its own size, so the table is also found behind the larger header versions.
    const BYTE* table = reinterpret_cast<const BYTE*>(info) + h.biSize;
    if (colorUse == DIB_PAL_COLORS) {
        const std::vector<PALETTEENTRY>& colors = palette->entries;
        for (std::size_t v = 0; v < entries; ++v) {
            WORD index = 0;
            // Copied byte by byte, since nothing ensures that the table is aligned for a WORD.
            std::memcpy(&index, table + v * sizeof(WORD), sizeof index);
            if (index < colors.size())
                reader.lut[v] = Rgb32(colors[index].peRed, colors[index].peGreen, colors[index].peBlue);
        }
    } else {
        for (std::size_t v = 0; v < entries; ++v) {
            RGBQUAD q;
            std::memcpy(&q, table + v * sizeof(RGBQUAD), sizeof q);
            reader.lut[v] = Rgb32(q.rgbRed, q.rgbGreen, q.rgbBlue);
        }
    }
}

// Null when the header describes nothing these blits can read.
bool MakeReader(const void* bits, const BITMAPINFO* info, UINT colorUse, HPALETTE palette, DibReader& reader) {
    if (!bits || !info) return false;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    // INT32_MIN is refused because the negation that yields the row count below would overflow.
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN)
        return false;
    if (!IsSupportedDibDepth(h.biBitCount)) return false;
    // Masks are accepted for 16 and 32 bits only; BI_BITFIELDS at another depth is refused by the
    // next test, as are compressed formats.
    const bool fields = h.biCompression == BI_BITFIELDS && (h.biBitCount == 16 || h.biBitCount == 32);
    if (h.biCompression != BI_RGB && !fields) return false;
    if (colorUse != DIB_PAL_COLORS && colorUse != DIB_RGB_COLORS) return false;

    reader.bits = static_cast<const BYTE*>(bits);
    reader.width = h.biWidth;
    reader.height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    // A negative height marks a picture whose first row in memory is its top one.
    reader.topDown = h.biHeight < 0;
    reader.bitCount = h.biBitCount;
    // Rows are padded to a multiple of four bytes: 5 pixels of 24 bits are 120 bits, which round
    // up to 4 words, 16 bytes.
    reader.rowBytes = ((std::int64_t(h.biBitCount) * h.biWidth + 31) / 32) * 4;
    reader.bitFields = fields;
    if (fields) {
        // The three masks follow the 40-byte header (inside larger headers, at the same place).
        std::array<DWORD, 3> masks{};
        std::memcpy(masks.data(), reinterpret_cast<const BYTE*>(info) + sizeof(BITMAPINFOHEADER), sizeof masks);
        reader.red = Channel(masks[0]);
        reader.green = Channel(masks[1]);
        reader.blue = Channel(masks[2]);
    } else if (h.biBitCount == 16) {
        // Without masks a 16-bit pixel is 5-5-5 with the top bit unused, so 0x7FFF comes out
        // white.
        reader.red = Channel(0x7C00);
        reader.green = Channel(0x03E0);
        reader.blue = Channel(0x001F);
    }
    // Only indexed depths carry a table that the fetchers read. `palette` is used in
    // DIB_PAL_COLORS mode alone and must not be null there.
    if (h.biBitCount <= 8) BuildLookup(info, colorUse, palette, reader);
    return true;
}

// Pixel fetchers: the surface colour of pixel `x` of a row.
struct Fetch8 {
    const std::uint32_t* lut;
    std::uint32_t operator()(const BYTE* row, int x) const { return lut[row[x]]; }
};
struct Fetch4 {
    const std::uint32_t* lut;
    std::uint32_t operator()(const BYTE* row, int x) const {
        const BYTE b = row[x >> 1];
        // The high half of the byte is the left pixel: 0xA3 holds 10 at x = 0 and 3 at x = 1.
        return lut[(x & 1) ? (b & 0x0F) : (b >> 4)];
    }
};
struct Fetch2 {
    const std::uint32_t* lut;
    std::uint32_t operator()(const BYTE* row, int x) const {
        // The leftmost pixel sits in the top two bits: x = 5 reads byte 1 shifted right by 4.
        return lut[(row[x >> 2] >> (6 - 2 * (x & 3))) & 3];
    }
};
struct Fetch1 {
    const std::uint32_t* lut;
    // The leftmost pixel is the top bit: x = 10 reads byte 1 shifted right by 5.
    std::uint32_t operator()(const BYTE* row, int x) const { return lut[(row[x >> 3] >> (7 - (x & 7))) & 1]; }
};
struct Fetch24 {
    std::uint32_t operator()(const BYTE* row, int x) const {
        const BYTE* p = row + std::size_t(x) * 3;
        // The bytes lie in memory as blue, green, red.
        return Rgb32(p[2], p[1], p[0]);
    }
};
struct Fetch32 {
    std::uint32_t operator()(const BYTE* row, int x) const {
        const BYTE* p = row + std::size_t(x) * 4;
        // The fourth byte is left out, so the top byte of the surface pixel is 0.
        return Rgb32(p[2], p[1], p[0]);
    }
};
template <int Bytes>
struct FetchFields {
    const DibReader* reader;
    std::uint32_t operator()(const BYTE* row, int x) const {
        // Cleared first, because a 16-bit copy fills only two of the four bytes.
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, row + std::size_t(x) * Bytes, Bytes);
        return (reader->red.Expand(pixel) << 16) | (reader->green.Expand(pixel) << 8) | reader->blue.Expand(pixel);
    }
};

// Where the destination rectangle lands on the surface and which source
// pixel each of its columns and rows shows.
struct BlitPlan {
    int left = 0;                  // first surface column drawn
    std::vector<int> columns;      // source column of each drawn surface column
    std::vector<int> surfaceRows;  // surface rows drawn, top to bottom
    std::vector<std::int64_t> memoryRows;  // the DIB memory row shown on each
};

// Nearest-neighbour mapping, as COLORONCOLOR does it: destination offset d of
// a side of `size` shows source offset d * srcSize / size, dropping or
// repeating. Stepped without a division per offset.
class Scaler {
public:
    // `first` is the destination offset to start from, 0 or more, and `size` must be above 0. The
    // rule kept from here on is quotient * size + remainder = offset * srcSize, with the remainder
    // below `size`. For size 3 and srcSize 5 the source offsets are 0, 1 and 3.
    Scaler(std::int64_t first, std::int64_t size, std::int64_t srcSize)
        : m_size(size), m_whole(srcSize / size), m_part(srcSize % size) {
        const std::int64_t start = first * srcSize;
        m_quotient = start / size;
        m_remainder = start % size;
    }
    std::int64_t operator*() const { return m_quotient; }
    void Next() {
        m_quotient += m_whole;
        m_remainder += m_part;
        // One subtraction is enough: remainder and part are each below `size`, so their sum is
        // below twice that.
        if (m_remainder >= m_size) {
            m_remainder -= m_size;
            ++m_quotient;
        }
    }

private:
    std::int64_t m_size, m_whole, m_part, m_quotient = 0, m_remainder = 0;
};

bool PlanBlit(const DibReader& reader, int surfaceWidth, int surfaceHeight, int x, int y, int width,
              int height, int srcX, int srcY, int srcWidth, int srcHeight, BlitPlan& plan) {
    if (width <= 0 || height <= 0 || srcWidth <= 0 || srcHeight <= 0) return false;
    const std::int64_t x0 = std::max<std::int64_t>(x, 0);
    // Added in 64 bits, as x + width may not fit an int. With x = -2 and width 10 on a surface 5
    // wide, columns 0 to 4 are drawn, which are offsets 2 to 6 of the destination.
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t(x) + width, surfaceWidth);
    const std::int64_t y0 = std::max<std::int64_t>(y, 0);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t(y) + height, surfaceHeight);
    if (x0 >= x1 || y0 >= y1) return false;

    // Columns map monotonically, so those that fall inside the source form one run.
    plan.columns.reserve(std::size_t(x1 - x0));
    // x1 stands for "none yet", since no drawn column can reach it.
    std::int64_t first = x1;
    // Starting at the clipped offset makes each visible column show the same source pixel as it
    // would in an unclipped blit.
    Scaler column(x0 - x, width, srcWidth);
    for (std::int64_t px = x0; px < x1; ++px, column.Next()) {
        const std::int64_t sx = srcX + *column;
        // Columns that fall outside the source are skipped, so the surface keeps its pixels there.
        if (sx < 0 || sx >= reader.width) continue;
        if (first == x1) first = px;
        plan.columns.push_back(int(sx));
    }
    if (plan.columns.empty()) return false;
    plan.left = int(first);

    plan.surfaceRows.reserve(std::size_t(y1 - y0));
    plan.memoryRows.reserve(std::size_t(y1 - y0));
    Scaler fromTop(y0 - y, height, srcHeight);
    for (std::int64_t py = y0; py < y1; ++py, fromTop.Next()) {
        // Bottom-up DIBs measure the source rectangle from their bottom-left,
        // so its top row is the highest-numbered one.
        const std::int64_t row = reader.topDown ? std::int64_t(srcY) + *fromTop
                                                : std::int64_t(srcY) + srcHeight - 1 - *fromTop;
        // With srcY 0 and srcHeight 10, the top line of a bottom-up picture is memory row 9. Rows
        // outside the picture, or not among those held in `bits`, leave the surface as it was, so
        // the drawn rows need not be adjacent.
        if (!reader.HasRow(row)) continue;
        plan.surfaceRows.push_back(int(py));
        plan.memoryRows.push_back(row);
    }
    return !plan.surfaceRows.empty();
}

// Ignores the destination. RunBlit tests for this type to decide how it may reuse repeated rows.
struct OpCopy {
    static std::uint32_t Apply(std::uint32_t, std::uint32_t s) { return s; }
};
// A white source pixel keeps the colour below it, a black one turns it black.
struct OpAnd {
    static std::uint32_t Apply(std::uint32_t d, std::uint32_t s) { return d & s; }
};
// A black source pixel keeps the colour below it, a white one turns it white.
struct OpOr {
    static std::uint32_t Apply(std::uint32_t d, std::uint32_t s) { return d | s; }
};

template <class Fetch>
void ConvertRow(const Fetch& fetch, const BYTE* row, const int* columns, std::size_t n, std::uint32_t* out) {
    // No bounds check here: PlanBlit put only columns inside the picture into the list.
    for (std::size_t i = 0; i < n; ++i) out[i] = fetch(row, columns[i]);
}

template <class Op, class Fetch>
void ConvertCombineRow(const Fetch& fetch, const BYTE* row, const int* columns, std::size_t n, std::uint32_t* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = Op::Apply(out[i], fetch(row, columns[i]));
}

template <class Op>
void CombineRow(const std::uint32_t* source, std::size_t n, std::uint32_t* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = Op::Apply(out[i], source[i]);
}

// Draws the planned rows. A copy converts straight into the surface and
// copies a repeated source row from the surface row above; AND and OR
// combine straight into the surface, and convert a source row that is about
// to repeat once into a scratch row.
template <class Op, class Fetch>
void RunBlit(const Fetch& fetch, const DibReader& reader, const BlitPlan& plan, std::uint32_t* surface,
             int surfaceWidth) {
    const std::size_t n = plan.columns.size();
    std::vector<std::uint32_t> scratch;
    if constexpr (!std::is_same_v<Op, OpCopy>) scratch.resize(n);
    const std::uint32_t* previous = nullptr;
    // No planned row is negative, because HasRow refuses those, so -1 cannot match the first one.
    std::int64_t previousRow = -1;
    for (std::size_t r = 0; r < plan.surfaceRows.size(); ++r) {
        std::uint32_t* out = surface + std::size_t(plan.surfaceRows[r]) * std::size_t(surfaceWidth) + plan.left;
        const std::int64_t row = plan.memoryRows[r];
        if constexpr (std::is_same_v<Op, OpCopy>) {
            // Enlarging repeats source rows, and after a copy the surface row drawn last already
            // holds the wanted pixels. AND and OR cannot use this shortcut, as that row is mixed
            // with its own old background.
            if (previous && row == previousRow)
                std::memcpy(out, previous, n * sizeof *out);
            else
                ConvertRow(fetch, reader.Row(row), plan.columns.data(), n, out);
            previous = out;
        } else if (row == previousRow) {
            // The scratch row is still valid here, because the look-ahead below filled it when the
            // row first came up. For memory rows 4, 4, 5 the first is converted to scratch and
            // combined, the second is combined from scratch, and the third is converted straight
            // into the surface.
            CombineRow<Op>(scratch.data(), n, out);
        } else if (r + 1 < plan.memoryRows.size() && plan.memoryRows[r + 1] == row) {
            ConvertRow(fetch, reader.Row(row), plan.columns.data(), n, scratch.data());
            CombineRow<Op>(scratch.data(), n, out);
        } else {
            ConvertCombineRow<Op>(fetch, reader.Row(row), plan.columns.data(), n, out);
        }
        previousRow = row;
    }
}

template <class Op>
void RunBlitForDepth(const DibReader& reader, const BlitPlan& plan, std::uint32_t* surface, int surfaceWidth) {
    const std::uint32_t* lut = reader.lut.data();
    // Choosing the fetcher once per blit keeps the test for the depth out of the pixel loops.
    // MakeReader lets only these depths through, so the default case is not reached from there.
    switch (reader.bitCount) {
    case 1: RunBlit<Op>(Fetch1{lut}, reader, plan, surface, surfaceWidth); break;
    case 2: RunBlit<Op>(Fetch2{lut}, reader, plan, surface, surfaceWidth); break;
    case 4: RunBlit<Op>(Fetch4{lut}, reader, plan, surface, surfaceWidth); break;
    case 8: RunBlit<Op>(Fetch8{lut}, reader, plan, surface, surfaceWidth); break;
    case 16: RunBlit<Op>(FetchFields<2>{&reader}, reader, plan, surface, surfaceWidth); break;
    case 24: RunBlit<Op>(Fetch24{}, reader, plan, surface, surfaceWidth); break;
    case 32:
        if (reader.bitFields)
            RunBlit<Op>(FetchFields<4>{&reader}, reader, plan, surface, surfaceWidth);
        else
            RunBlit<Op>(Fetch32{}, reader, plan, surface, surfaceWidth);
        break;
    default: break;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Device context
// ---------------------------------------------------------------------------

BOOL CDC::CreateSurface(int width, int height, std::uint32_t fill) {
    // Multiplied in 64 bits, since the product of two ints may overflow before it is compared with
    // the limit.
    if (width <= 0 || height <= 0 || std::int64_t(width) * height > kMaxSurfacePixels) return 0;
    try {
        m_pixels.assign(std::size_t(width) * std::size_t(height), fill);
    } catch (const std::bad_alloc&) {
        // Running out of memory leaves an empty surface of size 0 by 0, the state in which both
        // blit calls return 0 and GetPixel finds no pixel.
        m_pixels.clear();
        m_width = m_height = 0;
        return 0;
    }
    m_width = width;
    m_height = height;
    return 1;
}

std::uint32_t CDC::GetPixel(int x, int y) const {
    // A point outside the surface reads as 0, the same value as a black pixel.
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) return 0;
    return m_pixels[std::size_t(y) * std::size_t(m_width) + std::size_t(x)];
}

void CDC::Fill(std::uint32_t color) { std::fill(m_pixels.begin(), m_pixels.end(), color); }

CPalette* CDC::SelectPalette(CPalette* palette, BOOL /*forceBackground*/) {
    // The previous selection is returned so that a caller can put it back later. The DC keeps just
    // the pointer, so a palette must outlive its selection.
    CPalette* previous = m_selected;
    m_selected = palette;
    return previous;
}

UINT CDC::RealizePalette() { return UINT(GetSelectedPalette()->entries.size()); }

HPALETTE CDC::GetSelectedPalette() const {
    // A CPalette without a handle counts as no selection. The result is therefore not null, which
    // RealizePalette and BuildLookup rely on when they read its entries.
    if (m_selected && m_selected->GetSafeHandle()) return m_selected->GetSafeHandle();
    return GetStockObject(DEFAULT_PALETTE);
}

int CDC::SetStretchBltMode(int mode) {
    const int previous = m_stretchMode;
    m_stretchMode = mode;
    return previous;
}

namespace {

int Blit(std::uint32_t* surface, int surfaceWidth, int surfaceHeight, const DibReader& reader, int x, int y,
         int width, int height, int srcX, int srcY, int srcWidth, int srcHeight, DWORD rop) {
    // Other raster operations draw nothing and return 0.
    if (rop != SRCCOPY && rop != SRCAND && rop != SRCPAINT) return 0;
    BlitPlan plan;
    if (!PlanBlit(reader, surfaceWidth, surfaceHeight, x, y, width, height, srcX, srcY, srcWidth, srcHeight, plan))
        return 0;
    if (rop == SRCCOPY)
        RunBlitForDepth<OpCopy>(reader, plan, surface, surfaceWidth);
    else if (rop == SRCAND)
        RunBlitForDepth<OpAnd>(reader, plan, surface, surfaceWidth);
    else
        RunBlitForDepth<OpOr>(reader, plan, surface, surfaceWidth);
    // Counts the surface rows drawn after clipping, not the source rows read.
    return int(plan.surfaceRows.size());
}

}  // namespace

int CDC::SetDIBitsToDevice(int x, int y, int width, int height, int srcX, int srcY, UINT startScan, UINT lines,
                           const void* bits, const BITMAPINFO* info, UINT colorUse) {
    if (m_pixels.empty()) return 0;
    DibReader reader;
    if (!MakeReader(bits, info, colorUse, GetSelectedPalette(), reader)) return 0;
    reader.firstRow = startScan;
    reader.rowCount = lines;
    // Source and destination have the same size, so each step of the scaler moves exactly one
    // pixel.
    return Blit(m_pixels.data(), m_width, m_height, reader, x, y, width, height, srcX, srcY, width, height,
                SRCCOPY);
}

int CDC::StretchDIBits(int x, int y, int width, int height, int srcX, int srcY, int srcWidth, int srcHeight,
                       const void* bits, const BITMAPINFO* info, UINT colorUse, DWORD rop) {
    if (m_pixels.empty()) return 0;
    DibReader reader;
    if (!MakeReader(bits, info, colorUse, GetSelectedPalette(), reader)) return 0;
    reader.firstRow = 0;
    // The whole picture is expected in `bits`, so HasRow limits the rows by its height alone.
    reader.rowCount = reader.height;
    return Blit(m_pixels.data(), m_width, m_height, reader, x, y, width, height, srcX, srcY, srcWidth, srcHeight,
                rop);
}

// Keep this list in step with the cases of RunBlitForDepth: a depth accepted here without a case
// there would draw nothing, yet Blit would still return a row count.
bool IsSupportedDibDepth(int bitCount) {
    switch (bitCount) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 32:
        return true;
    default:
        return false;
    }
}

// The palette and device-context stand-in: palettes, nearest-entry lookup,
// and DIB blits of every depth with scaling, clipping and raster operations.
#include "platform/gdi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Builds a LOGPALETTE inside storage: 2 bytes of version, 2 of count, then 4 per colour, so five
// colours take 4 + 4 * 5 = 24 bytes. The result points into storage and is good only until storage
// is changed or destroyed.
LOGPALETTE* Describe(std::vector<BYTE>& storage, const std::vector<std::array<BYTE, 3>>& colors,
                     WORD version = 0x300) {
    // Room for at least one entry, because LOGPALETTE itself declares one; an empty palette still
    // gets 8 bytes.
    storage.assign(4 + 4 * std::max<std::size_t>(colors.size(), 1), 0);
    auto* description = reinterpret_cast<LOGPALETTE*>(storage.data());
    description->palVersion = version;
    description->palNumEntries = WORD(colors.size());
    for (std::size_t i = 0; i < colors.size(); ++i) {
        // Copied by byte offset, since the entries run on past the single one the structure
        // declares.
        const PALETTEENTRY e{colors[i][0], colors[i][1], colors[i][2], 0};
        std::memcpy(storage.data() + 4 + 4 * i, &e, sizeof e);
    }
    return description;
}

// A palette object owned for the length of a test.
struct Palette : CPalette {
    // storage ends with the constructor, so the palette depends on CreatePalette having copied the
    // entries.
    explicit Palette(const std::vector<std::array<BYTE, 3>>& colors) {
        std::vector<BYTE> storage;
        EXPECT_TRUE(CreatePalette(Describe(storage, colors)));
    }
};

// Red is in the high byte, as in the surface's pixels. RGB() builds the opposite order, with red
// in the low byte, so the two can't be swapped.
std::uint32_t Rgb32(int r, int g, int b) { return std::uint32_t(r << 16 | g << 8 | b); }

// A DIB as a caller hands it over: header and table in one buffer, the rows
// in another of exactly their size, so any read past them is caught.
struct Dib {
    // info must hold at least a whole BITMAPINFOHEADER before Info or Header is used; MakeDib sees
    // to that.
    std::vector<BYTE> info;
    std::vector<BYTE> bits;
    int width = 0, height = 0, bitCount = 0;
    std::size_t rowBytes = 0;

    const BITMAPINFO* Info() const { return reinterpret_cast<const BITMAPINFO*>(info.data()); }
    BITMAPINFOHEADER& Header() { return *reinterpret_cast<BITMAPINFOHEADER*>(info.data()); }

    // Raw pixel value at (x, memory row), packed as the depth packs it.
    void Put(int x, int memoryRow, std::uint32_t value) {
        // Memory rows count from the start of the buffer, whatever the sign of the height; which
        // one is shown on top is left to the blit.
        BYTE* row = bits.data() + std::size_t(memoryRow) * rowBytes;
        if (bitCount < 8) {
            // The leftmost pixel sits in the highest bits of its byte. At 2 bits, x = 1 gives
            // perByte = 4 and shift = 8 - 2 * 2 = 4, that is bits 5 and 4.
            const int perByte = 8 / bitCount;
            const int shift = 8 - bitCount * (x % perByte + 1);
            BYTE& b = row[x / perByte];
            // Clears the pixel's bits before setting them, so neighbours in the byte are kept. The
            // value isn't masked and must fit in bitCount bits.
            b = BYTE((b & ~(((1 << bitCount) - 1) << shift)) | (value << shift));
        } else {
            // Takes the low bytes of a little-endian value: at 24 bits 0xFF0000 is stored as 00 00
            // FF, which is the DIB order blue, green, red.
            std::memcpy(row + std::size_t(x) * (bitCount / 8), &value, std::size_t(bitCount / 8));
        }
    }
};

// `tableBytes` bytes of colour table (or masks) follow the header.
Dib MakeDib(int bitCount, int width, int height, const std::vector<BYTE>& table = {},
            DWORD compression = BI_RGB, DWORD clrUsed = 0) {
    Dib dib;
    dib.width = width;
    // A negative height marks a top-down DIB. The header keeps the sign, while the buffer is sized
    // by the magnitude.
    dib.height = height < 0 ? -height : height;
    dib.bitCount = bitCount;
    // Rows are padded to whole 4-byte units: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
    // units, so 12 bytes instead of 9.
    dib.rowBytes = std::size_t((bitCount * width + 31) / 32) * 4;
    dib.info.assign(sizeof(BITMAPINFOHEADER) + table.size(), 0);
    BITMAPINFOHEADER& h = dib.Header();
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = WORD(bitCount);
    h.biCompression = compression;
    // Zero stands for the full table of the depth, 2 to the power bitCount. A shorter table
    // therefore has to come with its count, as in the 5-entry case at 4 bits.
    h.biClrUsed = clrUsed;
    std::copy(table.begin(), table.end(), dib.info.begin() + sizeof(BITMAPINFOHEADER));
    dib.bits.assign(dib.rowBytes * std::size_t(dib.height), 0);
    return dib;
}

// Entries are stored blue, green, red, zero, so 0x123456 becomes 56 34 12 00.
std::vector<BYTE> RgbTable(const std::vector<std::uint32_t>& colors) {
    std::vector<BYTE> table;
    for (std::uint32_t c : colors) table.insert(table.end(), {BYTE(c), BYTE(c >> 8), BYTE(c >> 16), 0});
    return table;
}

// The table for DIB_PAL_COLORS: 16-bit indices into the selected palette in place of 4-byte
// colours.
std::vector<BYTE> IndexTable(const std::vector<WORD>& indices) {
    std::vector<BYTE> table(indices.size() * 2);
    std::memcpy(table.data(), indices.data(), table.size());
    return table;
}

// For BI_BITFIELDS the three masks lie right behind the header, where a colour table would
// otherwise start.
std::vector<BYTE> Masks(DWORD red, DWORD green, DWORD blue) {
    std::vector<BYTE> table(12);
    const DWORD masks[] = {red, green, blue};
    std::memcpy(table.data(), masks, sizeof masks);
    return table;
}

// Surface rows top to bottom.
std::vector<std::vector<std::uint32_t>> Rows(const CDC& dc) {
    // Indexed as [y][x], the reverse of GetPixel's argument order.
    std::vector<std::vector<std::uint32_t>> rows(std::size_t(dc.Height()));
    for (int y = 0; y < dc.Height(); ++y)
        for (int x = 0; x < dc.Width(); ++x) rows[std::size_t(y)].push_back(dc.GetPixel(x, y));
    return rows;
}

// Can't be mistaken for a pixel of NumberedDib, whose greys end at 3 * 16 + 3 = 51 with four rows,
// well under 0x5A = 90.
constexpr std::uint32_t kBackdrop = 0x5A5A5A;

// A 4 x 4 8-bit DIB in RGB mode whose pixel (x, memory row r) has the grey r * 16 + x.
Dib NumberedDib(int height = 4) {
    // The table maps each index v to grey v, so a pixel on the surface tells which column and
    // memory row it was read from.
    std::vector<std::uint32_t> greys;
    for (int v = 0; v < 256; ++v) greys.push_back(Rgb32(v, v, v));
    Dib dib = MakeDib(8, 4, height, RgbTable(greys));
    for (int r = 0; r < (height < 0 ? -height : height); ++r)
        for (int x = 0; x < 4; ++x) dib.Put(x, r, std::uint32_t(r * 16 + x));
    return dib;
}
// The colour expected for a pixel of NumberedDib: column 2 of memory row 3 is 3 * 16 + 2 = 50, or
// 0x323232.
std::uint32_t Numbered(int x, int memoryRow) { return Rgb32(memoryRow * 16 + x, memoryRow * 16 + x, memoryRow * 16 + x); }

}  // namespace

// ---------------------------------------------------------------------------
// Palettes
// ---------------------------------------------------------------------------

TEST(GdiPalette, DefaultPaletteHoldsTheTwentyStaticColours) {
    // The order matters as much as the colours: other tests here rely on index 9, 13 and 19 of the
    // default palette.
    const std::array<std::array<int, 3>, 20> expected = {{
        {0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
        {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {166, 202, 240},
        {255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0},
        {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
    }};
    HPALETTE stock = GetStockObject(DEFAULT_PALETTE);
    ASSERT_NE(stock, nullptr);
    EXPECT_EQ(GetStockObject(DEFAULT_PALETTE + 1), nullptr);
    std::array<PALETTEENTRY, 32> entries{};
    // Asks for 32 entries and gets 20: the count is cut to what the palette has.
    ASSERT_EQ(GetPaletteEntries(stock, 0, 32, entries.data()), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ((std::array<int, 3>{entries[i].peRed, entries[i].peGreen, entries[i].peBlue}), expected[i]) << i;

    EXPECT_TRUE(DeleteObject(stock));  // the stock palette survives
    EXPECT_EQ(GetPaletteEntries(GetStockObject(DEFAULT_PALETTE), 19, 1, entries.data()), 1u);
    WORD count = 0;
    // For a palette, GetObjectA stores the number of entries as a WORD and returns the 2 bytes
    // written.
    EXPECT_EQ(GetObjectA(stock, sizeof count, &count), 2);
    EXPECT_EQ(count, 20);
}

TEST(GdiPalette, CreationIsCheckedAndEntriesCopyByRange) {
    std::vector<BYTE> storage;
    EXPECT_EQ(CreatePalette(nullptr), nullptr);
    EXPECT_EQ(CreatePalette(Describe(storage, {{1, 2, 3}}, 0x200)), nullptr);
    // One more than the 256 entries allowed; the same vector cut to 256 is then accepted.
    std::vector<std::array<BYTE, 3>> many(257);
    EXPECT_EQ(CreatePalette(Describe(storage, many)), nullptr);
    many.resize(256);
    HPALETTE full = CreatePalette(Describe(storage, many));
    ASSERT_NE(full, nullptr);
    EXPECT_TRUE(DeleteObject(full));

    Palette five({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}, {5, 5, 5}});
    struct Case {
        UINT start, count, copied;
    };
    // Case{3, 5, 2} runs past the end and is cut to 2 entries. In the last case start + count
    // wraps to 1 in 32 bits, so a range check made on that sum alone would let it through.
    for (const Case c : {Case{0, 5, 5}, Case{3, 5, 2}, Case{4, 1, 1}, Case{5, 1, 0}, Case{0, 0, 0},
                         Case{0xFFFFFFFF, 2, 0}}) {
        std::array<PALETTEENTRY, 8> entries{};
        EXPECT_EQ(five.GetPaletteEntries(c.start, c.count, entries.data()), c.copied) << c.start << "+" << c.count;
        if (c.copied) {
            // Entry i has red i + 1, so the first entry copied must show start + 1.
            EXPECT_EQ(entries[0].peRed, c.start + 1);
        }
        // Slots beyond the copied count must stay as they were, here zero.
        for (std::size_t i = c.copied; i < entries.size(); ++i) EXPECT_EQ(entries[i].peRed, 0);
    }
    EXPECT_EQ(GetPaletteEntries(nullptr, 0, 1, nullptr), 0u);
    // Without an output array the result is 0, even for a palette that has entries.
    EXPECT_EQ(five.GetPaletteEntries(0, 1, nullptr), 0u);
    EXPECT_EQ(five.GetEntryCount(), 5);
    WORD count = 0;
    // A buffer of 1 byte can't take the WORD, so nothing is returned, not even half of it.
    EXPECT_EQ(GetObjectA(five.GetSafeHandle(), 1, &count), 0);
    EXPECT_EQ(GetObjectA(nullptr, 2, &count), 0);
}

// Only a strictly nearer entry may replace the best one so far. For (127, 127, 127) the squared
// distances are 48387 to entry 0, 45947 to entries 1 and 2, and 49152 to entry 4, so 1 wins.
TEST(GdiPalette, NearestEntryLowestIndexWinsTies) {
    Palette palette({{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {10, 0, 0}, {255, 255, 255}});
    struct Case {
        BYTE r, g, b;
        UINT index;
    };
    const Case cases[] = {
        {5, 0, 0, 0},        // as near 0 as 1
        {10, 0, 0, 1},       // 1 and 3 are the same colour
        {5, 5, 0, 0},        // 0, 1 and 2 at the same distance
        {127, 127, 127, 1},  // 1 and 2 tie, nearer than 0 and 4
        {6, 0, 0, 1},        {0, 6, 0, 2}, {200, 200, 200, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(palette.GetNearestPaletteIndex(RGB(c.r, c.g, c.b)), c.index)
            << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_EQ(GetNearestPaletteIndex(nullptr, RGB(9, 9, 9)), 0u);
    std::vector<BYTE> storage;
    HPALETTE empty = CreatePalette(Describe(storage, {}));
    // A null or empty palette also answers 0, so the result alone doesn't tell that there was no
    // entry to match.
    EXPECT_EQ(GetNearestPaletteIndex(empty, RGB(9, 9, 9)), 0u);
    DeleteObject(empty);
    // White wins over its closest rival, entry 10: 3 * 25 = 75 against 25 + 1 + 100 = 126 in
    // squared distance.
    EXPECT_EQ(GetNearestPaletteIndex(GetStockObject(DEFAULT_PALETTE), RGB(250, 250, 250)), 19u);
}

TEST(GdiPalette, WrapperOwnsOneHandle) {
    std::vector<BYTE> storage;
    CPalette palette;
    EXPECT_EQ(palette.GetEntryCount(), 0);
    EXPECT_EQ(palette.DeleteObject(), 0);
    ASSERT_TRUE(palette.CreatePalette(Describe(storage, {{1, 2, 3}})));
    // A second creation is refused while a handle is held; it neither replaces nor leaks the
    // first.
    EXPECT_FALSE(palette.CreatePalette(Describe(storage, {{1, 2, 3}})));
    HPALETTE other = CreatePalette(Describe(storage, {{4, 5, 6}}));
    // A refused Attach takes no ownership, so other is still valid for the Attach that succeeds
    // below.
    EXPECT_FALSE(palette.Attach(other));
    EXPECT_FALSE(palette.Attach(nullptr));
    // Detach hands the handle to the caller, which is why the test deletes mine itself at the end.
    HPALETTE mine = palette.Detach();
    EXPECT_EQ(palette.GetSafeHandle(), nullptr);
    EXPECT_TRUE(palette.Attach(other));
    EXPECT_EQ(HPALETTE(palette), other);
    DeleteObject(mine);
}

// ---------------------------------------------------------------------------
// Device context
// ---------------------------------------------------------------------------

TEST(GdiDevice, SurfaceAndSelection) {
    // Starts without a surface, so that a refused CreateSurface can be seen to leave it without
    // one.
    CDC none;
    EXPECT_EQ(none.GetSafeHdc(), nullptr);
    EXPECT_EQ(none.CreateSurface(0, 4), 0);
    EXPECT_EQ(none.CreateSurface(4, -1), 0);
    // Both sides are positive, but 2^15 * 2^14 = 2^29 pixels is more than a surface may have.
    EXPECT_EQ(none.CreateSurface(1 << 15, 1 << 14), 0);
    EXPECT_EQ(none.GetSafeHdc(), nullptr);
    ASSERT_EQ(none.CreateSurface(3, 2, 0x010203), 1);
    // There is no separate device handle: the address of the object serves as one.
    EXPECT_EQ(none.GetSafeHdc(), &none);
    EXPECT_EQ(none.GetPixel(2, 1), 0x010203u);
    // Reading outside the surface gives 0 and not the fill colour, so 0 may mean either a black
    // pixel or no pixel.
    EXPECT_EQ(none.GetPixel(3, 0), 0u);
    EXPECT_EQ(none.GetPixel(0, -1), 0u);

    // Both palettes are destroyed before the device context, which was declared earlier; selecting
    // nullptr further down releases them first.
    Palette a({{1, 1, 1}}), b({{2, 2, 2}, {3, 3, 3}});
    EXPECT_EQ(none.GetSelectedPalette(), GetStockObject(DEFAULT_PALETTE));
    EXPECT_EQ(none.RealizePalette(), 20u);
    // SelectPalette returns the previous palette object. The default palette has none, so the
    // first call returns nullptr.
    EXPECT_EQ(none.SelectPalette(&a, FALSE), nullptr);
    EXPECT_EQ(none.SelectPalette(&b, FALSE), &a);
    EXPECT_EQ(none.GetSelectedPalette(), b.GetSafeHandle());
    // The value returned is the entry count of the palette now selected: 2 for b, 20 for the
    // default one.
    EXPECT_EQ(none.RealizePalette(), 2u);
    EXPECT_EQ(none.SelectPalette(nullptr, FALSE), &b);
    EXPECT_EQ(none.GetSelectedPalette(), GetStockObject(DEFAULT_PALETTE));
    // Returns the mode that was set before, so this first call reveals the initial one.
    EXPECT_EQ(none.SetStretchBltMode(COLORONCOLOR), BLACKONWHITE);
    EXPECT_EQ(none.SetStretchBltMode(HALFTONE), COLORONCOLOR);
}

// One 3 x 2 picture per depth, drawn one to one: the top surface row shows
// the last memory row.
TEST(GdiBlit, EveryDepthInRgbMode) {
    // Surface colours are 0xRRGGBB whatever the depth of the source, so one set of constants
    // serves all the cases.
    const std::uint32_t red = 0xFF0000, green = 0x00FF00, blue = 0x0000FF, white = 0xFFFFFF, grey = 0x808080,
                        black = 0;
    struct Case {
        const char* name;
        Dib dib;
        std::array<std::uint32_t, 6> raw;  // memory row 0 then row 1
        std::array<std::uint32_t, 6> shown;
    };
    // Complete at 2 bits. At 8 bits it comes with a count of 4, so the raw value 200 lies past the
    // table and draws black.
    const std::vector<BYTE> four = RgbTable({black, red, green, white});
    // Short channels are widened to 8 bits so that full stays 255. In 0x4210 each 5-bit channel is
    // 16, giving 16 * 8 + 16 / 4 = 132; in 0x0400 the 6-bit green is 32, giving 32 * 4 + 32 / 16 =
    // 130. At 32 bits the byte outside the masks is ignored: red | 0xFF000000 shows as plain red,
    // and 0xFF000000 in the RGBX case as black.
    Case cases[] = {
        {"1 bit", MakeDib(1, 3, 2, RgbTable({blue, white})), {0, 1, 1, 1, 0, 0}, {blue, white, white, white, blue, blue}},
        {"2 bits", MakeDib(2, 3, 2, four), {0, 1, 2, 3, 2, 1}, {black, red, green, white, green, red}},
        {"4 bits", MakeDib(4, 3, 2, RgbTable({black, red, green, blue, grey}), BI_RGB, 5),
         {4, 3, 2, 1, 0, 9},  // 9 is past the five entries
         {grey, blue, green, red, black, black}},
        {"8 bits", MakeDib(8, 3, 2, four, BI_RGB, 4), {3, 2, 1, 0, 200, 2}, {white, green, red, black, black, green}},
        {"16 bits 5-5-5", MakeDib(16, 3, 2), {0x7C00, 0x03E0, 0x001F, 0x7FFF, 0x0000, 0x4210},
         {red, green, blue, white, black, Rgb32(132, 132, 132)}},
        {"16 bits 5-6-5", MakeDib(16, 3, 2, Masks(0xF800, 0x07E0, 0x001F), BI_BITFIELDS),
         {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0000, 0x0400}, {red, green, blue, white, black, Rgb32(0, 130, 0)}},
        {"24 bits", MakeDib(24, 3, 2), {red, green, blue, 0x123456, white, black},
         {red, green, blue, 0x123456, white, black}},
        {"32 bits", MakeDib(32, 3, 2), {red | 0xFF000000, green, blue, 0x123456, white, black},
         {red, green, blue, 0x123456, white, black}},
        {"32 bits RGBX fields", MakeDib(32, 3, 2, Masks(0x000000FF, 0x0000FF00, 0x00FF0000), BI_BITFIELDS),
         {0x0000FF, 0x00FF00, 0xFF0000, 0x563412, 0xFFFFFF, 0xFF000000}, {red, green, blue, 0x123456, white, black}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 6; ++i) c.dib.Put(i % 3, i / 3, c.raw[std::size_t(i)]);
        CDC dc(3, 2);
        dc.Fill(kBackdrop);
        // Start scan 0 with 2 lines hands over the whole picture; the result is the number of
        // lines drawn.
        EXPECT_EQ(dc.SetDIBitsToDevice(0, 0, 3, 2, 0, 0, 0, 2, c.dib.bits.data(), c.dib.Info(), DIB_RGB_COLORS), 2);
        const auto& s = c.shown;
        EXPECT_EQ(Rows(dc), (std::vector<std::vector<std::uint32_t>>{{s[3], s[4], s[5]}, {s[0], s[1], s[2]}}));
    }
}

// In palette-index mode the table holds indices into the selected palette;
// an index the palette lacks, or a value past the table, draws black.
TEST(GdiBlit, PaletteIndexModeReadsTheSelectedPalette) {
    // Pixel 0 goes through table entry 0 to palette entry 2, hence (70, 80, 90). Pixel 3 reaches
    // index 300, which a palette of three lacks, and pixels 4 and 5 lie past the four table
    // entries.
    Dib dib = MakeDib(8, 6, 1, IndexTable({2, 0, 1, 300}), BI_RGB, 4);
    for (int x = 0; x < 6; ++x) dib.Put(x, 0, std::uint32_t(x));
    Palette palette({{10, 20, 30}, {40, 50, 60}, {70, 80, 90}});
    CDC dc(6, 1);
    dc.SelectPalette(&palette, FALSE);
    dc.StretchDIBits(0, 0, 6, 1, 0, 0, 6, 1, dib.bits.data(), dib.Info(), DIB_PAL_COLORS, SRCCOPY);
    EXPECT_EQ(Rows(dc)[0], (std::vector<std::uint32_t>{Rgb32(70, 80, 90), Rgb32(10, 20, 30), Rgb32(40, 50, 60), 0, 0,
                                                       0}));

    dc.SelectPalette(nullptr, FALSE);  // the default palette
    // All 16 indices are present because the count is left at 0. Pixel value 0 leads to default
    // entry 13, red, and value 2 to entry 9.
    Dib byDefault = MakeDib(4, 2, 1, IndexTable({13, 19, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    byDefault.Put(0, 0, 0);
    byDefault.Put(1, 0, 2);
    dc.StretchDIBits(0, 0, 2, 1, 0, 0, 2, 1, byDefault.bits.data(), byDefault.Info(), DIB_PAL_COLORS, SRCCOPY);
    EXPECT_EQ(dc.GetPixel(0, 0), 0xFF0000u);
    EXPECT_EQ(dc.GetPixel(1, 0), Rgb32(166, 202, 240));
}

TEST(GdiBlit, ScalingRepeatsAndDropsRowsAndColumns) {
    const Dib dib = NumberedDib();
    CDC dc(8, 8);
    ASSERT_EQ(dc.StretchDIBits(0, 0, 8, 8, 0, 0, 4, 4, dib.bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY), 8);
    // Each source pixel covers 2 x 2 surface pixels. Surface row 5 shows memory row 3 - 5 / 2 = 1,
    // as the DIB is bottom-up.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(dc.GetPixel(x, y), Numbered(x / 2, 3 - y / 2)) << x << "," << y;

    dc.Fill(kBackdrop);
    ASSERT_EQ(dc.StretchDIBits(1, 1, 2, 2, 0, 0, 4, 4, dib.bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY), 2);
    // Columns 0 and 2; from the top, rows 3 and 1 of memory.
    EXPECT_EQ(Rows(dc)[1][1], Numbered(0, 3));
    EXPECT_EQ(Rows(dc)[1][2], Numbered(2, 3));
    EXPECT_EQ(Rows(dc)[2][2], Numbered(2, 1));
    EXPECT_EQ(Rows(dc)[0][1], kBackdrop);
    EXPECT_EQ(Rows(dc)[3][3], kBackdrop);

    dc.Fill(kBackdrop);
    // Column i reads source column i * 3 / 5 rounded down: 0, 0, 1, 1, 2 for i from 0 to 4. The
    // three columns outside the target keep the backdrop.
    dc.StretchDIBits(0, 0, 5, 1, 0, 0, 3, 1, dib.bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY);
    EXPECT_EQ(Rows(dc)[0], (std::vector<std::uint32_t>{Numbered(0, 0), Numbered(0, 0), Numbered(1, 0), Numbered(1, 0),
                                                       Numbered(2, 0), kBackdrop, kBackdrop, kBackdrop}));
}

// A bottom-up DIB's source rectangle is measured from its bottom-left; a
// top-down one's from its top-left.
TEST(GdiBlit, SourceRectanglesFollowTheRowOrder) {
    const Dib bottomUp = NumberedDib();
    CDC dc(2, 2);
    // Source y = 0 with height 2 means the two lowest rows, memory 0 and 1; the higher of them, 1,
    // is drawn on top.
    dc.StretchDIBits(0, 0, 2, 2, 1, 0, 2, 2, bottomUp.bits.data(), bottomUp.Info(), DIB_RGB_COLORS, SRCCOPY);
    EXPECT_EQ(Rows(dc), (std::vector<std::vector<std::uint32_t>>{{Numbered(1, 1), Numbered(2, 1)},
                                                                  {Numbered(1, 0), Numbered(2, 0)}}));
    // SetDIBitsToDevice measures its source from the bottom-left as well: y = 2 picks memory rows
    // 2 and 3.
    dc.SetDIBitsToDevice(0, 0, 2, 2, 2, 2, 0, 4, bottomUp.bits.data(), bottomUp.Info(), DIB_RGB_COLORS);
    EXPECT_EQ(Rows(dc), (std::vector<std::vector<std::uint32_t>>{{Numbered(2, 3), Numbered(3, 3)},
                                                                  {Numbered(2, 2), Numbered(3, 2)}}));

    const Dib topDown = NumberedDib(-4);  // memory row 0 is the top
    // The same rectangle as in the first call, but now memory row 0 is the top of the picture and
    // is drawn first.
    dc.StretchDIBits(0, 0, 2, 2, 1, 0, 2, 2, topDown.bits.data(), topDown.Info(), DIB_RGB_COLORS, SRCCOPY);
    EXPECT_EQ(Rows(dc), (std::vector<std::vector<std::uint32_t>>{{Numbered(1, 0), Numbered(2, 0)},
                                                                  {Numbered(1, 1), Numbered(2, 1)}}));
}

TEST(GdiBlit, ClippedToTheSurfaceAndTheSource) {
    const Dib dib = NumberedDib();
    CDC dc(3, 3);
    dc.Fill(kBackdrop);
    // Two columns and rows hang off the top-left of the surface.
    EXPECT_EQ(dc.StretchDIBits(-2, -2, 4, 4, 0, 0, 4, 4, dib.bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY), 2);
    // Target column 0 is the third of the four, so it shows source column 2; target row 0 is the
    // third from the top, memory row 1. The result 2 counts only the rows that reached the
    // surface.
    EXPECT_EQ(Rows(dc), (std::vector<std::vector<std::uint32_t>>{{Numbered(2, 1), Numbered(3, 1), kBackdrop},
                                                                  {Numbered(2, 0), Numbered(3, 0), kBackdrop},
                                                                  {kBackdrop, kBackdrop, kBackdrop}}));
    // A source rectangle reaching past the left and the bottom of the DIB draws only what exists.
    dc.Fill(kBackdrop);
    // Source columns -1, 0, 1 fall on surface columns 0, 1, 2, and source rows 1, 0, -1 run from
    // top to bottom. Clipping the source must not shift the rest, so the backdrop stays at the
    // left and below.
    EXPECT_EQ(dc.StretchDIBits(0, 0, 3, 3, -1, -1, 3, 3, dib.bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY), 2);
    EXPECT_EQ(Rows(dc), (std::vector<std::vector<std::uint32_t>>{{kBackdrop, Numbered(0, 1), Numbered(1, 1)},
                                                                  {kBackdrop, Numbered(0, 0), Numbered(1, 0)},
                                                                  {kBackdrop, kBackdrop, kBackdrop}}));
    // Far off on every side: nothing.
    for (auto [x, y] : {std::pair{3, 0}, std::pair{0, 3}, std::pair{-4, 0}, std::pair{0, -4}})
        EXPECT_EQ(dc.StretchDIBits(x, y, 4, 4, 0, 0, 4, 4, dib.bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY), 0);
    // The DIB is 4 x 4, so a source rectangle starting at 4 lies just past its last column here,
    // and just past its last row in the next call.
    EXPECT_EQ(dc.StretchDIBits(0, 0, 3, 3, 4, 0, 3, 3, dib.bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY), 0);
    EXPECT_EQ(dc.StretchDIBits(0, 0, 3, 3, 0, 4, 3, 3, dib.bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY), 0);
    // Products such as 2^30 * 4 don't fit in 32 bits, so the scaling has to be computed in
    // something wider, and the work limited to the 3 visible rows.
    EXPECT_EQ(dc.StretchDIBits(0, 0, 1 << 30, 1 << 30, 0, 0, 4, 4, dib.bits.data(), dib.Info(), DIB_RGB_COLORS,
                               SRCCOPY),
              3);
}

// The scan lines a caller hands over may be a band of the picture; rows
// outside the band are not read.
TEST(GdiBlit, SetDIBitsToDeviceReadsOnlyTheGivenScanLines) {
    const Dib whole = NumberedDib();
    // A vector of its own, holding just these two rows, so that reading row 0 or 3 would leave the
    // buffer.
    const std::vector<BYTE> band(whole.bits.begin() + std::ptrdiff_t(whole.rowBytes),
                                 whole.bits.begin() + std::ptrdiff_t(3 * whole.rowBytes));  // rows 1 and 2
    CDC dc(1, 4);
    dc.Fill(kBackdrop);
    // The header still describes all four rows; start scan 1 and count 2 say which of them the
    // bits hold. The band's first row is thus memory row 1 of the picture, third from the top on
    // the surface.
    EXPECT_EQ(dc.SetDIBitsToDevice(0, 0, 1, 4, 0, 0, 1, 2, band.data(), whole.Info(), DIB_RGB_COLORS), 2);
    EXPECT_EQ(Rows(dc), (std::vector<std::vector<std::uint32_t>>{
                            {kBackdrop}, {Numbered(0, 2)}, {Numbered(0, 1)}, {kBackdrop}}));
}

TEST(GdiBlit, RasterOperations) {
    // The two pixels are chosen to differ from the 0x0F0F0F fill in both halves of a byte:
    // 0xFF00FF AND the fill gives 0x0F000F, OR gives 0xFF0FFF.
    Dib dib = MakeDib(24, 2, 1);
    dib.Put(0, 0, 0xFF00FF);
    dib.Put(1, 0, 0x00F000);
    struct Case {
        DWORD rop;
        std::vector<std::uint32_t> shown;
    };
    // In the last row the surface is expected to keep its fill: that operation draws nothing.
    const Case cases[] = {{SRCCOPY, {0xFF00FF, 0x00F000}},
                          {SRCAND, {0x0F000F, 0x000000}},
                          {SRCPAINT, {0xFF0FFF, 0x0FFF0F}},
                          {0x00330008 /* NOTSRCCOPY */, {0x0F0F0F, 0x0F0F0F}}};
    for (const Case& c : cases) {
        CDC dc(2, 1);
        dc.Fill(0x0F0F0F);
        dc.StretchDIBits(0, 0, 2, 1, 0, 0, 2, 1, dib.bits.data(), dib.Info(), DIB_RGB_COLORS, c.rop);
        EXPECT_EQ(Rows(dc)[0], c.shown) << std::hex << c.rop;
    }
    // AND and OR of a scaled picture combine each repeated row too.
    Dib tall = NumberedDib();
    CDC dc(8, 8);
    dc.Fill(0xF0F0F0);
    dc.StretchDIBits(0, 0, 8, 8, 0, 0, 4, 4, tall.bits.data(), tall.Info(), DIB_RGB_COLORS, SRCAND);
    // Column 5 reads source column 2. In surface rows 0 and 1 the grey is 50 = 0x32, and 0x32 &
    // 0xF0 = 0x30. Both rows of a pair must match, so the second has to be combined as well as the
    // first.
    for (int y = 0; y < 8; ++y) ASSERT_EQ(dc.GetPixel(5, y), Numbered(2, 3 - y / 2) & 0xF0F0F0) << y;
}

TEST(GdiBlit, UnusableInputDrawsNothing) {
    Dib dib = NumberedDib();
    // The defaults describe a valid 2 x 2 draw, so each call below spoils only the arguments it
    // names.
    const auto draw = [](CDC& dc, const void* bits, const BITMAPINFO* info, int w = 2, int h = 2, int sw = 2,
                         int sh = 2, UINT use = DIB_RGB_COLORS) {
        return dc.StretchDIBits(0, 0, w, h, 0, 0, sw, sh, bits, info, use, SRCCOPY);
    };
    CDC dc(2, 2);
    dc.Fill(kBackdrop);
    EXPECT_EQ(draw(dc, nullptr, dib.Info()), 0);
    EXPECT_EQ(draw(dc, dib.bits.data(), nullptr), 0);
    EXPECT_EQ(draw(dc, dib.bits.data(), dib.Info(), 0, 2), 0);
    // Negative sizes, of the target here and of the source below, are refused and not taken as a
    // request to mirror.
    EXPECT_EQ(draw(dc, dib.bits.data(), dib.Info(), 2, -2), 0);
    EXPECT_EQ(draw(dc, dib.bits.data(), dib.Info(), 2, 2, 0, 2), 0);
    EXPECT_EQ(draw(dc, dib.bits.data(), dib.Info(), 2, 2, 2, -1), 0);
    EXPECT_EQ(draw(dc, dib.bits.data(), dib.Info(), 2, 2, 2, 2, 7), 0);
    EXPECT_EQ(dc.SetDIBitsToDevice(0, 0, 2, 2, 0, 0, 0, 4, nullptr, dib.Info(), DIB_RGB_COLORS), 0);
    // Zero scan lines leave nothing to draw, even with valid bits and header.
    EXPECT_EQ(dc.SetDIBitsToDevice(0, 0, 2, 2, 0, 0, 0, 0, dib.bits.data(), dib.Info(), DIB_RGB_COLORS), 0);

    // Each entry spoils one header field of a DIB that is otherwise drawable. The lambdas capture
    // nothing, so they convert to plain function pointers.
    const std::vector<std::pair<const char*, void (*)(BITMAPINFOHEADER&)>> headers = {
        {"width 0", [](BITMAPINFOHEADER& h) { h.biWidth = 0; }},
        {"height 0", [](BITMAPINFOHEADER& h) { h.biHeight = 0; }},
        {"7 bits", [](BITMAPINFOHEADER& h) { h.biBitCount = 7; }},
        {"run-length", [](BITMAPINFOHEADER& h) { h.biCompression = BI_RLE8; }},
        {"fields on 8 bits", [](BITMAPINFOHEADER& h) { h.biCompression = BI_BITFIELDS; }},
        {"old header size", [](BITMAPINFOHEADER& h) { h.biSize = 12; }},
    };
    for (const auto& [name, change] : headers) {
        // A fresh DIB each time, so that one change doesn't carry over into the next case.
        Dib bad = NumberedDib();
        change(bad.Header());
        EXPECT_EQ(draw(dc, bad.bits.data(), bad.Info()), 0) << name;
    }
    // The surface was filled once, before the first refused call, so this covers all of them: a
    // draw that returned 0 but still touched a pixel would show here.
    EXPECT_EQ(Rows(dc), (std::vector<std::vector<std::uint32_t>>(2, {kBackdrop, kBackdrop})));

    // A device context without a surface refuses valid pictures too, through both blit calls.
    CDC none;
    EXPECT_EQ(draw(none, dib.bits.data(), dib.Info()), 0);
    EXPECT_EQ(none.SetDIBitsToDevice(0, 0, 2, 2, 0, 0, 0, 4, dib.bits.data(), dib.Info(), DIB_RGB_COLORS), 0);
}

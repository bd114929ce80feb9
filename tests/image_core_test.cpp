// The picture block, palettes, pixel access, drawing and the image object's
// format dispatch.
#include "image/image.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Builds small pictures in memory and checks return values, raw block bytes and surface colours
// against numbers worked out by hand. The helpers read the block directly, as a header, then a
// colour table, then rows stored bottom first, so a wrong layout can't hide behind the accessors
// under test. The table has two forms that the cases must keep apart: four-byte colours after
// Create, and two-byte palette indices once a palette is set. Drawing cases share a fixture with a
// memory surface. The closing cases go through the image object, which owns one format-specific
// implementation and swaps it when the file type changes.
const BYTE* BlockStart(const CImageImpl& image) { return reinterpret_cast<const BYTE*>(image.imageDib); }
const BYTE* ColorTable(const CImageImpl& image) { return BlockStart(image) + sizeof(BITMAPINFOHEADER); }

// Reads the table in its colour form. Once a palette has been set the same bytes hold two-byte
// indices, and the result would be two of those packed into one colour. Copying with memcpy avoids
// reinterpreting raw bytes as a struct.
RGBQUAD TableEntry(const CImageImpl& image, int i) {
    RGBQUAD q;
    std::memcpy(&q, ColorTable(image) + 4 * i, sizeof q);
    return q;
}

// Reads the table in its palette-index form, where entries lie two bytes apart instead of four.
WORD TableIndex(const CImageImpl& image, int i) {
    WORD w;
    std::memcpy(&w, ColorTable(image) + 2 * i, sizeof w);
    return w;
}

// The whole block: header, table and rows, to see that an operation left it as it was.
std::vector<BYTE> BlockBytes(const CImageImpl& image) {
    // The distance from the block's start to the rows covers header and table, and biSizeImage
    // adds the rows. For a 4 x 3 picture at 8 bits that is 1064 + 12 = 1076 bytes. The picture
    // must have a block, as the header is read without a check.
    const std::size_t size = std::size_t(image.imageBits - BlockStart(image)) + image.imageDib->biSizeImage;
    return {BlockStart(image), BlockStart(image) + size};
}

// Packs red into the high byte, the order in which the surface's GetPixel reports colours here;
// stored 24-bit pixels run the other way, blue first.
std::uint32_t Rgb32(int r, int g, int b) { return std::uint32_t(r << 16 | g << 8 | b); }

}  // namespace

// ---------------------------------------------------------------------------
// Create and the block layout
// ---------------------------------------------------------------------------

TEST(ImageCreate, SizesTablesAndRowOffsets) {
    // Expected values follow from two sums. A row is padded to a multiple of four bytes: 107
    // pixels of 24 bits are 321 bytes, stored as 324. The rows start after the 40-byte header and
    // four bytes per table entry, so 16 colours give 40 + 64 = 104.
    struct Case {
        int width, height, bits;
        int bytesPerLine, clrUsed, colorType, bitsOffset;
    };
    const Case cases[] = {
        {107, 137, 24, 324, 0, 2, 40},  {100, 50, 8, 100, 256, 0, 1064}, {3, 2, 4, 4, 16, 0, 104},
        {9, 1, 4, 8, 16, 0, 104},       {33, 2, 1, 8, 2, 0, 48},         {5, 3, 2, 4, 4, 0, 56},
        {3, 3, 16, 8, 0, 2, 40},        {3, 1, 32, 12, 0, 2, 40},
    };
    // A new picture per case, so nothing left by an earlier Create can satisfy a later one.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bits);
        CImageImpl image;
        EXPECT_EQ(image.Create(c.width, c.height, c.bits, -1), c.bytesPerLine);
        ASSERT_NE(image.imageDib, nullptr);
        EXPECT_EQ(image.imageBytesPerLine, c.bytesPerLine);
        EXPECT_EQ(image.imageDib->biSize, 40u);
        EXPECT_EQ(image.imageDib->biWidth, c.width);
        EXPECT_EQ(image.imageDib->biHeight, c.height);
        EXPECT_EQ(image.imageDib->biBitCount, c.bits);
        EXPECT_EQ(image.imageDib->biSizeImage, DWORD(c.bytesPerLine * c.height));
        EXPECT_EQ(image.imageDib->biClrUsed, DWORD(c.clrUsed));
        EXPECT_EQ(image.imageColorType, c.colorType);
        EXPECT_EQ(image.imageBits - BlockStart(image), c.bitsOffset);
        // Zeroed rows matter beyond this case: the packed-pixel cases further down write some
        // pixels and expect the rest to read 0.
        for (int i = 0; i < c.bytesPerLine * c.height; ++i) ASSERT_EQ(image.imageBits[i], 0) << i;
    }
}

// At 8 bits the sixteen standard colours repeat through the table, so entry 17 equals entry 1.
// Narrower depths have their own tables: black and white for 1 bit, and four greys 85 apart (0,
// 85, 170, 255) for 2 bits.
TEST(ImageCreate, DefaultColorTables) {
    const std::array<std::array<int, 3>, 16> defaults = {{{0, 0, 0},       {128, 0, 0},   {0, 128, 0},
                                                          {128, 128, 0},   {0, 0, 128},   {128, 0, 128},
                                                          {0, 128, 128},   {192, 192, 192}, {128, 128, 128},
                                                          {255, 0, 0},     {0, 255, 0},   {255, 255, 0},
                                                          {0, 0, 255},     {255, 0, 255}, {0, 255, 255},
                                                          {255, 255, 255}}};
    for (int bits : {4, 8}) {
        CImageImpl image;
        image.Create(10, 10, bits, -1);
        for (int i = 0; i < (1 << bits); ++i) {
            const RGBQUAD q = TableEntry(image, i);
            const auto& want = defaults[i % 16];
            // The extra parentheses keep the commas inside the braces from being taken as separate
            // macro arguments.
            ASSERT_EQ((std::array<int, 4>{q.rgbRed, q.rgbGreen, q.rgbBlue, q.rgbReserved}),
                      (std::array<int, 4>{want[0], want[1], want[2], 0}))
                << bits << " bits, entry " << i;
        }
    }
    CImageImpl one;
    one.Create(8, 1, 1, -1);
    EXPECT_EQ(TableEntry(one, 0).rgbRed, 0);
    EXPECT_EQ(TableEntry(one, 1).rgbGreen, 255);
    CImageImpl two;
    two.Create(4, 1, 2, -1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(TableEntry(two, i).rgbBlue, i * 85);
}

// Passing -1 lets Create choose the colour type from the depth; another value is stored as given,
// even where the depth alone would give 0.
TEST(ImageCreate, ExplicitColorTypeIsKept) {
    CImageImpl image;
    image.Create(4, 4, 8, 6);
    EXPECT_EQ(image.imageColorType, 6);
}

// A refused Create is not a no-op: the picture and palette held before are gone afterwards, and
// the accessors must then answer for an empty image instead of following null pointers.
TEST(ImageCreate, RefusedSizesLeaveNoPicture) {
    struct Case {
        int width, height, bits;
    };
    const Case cases[] = {
        {0, 5, 8},          {5, 0, 8},          {-1, 5, 8}, {5, -3, 24}, {5, 5, 3}, {5, 5, 0}, {5, 5, 64},
        {1 << 15, 1 << 14, 8},  // 2^29 pixels
        {INT_MAX, 1, 32},       // row size beyond any int
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bits);
        CImageImpl image;
        // Starting from a live picture with a palette shows that the refusal clears old state; a
        // fresh object would have null members anyway.
        ASSERT_EQ(image.Create(4, 4, 8, -1), 4);
        ASSERT_TRUE(image.SetGrayPalette(16));
        EXPECT_EQ(image.Create(c.width, c.height, c.bits, -1), 0);
        EXPECT_EQ(image.imageDib, nullptr);
        EXPECT_EQ(image.imageBits, nullptr);
        EXPECT_EQ(image.imagePalette, nullptr);
        EXPECT_EQ(image.IsInside(0, 0), 0);
        // The failure answer is -1 because 0 is a valid index; the other pixel calls report
        // failure with 0.
        EXPECT_EQ(image.GetPixelIndex(0, 0), -1);
        EXPECT_EQ(image.SetPixelIndex(0, 0, 1), 0);
        BYTE r = 0, g = 0, b = 0;
        EXPECT_EQ(image.GetPixelRGB(0, 0, &r, &g, &b), 0);
        EXPECT_EQ(image.SetPixelRGB(0, 0, 1, 2, 3), 0);
    }
}

// Create resets what belongs to the old block, so the colour type falls from 3 back to 0 with the
// palette. The transparent index survives, and a caller reusing the object must reset it if the
// new picture has none.
TEST(ImageCreate, SecondCreateDropsPaletteAndKeepsTransparentIndex) {
    CImageImpl image;
    image.Create(4, 4, 8, -1);
    image.SetGrayPalette(256);
    image.transparentIndex = 5;
    EXPECT_EQ(image.Create(2, 2, 8, -1), 4);
    EXPECT_EQ(image.imagePalette, nullptr);
    EXPECT_EQ(image.transparentIndex, 5);
    EXPECT_EQ(image.imageColorType, 0);
}

// DibRowBytes takes the depth first and the width second, and answers -1 for a depth or width it
// can't use. Nine 4-bit pixels need 36 bits, which round up to two 32-bit units, or 8 bytes.
TEST(DibHelpers, RowBytesAndColorCount) {
    EXPECT_EQ(DibRowBytes(24, 107), 324);
    EXPECT_EQ(DibRowBytes(4, 3), 4);
    EXPECT_EQ(DibRowBytes(4, 9), 8);
    EXPECT_EQ(DibRowBytes(1, 33), 8);
    EXPECT_EQ(DibRowBytes(0, 10), -1);
    EXPECT_EQ(DibRowBytes(8, 0), -1);
    EXPECT_EQ(DibRowBytes(33, 10), -1);

    BITMAPINFOHEADER h{};
    h.biBitCount = 8;
    EXPECT_EQ(DibColorCount(&h), 256);
    // A nonzero biClrUsed overrides the count implied by the depth, so a table may be shorter than
    // 256 entries.
    h.biClrUsed = 12;
    EXPECT_EQ(DibColorCount(&h), 12);
    h.biBitCount = 16;
    // Sixteen-bit pixels have no colour table, and the count stays 0 even with biClrUsed set and
    // bit-field compression.
    h.biClrUsed = 3;
    h.biCompression = BI_BITFIELDS;
    EXPECT_EQ(DibColorCount(&h), 0);
    EXPECT_EQ(DibColorCount(nullptr), 0);
}

// A 1- or 2-bit picture's table sits before its rows: converting it either way
// leaves the pixels alone.
TEST(DibHelpers, ColorTableOfNarrowPicturesNeverReachesPixels) {
    for (int bits : {1, 2}) {
        SCOPED_TRACE(bits);
        CImageImpl image;
        image.Create(32, 2, bits, -1);
        // The pattern varies from byte to byte, so a stray write of zeros or of a constant would
        // show up in the later comparison.
        for (int i = 0; i < image.imageBytesPerLine * 2; ++i) image.imageBits[i] = BYTE(0xA5 ^ i);
        const std::vector<BYTE> rows(image.imageBits, image.imageBits + image.imageBytesPerLine * 2);
        // Setting the palette writes the index form and the next conversion writes colours back,
        // so both directions run over the same small table. At 1 bit it is 8 bytes long, and 256
        // two-byte indices would run 504 bytes past it.
        ASSERT_TRUE(image.SetGrayPalette(1 << bits));
        EXPECT_EQ(TableIndex(image, 1), 1);
        ASSERT_TRUE(DibSetColorTable(image.imageDib, image.imagePalette->GetSafeHandle(), 0));
        // Grey ramps step by 256 / count: entry 1 is 128 for two colours and 64 for four.
        EXPECT_EQ(TableEntry(image, 1).rgbRed, bits == 1 ? 128 : 64);
        EXPECT_EQ(std::vector<BYTE>(image.imageBits, image.imageBits + image.imageBytesPerLine * 2), rows);
    }
}

// With a null palette handle the colours come from the system's default palette, which has 20
// entries. The remaining 236 slots must be cleared, or the standard colours written by Create
// would still be there.
TEST(DibHelpers, ColorFormWithoutPaletteIsTheDefaultPaletteThenZeros) {
    CImageImpl image;
    image.Create(4, 4, 8, -1);
    ASSERT_TRUE(DibSetColorTable(image.imageDib, nullptr, 0));
    const RGBQUAD ninth = TableEntry(image, 9);  // (166, 202, 240)
    EXPECT_EQ((std::array<int, 4>{ninth.rgbBlue, ninth.rgbGreen, ninth.rgbRed, ninth.rgbReserved}),
              (std::array<int, 4>{240, 202, 166, 0}));
    EXPECT_EQ(TableEntry(image, 19).rgbRed, 255);
    for (int i = 20; i < 256; ++i) {
        const RGBQUAD q = TableEntry(image, i);
        ASSERT_EQ(q.rgbRed | q.rgbGreen | q.rgbBlue | q.rgbReserved, 0) << i;
    }
    EXPECT_EQ(DibSetColorTable(nullptr, nullptr, 1), 0);
}

// ---------------------------------------------------------------------------
// Pixels
// ---------------------------------------------------------------------------

TEST(ImagePixels, BoundsAndDepths) {
    // Five 8-bit pixels are padded to an 8-byte row, which is why the raw check below multiplies
    // the row number by 8 and not by the width.
    CImageImpl image;
    image.Create(5, 3, 8, -1);
    EXPECT_EQ(image.IsInside(4, 2), 1);
    EXPECT_EQ(image.IsInside(5, 0), 0);
    EXPECT_EQ(image.IsInside(0, -1), 0);
    EXPECT_EQ(image.IsInside(0, 3), 0);
    EXPECT_EQ(image.GetPixelIndex(5, 0), -1);
    EXPECT_EQ(image.SetPixelIndex(-1, 0, 3), 0);

    EXPECT_EQ(image.SetPixelIndex(4, 2, 0x1FE), 1);  // low 8 bits
    EXPECT_EQ(image.GetPixelIndex(4, 2), 0xFE);
    EXPECT_EQ(image.imageBits[2 * 8 + 4], 0xFE);  // row 2 from the bottom

    CImageImpl rgb;
    rgb.Create(2, 2, 24, -1);
    // Index access needs a depth of 8 bits or less. At 24 bits it is refused although the position
    // lies inside the picture.
    EXPECT_EQ(rgb.GetPixelIndex(0, 0), -1);
    EXPECT_EQ(rgb.SetPixelIndex(0, 0, 1), 0);
}

TEST(ImagePixels, PackedPixelsAreTheirOwnBitsLeftmostHighest) {
    struct Case {
        int bits;
        BYTE rowByte;              // first byte of the bottom row
        std::vector<int> pixels;   // the values it holds, leftmost first
    };
    // Each byte splits from its high end: 0x1B is 00 01 10 11, giving 0, 1, 2, 3 at 2 bits, and
    // 0x3C gives 3 then 12 at 4 bits. The unequal halves reveal a reversed order.
    const Case cases[] = {
        {1, 0xA5, {1, 0, 1, 0, 0, 1, 0, 1}},
        {2, 0x1B, {0, 1, 2, 3}},
        {4, 0x3C, {3, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits");
        // The width is exactly what one byte holds, so the values under test fill byte 0 and the
        // rest of the row is padding.
        const int width = int(c.pixels.size());
        CImageImpl image;
        ASSERT_GT(image.Create(width, 2, c.bits, -1), 0);
        image.imageBits[0] = c.rowByte;
        for (int x = 0; x < width; ++x) EXPECT_EQ(image.GetPixelIndex(x, 0), c.pixels[std::size_t(x)]) << x;

        // Writing each pixel in turn rebuilds the byte; neighbours keep theirs.
        CImageImpl rebuilt;
        // Starts from zeroed rows, so the final byte comes from the writes alone. A write that
        // replaced the whole byte instead of its own bits would lose the pixels set before it.
        ASSERT_GT(rebuilt.Create(width, 2, c.bits, -1), 0);
        for (int x = 0; x < width; ++x) EXPECT_EQ(rebuilt.SetPixelIndex(x, 0, c.pixels[std::size_t(x)]), 1);
        EXPECT_EQ(rebuilt.imageBits[0], c.rowByte);
        EXPECT_EQ(rebuilt.imageBits[rebuilt.imageBytesPerLine], 0) << "the row above is untouched";

        // A value wider than the pixel keeps only the pixel's bits.
        const int all = (1 << c.bits) - 1;
        // Bit 8 lies outside any packed pixel. Without masking, it could spill into another pixel
        // after the shift, hence the check of the neighbours on both sides.
        EXPECT_EQ(rebuilt.SetPixelIndex(1, 0, 0x100 | all), 1);
        EXPECT_EQ(rebuilt.GetPixelIndex(1, 0), all);
        EXPECT_EQ(rebuilt.GetPixelIndex(0, 0), c.pixels[0]);
        // At 4 bits the picture is two pixels wide, so there is no pixel 2 to compare.
        if (width > 2) {
            EXPECT_EQ(rebuilt.GetPixelIndex(2, 0), c.pixels[2]);
        }
    }

    // Colour access goes through the pixel's own index: pixel 9 of a 1-bit
    // picture is bit 6 of the second byte.
    CImageImpl mono;
    ASSERT_GT(mono.Create(12, 1, 1, -1), 0);
    const BYTE levels[2] = {0, 255};
    // Omitting green and blue makes the red array serve for all three, so index 1 is white.
    ASSERT_EQ(mono.SetPalette(2, levels, nullptr, nullptr), 1);
    // The nearest entry to 250 is 255, index 1. Pixel 9 is the second pixel of byte 1, so its bit
    // is 0x80 >> 1 = 0x40.
    EXPECT_EQ(mono.SetPixelRGB(9, 0, 250, 250, 250), 1);
    EXPECT_EQ(mono.imageBits[1], 0x40);
    BYTE r = 1, g = 1, b = 1;
    EXPECT_EQ(mono.GetPixelRGB(8, 0, &r, &g, &b), 1);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(mono.GetPixelRGB(9, 0, &r, &g, &b), 1);
    EXPECT_EQ(r, 255);
}

TEST(ImagePixels, RgbThroughGreyPalette) {
    std::array<BYTE, 256> ramp{};
    // The ramp runs downwards so that index and grey differ: index 7 must come back as 248, and
    // code returning the index itself would fail.
    for (int i = 0; i < 256; ++i) ramp[i] = BYTE(255 - i);
    CImageImpl image;
    image.Create(4, 4, 8, -1);
    ASSERT_EQ(image.SetPalette(256, ramp.data(), nullptr, nullptr), 1);
    EXPECT_EQ(image.imageColorType, 3);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(TableIndex(image, i), i);

    image.SetPixelIndex(1, 1, 7);
    BYTE r = 0, g = 0, b = 0;
    ASSERT_EQ(image.GetPixelRGB(1, 1, &r, &g, &b), 1);
    EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{ramp[7], ramp[7], ramp[7]}));
}

// With a palette, SetPixelRGB searches for the nearest entry and stores its index, so a colour may
// not read back as written. Without one, at 24 bits, it stores the three bytes exactly.
TEST(ImagePixels, SetPixelRgbStoresNearestGreyOrBytes) {
    CImageImpl grey;
    grey.Create(4, 4, 8, -1);
    ASSERT_EQ(grey.SetGrayPalette(16), 1);  // 0, 16, ..., 240
    // The ramp ends at 240, so 250 lands on entry 15 although it lies beyond the last grey.
    EXPECT_EQ(grey.SetPixelRGB(2, 3, 250, 250, 250), 1);
    EXPECT_EQ(grey.GetPixelIndex(2, 3), 15);
    EXPECT_EQ(grey.SetPixelRGB(0, 0, 30, 30, 30), 1);
    EXPECT_EQ(grey.GetPixelIndex(0, 0), 2);  // 32 is nearer than 16

    CImageImpl rgb;
    rgb.Create(3, 2, 24, -1);
    EXPECT_EQ(rgb.SetPixelRGB(2, 1, 250, 10, 20), 1);
    // Row 1 starts one padded row after the bottom row, and pixel 2 starts 2 * 3 = 6 bytes into
    // it. The bytes are in blue, green, red order.
    const BYTE* p = rgb.imageBits + rgb.imageBytesPerLine + 6;
    EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), (std::array<int, 3>{20, 10, 250}));
    BYTE r = 0, g = 0, b = 0;
    EXPECT_EQ(rgb.GetPixelRGB(2, 1, &r, &g, &b), 1);
    EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{250, 10, 20}));
}

// The three-byte access only fits 24- and 32-bit pixels; narrower pictures
// without a palette would be read or written past the row.
TEST(ImagePixels, RgbAccessRefusedWhereThreeBytesDoNotFit) {
    struct Case {
        int bits;
        BOOL expected;
    };
    for (const Case c : {Case{32, 1}, Case{24, 1}, Case{16, 0}, Case{8, 0}, Case{4, 0}, Case{1, 0}}) {
        SCOPED_TRACE(c.bits);
        CImageImpl image;
        image.Create(3, 2, c.bits, -1);
        const std::vector<BYTE> before = BlockBytes(image);
        // The last pixel of the top row is the worst case. At 8 bits the row has 4 bytes, while
        // three-byte access at x = 2 would touch bytes 6 to 8 and leave the block.
        EXPECT_EQ(image.SetPixelRGB(2, 1, 1, 2, 3), c.expected);
        BYTE r = 0, g = 0, b = 0;
        EXPECT_EQ(image.GetPixelRGB(2, 1, &r, &g, &b), c.expected);
        if (c.expected) {
            EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{1, 2, 3}));
        } else {
            EXPECT_EQ(BlockBytes(image), before);
        }
    }
}

// Type 3 is what setting a palette leaves behind, but here it comes from Create with no palette
// object. The colour type alone must not be taken as proof that a palette can be searched.
TEST(ImagePixels, PaletteBitWithoutPaletteRefusesRgb) {
    CImageImpl image;
    image.Create(2, 2, 8, 3);
    EXPECT_EQ(image.SetPixelRGB(0, 0, 1, 2, 3), 0);
}

// ---------------------------------------------------------------------------
// Palettes
// ---------------------------------------------------------------------------

TEST(ImagePalette, GreyRamps) {
    struct Case {
        int count;
        std::vector<int> firstEntries;
    };
    // Entry i is i * 256 / count rounded down. Three entries give 0, 85, 170, and four end at 192,
    // so a short ramp never reaches white.
    const Case cases[] = {{4, {0, 64, 128, 192}}, {16, {0, 16, 32, 48}}, {256, {0, 1, 2, 3}}, {3, {0, 85, 170}}};
    for (const Case& c : cases) {
        CImageImpl image;
        image.Create(2, 2, 8, -1);
        ASSERT_EQ(image.SetGrayPalette(c.count), 1);
        EXPECT_EQ(image.imagePalette->GetEntryCount(), c.count);
        for (std::size_t i = 0; i < c.firstEntries.size(); ++i) {
            BYTE r = 0, g = 0, b = 0;
            ASSERT_EQ(image.imagePalette->GetEntry(int(i), &r, &g, &b), 1);
            EXPECT_EQ((std::array<int, 3>{r, g, b}),
                      (std::array<int, 3>{c.firstEntries[i], c.firstEntries[i], c.firstEntries[i]}))
                << c.count << " entries, entry " << i;
        }
        BYTE r = 0;
        // The palette's own count is the limit, not the 256 slots a palette can have, so index 4
        // of a four-entry palette is refused.
        EXPECT_EQ(image.imagePalette->GetEntry(c.count, &r, &r, &r), 0);
        EXPECT_EQ(image.imagePalette->GetEntry(-1, &r, &r, &r), 0);
        EXPECT_EQ(image.imagePalette->GetEntry(256, &r, &r, &r), 0);
    }
}

TEST(ImagePalette, SplitsTriplesAndWarnsOnceWhenReplacing) {
    const BYTE rgb[] = {10, 20, 30, 40, 50, 60};
    CImageImpl image;
    image.Create(2, 2, 8, -1);
    // Catches message boxes raised while it is in scope, so the replacement warning can be read
    // back.
    ScopedMessageRecorder recorder;
    ASSERT_EQ(image.SetPaletteRGB(2, rgb), 1);
    EXPECT_TRUE(recorder.messages().empty());
    BYTE r = 0, g = 0, b = 0;
    image.imagePalette->GetEntry(1, &r, &g, &b);
    EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{40, 50, 60}));

    const BYTE other[] = {1, 2, 3};
    // The warning doesn't stop the replacement: the call succeeds and the new one-entry palette is
    // in place.
    ASSERT_EQ(image.SetPaletteRGB(1, other), 1);
    ASSERT_EQ(recorder.messages().size(), 1u);
    EXPECT_EQ(recorder.messages()[0].text, "CImageImpl::imagePalette already exists!");
    EXPECT_EQ(recorder.messages()[0].type, MB_OK);
    EXPECT_EQ(image.imagePalette->GetEntryCount(), 1);
    // Index 1 is still written although the palette now has a single entry; the table doesn't
    // shrink with the palette.
    EXPECT_EQ(TableIndex(image, 1), 1);
}

TEST(ImagePalette, SeparateArraysAndIndexFormTable) {
    const BYTE red[] = {1, 2, 3}, green[] = {4, 5, 6}, blue[] = {7, 8, 9};
    CImageImpl image;
    image.Create(2, 2, 4, -1);
    ASSERT_EQ(image.SetPalette(3, red, green, blue), 1);
    // The table maps i to i for all 16 values of the depth, though the palette has three colours.
    for (int i = 0; i < 16; ++i) ASSERT_EQ(TableIndex(image, i), i);
    BYTE r = 0, g = 0, b = 0;
    image.imagePalette->GetEntry(2, &r, &g, &b);
    EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{3, 6, 9}));
}

// Bad counts and missing colours are refused and change nothing.
TEST(ImagePalette, RefusedSetUpsKeepThePalette) {
    // Sized for 257 triples, so even the refused count stays inside the array. A missing check
    // then shows as a wrong answer and not as a bad read.
    const std::array<BYTE, 3 * 257> bytes{};
    CImageImpl image;
    image.Create(2, 2, 8, -1);
    ASSERT_EQ(image.SetGrayPalette(8), 1);
    // Comparing the pointer, and not just the contents, shows that a refusal happens before the
    // old palette is given up.
    CImagePalette* const held = image.imagePalette;
    for (int count : {0, -1, 257}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(image.SetPalette(count, bytes.data(), nullptr, nullptr), 0);
        EXPECT_EQ(image.SetPaletteRGB(count, bytes.data()), 0);
        EXPECT_EQ(image.SetGrayPalette(count), 0);
    }
    // Red can't be left out, as it stands in for missing green and blue. The reverse, red alone,
    // is accepted elsewhere.
    EXPECT_EQ(image.SetPalette(4, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(image.SetPalette(4, nullptr, bytes.data(), bytes.data()), 0);
    EXPECT_EQ(image.SetPaletteRGB(4, nullptr), 0);
    EXPECT_EQ(image.AttachPalette(nullptr), 0);
    EXPECT_EQ(image.imagePalette, held);
    EXPECT_EQ(held->GetEntryCount(), 8);

    CImagePalette palette;
    EXPECT_EQ(palette.Create(0, bytes.data(), bytes.data(), bytes.data()), 0);
    // The palette object is stricter than the image's SetPalette: it needs all three arrays and
    // has no fallback to red.
    EXPECT_EQ(palette.Create(2, bytes.data(), nullptr, bytes.data()), 0);
    EXPECT_EQ(palette.Create(256, bytes.data(), bytes.data(), bytes.data()), 1);
    EXPECT_EQ(palette.Create(2, bytes.data(), bytes.data(), bytes.data()), 0);  // already holds one
}

// Replaced palettes are deleted (the sanitizer build checks for leaks);
// attaching the palette already held keeps it alive.
TEST(ImagePalette, AttachTakesOwnership) {
    CImageImpl image;
    image.Create(2, 2, 8, -1);
    image.SetGrayPalette(4);
    // Allocated with new because the image deletes the palette it holds; a local variable must not
    // be handed over.
    auto* palette = new CImagePalette;
    const BYTE grey[] = {0, 255};
    ASSERT_TRUE(palette->Create(2, grey, grey, grey));
    ASSERT_EQ(image.AttachPalette(palette), 1);
    EXPECT_EQ(image.imagePalette, palette);
    EXPECT_EQ(image.imageColorType, 3);
    // Deleting the old palette before comparing pointers would free the one being attached, and
    // the two reads below would then use freed memory.
    ASSERT_EQ(image.AttachPalette(palette), 1);
    EXPECT_EQ(palette->GetEntryCount(), 2);
    EXPECT_EQ(palette->GetNearestIndex(200, 200, 200), 1u);
}

// Here 0 doesn't mean that nothing changed. The palette is installed first, and the call fails
// because there is no block whose table could be written. Contrast the refused counts above, which
// leave the object as it was.
TEST(ImagePalette, SetUpWithoutBlockKeepsPaletteAndAnswersZero) {
    CImageImpl image;
    EXPECT_EQ(image.SetGrayPalette(4), 0);
    ASSERT_NE(image.imagePalette, nullptr);
    EXPECT_EQ(image.imageColorType, 3);
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

namespace {

// A 4 x 3 8-bit picture with a four-colour palette; row 0 is the bottom row.
// Pixel (x, y) holds (x + y) % 4.
struct PalettePicture {
    CImageImpl image;
    // Twice the picture's size in both directions, so a full stretch maps one pixel to a 2 x 2
    // square. Being declared after the image, it is destroyed first, while the palette selected
    // into it still exists.
    CDC dc{8, 6};
    // Must match the triples passed to SetPaletteRGB below, entry for entry, since expected
    // colours are looked up here.
    static constexpr std::array<std::uint32_t, 4> kColors = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00};

    PalettePicture() {
        image.Create(4, 3, 8, -1);
        const BYTE rgb[] = {0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 255, 0};
        image.SetPaletteRGB(4, rgb);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) image.SetPixelIndex(x, y, (x + y) % 4);
        // The block's table now holds palette indices, which the surface resolves through its
        // selected palette. Without this step they would refer to other colours.
        dc.SelectPalette(image.imagePalette, FALSE);
    }
    // Colour of the picture pixel shown at top-left-based (x, row from top).
    std::uint32_t Shown(int x, int rowFromTop) const { return kColors[(x + (2 - rowFromTop)) % 4]; }
};

}  // namespace

// A missing device or surface counts as success with nothing to do, while a missing picture is a
// failure. The last line fixes the order: with both missing, the answer is 0.
TEST(ImageDraw, NoDeviceDrawsNothingNoBlockFails) {
    PalettePicture p;
    CDC noSurface;
    EXPECT_EQ(p.image.Draw(nullptr, 0, 0, -1, -1, 0, 0), 1);
    EXPECT_EQ(p.image.Draw(&noSurface, 0, 0, -1, -1, 0, 0), 1);
    EXPECT_EQ(p.image.Stretch(nullptr, 0, 0, -1, -1, 0, 0, -1, -1), 1);
    EXPECT_EQ(p.image.Stretch(&noSurface, 0, 0, -1, -1, 0, 0, -1, -1), 1);
    CImageImpl empty;
    EXPECT_EQ(empty.Draw(&p.dc, 0, 0, -1, -1, 0, 0), 0);
    EXPECT_EQ(empty.Stretch(&p.dc, 0, 0, -1, -1, 0, 0, -1, -1), 0);
    EXPECT_EQ(empty.Draw(nullptr, 0, 0, -1, -1, 0, 0), 0);
}

TEST(ImageDraw, DrawCopiesOneToOneThroughThePalette) {
    PalettePicture p;
    p.dc.Fill(0x123456);
    // Sizes of -1 mean the whole picture, so it covers columns 2 to 5 and rows 1 to 3. The pixels
    // just left of and just below that area must keep the fill.
    ASSERT_EQ(p.image.Draw(&p.dc, 2, 1, -1, -1, 0, 0), 1);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) ASSERT_EQ(p.dc.GetPixel(2 + x, 1 + y), p.Shown(x, y)) << x << "," << y;
    EXPECT_EQ(p.dc.GetPixel(1, 1), 0x123456u);
    EXPECT_EQ(p.dc.GetPixel(2, 4), 0x123456u);
}

TEST(ImageDraw, StretchWithDefaultsScalesTheWholePicture) {
    PalettePicture p;
    ASSERT_EQ(p.image.Stretch(&p.dc, 0, 0, 8, 6, 0, 0, -1, -1), 1);
    // Stretch leaves this mode set on the device. It drops or repeats pixels without mixing them,
    // which exact colour comparisons depend on.
    EXPECT_EQ(p.dc.GetStretchBltMode(), COLORONCOLOR);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(p.dc.GetPixel(x, y), p.Shown(x / 2, y / 2)) << x << "," << y;
}

// The transparent stretch ANDs a mask and ORs the picture: the destination
// shows through where the picture holds the transparent index, and the
// picture's own block is the same afterwards.
TEST(ImageDraw, TransparentStretchShowsDestinationThroughTheMask) {
    PalettePicture p;
    p.image.transparentIndex = 2;
    // Taken after the palette and transparent index are set, so the comparison at the end covers
    // the stretch alone, table included.
    const std::vector<BYTE> before = BlockBytes(p.image);
    const std::uint32_t backdrop = 0x3366CC;
    p.dc.Fill(backdrop);
    ASSERT_EQ(p.image.Stretch(&p.dc, 0, 0, 8, 6, 0, 0, -1, -1), 1);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            // Halving x and y undoes the 2 x 2 scaling, and 2 - y / 2 turns a row from the top
            // into one from the bottom. At (0, 0) the value is 2, so the backdrop must show.
            const int value = (x / 2 + (2 - y / 2)) % 4;
            ASSERT_EQ(p.dc.GetPixel(x, y), value == 2 ? backdrop : PalettePicture::kColors[value]) << x << "," << y;
        }
    EXPECT_EQ(BlockBytes(p.image), before);
}

// In a 4-bit picture each pixel is masked on its own, although two share a byte.
TEST(ImageDraw, TransparentStretchMasksPackedPixelsOneByOne) {
    CImageImpl image;
    image.Create(4, 1, 4, -1);
    const BYTE rgb[] = {0, 0, 0, 255, 255, 255, 0, 0, 255};
    image.SetPaletteRGB(3, rgb);
    // Neither byte equals 2 as a whole, so a mask built by comparing bytes would find no
    // transparent pixel. The picture reads white, clear, clear, black, and the last pixel must be
    // drawn as black, not left as backdrop.
    image.imageBits[0] = 0x12;  // values 1, 2
    image.imageBits[1] = 0x20;  // values 2, 0
    image.transparentIndex = 2;
    const std::vector<BYTE> before = BlockBytes(image);
    CDC dc(4, 1);
    dc.SelectPalette(image.imagePalette, FALSE);
    dc.Fill(0x808080);
    ASSERT_EQ(image.Stretch(&dc, 0, 0, -1, -1, 0, 0, -1, -1), 1);
    EXPECT_EQ(dc.GetPixel(0, 0), 0xFFFFFFu);
    EXPECT_EQ(dc.GetPixel(1, 0), 0x808080u);
    EXPECT_EQ(dc.GetPixel(2, 0), 0x808080u);
    EXPECT_EQ(dc.GetPixel(3, 0), 0x000000u);
    EXPECT_EQ(BlockBytes(image), before);
}

// Without a palette of its own the picture is masked with the default
// palette's black (0) and white (19); visible pixels draw as the plain path draws them.
TEST(ImageDraw, TransparentStretchWithoutPaletteUsesTheDefaultPalette) {
    CImageImpl image;
    image.Create(2, 1, 8, -1);
    ASSERT_TRUE(DibSetColorTable(image.imageDib, nullptr, 1));  // index form, no palette object
    image.imageBits[0] = 13;                                    // default entry 13: red
    image.imageBits[1] = 5;
    image.transparentIndex = 5;
    CDC dc(2, 1);
    // Blue under a red pixel tests the masking step: if the backdrop weren't cleared first, OR-ing
    // would give 0xFF00FF instead of red.
    dc.Fill(0x0000FF);
    ASSERT_EQ(image.Stretch(&dc, 0, 0, -1, -1, 0, 0, -1, -1), 1);
    EXPECT_EQ(dc.GetPixel(0, 0), 0xFF0000u);
    EXPECT_EQ(dc.GetPixel(1, 0), 0x0000FFu);
}

// A 24-bit pixel has no index to compare, so the transparent index is ignored. On a white
// backdrop, OR-ing without a mask would leave white, which is why the dark colour is a telling
// one.
TEST(ImageDraw, TransparentStretchOfTrueColourDrawsPlainly) {
    CImageImpl image;
    image.Create(1, 1, 24, -1);
    image.SetPixelRGB(0, 0, 1, 2, 3);
    image.transparentIndex = 0;
    CDC dc(1, 1);
    dc.Fill(0xFFFFFF);
    ASSERT_EQ(image.Stretch(&dc, 0, 0, -1, -1, 0, 0, -1, -1), 1);
    EXPECT_EQ(dc.GetPixel(0, 0), Rgb32(1, 2, 3));
}

TEST(ImageDraw, SourceRectanglesOutsideThePictureDrawOnlyWhatExists) {
    PalettePicture p;
    p.dc.Fill(0xABCDEF);
    // The source starts at (2, 1) and asks for 6 x 6 pixels of a 4 x 3 picture. The scale still
    // comes from the requested size, so the existing part isn't blown up to fill the target; the
    // rest of the surface stays untouched.
    ASSERT_EQ(p.image.Stretch(&p.dc, 0, 0, 8, 6, 2, 1, 6, 6), 1);  // reaches past right and top
    // Column x shows source column 2 + x * 6 / 8 and row y source row 6 - y
    // from the bottom: only columns 2, 3 and rows 1, 2 exist.
    EXPECT_EQ(p.dc.GetPixel(0, 4), PalettePicture::kColors[(2 + 2) % 4]);
    EXPECT_EQ(p.dc.GetPixel(0, 5), PalettePicture::kColors[(2 + 1) % 4]);
    EXPECT_EQ(p.dc.GetPixel(2, 5), PalettePicture::kColors[(3 + 1) % 4]);
    for (const auto& [x, y] : {std::pair{0, 3}, std::pair{0, 0}, std::pair{3, 5}, std::pair{7, 4}})
        EXPECT_EQ(p.dc.GetPixel(x, y), 0xABCDEFu) << x << "," << y;
    // A source wholly outside the picture still answers 1, as does a Draw placed off the surface:
    // having nothing to show is not an error.
    EXPECT_EQ(p.image.Stretch(&p.dc, 0, 0, 8, 6, 100, 100, 4, 4), 1);
    EXPECT_EQ(p.image.Draw(&p.dc, -50, -50, -1, -1, -7, 40), 1);
}

// ---------------------------------------------------------------------------
// The image object
// ---------------------------------------------------------------------------

TEST(ImageObject, ExtensionsAndTypes) {
    struct Case {
        const char* name;
        const char* extension;
        int type;
    };
    // The extension is what follows the last dot, with no regard for path separators, so a dotted
    // folder yields "x\file". A trailing dot gives null. Types match the whole word without regard
    // to case, so "pn", "pngx" and "JPEG" are unknown.
    const Case cases[] = {
        {"C:\\covers\\film.jpg", "jpg", IMAGE_JPG}, {"a.b.png", "png", IMAGE_PNG}, {".jpg", "jpg", IMAGE_JPG},
        {"C:\\dir.x\\file", "x\\file", -1},          {"cover", nullptr, -1},        {"cover.", nullptr, -1},
        {"", nullptr, -1},                           {"photo.JPEG", "JPEG", -1},    {"Pic.Gif", "Gif", IMAGE_GIF},
        {"x.BMP", "BMP", IMAGE_BMP},                 {"icon.xpm", "xpm", IMAGE_XPM}, {"a.pn", "pn", -1},
        {"a.pngx", "pngx", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* extension = GetFileExtension(c.name);
        if (c.extension) {
            ASSERT_NE(extension, nullptr);
            EXPECT_STREQ(extension, c.extension);
        } else {
            EXPECT_EQ(extension, nullptr);
        }
        EXPECT_EQ(ExtensionToType(extension), c.type);
    }
    EXPECT_EQ(GetFileExtension(nullptr), nullptr);
    EXPECT_EQ(ExtensionToType("jPg"), IMAGE_JPG);
    EXPECT_EQ(ExtensionToType(""), -1);
}

// The wrapper must answer for itself when it has no implementation to forward to, using the same
// failure values as an empty implementation.
TEST(ImageObject, EmptyImageAnswersWithoutImplementation) {
    CImage image;
    CDC dc(2, 2);
    BYTE r = 0, g = 0, b = 0;
    const BYTE grey[] = {0, 255};
    EXPECT_EQ(image.IsValid(), 0);
    EXPECT_EQ(image.GetImpl(), nullptr);
    EXPECT_EQ(image.GetBytesPerLine(), 0);
    EXPECT_EQ(image.GetWidth(), 0);
    EXPECT_EQ(image.GetHeight(), 0);
    EXPECT_EQ(image.GetBitCount(), 0);
    EXPECT_EQ(image.GetColorType(), 0);
    EXPECT_EQ(image.IsInside(0, 0), 0);
    EXPECT_EQ(image.Draw(&dc, 0, 0, -1, -1, 0, 0), 0);
    EXPECT_EQ(image.Stretch(&dc, 0, 0, -1, -1, 0, 0, -1, -1), 0);
    EXPECT_EQ(image.GetPixelIndex(0, 0), -1);
    EXPECT_EQ(image.GetPixelRGB(0, 0, &r, &g, &b), 0);
    EXPECT_EQ(image.SetPixelIndex(0, 0, 1), 0);
    EXPECT_EQ(image.SetPixelRGB(0, 0, 1, 2, 3), 0);
    EXPECT_EQ(image.SetPalette(2, grey, nullptr, nullptr), 0);
    EXPECT_EQ(image.SetPaletteRGB(1, grey), 0);
    CImagePalette palette;
    // The palette is a local variable, so an image that took it despite the refusal would later
    // delete stack memory.
    EXPECT_EQ(image.AttachPalette(&palette), 0);  // refused: the caller keeps it
    EXPECT_EQ(image.GetPalette(), nullptr);
    EXPECT_EQ(image.GetBits(), nullptr);
}

TEST(ImageObject, CreateMakesABmpImplementation) {
    CImage image;
    image.fileName = "old.gif";
    EXPECT_EQ(image.Create(107, 137, 24, -1), 324);
    EXPECT_NE(dynamic_cast<CImageBmp*>(image.GetImpl()), nullptr);
    EXPECT_EQ(image.imageType, IMAGE_BMP);
    // The new picture didn't come from a file, so the earlier name must not stay attached to it.
    EXPECT_EQ(image.fileName, "");
    EXPECT_EQ(image.IsValid(), 1);
    EXPECT_EQ(image.GetBytesPerLine(), 324);
    EXPECT_EQ(image.GetWidth(), 107);
    EXPECT_EQ(image.GetBits(), image.GetImpl()->imageBits);

    EXPECT_EQ(image.SetPixelIndex(0, 0, 200), 0);  // 24 bits: no indices
    // A refused Create loses the picture but keeps the implementation, so GetImpl being non-null
    // doesn't mean there is a picture; IsValid tells that.
    EXPECT_EQ(image.Create(0, 10, 8, -1), 0);
    EXPECT_EQ(image.IsValid(), 0);
    EXPECT_NE(image.GetImpl(), nullptr);
}

TEST(ImageObject, CreateKeepsAnExistingImplementation) {
    testsupport::TempDir dir;
    CImage image;
    // The failed read is used for its side effect: it leaves a GIF implementation without a
    // picture, which Create then fills instead of making a BMP one.
    image.ReadFile(dir.file("missing.gif"), IMAGE_UNKNOWN);
    CImageImpl* const gif = image.GetImpl();
    ASSERT_NE(dynamic_cast<CImageGif*>(gif), nullptr);
    EXPECT_EQ(image.Create(4, 4, 8, -1), 4);
    EXPECT_EQ(image.GetImpl(), gif);
    EXPECT_EQ(image.imageType, IMAGE_GIF);
}

// The names below do not exist, so every Read fails whatever the formats can
// do; what is tested is which implementation object the image ends with.
TEST(ImageObject, ReadFileDispatchesOnTheExtension) {
    testsupport::TempDir dir;
    CImage image;
    EXPECT_EQ(image.ReadFile(dir.file("first.jpg"), IMAGE_UNKNOWN), 0);
    auto* jpeg = dynamic_cast<CImageJpeg*>(image.GetImpl());
    ASSERT_NE(jpeg, nullptr);
    EXPECT_EQ(jpeg->quality, 30);
    // The name is stored in both the implementation and the image object, even though the read
    // fails.
    EXPECT_EQ(jpeg->fileName, dir.file("first.jpg"));
    EXPECT_EQ(image.imageType, IMAGE_JPG);

    EXPECT_EQ(image.ReadFile(dir.file("second.JPG"), IMAGE_UNKNOWN), 0);
    // A second file of the same type reuses the object; a different type replaces it, so a pointer
    // from GetImpl must not be kept across ReadFile.
    EXPECT_EQ(image.GetImpl(), jpeg);
    EXPECT_EQ(image.fileName, dir.file("second.JPG"));

    EXPECT_EQ(image.ReadFile(dir.file("third.gif"), IMAGE_UNKNOWN), 0);
    EXPECT_NE(dynamic_cast<CImageGif*>(image.GetImpl()), nullptr);
    EXPECT_EQ(image.imageType, IMAGE_GIF);

    EXPECT_EQ(image.ReadFile(dir.file("cover.dat"), IMAGE_JPG), 0);  // an explicit type wins
    EXPECT_NE(dynamic_cast<CImageJpeg*>(image.GetImpl()), nullptr);
    EXPECT_EQ(image.ReadFile(dir.file("x.png"), IMAGE_UNKNOWN), 0);
    EXPECT_NE(dynamic_cast<CImagePng*>(image.GetImpl()), nullptr);
    EXPECT_EQ(image.ReadFile(dir.file("x.bmp"), IMAGE_UNKNOWN), 0);
    EXPECT_NE(dynamic_cast<CImageBmp*>(image.GetImpl()), nullptr);
}

// When no reader fits the type, the old implementation goes too, unlike a failed read of a
// supported type, which leaves one in place. The requested type is recorded unchanged, even 7 or
// -5, and an explicit type overrides a usable extension.
TEST(ImageObject, UnreadableTypesLeaveNoImplementation) {
    struct Case {
        const char* name;
        int type;
        int imageType;
    };
    const Case cases[] = {
        {"photo.JPEG", IMAGE_UNKNOWN, -1}, {"cover", IMAGE_UNKNOWN, -1}, {"cover.", IMAGE_UNKNOWN, -1},
        {"icon.xpm", IMAGE_UNKNOWN, IMAGE_XPM}, {"a.jpg", 7, 7},         {"a.jpg", -5, -5},
        {"a.jpg", IMAGE_XPM, IMAGE_XPM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CImage image;
        // Begins with a valid picture, so the null implementation afterwards shows that ReadFile
        // discarded it.
        ASSERT_EQ(image.Create(4, 4, 8, -1), 4);
        ASSERT_EQ(image.IsValid(), 1);
        EXPECT_EQ(image.ReadFile(c.name, c.type), 0);
        EXPECT_EQ(image.GetImpl(), nullptr);
        EXPECT_EQ(image.IsValid(), 0);
        EXPECT_EQ(image.imageType, c.imageType);
        EXPECT_EQ(image.fileName, c.name);
    }
}

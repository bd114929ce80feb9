// BMP files: reading every kind of header into one bottom-up block, writing
// blocks back, the chunked writer, and the public BMP suite.
#include "image/image.h"
#include "support/testsupport.h"
#include "tests/support/imagefixture.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

using Bytes = std::vector<unsigned char>;

// Little-endian, and only the low 16 bits survive: a width of -5 cast to unsigned is stored as FB
// FF. Values over 65535 lose their upper half without notice.
void Put16(Bytes& b, std::uint32_t v) {
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}
// Lowest byte first, as BMP files store it. A negative height arrives here as its two's
// complement, so -4 becomes FC FF FF FF.
void Put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}
// There is no bounds check, so the caller must know that at + 3 lies inside b. Each byte is
// widened before the shift, because a byte of 0x80 or more shifted by 24 would not fit a signed
// int.
std::uint32_t Get32(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
std::uint32_t Get16(const Bytes& b, std::size_t at) { return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8; }

// Rounds a row up to whole 32-bit units: 9 pixels of 24 bits are 216 bits, (216 + 31) / 32 = 7
// units, so 28 bytes for 27 in use. The product is formed in size_t so that large widths do not
// overflow int. A negative width would turn into a huge number.
std::size_t RowBytes(int bits, int width) { return ((std::size_t(bits) * width + 31) / 32) * 4; }

// A BMP file put together field by field, so each test states the one thing
// it varies.
struct BmpLayout {
    // When false, the 14 bytes starting with BM are left out and the file begins with the info
    // header's own size field.
    bool fileHeader = true;
    // A size of 12 also narrows width and height to 16 bits, drops compression and colour count,
    // and makes table entries three bytes long. Other values get the 40-byte fields, even when the
    // number written claims less.
    std::uint32_t headerSize = 40;  // 12 (core), 40, or a longer version
    std::int32_t width = 5;
    // Negative means the rows are stored top row first.
    std::int32_t height = 3;
    int bits = 8;
    std::uint32_t compression = BI_RGB;
    std::uint32_t sizeImage = 0;  // as written in the header
    // Goes only into the header. How many entries are really written is decided by colors, so a
    // test must set both if they are to agree.
    std::uint32_t clrUsed = 0;
    std::vector<RGBQUAD> colors;  // the colour table written
    std::vector<std::uint32_t> masks;  // after a 40-byte header, inside longer ones
    std::size_t gap = 0;               // unused bytes between table and rows
    // When false, the pixel offset in the file header is written as 0 and the reader has to work
    // out from the headers where the rows start.
    bool writeOffBits = true;
    Bytes rows;  // as stored; a pattern when empty

    std::size_t StoredRowBytes() const { return RowBytes(bits, width); }
    // The height is widened to 64 bits before the sign is changed, since negating INT32_MIN would
    // overflow 32 bits.
    std::size_t StoredRows() const { return std::size_t(height < 0 ? -std::int64_t(height) : height); }
};

// Byte i is i * 7 + row * 13 + 1, cut to 8 bits. With the default rows of 8 bytes, the three rows
// start with 1, 70 and 139, so swapped or shifted rows show up. Padding bytes are filled too,
// which lets comparisons cover whole stored rows.
Bytes PatternRows(const BmpLayout& layout) {
    Bytes rows(layout.StoredRowBytes() * layout.StoredRows());
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = BYTE((i * 7 + i / layout.StoredRowBytes() * 13 + 1) & 0xFF);
    return rows;
}

// RGBQUAD starts with blue, so entry 10 has blue 31, green 245 and red 52. Green is 255 - i, which
// makes the first 256 entries all different; an entry read from the wrong place cannot match by
// chance.
std::vector<RGBQUAD> SomeColors(int count) {
    std::vector<RGBQUAD> colors;
    for (int i = 0; i < count; ++i) colors.push_back(RGBQUAD{BYTE(i * 3 + 1), BYTE(255 - i), BYTE(i * 5 + 2), 0});
    return colors;
}

// Joins the parts in file order: file header, info header, masks, colour table, gap, rows. Nothing
// is checked for sense, which is how the refusal tests get their broken files.
Bytes BuildBmp(const BmpLayout& layout) {
    const Bytes rows = layout.rows.empty() ? PatternRows(layout) : layout.rows;
    Bytes info;
    Put32(info, layout.headerSize);
    // The core header has no place for compression, image size or colour count, so those fields of
    // the layout have no effect here.
    if (layout.headerSize == 12) {
        Put16(info, std::uint32_t(layout.width));
        Put16(info, std::uint32_t(layout.height));
        Put16(info, 1);
        Put16(info, std::uint32_t(layout.bits));
    } else {
        Put32(info, std::uint32_t(layout.width));
        Put32(info, std::uint32_t(layout.height));
        Put16(info, 1);
        Put16(info, std::uint32_t(layout.bits));
        Put32(info, layout.compression);
        Put32(info, layout.sizeImage);
        // The two resolution fields, horizontal and vertical, in pixels per metre.
        Put32(info, 2835);
        Put32(info, 2835);
        Put32(info, layout.clrUsed);
        Put32(info, 0);
        // Headers of 52 bytes and more have the masks at offset 40 within themselves, and the rest
        // is filled with zeros. With 108 bytes and three masks, 56 zero bytes follow them.
        if (layout.headerSize > 40) {
            for (std::uint32_t m : layout.masks) Put32(info, m);
            info.resize(layout.headerSize, 0);
        }
    }
    Bytes table;
    // Behind a 40-byte header the masks are a separate block ahead of the colours. Putting them
    // into table makes the pixel offset count them: 14 + 40 + 12 = 66 when there are no colours.
    if (layout.headerSize == 40)
        for (std::uint32_t m : layout.masks) Put32(table, m);
    for (const RGBQUAD& c : layout.colors) {
        table.insert(table.end(), {c.rgbBlue, c.rgbGreen, c.rgbRed});
        // Entries behind a core header are three bytes; all others carry a fourth, reserved byte.
        if (layout.headerSize != 12) table.push_back(0);
    }
    // The filler is not zero, so a reader that takes the gap for pixels or colours gives values
    // that differ from what the test expects.
    table.resize(table.size() + layout.gap, 0xEE);

    Bytes file;
    if (layout.fileHeader) {
        // Where the rows begin, counted from the start of the file. With a 40-byte header and 256
        // colours this is 14 + 40 + 1024 = 1078.
        const std::uint32_t offBits = std::uint32_t(14 + info.size() + table.size());
        file = {'B', 'M'};
        Put32(file, std::uint32_t(offBits + rows.size()));
        // Two reserved 16-bit fields, written as one zero.
        Put32(file, 0);
        Put32(file, layout.writeOffBits ? offBits : 0);
    }
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), table.begin(), table.end());
    file.insert(file.end(), rows.begin(), rows.end());
    return file;
}

// The rows as the block holds them: bottom-up, whatever the file's order.
Bytes BottomUpRows(const BmpLayout& layout) {
    const Bytes rows = layout.rows.empty() ? PatternRows(layout) : layout.rows;
    // A positive height means the file already has the bottom row first.
    if (layout.height > 0) return rows;
    Bytes flipped;
    const std::size_t rowBytes = layout.StoredRowBytes();
    // The decrement inside the condition visits the last row down to row 0 and stops there; an
    // unsigned counter tested for >= 0 would never end.
    for (std::size_t r = layout.StoredRows(); r-- > 0;)
        flipped.insert(flipped.end(), rows.begin() + std::ptrdiff_t(r * rowBytes),
                       rows.begin() + std::ptrdiff_t((r + 1) * rowBytes));
    return flipped;
}

// Copies the rows with their padding, so an equality test covers bytes that no pixel uses. The
// braces pick the vector's iterator constructor, because pointers do not convert to bytes. The
// image must hold a picture.
Bytes PixelRows(const CImageImpl& image) {
    return {image.imageBits, image.imageBits + std::size_t(image.imageBytesPerLine) * image.imageHeight};
}

// Bytes of a block made by Create: header, room for 256 entries, rows.
std::size_t BytesOf(const CImageImpl& image) {
    // The distance from header to rows takes in whatever table lies between them, so this works
    // for any depth. It relies on header, table and rows being one block of memory.
    return std::size_t(image.imageBits - reinterpret_cast<const BYTE*>(image.imageDib)) +
           std::size_t(image.imageBytesPerLine) * std::size_t(image.imageHeight);
}

// Tells how large the table in the block is: 40 means none, 52 three masks, 1064 a full table of
// 256 four-byte entries.
std::ptrdiff_t BitsOffset(const CImageImpl& image) {
    return image.imageBits - reinterpret_cast<const BYTE*>(image.imageDib);
}

// Reads the table in index form, where it holds 16-bit palette indices in place of four-byte
// colours. memcpy copies the word without needing aligned memory. It means something only once the
// picture has a palette.
WORD TableIndex(const CImageImpl& image, int i) {
    WORD w;
    std::memcpy(&w, reinterpret_cast<const BYTE*>(image.imageDib) + 40 + 2 * i, sizeof w);
    return w;
}

// A missing palette stops at the && and is reported as a failure instead of a crash; black is then
// returned if nothing was filled in. EXPECT is needed here, since ASSERT cannot be used in a
// function that returns a value.
std::array<BYTE, 3> PaletteEntry(CImageImpl& image, int i) {
    std::array<BYTE, 3> rgb{};
    EXPECT_TRUE(image.imagePalette && image.imagePalette->GetEntry(i, &rgb[0], &rgb[1], &rgb[2])) << "entry " << i;
    return rgb;
}

// The entry count must match exactly, so a table padded to a larger size fails. The ASSERT ends
// only this helper; the calling test goes on.
void ExpectPaletteIs(CImageImpl& image, const std::vector<RGBQUAD>& colors) {
    ASSERT_NE(image.imagePalette, nullptr);
    EXPECT_EQ(image.imagePalette->GetEntryCount(), int(colors.size()));
    for (std::size_t i = 0; i < colors.size(); ++i) {
        const auto rgb = PaletteEntry(image, int(i));
        // The parentheses around the array keep the macro from taking the commas inside the braces
        // as separators between its arguments.
        EXPECT_EQ(rgb, (std::array<BYTE, 3>{colors[i].rgbRed, colors[i].rgbGreen, colors[i].rgbBlue})) << i;
    }
}

// GoogleTest makes a new fixture object for each test, so directory and message recorder are
// constructed afresh every time.
class BmpFileTest : public ::testing::Test {
protected:
    // Calls without a name share one path, so a test that needs two files side by side has to name
    // the second.
    std::string Write(const Bytes& bytes, const std::string& name = "picture.bmp") {
        const std::string path = dir.file(name);
        testsupport::WriteBytes(path, bytes);
        return path;
    }
    // Runs the whole path from layout to file to picture. The result is that of CImageBmp::Read: 1
    // for a picture, 0 for a refusal.
    int Read(CImageBmp& image, const BmpLayout& layout) { return image.Read(Write(BuildBmp(layout))); }

    TempDir dir;
    ScopedMessageRecorder messages;
};

// ---------------------------------------------------------------------------
// Reading: the block a file becomes

TEST_F(BmpFileTest, EightBitsWithoutColorCountGetAFullTableAndPalette) {
    BmpLayout layout;
    layout.colors = SomeColors(256);
    CImageBmp image("");
    ASSERT_EQ(Read(image, layout), 1);
    // The file says 0, which stands for all 256 entries at 8 bits; the block in memory states the
    // number outright.
    EXPECT_EQ(image.imageDib->biClrUsed, 256u);
    EXPECT_EQ(image.imageColorType, 3);
    EXPECT_EQ(BitsOffset(image), 40 + 1024);
    ExpectPaletteIs(image, layout.colors);
    // The colours have moved to the palette, and the table now holds the words 0 to 255 pointing
    // into it.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(TableIndex(image, i), i) << "index form";
    EXPECT_EQ(PixelRows(image), BottomUpRows(layout));
    EXPECT_TRUE(messages.texts().empty());
}

TEST_F(BmpFileTest, SmallPicturesKeepTheColorsTheyDeclare) {
    struct Case { int bits; std::uint32_t clrUsed; std::size_t entries; };
    // A count of 0 stands for 2 to the power of the depth; any other count is kept. The case {4,
    // 12, 12} has its rows at 40 + 4 * 12 = 88.
    const Case cases[] = {{1, 0, 2}, {4, 0, 16}, {4, 12, 12}, {8, 252, 252}, {8, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        BmpLayout layout;
        layout.bits = c.bits;
        // 13 pixels leave padding at every depth tested: 2 bytes used of 4 at 1 bit, 7 of 8 at 4
        // bits, 13 of 16 at 8 bits.
        layout.width = 13;
        layout.clrUsed = c.clrUsed;
        layout.colors = SomeColors(int(c.entries));
        CImageBmp image("");
        ASSERT_EQ(Read(image, layout), 1);
        EXPECT_EQ(image.imageDib->biClrUsed, c.entries);
        EXPECT_EQ(BitsOffset(image), std::ptrdiff_t(40 + 4 * c.entries));
        EXPECT_EQ(image.imageBytesPerLine, int(layout.StoredRowBytes()));
        ExpectPaletteIs(image, layout.colors);
        EXPECT_EQ(PixelRows(image), BottomUpRows(layout));
    }
}

TEST_F(BmpFileTest, TrueColorPicturesHaveNoPalette) {
    struct Case { int bits; std::uint32_t clrUsed; };
    // A table beside true-colour rows only suggests colours for palette displays.
    const Case cases[] = {{24, 0}, {32, 0}, {16, 0}, {24, 256}, {32, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.clrUsed << " colours");
        BmpLayout layout;
        layout.bits = c.bits;
        layout.width = 7;
        layout.clrUsed = c.clrUsed;
        layout.colors = SomeColors(int(c.clrUsed));
        CImageBmp image("");
        ASSERT_EQ(Read(image, layout), 1);
        EXPECT_EQ(image.imagePalette, nullptr);
        EXPECT_EQ(image.imageColorType, 0);
        // The suggested colours are dropped from the block, not just ignored: the count is 0 and
        // the rows follow the 40-byte header at once, even where the file had 256 entries.
        EXPECT_EQ(image.imageDib->biClrUsed, 0u);
        EXPECT_EQ(BitsOffset(image), 40);
        EXPECT_EQ(PixelRows(image), BottomUpRows(layout));
        // At 16 bits the channels share bytes, so a pixel cannot be compared byte by byte with the
        // file.
        if (c.bits != 16) {
            BYTE r, g, b;
            ASSERT_TRUE(image.GetPixelRGB(1, 0, &r, &g, &b));
            const Bytes rows = BottomUpRows(layout);
            // The second pixel of the bottom row starts 3 or 4 bytes in. The file stores blue
            // first, hence the order b, g, r below.
            const BYTE* p = rows.data() + c.bits / 8;
            EXPECT_EQ((std::array<BYTE, 3>{b, g, r}), (std::array<BYTE, 3>{p[0], p[1], p[2]}));
        }
    }
}

TEST_F(BmpFileTest, CoreHeaderReadsTheSameColorsAsAnInfoHeader) {
    BmpLayout info;
    info.colors = SomeColors(256);
    BmpLayout core = info;
    // This alone turns the same layout into an old-style file: its table takes 256 * 3 = 768 bytes
    // instead of 1024.
    core.headerSize = 12;
    CImageBmp fromInfo(""), fromCore("");
    ASSERT_EQ(Read(fromInfo, info), 1);
    ASSERT_EQ(fromCore.Read(Write(BuildBmp(core), "core.bmp")), 1);
    // The block has the 40-byte header whatever the file had, so the rest of the code meets a
    // single form.
    EXPECT_EQ(fromCore.imageDib->biSize, 40u);
    EXPECT_EQ(fromCore.imageDib->biClrUsed, 256u);
    // 5 pixels of 8 bits are stored as 8 bytes, so 24 for three rows. A core header has no such
    // field; the reader has to compute it.
    EXPECT_EQ(fromCore.imageDib->biSizeImage, info.StoredRowBytes() * 3);
    EXPECT_EQ(BitsOffset(fromCore), 40 + 1024);
    ExpectPaletteIs(fromCore, info.colors);
    EXPECT_EQ(PixelRows(fromCore), PixelRows(fromInfo));
}

TEST_F(BmpFileTest, CoreHeaderColorTableIsWidenedInColorForm) {
    BmpLayout core;
    core.headerSize = 12;
    core.bits = 4;
    core.colors = SomeColors(16);
    // DibReadFile gives the bare block with colours in its table. CImageBmp::Read goes further and
    // leaves palette indices there, so the widening can be seen only at this level. The caller has
    // to release the block with DibFree.
    BITMAPINFOHEADER* block = DibReadFile(Write(BuildBmp(core)).c_str());
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 16; ++i) {
        RGBQUAD q;
        std::memcpy(&q, reinterpret_cast<BYTE*>(block) + 40 + 4 * i, sizeof q);
        EXPECT_EQ((std::array<BYTE, 4>{q.rgbBlue, q.rgbGreen, q.rgbRed, q.rgbReserved}),
                  (std::array<BYTE, 4>{core.colors[i].rgbBlue, core.colors[i].rgbGreen, core.colors[i].rgbRed, 0}));
    }
    DibFree(block);
}

TEST_F(BmpFileTest, BareDibReadsLikeTheSameDataBehindAFileHeader) {
    struct Case { int bits; std::uint32_t headerSize; int colors; };
    // Covers both widths of table entry, a picture with no table, and a table behind a long
    // header. Without a file header there is no pixel offset, so the rows must be found from
    // header and table sizes.
    const Case cases[] = {{8, 40, 256}, {8, 12, 256}, {24, 40, 0}, {4, 124, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        BmpLayout layout;
        layout.bits = c.bits;
        layout.headerSize = c.headerSize;
        layout.colors = SomeColors(c.colors);
        BmpLayout bare = layout;
        bare.fileHeader = false;
        CImageBmp withHeader(""), without("");
        ASSERT_EQ(Read(withHeader, layout), 1);
        ASSERT_EQ(without.Read(Write(BuildBmp(bare), "bare.bmp")), 1);
        EXPECT_EQ(PixelRows(without), PixelRows(withHeader));
        // Compares everything ahead of the rows, that is header and table together.
        EXPECT_EQ(0, std::memcmp(without.imageDib, withHeader.imageDib, std::size_t(BitsOffset(withHeader))));
    }
}

TEST_F(BmpFileTest, PixelsAreTakenFromOffBitsPastAGap) {
    BmpLayout layout;
    layout.colors = SomeColors(256);
    // The rows start at 1178. A reader that added up only headers and table would start at 1078
    // and see 100 bytes of filler.
    layout.gap = 100;
    CImageBmp image("");
    ASSERT_EQ(Read(image, layout), 1);
    EXPECT_EQ(PixelRows(image), BottomUpRows(layout));
    ExpectPaletteIs(image, layout.colors);
}

TEST_F(BmpFileTest, ImageSizeIsWhatTheRowsNeed) {
    // 0 is computed; a size too small must not make the rows run past the
    // block, one too large must not make it bigger than the rows need.
    const std::uint32_t declared[] = {0, 1, 0x7FFFFFF0u};
    for (std::uint32_t sizeImage : declared) {
        SCOPED_TRACE(sizeImage);
        BmpLayout layout;
        layout.bits = 24;
        // Nine pixels of 24 bits take 27 bytes, stored as 28, so the right size is 84 whatever the
        // header declares.
        layout.width = 9;
        layout.sizeImage = sizeImage;
        CImageBmp image("");
        ASSERT_EQ(Read(image, layout), 1);
        EXPECT_EQ(image.imageDib->biSizeImage, layout.StoredRowBytes() * 3);
        EXPECT_EQ(PixelRows(image), BottomUpRows(layout));
    }
}

TEST_F(BmpFileTest, BitFieldPictureKeepsItsMasksAndWritesThemBack) {
    BmpLayout layout;
    layout.bits = 16;
    layout.compression = BI_BITFIELDS;
    layout.masks = {0xF800, 0x07E0, 0x001F};
    CImageBmp image("");
    ASSERT_EQ(Read(image, layout), 1);
    // The three masks are counted as table entries of four bytes each, which puts the rows at 40 +
    // 12 = 52. Code that walks the table must look at the compression before it takes the entries
    // for colours.
    EXPECT_EQ(image.imageDib->biClrUsed, 3u);
    EXPECT_EQ(BitsOffset(image), 52);
    EXPECT_EQ(image.imagePalette, nullptr);
    std::array<std::uint32_t, 3> masks{};
    std::memcpy(masks.data(), reinterpret_cast<const BYTE*>(image.imageDib) + 40, sizeof masks);
    EXPECT_EQ(masks, (std::array<std::uint32_t, 3>{0xF800, 0x07E0, 0x001F}));
    EXPECT_EQ(PixelRows(image), BottomUpRows(layout));

    const std::string out = dir.file("out.bmp");
    ASSERT_EQ(image.Write(out), 1);
    const Bytes written = testsupport::ReadBytes(out);
    // Masks have to be part of the pixel offset in the written file as well: 14 + 40 + 12 = 66.
    EXPECT_EQ(Get32(written, 10), 14u + 40 + 12);
    EXPECT_EQ(Get32(written, 14 + 40), 0xF800u);
    EXPECT_EQ(Get32(written, 14 + 44), 0x07E0u);
    EXPECT_EQ(Get32(written, 14 + 48), 0x001Fu);
    // Five pixels of 16 bits are 10 bytes, stored as 12, so the whole file has 66 + 36 = 102
    // bytes.
    EXPECT_EQ(written.size(), 14 + 40 + 12 + layout.StoredRowBytes() * 3);
    CImageBmp back("");
    ASSERT_EQ(back.Read(out), 1);
    EXPECT_EQ(PixelRows(back), PixelRows(image));
}

TEST_F(BmpFileTest, MasksInsideALongerHeaderLandAfterTheBlockHeader) {
    // These headers contain the masks themselves. The block's header is cut to 40 bytes, so the
    // masks must still be found right behind it.
    for (std::uint32_t headerSize : {52u, 56u, 108u, 124u}) {
        SCOPED_TRACE(headerSize);
        BmpLayout layout;
        layout.bits = 32;
        layout.headerSize = headerSize;
        layout.compression = BI_BITFIELDS;
        // Not the usual order for 32 bits, so a reader that ignored the masks and used the default
        // ones would be caught.
        layout.masks = {0x0000FF00, 0x00FF0000, 0xFF000000};
        CImageBmp image("");
        ASSERT_EQ(Read(image, layout), 1);
        EXPECT_EQ(image.imageDib->biSize, 40u);
        std::array<std::uint32_t, 3> masks{};
        std::memcpy(masks.data(), reinterpret_cast<const BYTE*>(image.imageDib) + 40, sizeof masks);
        EXPECT_EQ(masks, (std::array<std::uint32_t, 3>{0x0000FF00, 0x00FF0000, 0xFF000000}));
        EXPECT_EQ(PixelRows(image), BottomUpRows(layout));
    }
}

TEST_F(BmpFileTest, BitFieldMasksFollowedByAColorTableAreReadAsMasks) {
    BmpLayout layout;  // a 40-byte header, the masks, then a table the rows do not use
    layout.bits = 16;
    layout.compression = BI_BITFIELDS;
    layout.masks = {0xF800, 0x07E0, 0x001F};
    layout.clrUsed = 256;
    layout.colors = SomeColors(256);
    // With the offset present the reader can jump to the rows. Without it, it has to step over
    // masks and unused colours by itself: 14 + 40 + 12 + 1024 = 1090.
    for (bool offBits : {true, false}) {
        SCOPED_TRACE(offBits);
        layout.writeOffBits = offBits;
        CImageBmp image("");
        ASSERT_EQ(Read(image, layout), 1);
        // The file's 256 gives way to 3, because only the masks are kept.
        EXPECT_EQ(image.imageDib->biClrUsed, 3u);
        EXPECT_EQ(BitsOffset(image), 52);
        EXPECT_EQ(image.imagePalette, nullptr);
        EXPECT_EQ(PixelRows(image), BottomUpRows(layout));
    }
}

TEST_F(BmpFileTest, LongerHeadersPlaceTheColorTableAfterThemselves) {
    for (std::uint32_t headerSize : {64u, 108u, 124u}) {
        SCOPED_TRACE(headerSize);
        BmpLayout layout;
        layout.headerSize = headerSize;
        // A count below 256 shows that the table is sized by the header's field: 200 entries make
        // 800 bytes.
        layout.clrUsed = 200;
        layout.colors = SomeColors(200);
        CImageBmp image("");
        ASSERT_EQ(Read(image, layout), 1);
        EXPECT_EQ(image.imageDib->biSize, 40u);
        EXPECT_EQ(BitsOffset(image), 40 + 800);
        ExpectPaletteIs(image, layout.colors);
        EXPECT_EQ(PixelRows(image), BottomUpRows(layout));
    }
}

TEST_F(BmpFileTest, TopDownRowsAreTurnedBottomUp) {
    for (int bits : {1, 8, 24}) {
        SCOPED_TRACE(bits);
        BmpLayout layout;
        layout.bits = bits;
        layout.height = -4;
        // Only depths up to 8 bits have a table: 2 entries for 1 bit, 256 for 8, none for 24.
        layout.colors = SomeColors(bits <= 8 ? 1 << bits : 0);
        CImageBmp image("");
        ASSERT_EQ(Read(image, layout), 1);
        EXPECT_EQ(image.imageHeight, 4);
        // The sign is dropped together with the turning of the rows. A height left at -4 would
        // tell later code that the rows are still top-down.
        EXPECT_EQ(image.imageDib->biHeight, 4);
        EXPECT_EQ(PixelRows(image), BottomUpRows(layout));
        // The file's first row is the top of the picture: the last row in memory.
        const Bytes stored = PatternRows(layout);
        EXPECT_TRUE(std::equal(stored.begin(), stored.begin() + std::ptrdiff_t(layout.StoredRowBytes()),
                               image.imageBits + 3 * image.imageBytesPerLine));
    }
}

TEST_F(BmpFileTest, MissingBytesReadAsZero) {
    BmpLayout layout;
    layout.width = 8;
    layout.height = 10;
    layout.colors = SomeColors(256);
    layout.rows = Bytes(layout.StoredRowBytes() * 10, 0xAB);
    const Bytes whole = BuildBmp(layout);

    // Cut in the middle of the rows: the rows present, then zeros.
    const std::size_t rowsAt = 14 + 40 + 1024;
    // Keeps three whole rows of 8 bytes and 5 bytes of the fourth, 29 bytes in all.
    Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(rowsAt + 3 * 8 + 5));
    CImageBmp image("");
    ASSERT_EQ(image.Read(Write(cut)), 1);
    Bytes expected(80, 0);
    // The 29 bytes that were in the file; the other 51 of the 80 must be zero, not whatever was in
    // memory.
    std::fill(expected.begin(), expected.begin() + 29, 0xAB);
    EXPECT_EQ(PixelRows(image), expected);

    // Cut in the colour table: the entries present, then black.
    Bytes inTable(whole.begin(), whole.begin() + std::ptrdiff_t(14 + 40 + 4 * 10 + 2));
    CImageBmp short_("");
    ASSERT_EQ(short_.Read(Write(inTable, "table.bmp")), 1);
    EXPECT_EQ(PaletteEntry(short_, 9), (std::array<BYTE, 3>{layout.colors[9].rgbRed, layout.colors[9].rgbGreen,
                                                            layout.colors[9].rgbBlue}));
    // The cut comes two bytes into entry 10. Blue and green are stored first and were still read;
    // red, the third byte, is missing and becomes 0.
    EXPECT_EQ(PaletteEntry(short_, 10), (std::array<BYTE, 3>{0, layout.colors[10].rgbGreen, layout.colors[10].rgbBlue}));
    EXPECT_EQ(PaletteEntry(short_, 11), (std::array<BYTE, 3>{0, 0, 0}));
    EXPECT_EQ(PaletteEntry(short_, 255), (std::array<BYTE, 3>{0, 0, 0}));
    // The file ended before the first row, so the whole picture has index 0, and reading it still
    // counts as success.
    EXPECT_EQ(PixelRows(short_), Bytes(80, 0));
}

TEST_F(BmpFileTest, OffBitsInsideTheColorTableCutsTheTableThere) {
    // An old-style file may carry fewer colours than its depth has values;
    // bfOffBits then says where the table ends.
    BmpLayout layout;
    // 100 entries of three bytes put the rows at 14 + 12 + 300 = 326, while a full table would
    // reach to 794.
    layout.headerSize = 12;
    layout.colors = SomeColors(100);
    CImageBmp image("");
    ASSERT_EQ(Read(image, layout), 1);
    // The table in memory is full size all the same, so an 8-bit pixel of any value finds an
    // entry.
    EXPECT_EQ(image.imageDib->biClrUsed, 256u);
    EXPECT_EQ(PaletteEntry(image, 99), (std::array<BYTE, 3>{layout.colors[99].rgbRed, layout.colors[99].rgbGreen,
                                                           layout.colors[99].rgbBlue}));
    // Black, where reading on past the offset would have turned row bytes into colours.
    EXPECT_EQ(PaletteEntry(image, 100), (std::array<BYTE, 3>{0, 0, 0}));
    EXPECT_EQ(PixelRows(image), BottomUpRows(layout));
}

TEST_F(BmpFileTest, HeadersThatCannotBeReadAreRefused) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, as the lambdas capture nothing.
        void (*change)(BmpLayout&);
    };
    // Each entry changes an 8-bit layout that would otherwise be readable, so the named change is
    // what causes the refusal. The pixel limit is tested just past its edge: 16385 * 16384 is
    // 16384 more than 2^28.
    const Case cases[] = {
        {"width 0", [](BmpLayout& s) { s.width = 0; }},
        {"negative width", [](BmpLayout& s) { s.width = -5; }},
        {"height 0", [](BmpLayout& s) { s.height = 0; }},
        {"height INT_MIN", [](BmpLayout& s) { s.height = INT32_MIN; }},
        {"2 bits", [](BmpLayout& s) { s.bits = 2; }},
        {"3 bits", [](BmpLayout& s) { s.bits = 3; }},
        {"64 bits", [](BmpLayout& s) { s.bits = 64; }},
        {"30000 bits", [](BmpLayout& s) { s.bits = 30000; }},
        {"RLE 8 top-down", [](BmpLayout& s) { s.compression = BI_RLE8; s.height = -3; }},
        {"RLE 4 on 8 bits", [](BmpLayout& s) { s.compression = BI_RLE4; }},
        {"JPEG inside", [](BmpLayout& s) { s.bits = 24; s.compression = BI_JPEG; }},
        {"PNG inside", [](BmpLayout& s) { s.bits = 24; s.compression = BI_PNG; }},
        {"alpha bit fields", [](BmpLayout& s) { s.bits = 32; s.compression = 6; }},
        {"bit fields on 8 bits", [](BmpLayout& s) { s.compression = BI_BITFIELDS; }},
        {"300 colours", [](BmpLayout& s) { s.clrUsed = 300; s.colors = SomeColors(300); }},
        {"more than 2^28 pixels", [](BmpLayout& s) { s.width = (1 << 14) + 1; s.height = 1 << 14; }},
        {"2^29 pixels top-down", [](BmpLayout& s) { s.width = 1 << 15; s.height = -(1 << 14); }},
        {"header of 66 bytes", [](BmpLayout& s) { s.headerSize = 66; }},
        {"header of 16 bytes", [](BmpLayout& s) { s.headerSize = 16; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BmpLayout layout;
        layout.colors = SomeColors(256);
        // Rows that are not empty also keep BuildBmp from making a pattern, which for the largest
        // sizes would mean hundreds of megabytes.
        layout.rows = {1, 2, 3, 4};  // what follows the headers does not matter here
        c.change(layout);
        CImageBmp image("");
        // The image holds a picture before the read. The null checks below therefore prove that a
        // refused file takes the old picture away and does not leave it half replaced.
        ASSERT_GT(image.Create(3, 3, 8, -1), 0);
        EXPECT_EQ(Read(image, layout), 0);
        EXPECT_EQ(image.imageDib, nullptr);
        EXPECT_EQ(image.imageBits, nullptr);
        EXPECT_EQ(image.imagePalette, nullptr);
    }
}

TEST_F(BmpFileTest, OffBitsInsideTheHeadersIsRefused) {
    BmpLayout layout;
    layout.bits = 24;
    Bytes bytes = BuildBmp(layout);
    // The headers end at 14 + 40 = 54, so 53 is the largest offset that still points into them.
    for (std::uint32_t offBits : {1u, 14u, 53u}) {
        SCOPED_TRACE(offBits);
        // Overwrites the pixel offset at byte 10 of the file, lowest byte first; all else stays
        // valid.
        for (int i = 0; i < 4; ++i) bytes[10 + i] = BYTE(offBits >> (8 * i));
        CImageBmp image("");
        EXPECT_EQ(image.Read(Write(bytes)), 0);
    }
}

TEST_F(BmpFileTest, FilesTooShortForTheHeadersAreRefused) {
    BmpLayout layout;
    const Bytes whole = BuildBmp(layout);
    // Cuts within the file header, right after it, within the size field of the info header, and
    // one byte before the headers are complete at 54.
    for (std::size_t size : {0, 1, 13, 14, 17, 30, 53}) {
        SCOPED_TRACE(size);
        CImageBmp image("");
        EXPECT_EQ(image.Read(Write(Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(size)))), 0);
        EXPECT_EQ(image.imageDib, nullptr);
    }
    // A file that does not exist gives the same answer as one that cannot be read.
    CImageBmp missing("");
    EXPECT_EQ(missing.Read(dir.file("missing.bmp")), 0);
}

TEST_F(BmpFileTest, ReadHeaderLeavesTheFileAtThePixels) {
    BmpLayout layout;
    layout.colors = SomeColors(256);
    layout.gap = 10;
    const std::string path = Write(BuildBmp(layout));
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    BITMAPINFOHEADER* block = DibReadHeader(file);
    ASSERT_NE(block, nullptr);
    // The position is part of what DibReadHeader promises: the caller can read rows at once, with
    // the gap of 10 bytes already passed.
    EXPECT_EQ(std::ftell(file), 14 + 40 + 1024 + 10);
    EXPECT_EQ(block->biClrUsed, 256u);
    // The size comes filled in although the file had 0, so a caller knows how many bytes of rows
    // to expect.
    EXPECT_EQ(block->biSizeImage, layout.StoredRowBytes() * 3);
    DibFree(block);
    std::fclose(file);
}

// ---------------------------------------------------------------------------
// Writing

TEST_F(BmpFileTest, WrittenFileHoldsHeaderFullTableAndRows) {
    CImageBmp image("");
    // The result is the length of a row in bytes, here 100; the palette test further down gets 4
    // for two pixels of 4 bits.
    ASSERT_EQ(image.Create(100, 50, 8, -1), 100);
    std::array<BYTE, 256> red{}, green{}, blue{};
    for (int i = 0; i < 256; ++i) {
        red[i] = BYTE(i);
        green[i] = BYTE(255 - i);
        blue[i] = BYTE(i ^ 0x55);
    }
    ASSERT_EQ(image.SetPalette(256, red.data(), green.data(), blue.data()), 1);
    // Only row 7 gets values, so rows written in the wrong order or at the wrong offset would
    // show.
    for (int x = 0; x < 100; ++x) image.SetPixelIndex(x, 7, x);

    const std::string path = dir.file("written.bmp");
    ASSERT_EQ(image.Write(path), 1);
    const Bytes file = testsupport::ReadBytes(path);
    ASSERT_EQ(file.size(), 14u + 40 + 1024 + 100 * 50);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(Get32(file, 2), file.size());
    EXPECT_EQ(Get32(file, 10), 14u + 40 + 1024);
    EXPECT_EQ(Get32(file, 14), 40u);
    // The colour count sits 32 bytes into the info header, and is written as 256, not as 0.
    EXPECT_EQ(Get32(file, 14 + 32), 256u);
    for (int i = 0; i < 256; ++i) {
        const std::size_t at = 14 + 40 + 4 * std::size_t(i);
        // On disk the table must hold colours, blue first, even though the picture in memory has
        // indices there.
        ASSERT_EQ((std::array<BYTE, 4>{file[at], file[at + 1], file[at + 2], file[at + 3]}),
                  (std::array<BYTE, 4>{blue[i], green[i], red[i], 0}))
            << "entry " << i;
    }
    // The file needs colours and the picture needs indices in the same place, so a write must
    // leave the index form intact or restore it.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(TableIndex(image, i), i) << "index form afterwards";
    EXPECT_TRUE(std::equal(image.imageBits, image.imageBits + 5000, file.begin() + 14 + 40 + 1024));
}

TEST_F(BmpFileTest, WriteAndReadBackGiveTheSamePicture) {
    struct Case { int bits, width, height; };
    // The last two span many 32768-byte pieces of the file.
    const Case cases[] = {{1, 37, 11}, {4, 37, 11}, {8, 37, 11}, {16, 37, 11}, {24, 37, 11}, {32, 37, 11},
                          {8, 301, 217}, {24, 257, 131}};
    // The two large cases have 304 * 217 = 65968 and 772 * 131 = 101132 bytes of rows, which take
    // three and four pieces, the last one not full.
    for (const auto [bits, width, height] : cases) {
        SCOPED_TRACE(testing::Message() << bits << " bits, " << width << "x" << height);
        CImageBmp image("");
        ASSERT_GT(image.Create(width, height, bits, -1), 0);
        if (bits <= 8) {
            const int count = 1 << bits;
            std::array<BYTE, 256> red{}, green{}, blue{};
            for (int i = 0; i < count; ++i) {
                red[i] = BYTE(i * 37);
                green[i] = BYTE(255 - i);
                blue[i] = BYTE(i * 11 + 3);
            }
            ASSERT_EQ(image.SetPalette(count, red.data(), green.data(), blue.data()), 1);
        }
        // Bytes of a row that hold pixels, rounded up: 37 pixels of 1 bit need 5. Padding is not
        // touched here, but the comparison of PixelRows below covers it too.
        const std::size_t used = (std::size_t(width) * bits + 7) / 8;
        for (int y = 0; y < height; ++y)
            for (std::size_t i = 0; i < used; ++i)
                image.imageBits[std::size_t(y) * image.imageBytesPerLine + i] = BYTE(y * 31 + i * 7);
        const std::string path = dir.file("round.bmp");
        ASSERT_EQ(image.Write(path), 1);

        CImageBmp back("");
        ASSERT_EQ(back.Read(path), 1);
        EXPECT_EQ(back.imageWidth, width);
        EXPECT_EQ(back.imageHeight, height);
        // The depth has to survive as well; a picture widened on the way could still show the same
        // colours.
        EXPECT_EQ(back.imageBitCount, bits);
        EXPECT_EQ(PixelRows(back), PixelRows(image));
        if (bits <= 8) {
            for (int i = 0; i < (1 << bits); ++i) EXPECT_EQ(PaletteEntry(back, i), PaletteEntry(image, i)) << i;
        } else {
            EXPECT_EQ(back.imagePalette, nullptr);
        }
    }
}

TEST_F(BmpFileTest, EmptyNameMeansTheStoredOne) {
    BmpLayout layout;
    layout.colors = SomeColors(256);
    const std::string path = Write(BuildBmp(layout));
    CImageBmp image(path);
    // Uses the name given to the constructor.
    ASSERT_EQ(image.Read(""), 1);
    EXPECT_EQ(image.fileName, path);
    image.SetPixelIndex(0, 0, 77);
    ASSERT_EQ(image.Write(""), 1);
    CImageBmp back("");
    ASSERT_EQ(back.Read(path), 1);
    EXPECT_EQ(back.GetPixelIndex(0, 0), 77);

    const std::string other = dir.file("other.bmp");
    ASSERT_EQ(image.Write(other), 1);
    // A successful write under a new name makes that the stored one, so a later write with an
    // empty name goes to the new file.
    EXPECT_EQ(image.fileName, other);
}

TEST_F(BmpFileTest, WriteWithoutPictureCreatesNoFile) {
    CImageBmp image("");
    const std::string path = dir.file("none.bmp");
    EXPECT_EQ(image.Write(path), 0);
    EXPECT_FALSE(fs::exists(path));
    // The lower function has to cope with a missing block by itself, because it can be called
    // without a CImageBmp.
    EXPECT_EQ(DibSaveFile(path.c_str(), nullptr), 0);
    EXPECT_FALSE(fs::exists(path));
    CImageBmp picture("");
    picture.Create(4, 4, 24, -1);
    // A target that cannot be opened gives 0, the same answer as having no picture.
    EXPECT_EQ(picture.Write(dir.file("no/such/dir.bmp")), 0);
}

// ---------------------------------------------------------------------------
// Run-length encoded pictures

TEST_F(BmpFileTest, RunLengthPicturesDecodeIntoBottomUpRows) {
    struct Case {
        const char* name;
        int bits;
        std::uint32_t compression;
        // A stream of byte pairs. A count and a value make a run; 0 0 ends the line, 0 1 the
        // bitmap; 0 2 is followed by steps right and up; 0 and n of 3 or more is followed by n
        // literal pixels, padded to an even number of bytes.
        Bytes data;
        std::vector<Bytes> rows;  // pixel values, bottom row first; missing rows are all 0
    };
    const Bytes zeros(5, 0);
    // An example, the delta case: 1 1 writes one pixel, 0 2 2 1 moves from column 1, row 0 to
    // column 3, row 1, and 2 3 writes two pixels of 3 there. Columns 1 and 2, which the move
    // passed over, stay 0.
    const std::vector<Case> cases = {
        {"runs, end of line, end of bitmap", 8, BI_RLE8, {3, 1, 2, 2, 0, 0, 5, 9, 0, 0, 1, 4, 0, 1},
         {{1, 1, 1, 2, 2}, {9, 9, 9, 9, 9}, {4, 0, 0, 0, 0}}},
        {"absolute run of odd length, padded", 8, BI_RLE8, {0, 3, 7, 8, 9, 0, 2, 5, 0, 1}, {{7, 8, 9, 5, 5}}},
        {"absolute run of even length", 8, BI_RLE8, {0, 4, 1, 2, 3, 4, 1, 6, 0, 1}, {{1, 2, 3, 4, 6}}},
        {"delta: pixels skipped stay 0", 8, BI_RLE8, {1, 1, 0, 2, 2, 1, 2, 3, 0, 1},
         {{1, 0, 0, 0, 0}, {0, 0, 0, 3, 3}}},
        {"no end of bitmap: the data's end ends decoding", 8, BI_RLE8, {5, 6, 0, 0, 2, 7}, {{6, 6, 6, 6, 6}, {7, 7, 0, 0, 0}}},
        {"a run past the row's end is clipped, not wrapped", 8, BI_RLE8, {2, 1, 0, 0, 6, 2, 1, 3, 0, 0, 1, 4, 0, 1},
         {{1, 1, 0, 0, 0}, {2, 2, 2, 2, 2}, {4, 0, 0, 0, 0}}},
        {"an absolute run past the row's end is clipped, its bytes still read", 8, BI_RLE8,
         {0, 3, 1, 2, 3, 0, 0, 3, 4, 5, 6, 0, 1, 8, 0, 0, 1, 9, 0, 1}, {{1, 2, 3, 4, 5}, {9, 0, 0, 0, 0}}},
        {"4 bits: a run past the row's end is clipped", 4, BI_RLE4, {7, 0x12, 0, 0, 1, 0x30, 0, 1},
         {{1, 2, 1, 2, 1}, {3, 0, 0, 0, 0}}},
        {"a delta past the row ends decoding", 8, BI_RLE8, {4, 1, 0, 2, 2, 0, 1, 5}, {{1, 1, 1, 1, 0}}},
        {"a delta past the top ends decoding", 8, BI_RLE8, {1, 1, 0, 2, 0, 3, 1, 9}, {{1, 0, 0, 0, 0}}},
        {"a delta to the last column is allowed", 8, BI_RLE8, {0, 2, 5, 1, 0, 0, 2, 4, 0, 1}, {zeros, zeros, {4, 4, 0, 0, 0}}},
        {"rows past the top end decoding", 8, BI_RLE8, {0, 0, 0, 0, 1, 2, 0, 0, 5, 5}, {zeros, zeros, {2, 0, 0, 0, 0}}},
        {"an absolute run cut by the end keeps its pixels", 8, BI_RLE8, {2, 1, 0, 0, 0, 3, 7}, {{1, 1, 0, 0, 0}, {7, 0, 0, 0, 0}}},
        {"4 bits: runs alternate the two nibbles", 4, BI_RLE4, {5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 1},
         {{1, 2, 1, 2, 1}, {3, 4, 5, 0, 0}}},
        {"4 bits: absolute run of odd byte count, padded", 4, BI_RLE4, {0, 5, 0xAB, 0xCD, 0xE0, 0, 0, 0, 1, 0x90, 0, 1},
         {{0xA, 0xB, 0xC, 0xD, 0xE}, {9, 0, 0, 0, 0}}},
        {"4 bits: delta then a run", 4, BI_RLE4, {0, 2, 3, 0, 2, 0x70, 0, 1}, {{0, 0, 0, 7, 0}}},
    };
    // In the clipping case, 6 2 fills the five columns and loses one pixel; the run 1 3 after it
    // starts past the edge and is lost whole, and only 0 0 opens the next row. With 4 bits, five
    // literal pixels take three bytes and one of padding.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpLayout layout;
        layout.bits = c.bits;
        layout.compression = c.compression;
        // For encoded rows this field gives the length of the stream, not the size of the decoded
        // picture.
        layout.sizeImage = std::uint32_t(c.data.size());
        layout.colors = SomeColors(1 << c.bits);
        layout.rows = c.data;
        CImageBmp image("");
        ASSERT_EQ(Read(image, layout), 1);
        // The picture in memory is plain: compression and size describe the decoded rows, so
        // nothing after the reader has to know about runs.
        EXPECT_EQ(image.imageDib->biCompression, BI_RGB);
        EXPECT_EQ(image.imageDib->biSizeImage, layout.StoredRowBytes() * 3);
        EXPECT_EQ(image.imageBitCount, c.bits);
        ExpectPaletteIs(image, layout.colors);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                // Cases list only the rows that matter. Row 0 is the bottom one, which is also the
                // order in which the stream writes them.
                const int want = std::size_t(y) < c.rows.size() ? c.rows[std::size_t(y)][std::size_t(x)] : 0;
                EXPECT_EQ(image.GetPixelIndex(x, y), want) << x << "," << y;
            }
        // Padding bits and bytes of each row stay 0.
        for (int y = 0; y < 3; ++y)
            for (std::size_t i = std::size_t(5 * c.bits + 7) / 8; i < layout.StoredRowBytes(); ++i)
                EXPECT_EQ(image.imageBits[std::size_t(y) * image.imageBytesPerLine + i], 0);
    }
}

TEST_F(BmpFileTest, RunLengthFilesThatCannotBeRunLengthAreRefused) {
    struct Case {
        const char* name;
        int bits;
        std::uint32_t compression;
        std::int32_t height;
    };
    const Case cases[] = {
        {"top-down RLE8", 8, BI_RLE8, -3}, {"top-down RLE4", 4, BI_RLE4, -3},
        {"RLE8 with 4 bits", 4, BI_RLE8, 3}, {"RLE4 with 8 bits", 8, BI_RLE4, 3}, {"RLE8 with 24 bits", 24, BI_RLE8, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpLayout layout;
        layout.bits = c.bits;
        layout.height = c.height;
        layout.compression = c.compression;
        // The test on the depth keeps the 24-bit case from asking for 1 << 24 colours.
        if (c.bits <= 8) layout.colors = SomeColors(1 << c.bits);
        // A proper stream, a run of five and the end mark, so the refusal must come from the
        // header fields.
        layout.rows = {5, 1, 0, 1};
        CImageBmp image("");
        EXPECT_EQ(Read(image, layout), 0);
        EXPECT_EQ(image.imageDib, nullptr);
    }
}

// ---------------------------------------------------------------------------
// Writing a picture's own colours

// The header and colour table of a picture, as bytes.
Bytes HeadBytes(const CImageImpl& image) {
    // Everything from the header up to the rows. Comparing this before and after a write shows
    // whether the table was changed for good.
    const BYTE* start = reinterpret_cast<const BYTE*>(image.imageDib);
    return Bytes(start, static_cast<const BYTE*>(image.imageBits));
}

TEST_F(BmpFileTest, PictureWithoutPaletteWritesItsColourTableAsItStands) {
    struct Case {
        int bits;
        // For 8 bits the third and fourth belong to entries 7 and 15, not 2 and 3; see shown
        // below.
        std::vector<std::array<BYTE, 3>> colours;  // red, green, blue of the first entries
    };
    const Case cases[] = {
        {1, {{0, 0, 0}, {255, 255, 255}}},
        {4, {{0, 0, 0}, {128, 0, 0}, {0, 128, 0}, {128, 128, 0}}},
        {8, {{0, 0, 0}, {128, 0, 0}, {192, 192, 192}, {255, 255, 255}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits");
        CImageBmp image("");
        // No SetPalette follows, so the table keeps the default colours that Create put there, in
        // colour form. A writer that took it for indices would write wrong colours.
        ASSERT_GT(image.Create(9, 2, c.bits, -1), 0);
        image.SetPixelIndex(3, 1, 1);
        const Bytes headBefore = HeadBytes(image);
        const Bytes rowsBefore = PixelRows(image);
        const std::string path = dir.file("own.bmp");
        ASSERT_EQ(image.Write(path), 1);
        EXPECT_EQ(HeadBytes(image), headBefore) << "the picture is left as it was";
        EXPECT_EQ(PixelRows(image), rowsBefore);

        const Bytes file = testsupport::ReadBytes(path);
        EXPECT_TRUE(std::equal(headBefore.begin(), headBefore.end(), file.begin() + 14)) << "the table as it stands";
        CImageBmp back("");
        ASSERT_EQ(back.Read(path), 1);
        // Maps the position in the case's list to the table entry: 0, 1, 7, 15 for 8 bits and 0,
        // 1, 2, 3 for 4 bits. With 1 bit the position is used directly.
        const std::size_t shown[] = {0, 1, c.bits == 8 ? 7u : 2u, c.bits == 8 ? 15u : 3u};
        for (std::size_t i = 0; i < c.colours.size() && i < 4; ++i)
            EXPECT_EQ(PaletteEntry(back, int(c.bits == 1 ? i : shown[i])), c.colours[i]) << i;
        EXPECT_EQ(back.GetPixelIndex(3, 1), 1);
    }
}

TEST_F(BmpFileTest, PictureWithPaletteKeepsItsIndexTableWhileTheFileGetsColours) {
    CImageBmp image("");
    ASSERT_GT(image.Create(3, 1, 1, -1), 0);
    const BYTE red[2] = {10, 200}, green[2] = {20, 210}, blue[2] = {30, 220};
    ASSERT_EQ(image.SetPalette(2, red, green, blue), 1);
    image.SetPixelIndex(1, 0, 1);
    const Bytes headBefore = HeadBytes(image);
    ASSERT_EQ(image.Write(dir.file("p.bmp")), 1);
    // The file gets two colours of four bytes, while the block must still hold its two index
    // words.
    EXPECT_EQ(HeadBytes(image), headBefore);
    const Bytes file = testsupport::ReadBytes(dir.file("p.bmp"));
    // The table follows the 54 bytes of headers, each entry as blue, green, red and a zero.
    EXPECT_EQ(Bytes(file.begin() + 54, file.begin() + 62), (Bytes{30, 20, 10, 0, 220, 210, 200, 0}));
    // The leftmost pixel is the highest bit, so pixel 1 alone gives 0x40.
    EXPECT_EQ(file[62], 0x40);
}

TEST_F(BmpFileTest, PictureWithoutPaletteShowsTheSameColoursThroughEveryWriter) {
    CImageBmp picture("");
    ASSERT_GT(picture.Create(4, 1, 8, -1), 0);
    // Indices 1, 5, 9 and 13, spread over the default colours so that a shifted table does not
    // pass.
    for (int x = 0; x < 4; ++x) picture.SetPixelIndex(x, 0, 4 * x + 1);
    ASSERT_EQ(picture.Write(dir.file("c.bmp")), 1);
    CImageGif gif("");
    ASSERT_GT(gif.Create(4, 1, 8, -1), 0);
    // Copies header, table and rows in one go, so both writers start from the same bytes. This
    // fits only because both pictures were made with the same size and depth.
    std::memcpy(gif.imageDib, picture.imageDib, BytesOf(picture));
    ASSERT_EQ(gif.Write(dir.file("c.gif")), 1);

    CImage fromBmp, fromGif;
    ASSERT_EQ(fromBmp.ReadFile(dir.file("c.bmp"), IMAGE_UNKNOWN), 1);
    ASSERT_EQ(fromGif.ReadFile(dir.file("c.gif"), IMAGE_UNKNOWN), 1);
    for (int x = 0; x < 4; ++x) {
        BYTE a[3], b[3];
        ASSERT_EQ(fromBmp.GetPixelRGB(x, 0, &a[0], &a[1], &a[2]), 1);
        ASSERT_EQ(fromGif.GetPixelRGB(x, 0, &b[0], &b[1], &b[2]), 1);
        EXPECT_TRUE(std::equal(a, a + 3, b)) << x;
    }
}

// A write that fails half-way (here: the file size limit of the process) must
// leave the file that stood there untouched and no scratch file beside it.
TEST_F(BmpFileTest, FailedWriteLeavesTheOldFileAsItWas) {
    BmpLayout layout;
    layout.colors = SomeColors(256);
    const Bytes good = BuildBmp(layout);
    const std::string path = Write(good, "keep.bmp");
    CImageBmp big("");
    // 300 * 300 * 3 = 270000 bytes of rows, far beyond the limit set below, so the write has to
    // fail after it has begun.
    big.Create(300, 300, 24, -1);
    {
        // The inner block ends the limit's life before the checks, and before any later test
        // writes a file.
        testsupport::ScopedFileSizeLimit fullDisk(4096);
        // If the limit could not be set, the write would succeed and the test would say nothing.
        ASSERT_TRUE(fullDisk.active());
        EXPECT_EQ(big.Write(path), 0) << "the write reported success";
    }
    EXPECT_EQ(testsupport::ReadBytes(path), good);
    // keep.bmp must be the one entry in the directory; a scratch file left behind would make it
    // two.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(BmpFileTest, ReplacedFileKeepsItsPermissions) {
    BmpLayout layout;
    layout.bits = 24;
    const std::string path = Write(BuildBmp(layout));
    // Owner read and write, group read. A replacement file made with default rights would often
    // differ from this.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    CImageBmp image("");
    ASSERT_EQ(image.Read(path), 1);
    // The empty name works here because Read has stored the path it was given.
    ASSERT_EQ(image.Write(""), 1);
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(BmpFileTest, WritingThroughALinkReplacesThePictureItNames) {
    BmpLayout layout;
    layout.bits = 24;
    const std::string target = Write(BuildBmp(layout), "target.bmp");
    const std::string link = dir.file("link.bmp");
    fs::create_symlink(target, link);
    CImageBmp image("");
    ASSERT_GT(image.Create(2, 2, 24, -1), 0);
    ASSERT_EQ(image.Write(link), 1);
    // Renaming a finished file onto the link's own path would turn the link into a plain file; the
    // write has to follow the link first.
    EXPECT_TRUE(fs::is_symlink(link));
    // Two pixels of 24 bits are 6 bytes, stored as 8, so two rows make 16.
    EXPECT_EQ(fs::file_size(target), 14u + 40 + 16);
}

// ---------------------------------------------------------------------------
// The chunked writer, seen from the file's side

struct WriteLog {
    // The size of each request as it came in, noted before it is known how much is accepted.
    std::vector<std::size_t> calls;
    std::size_t accept = SIZE_MAX;  // bytes the "disk" takes in all
    std::size_t taken = 0;
};

// Takes what still fits under accept, so taken never goes past it. With accept at 40000, a first
// piece of 32768 is taken whole and the second only up to 7232 bytes.
ssize_t LoggedWrite(void* cookie, const char* /*buffer*/, std::size_t size) {
    auto* log = static_cast<WriteLog*>(cookie);
    log->calls.push_back(size);
    const std::size_t take = std::min(size, log->accept - log->taken);
    log->taken += take;
    return take ? ssize_t(take) : -1;
}

// The stream keeps a pointer to log, which must therefore outlive it; the caller closes the
// stream. It has no close function, so the log can still be read after fclose.
std::FILE* OpenLogged(WriteLog& log) {
    cookie_io_functions_t functions{nullptr, LoggedWrite, nullptr, nullptr};
    std::FILE* file = fopencookie(&log, "w", functions);
    if (file) setvbuf(file, nullptr, _IONBF, 0);  // every fwrite reaches the log as it is
    return file;
}

TEST(DibWriteChunked, WritesInPiecesOf32768) {
    struct Case { DWORD count; std::vector<std::size_t> pieces; DWORD result; };
    // An exact multiple must not end with an empty piece, one byte more gives a piece of 1, and a
    // count of 0 makes no call at all.
    const Case cases[] = {{65536, {32768, 32768}, 65536},
                          {32769, {32768, 1}, 32769},
                          {32768, {32768}, 32768},
                          {100, {100}, 100},
                          {0, {}, 0}};
    const std::vector<BYTE> buffer(70000, 0x5A);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        WriteLog log;
        std::FILE* file = OpenLogged(log);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(DibWriteChunked(file, buffer.data(), c.count), c.result);
        std::fclose(file);
        EXPECT_EQ(log.calls, c.pieces);
        EXPECT_EQ(log.taken, c.count);
    }
}

TEST(DibWriteChunked, StopsAtTheFirstShortPiece) {
    const std::vector<BYTE> buffer(100000, 1);
    WriteLog log;
    log.accept = 40000;
    std::FILE* file = OpenLogged(log);
    ASSERT_NE(file, nullptr);
    // The result is 0, not the 40000 bytes that did get through: a partial write counts as a
    // failure.
    EXPECT_EQ(DibWriteChunked(file, buffer.data(), 100000), 0u);
    std::fclose(file);
    EXPECT_EQ(log.taken, 40000u);
    // 100000 bytes would be four pieces. Stdio may ask once more for the rest of the short piece,
    // which makes three calls; a fourth would mean the writer went on.
    EXPECT_LE(log.calls.size(), 3u) << "no pieces after the short one";
}

TEST(DibColorTableSize, CountsEntriesOfTheHeadersKind) {
    struct Case { DWORD size; WORD bits; DWORD clrUsed; DWORD compression; int bytes; };
    // Entries times entry size: 17 * 4 = 68, and 256 * 3 = 768 for the core header with its
    // three-byte entries. True colour has none, and the masks of a bit-field picture count as
    // three entries of four bytes.
    const Case cases[] = {{40, 8, 0, BI_RGB, 1024}, {40, 8, 17, BI_RGB, 68}, {12, 8, 0, BI_RGB, 768},
                          {40, 1, 0, BI_RGB, 8},     {40, 24, 0, BI_RGB, 0},  {40, 16, 3, BI_BITFIELDS, 12},
                          {40, 4, 0, BI_RGB, 64}};
    for (const Case& c : cases) {
        BITMAPINFOHEADER h{};
        h.biSize = c.size;
        h.biBitCount = c.bits;
        h.biClrUsed = c.clrUsed;
        h.biCompression = c.compression;
        EXPECT_EQ(DibColorTableSize(&h), c.bytes) << c.size << "/" << c.bits << "/" << c.clrUsed;
    }
    EXPECT_EQ(DibColorTableSize(nullptr), 0);
}

TEST(DibCreatePalette, TakesTheColorTableWithTheFlags) {
    CImageBmp image("");
    ASSERT_EQ(image.Create(2, 2, 4, -1), 4);  // colour form: the default colours
    HPALETTE palette = DibCreatePalette(image.imageDib, 4);
    ASSERT_NE(palette, nullptr);
    std::array<PALETTEENTRY, 16> entries{};
    ASSERT_EQ(GetPaletteEntries(palette, 0, 16, entries.data()), 16u);
    // The flag value passed in must turn up in each entry's peFlags; entry 9 is checked as a
    // sample, pure red with flags 4.
    EXPECT_EQ((std::array<BYTE, 4>{entries[9].peRed, entries[9].peGreen, entries[9].peBlue, entries[9].peFlags}),
              (std::array<BYTE, 4>{255, 0, 0, 4}));
    // The caller owns the palette that was made and has to delete it.
    DeleteObject(palette);

    // A header with no table behind it in memory, so the refusal must be decided from the fields
    // alone.
    BITMAPINFOHEADER masks{};
    masks.biSize = 40;
    masks.biBitCount = 16;
    masks.biCompression = BI_BITFIELDS;
    masks.biClrUsed = 3;
    EXPECT_EQ(DibCreatePalette(&masks, 0), nullptr) << "masks are not colours";
    CImageBmp trueColor("");
    trueColor.Create(2, 2, 24, -1);
    EXPECT_EQ(DibCreatePalette(trueColor.imageDib, 0), nullptr);
    EXPECT_EQ(DibCreatePalette(nullptr, 0), nullptr);
}

// ---------------------------------------------------------------------------
// The public BMP suite

// An independent reading of an uncompressed BMP file into 0x00RRGGBB pixels,
// top row first, written from the format's description.
struct Decoded {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
};

std::uint32_t Widen(std::uint32_t pixel, std::uint32_t mask) {
    // Without this the loop below would look for a set bit that is not there and never end.
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const std::uint64_t max = mask >> shift;
    // Scales the channel to 0..255 and rounds to the nearest value: with mask 0xF800, a channel of
    // 16 out of 31 gives 131.6 and so 132.
    return std::uint32_t(((pixel & mask) >> shift) * 255 / double(max) + 0.5);
}

// Shares no code with the reader under test, so one mistake cannot hide in both. It expects a
// whole file with a file header and does no bounds checks, and it does not decode run-length data.
Decoded DecodeUncompressed(const Bytes& f) {
    Decoded d;
    const std::uint32_t headerSize = Get32(f, 14);
    const bool core = headerSize == 12;
    // A core header has 16-bit fields at 18, 20 and 24; in the longer ones width and height take
    // four bytes each, which moves the depth to 28.
    const std::int32_t w = core ? std::int32_t(Get16(f, 18)) : std::int32_t(Get32(f, 18));
    const std::int32_t h = core ? std::int32_t(Get16(f, 20)) : std::int32_t(Get32(f, 22));
    const int bits = int(core ? Get16(f, 24) : Get16(f, 28));
    const std::uint32_t compression = core ? 0 : Get32(f, 30);
    const std::uint32_t clrUsed = core ? 0 : Get32(f, 46);
    const std::size_t tableAt = 14 + headerSize;
    // What 16-bit pixels mean when the file gives no masks: five bits for each channel, the top
    // bit unused.
    std::array<std::uint32_t, 3> masks{0x7C00, 0x03E0, 0x001F};
    if (bits == 32) masks = {0xFF0000, 0xFF00, 0xFF};
    std::size_t colorsAt = tableAt;
    if (compression == BI_BITFIELDS) {
        // A 40-byte header has the masks right behind it, a longer one at offset 40 within itself;
        // both come to byte 54 of the file.
        const std::size_t at = headerSize >= 52 ? 14 + 40 : tableAt;
        masks = {Get32(f, at), Get32(f, at + 4), Get32(f, at + 8)};
        if (headerSize < 52) colorsAt += 12;
    }
    const std::size_t entry = core ? 3 : 4;
    const std::size_t colors = bits <= 8 ? (clrUsed ? clrUsed : 1u << bits) : 0;
    const std::size_t offBits = Get32(f, 10);
    d.width = w;
    d.height = h < 0 ? -h : h;
    const std::size_t stride = RowBytes(bits, w);
    for (int y = 0; y < d.height; ++y) {
        // Output row 0 is the top one, which is the last row in a bottom-up file and the first in
        // a top-down one.
        const std::size_t fileRow = h < 0 ? std::size_t(y) : std::size_t(d.height - 1 - y);
        const unsigned char* row = f.data() + offBits + fileRow * stride;
        for (int x = 0; x < w; ++x) {
            std::uint32_t rgb = 0;
            if (bits <= 8) {
                // The leftmost pixel sits in the highest bits. With 4 bits, x = 1 is in byte 0
                // with shift 8 - 4 - 4 = 0, the low half; with 1 bit, x = 10 is in byte 1 with
                // shift 5.
                const unsigned v = (row[x * bits / 8] >> (8 - bits - (x * bits) % 8)) & ((1u << bits) - 1);
                // A pixel whose value lies beyond the table stays black, rather than taking its
                // colour from the bytes that follow.
                if (v < colors) {
                    const unsigned char* c = f.data() + colorsAt + v * entry;
                    rgb = std::uint32_t(c[2]) << 16 | std::uint32_t(c[1]) << 8 | c[0];
                }
            } else if (bits == 24) {
                const unsigned char* p = row + 3 * x;
                rgb = std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
            } else {
                std::uint32_t pixel = 0;
                // Copies 2 or 4 bytes into the low end of pixel. The zero start matters for 16
                // bits, and the result is right on little-endian machines.
                std::memcpy(&pixel, row + x * bits / 8, std::size_t(bits / 8));
                rgb = Widen(pixel, masks[0]) << 16 | Widen(pixel, masks[1]) << 8 | Widen(pixel, masks[2]);
            }
            d.pixels.push_back(rgb);
        }
    }
    return d;
}

// Takes the pixels from drawing the picture, so palette and row order are tested along with the
// reader.
Decoded Drawn(CImage& image) { return {image.GetWidth(), image.GetHeight(), testsupport::DrawnPixels(image)}; }

fs::path Suite(const std::string& name) { return testsupport::TestDataDir() / "bmp" / name; }

TEST(BmpSuite, GoodFilesShowTheirPixels) {
    REQUIRE_TESTDATA("bmp/good");
    const char* uncompressed[] = {"pal1.bmp", "pal1bg.bmp", "pal1wb.bmp", "pal4.bmp", "pal4gs.bmp",
                                  "pal8-0.bmp", "pal8.bmp", "pal8gs.bmp", "pal8nonsquare.bmp", "pal8os2.bmp",
                                  "pal8topdown.bmp", "pal8v4.bmp", "pal8v5.bmp", "pal8w124.bmp", "pal8w125.bmp",
                                  "pal8w126.bmp", "rgb16-565.bmp", "rgb16-565pal.bmp", "rgb16.bmp",
                                  "rgb16bfdef.bmp", "rgb24.bmp", "rgb24pal.bmp", "rgb32.bmp", "rgb32bf.bmp",
                                  "rgb32bfdef.bmp"};
    for (const char* name : uncompressed) {
        SCOPED_TRACE(name);
        const fs::path path = Suite("good") / name;
        CImage image;
        ASSERT_EQ(image.ReadFile(path.string(), IMAGE_UNKNOWN), 1);
        const Decoded expected = DecodeUncompressed(testsupport::ReadBytes(path));
        const Decoded shown = Drawn(image);
        // Sizes are asserted first, because the loop below uses one index for both pixel lists.
        ASSERT_EQ(shown.width, expected.width);
        ASSERT_EQ(shown.height, expected.height);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < shown.pixels.size(); ++i) wrong += shown.pixels[i] != expected.pixels[i];
        EXPECT_EQ(wrong, 0u);
        // A palette must exist exactly when the depth is 8 bits or less, also for files such as
        // rgb24pal.bmp.
        EXPECT_EQ(image.GetPalette() != nullptr, image.GetBitCount() <= 8);
    }
}

// The suite's reference picture (a PNG, read with libpng) as 0x00RRGGBB pixels.
Decoded ReadReferencePng(const fs::path& path) {
    Decoded d;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    // An empty pixel list is how failure is reported; callers must not take it for a picture.
    if (!png_image_begin_read_from_file(&png, path.c_str())) return d;
    // Must be set after the header is read and before the buffer is sized, because PNG_IMAGE_SIZE
    // depends on the format. RGB gives three bytes per pixel.
    png.format = PNG_FORMAT_RGB;
    std::vector<BYTE> rgb(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr)) {
        // Releases what libpng still holds when the read did not finish.
        png_image_free(&png);
        return d;
    }
    d.width = int(png.width);
    d.height = int(png.height);
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
        d.pixels.push_back(std::uint32_t(rgb[i]) << 16 | std::uint32_t(rgb[i + 1]) << 8 | rgb[i + 2]);
    return d;
}

// Conformance: every file of good/ drawn through its palette, against the
// suite's own reference picture of it. The table and the score are printed.
TEST(BmpSuite, GoodFilesEqualTheSuitesReferencePictures) {
    REQUIRE_TESTDATA("bmp/good");
    REQUIRE_TESTDATA("bmp/reference");
    // Files that show the same picture as another share its reference.
    const std::vector<std::pair<std::string, std::string>> sameAs = {
        {"pal1wb", "pal1"}, {"pal4rle", "pal4"}, {"pal8-0", "pal8"}, {"pal8os2", "pal8"}, {"pal8rle", "pal8"},
        {"pal8topdown", "pal8"}, {"pal8v4", "pal8"}, {"pal8v5", "pal8"}, {"pal8nonsquare", "pal8nonsquare-e"},
        {"rgb16-565pal", "rgb16-565"}, {"rgb16bfdef", "rgb16"}, {"rgb24pal", "rgb24"}, {"rgb32", "rgb24"},
        {"rgb32bf", "rgb24"}, {"rgb32bfdef", "rgb24"}};
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(Suite("good")))
        if (entry.path().extension() == ".bmp") files.push_back(entry.path());
    // A directory lists its files in no fixed order; sorting keeps the printed table the same from
    // run to run.
    std::sort(files.begin(), files.end());

    int equal = 0;
    std::printf("bmpsuite good/ against the reference pictures:\n");
    for (const fs::path& path : files) {
        const std::string stem = path.stem().string();
        std::string reference = stem;
        for (const auto& [file, shows] : sameAs)
            if (file == stem) reference = shows;
        CImage image;
        const int read = image.ReadFile(path.string(), IMAGE_BMP);
        const Decoded expected = ReadReferencePng(Suite("reference") / (reference + ".png"));
        // Starts at 1 when there is no reference picture, so a missing PNG counts as a difference
        // and not as a match.
        std::size_t wrong = expected.pixels.empty() ? 1 : 0;
        if (read && image.IsValid() && !expected.pixels.empty()) {
            const Decoded shown = Drawn(image);
            if (shown.width != expected.width || shown.height != expected.height) {
                // Stands for any number of wrong pixels; lists of different sizes cannot be
                // compared by index.
                wrong = 1;
            } else {
                for (std::size_t i = 0; i < shown.pixels.size(); ++i) wrong += shown.pixels[i] != expected.pixels[i];
            }
        }
        // A refused file leaves wrong at 0 if its reference was found, so the read result has to
        // be tested as well.
        const bool same = read == 1 && wrong == 0;
        equal += same;
        std::printf("  %-22s %-20s %s\n", path.filename().c_str(), (reference + ".png").c_str(),
                    same ? "equal" : read ? "differs" : "refused");
        // EXPECT lets the loop go on, so the table and score are printed in full even after a
        // mismatch.
        EXPECT_TRUE(same) << path.filename() << ": " << wrong << " pixels differ";
    }
    std::printf("bmpsuite good/: %d/%zu equal to the suite's reference pictures\n", equal, files.size());
    // Fixes the number of files, so that a suite with missing ones does not pass with a perfect
    // score.
    EXPECT_EQ(files.size(), 27u);
}

TEST(BmpSuite, RunLengthFilesShowIndexZeroWhereTheyWriteNothing) {
    // The suite's "-0" references show the pixels that a delta skips or that
    // the cut data never reaches in palette colour 0.
    REQUIRE_TESTDATA("bmp/reference");
    for (const char* name : {"pal4rlecut", "pal4rletrns", "pal8rlecut", "pal8rletrns"}) {
        SCOPED_TRACE(name);
        CImage image;
        ASSERT_EQ(image.ReadFile(Suite(std::string("questionable/") + name + ".bmp").string(), IMAGE_BMP), 1);
        const Decoded expected = ReadReferencePng(Suite("reference") / (std::string(name) + "-0.png"));
        const Decoded shown = Drawn(image);
        ASSERT_EQ(shown.width, expected.width);
        ASSERT_EQ(shown.height, expected.height);
        // Compared with == inside EXPECT_TRUE, so a failure does not print the contents of two
        // long pixel lists.
        EXPECT_TRUE(shown.pixels == expected.pixels);
    }
}

TEST(BmpSuite, VariantsOfOnePictureLookTheSame) {
    REQUIRE_TESTDATA("bmp/good");
    const std::vector<std::vector<std::string>> groups = {
        {"good/pal8.bmp", "good/pal8-0.bmp", "good/pal8os2.bmp", "good/pal8topdown.bmp", "good/pal8v4.bmp",
         "good/pal8v5.bmp", "questionable/pal8offs.bmp", "questionable/pal8os2v2.bmp",
         "questionable/pal8os2v2-40sz.bmp", "questionable/pal8os2-hs.bmp", "questionable/pal8os2sp.bmp"},
        {"good/rgb24.bmp", "good/rgb24pal.bmp", "good/rgb32.bmp", "good/rgb32bf.bmp", "good/rgb32bfdef.bmp",
         "questionable/rgb24largepal.bmp", "questionable/rgb32h52.bmp", "questionable/rgb24prof.bmp",
         "questionable/rgb32-xbgr.bmp", "questionable/rgb32fakealpha.bmp"},
        {"good/rgb16.bmp", "good/rgb16bfdef.bmp", "questionable/rgb16faketrns.bmp"},
        {"good/pal1.bmp", "good/pal1wb.bmp"},
    };
    for (const auto& group : groups) {
        CImage first;
        ASSERT_EQ(first.ReadFile(Suite(group[0]).string(), IMAGE_BMP), 1) << group[0];
        // The first file of each group sets the picture; the loop then reads it again like the
        // others, which must of course agree.
        const Decoded reference = Drawn(first);
        for (const std::string& name : group) {
            SCOPED_TRACE(name);
            CImage image;
            ASSERT_EQ(image.ReadFile(Suite(name).string(), IMAGE_BMP), 1);
            const Decoded shown = Drawn(image);
            ASSERT_EQ(shown.width, reference.width);
            ASSERT_EQ(shown.height, reference.height);
            EXPECT_TRUE(shown.pixels == reference.pixels);
        }
    }
}

TEST(BmpSuite, EveryFileGivesItsAnswer) {
    REQUIRE_TESTDATA("bmp/bad");
    ScopedMessageRecorder quiet;
    // Compressed pictures other than RLE8 and RLE4, top-down RLE, depths we
    // do not read, and broken headers give 0; the rest read, short files with
    // zeros where their bytes are missing, broken RLE data as far as it went.
    const std::vector<std::string> refused = {
        "questionable/pal1huffmsb.bmp", "questionable/pal2.bmp", "questionable/pal2color.bmp",
        "questionable/pal8os2v2-16.bmp", "questionable/pal8oversizepal.bmp", "questionable/rgb24jpeg.bmp",
        "questionable/rgb24png.bmp", "questionable/rgb24rle24.bmp", "questionable/rgba32abf.bmp",
        "questionable/rgba64.bmp", "bad/badbitcount.bmp", "bad/badheadersize.bmp", "bad/badpalettesize.bmp",
        "bad/badwidth.bmp", "bad/reallybig.bmp", "bad/rletopdown.bmp", "related/ba-bm.bmp"};
    for (const char* folder : {"good", "questionable", "bad", "related"}) {
        for (const auto& entry : fs::directory_iterator(Suite(folder))) {
            const std::string name = std::string(folder) + "/" + entry.path().filename().string();
            SCOPED_TRACE(name);
            // Names are compared with their folder in front, so the list has to be written in that
            // form. A file not listed there must read.
            const bool refuse = std::find(refused.begin(), refused.end(), name) != refused.end();
            CImage image;
            EXPECT_EQ(image.ReadFile(entry.path().string(), IMAGE_BMP), refuse ? 0 : 1);
            EXPECT_EQ(image.IsValid(), refuse ? 0 : 1);
            // The pixels are thrown away; the point is that a picture accepted from a damaged file
            // can be drawn to the end.
            if (image.IsValid()) Drawn(image);
        }
    }
}

TEST(BmpSuite, ShortFileKeepsTheRowsItHas) {
    REQUIRE_TESTDATA("bmp/bad");
    const Bytes whole = testsupport::ReadBytes(Suite("good/pal1.bmp"));
    const Bytes cut = testsupport::ReadBytes(Suite("bad/shortfile.bmp"));
    // The check that follows only means something if the short file is a true prefix of the whole
    // one.
    ASSERT_TRUE(std::equal(cut.begin(), cut.end(), whole.begin())) << "shortfile.bmp is pal1.bmp cut short";
    CImageBmp image("");
    ASSERT_EQ(image.Read(Suite("bad/shortfile.bmp").string()), 1);
    // The rows of this 1-bit file start at 14 + 40 + 2 * 4 = 62, so this is the number of row
    // bytes left in it.
    const std::size_t present = cut.size() - 62;
    const Bytes rows = PixelRows(image);
    EXPECT_TRUE(std::equal(rows.begin(), rows.begin() + std::ptrdiff_t(present), cut.begin() + 62));
    EXPECT_TRUE(std::all_of(rows.begin() + std::ptrdiff_t(present), rows.end(), [](BYTE b) { return b == 0; }));
}

}  // namespace

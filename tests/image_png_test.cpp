// PNG files through libpng: PngSuite decoded against libpng's own whole-image
// read with the same transforms, palettes and indices, transparency on the
// background, interlacing, and writing.
#include "image/image.h"
#include "support/testsupport.h"
#include "tests/support/imagefixture.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

using Bytes = std::vector<unsigned char>;

// ---------------------------------------------------------------------------
// libpng's own whole-image reads. Their state is plain data, with nothing to
// destroy, because a libpng error longjmps past the frame that fills it.

struct LibpngRead {
    // Each handle and buffer is stored here as soon as it is obtained, so CloseLibpng can release
    // whatever exists after a failure at any step.
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    // One block holds all the rows; the pointers in rows point into it, so only the two arrays are
    // freed, not the single rows.
    BYTE* pixels = nullptr;
    BYTE** rows = nullptr;
    png_uint_32 width = 0, height = 0;
};

// False when the file or libpng's structs cannot be had; CloseLibpng cleans up either way.
bool OpenLibpng(LibpngRead& s, const fs::path& path) {
    s.file = std::fopen(path.c_str(), "rb");
    if (!s.file) return false;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    s.info = s.png ? png_create_info_struct(s.png) : nullptr;
    return s.info != nullptr;
}

// One block of s.height rows for png_read_image.
bool AllocateRows(LibpngRead& s, std::size_t rowBytes) {
    // Needs s.height set beforehand. Zeroed memory gives bytes that libpng does not write a fixed
    // value.
    s.pixels = static_cast<BYTE*>(std::calloc(rowBytes * s.height, 1));
    s.rows = static_cast<BYTE**>(std::calloc(s.height, sizeof(BYTE*)));
    // If only one of the two allocations worked it stays in s, and CloseLibpng frees it.
    if (!s.pixels || !s.rows) return false;
    for (png_uint_32 y = 0; y < s.height; ++y) s.rows[y] = s.pixels + y * rowBytes;
    return true;
}

// Takes a state that is complete or stopped at any point: free accepts null, and the other two
// handles are tested first. The pointers in s are not all reset, so call it once per state.
void CloseLibpng(LibpngRead& s) {
    std::free(s.rows);
    std::free(s.pixels);
    if (s.png) png_destroy_read_struct(&s.png, s.info ? &s.info : nullptr, nullptr);
    if (s.file) std::fclose(s.file);
}

// The reference: png_read_image as stored or with the reader's transforms.
struct ReferenceState : LibpngRead {
    // bitDepth, colorType and interlace come from the file's header; pixelDepth is bits per pixel
    // after the transforms. An RGBA file with 8-bit samples has colour type 6 here, yet a
    // pixelDepth of 24 once its alpha is blended away.
    int bitDepth = 0, colorType = 0, interlace = 0, pixelDepth = 0;
    std::size_t rowBytes = 0;
    png_color palette[256];
    // Both palettes share this count. It stays 0 when the file has no palette, so neither array is
    // read then.
    int paletteCount = 0;
    png_color shownPalette[256];  // the palette once the transforms are in force
};

// withTransforms: the background, 16 to 8 bits and BGR, as the reader asks;
// without: the samples as stored (alpha and 16 bits included).
bool RunReference(ReferenceState& s, bool withTransforms) {
    // A libpng error in any later call comes back here with a nonzero value. Nothing is released
    // at this point because everything acquired is in s, which the caller closes.
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_init_io(s.png, s.file);
    png_read_info(s.png, s.info);
    png_get_IHDR(s.png, s.info, &s.width, &s.height, &s.bitDepth, &s.colorType, &s.interlace, nullptr, nullptr);
    png_colorp palette = nullptr;
    // Copied before png_read_update_info, because the palette fetched after that call already has
    // the transforms applied.
    if (png_get_PLTE(s.png, s.info, &palette, &s.paletteCount)) {
        // Both palette arrays hold 256 entries, so the count is capped before the copy.
        s.paletteCount = std::min(s.paletteCount, 256);
        std::memcpy(s.palette, palette, sizeof(png_color) * std::size_t(s.paletteCount));
    }
    if (withTransforms) {
        // The fields are palette index, red, green, blue and grey, so the colour is red 31, green
        // 127, blue 255. Composite uses the same three numbers, and the two must stay in step.
        const png_color_16 background{0, 31, 127, 255, 0};
        png_set_background(s.png, &background, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
        if (s.bitDepth == 16) png_set_strip_16(s.png);
        // Colour samples then come blue first, the byte order of the rows in a CImageImpl, so
        // whole rows can be compared without swapping.
        png_set_bgr(s.png);
    }
    // Has to precede png_read_update_info. png_read_image then merges the passes of an interlaced
    // file into the same full rows.
    png_set_interlace_handling(s.png);
    // From here on the info struct describes the output and no longer the file. Row size, bit
    // depth and channel count must be asked for after this call, or the buffer would be sized for
    // untransformed rows.
    png_read_update_info(s.png, s.info);
    if (png_get_PLTE(s.png, s.info, &palette, &s.paletteCount)) {
        s.paletteCount = std::min(s.paletteCount, 256);
        std::memcpy(s.shownPalette, palette, sizeof(png_color) * std::size_t(s.paletteCount));
    }
    s.rowBytes = png_get_rowbytes(s.png, s.info);
    s.pixelDepth = png_get_bit_depth(s.png, s.info) * png_get_channels(s.png, s.info);
    if (!AllocateRows(s, s.rowBytes)) return false;
    png_read_image(s.png, s.rows);
    // Reads the chunks after the image data as well, so an error raised there also makes the
    // reference fail.
    png_read_end(s.png, nullptr);
    return true;
}

// An owning copy of the result that no longer depends on libpng's structs. When ok is false the
// sizes are 0 and the vectors empty, so tests assert ok before using them.
struct Reference {
    bool ok = false;
    int width = 0, height = 0, bitDepth = 0, colorType = 0, pixelDepth = 0;
    std::size_t rowBytes = 0;
    std::vector<Bytes> rows;  // top first
    std::vector<std::array<BYTE, 3>> palette;       // as stored
    std::vector<std::array<BYTE, 3>> shownPalette;  // with the background blended in
};

// The vectors are filled here, after RunReference has returned, so that no longjmp can pass over a
// frame that is building them. The state is closed on success and failure alike.
Reference ReadReference(const fs::path& path, bool withTransforms = true) {
    ReferenceState s;
    Reference r;
    if (OpenLibpng(s, path)) r.ok = RunReference(s, withTransforms);
    if (r.ok) {
        r.width = int(s.width);
        r.height = int(s.height);
        r.bitDepth = s.bitDepth;
        r.colorType = s.colorType;
        r.pixelDepth = s.pixelDepth;
        r.rowBytes = s.rowBytes;
        for (png_uint_32 y = 0; y < s.height; ++y) r.rows.emplace_back(s.rows[y], s.rows[y] + s.rowBytes);
        for (int i = 0; i < s.paletteCount; ++i) {
            r.palette.push_back({s.palette[i].red, s.palette[i].green, s.palette[i].blue});
            r.shownPalette.push_back({s.shownPalette[i].red, s.shownPalette[i].green, s.shownPalette[i].blue});
        }
    }
    CloseLibpng(s);
    return r;
}

// ---------------------------------------------------------------------------
// Looking at what the reader made

// Row y of the picture from the top, only the bytes that hold pixels, with the
// bits past the last pixel cleared (nobody defines them).
Bytes TopRow(const CImageImpl& image, int y) {
    // Rounds up to whole bytes and leaves out the padding at the end of the line: 19 pixels of 1
    // bit take (19 + 7) / 8 = 3 bytes, and 19 of 4 bits take 83 / 8 = 10.
    const std::size_t used = (std::size_t(image.imageWidth) * image.imageBitCount + 7) / 8;
    // Rows are stored bottom first, so the top row of a 32-row picture is row 31 in memory.
    const BYTE* row = image.imageBits + std::size_t(image.imageHeight - 1 - y) * image.imageBytesPerLine;
    Bytes out(row, row + used);
    // The leftmost pixel sits in the high bits, so the unused bits are the low ones. For 19 pixels
    // of 1 bit, 24 - 19 = 5 bits are spare and the mask is 0xE0.
    const int spare = int(used * 8 - std::size_t(image.imageWidth) * image.imageBitCount);
    if (spare) out.back() &= BYTE(0xFF << spare);
    return out;
}

// Clears the same spare bits in a libpng row that TopRow clears in the picture's row, so the two
// compare equal. A row whose length does not fit width and depth is returned unchanged, and the
// comparison then shows the difference; an empty row never reaches back().
Bytes Masked(Bytes row, int width, int depth) {
    const int spare = int(row.size() * 8 - std::size_t(width) * depth);
    if (spare > 0 && spare < 8) row.back() &= BYTE(0xFF << spare);
    return row;
}

// A picture without a palette gives an empty list; otherwise entry i of the list is palette entry
// i, as red, green, blue.
std::vector<std::array<BYTE, 3>> PaletteOf(CImageImpl& image) {
    std::vector<std::array<BYTE, 3>> entries;
    if (!image.imagePalette) return entries;
    for (int i = 0; i < image.imagePalette->GetEntryCount(); ++i) {
        std::array<BYTE, 3> rgb{};
        image.imagePalette->GetEntry(i, &rgb[0], &rgb[1], &rgb[2]);
        entries.push_back(rgb);
    }
    return entries;
}

fs::path Png(const std::string& name) { return testsupport::TestDataDir() / "png" / name; }

// The first letter of the name decides the group: x marks the files that must be refused. A
// missing directory gives an empty list, so the callers check the size to keep a loop over nothing
// from passing.
std::vector<fs::path> SuiteFiles(bool broken) {
    std::vector<fs::path> files;
    const fs::path dir = testsupport::TestDataDir() / "png";
    if (!fs::exists(dir)) return files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".png") continue;
        if ((name[0] == 'x') == broken) files.push_back(entry.path());
    }
    // directory_iterator has no defined order; sorting keeps the printed lists the same from run
    // to run.
    std::sort(files.begin(), files.end());
    return files;
}

// The file's own header, from the bytes.
struct Header {
    std::uint32_t width, height;
    int bitDepth, colorType, interlace;
};
// Reads the bytes directly, so that what Write stored is checked without going through a PNG
// decoder. The data of the first chunk, IHDR, starts at 16: 8 bytes of signature, 4 of length and
// 4 of type. The input must have at least 29 bytes.
Header HeaderOf(const std::string& path) {
    const Bytes b = testsupport::ReadBytes(path);
    auto be32 = [&](std::size_t at) {
        return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
    };
    // Bytes 26 and 27, the compression and filter methods, are skipped.
    return {be32(16), be32(20), b[24], b[25], b[28]};
}

// Takes red, green, blue, alpha and rounds to the nearest value. A sample of 200 with alpha 128
// over 31 gives (25600 + 3937 + 127) / 255 = 116. Alpha 0 gives exactly the background and alpha
// 255 exactly the sample.
std::array<BYTE, 3> Composite(const BYTE* rgba) {
    const int background[3] = {31, 127, 255};
    std::array<BYTE, 3> out{};
    for (int c = 0; c < 3; ++c) out[c] = BYTE((rgba[c] * rgba[3] + background[c] * (255 - rgba[3]) + 127) / 255);
    return out;
}

// The alpha values of a palette file's tRNS chunk, from the bytes.
Bytes TransparencyOf(const fs::path& path) {
    const Bytes b = testsupport::ReadBytes(path);
    // Starts behind the 8-byte signature. A chunk takes at least 12 bytes (length, type,
    // checksum), so the loop condition also guarantees that length and type can be read.
    for (std::size_t at = 8; at + 12 <= b.size();) {
        const std::size_t length = std::size_t(b[at]) << 24 | std::size_t(b[at + 1]) << 16 | std::size_t(b[at + 2]) << 8 | b[at + 3];
        // The second test keeps a length that runs past the end of the file from being used as a
        // range.
        if (std::memcmp(&b[at + 4], "tRNS", 4) == 0 && at + 8 + length <= b.size())
            return Bytes(b.begin() + std::ptrdiff_t(at + 8), b.begin() + std::ptrdiff_t(at + 8 + length));
        // An IHDR chunk at 8 has 13 data bytes, so the next chunk is at 8 + 12 + 13 = 33.
        at += 12 + length;
    }
    return {};
}

// GoogleTest builds a new fixture for each test, so tests can use the same file names and count
// the files in dir without affecting one another.
class PngFileTest : public ::testing::Test {
protected:
    TempDir dir;
    ScopedMessageRecorder messages;
};

// ---------------------------------------------------------------------------
// Reading PngSuite

TEST_F(PngFileTest, EveryValidSuiteFileDecodesLikeLibpngsOwnRead) {
    REQUIRE_TESTDATA("png");
    const auto files = SuiteFiles(false);
    // Without this, a missing or nearly empty directory would let the loop below pass while
    // checking little or nothing.
    ASSERT_GT(files.size(), 150u);
    for (const fs::path& path : files) {
        SCOPED_TRACE(path.filename().string());
        const Reference ref = ReadReference(path);
        ASSERT_TRUE(ref.ok);
        CImagePng image("");
        ASSERT_EQ(image.Read(path.string()), 1);
        ASSERT_EQ(image.imageWidth, ref.width);
        ASSERT_EQ(image.imageHeight, ref.height);
        // The depth after the transforms, not the one in the file: a 16-bit grey file is expected
        // with 8 bits, an RGBA file with 24.
        ASSERT_EQ(image.imageBitCount, ref.pixelDepth);
        for (int y = 0; y < ref.height; ++y) {
            ASSERT_EQ(TopRow(image, y), Masked(ref.rows[std::size_t(y)], ref.width, ref.pixelDepth)) << "row " << y;
        }

        const bool palette = ref.colorType == PNG_COLOR_TYPE_PALETTE;
        // Grey means types 0 and 4, which lack the colour bit. Palette files have that bit set,
        // which is why they are tested separately.
        const bool grey = (ref.colorType & PNG_COLOR_MASK_COLOR) == 0;
        if (palette) {
            EXPECT_EQ(PaletteOf(image), ref.shownPalette);
        }
        if (palette || grey) {
            // Grey pictures are held as palette pictures, so the palette and colour bits are added
            // while the alpha bit stays: 0 becomes 3, 3 stays 3 and 4 becomes 7.
            EXPECT_EQ(image.imageColorType, ref.colorType | 3);
            ASSERT_NE(image.imagePalette, nullptr);
            // A palette file keeps its own number of entries, which may be below what its depth
            // allows. A grey file gets a full ramp, 16 entries for 4 bits.
            EXPECT_EQ(image.imagePalette->GetEntryCount(), palette ? int(ref.palette.size()) : 1 << image.imageBitCount);
        } else {
            // The type from the file's header is kept, so an RGBA file still reports 6 although
            // its pixels no longer carry alpha.
            EXPECT_EQ(image.imageColorType, ref.colorType);
            EXPECT_EQ(image.imagePalette, nullptr);
        }
    }
    EXPECT_TRUE(messages.texts().empty());
}

// ---------------------------------------------------------------------------
// Conformance: what the program shows against libpng's own decode

// libpng expands every file to 8-bit samples (palettes to colours, tRNS to
// alpha) and composites it onto the background.
struct CompositedState : LibpngRead {
    // Channels after the transforms: LibpngComposited needs it to step from pixel to pixel and to
    // tell grey rows from colour rows.
    int channels = 0;
};

bool RunComposited(CompositedState& s) {
    // As in RunReference, errors land here and the caller closes the state.
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_init_io(s.png, s.file);
    png_read_info(s.png, s.info);
    // Palette indices become colours here, whereas RunReference keeps them. BGR is not asked for
    // either, so red is the first sample.
    png_set_expand(s.png);
    png_set_strip_16(s.png);
    const png_color_16 background{0, 31, 127, 255, 0};
    png_set_background(s.png, &background, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
    png_set_interlace_handling(s.png);
    png_read_update_info(s.png, s.info);
    // AllocateRows uses s.height, so the size has to be stored before it is called.
    s.width = png_get_image_width(s.png, s.info);
    s.height = png_get_image_height(s.png, s.info);
    s.channels = png_get_channels(s.png, s.info);
    if (!AllocateRows(s, png_get_rowbytes(s.png, s.info))) return false;
    // Stops after the pixels; the chunks that follow them are not read here.
    png_read_image(s.png, s.rows);
    return true;
}

// 0x00RRGGBB pixels, top row first; empty when libpng refuses the file.
std::vector<std::uint32_t> LibpngComposited(const fs::path& path, int& width, int& height) {
    std::vector<std::uint32_t> out;
    CompositedState s;
    // The order matters: RunComposited uses s.png at once, so it may only run when OpenLibpng
    // succeeded. On failure width and height keep the values the caller gave them.
    if (OpenLibpng(s, path) && RunComposited(s)) {
        width = int(s.width);
        height = int(s.height);
        for (png_uint_32 y = 0; y < s.height; ++y)
            for (png_uint_32 x = 0; x < s.width; ++x) {
                const BYTE* p = s.rows[y] + std::size_t(x) * std::size_t(s.channels);
                // With fewer than three channels the row is grey, and the one sample serves as
                // red, green and blue.
                const std::uint32_t r = p[0], g = s.channels >= 3 ? p[1] : p[0], b = s.channels >= 3 ? p[2] : p[0];
                out.push_back(r << 16 | g << 8 | b);
            }
    }
    CloseLibpng(s);
    return out;
}

// Goes through CImage and its drawing, not just the decoded rows. It uses expectations that do not
// stop the test, so one run lists each file that differs and still prints the totals.
TEST_F(PngFileTest, SuiteConformance) {
    REQUIRE_TESTDATA("png");
    // The suite's test images: its logo, PngSuite.png, is not one of them.
    std::vector<fs::path> valid = SuiteFiles(false);
    valid.erase(std::remove(valid.begin(), valid.end(), Png("PngSuite.png")), valid.end());
    int equal = 0;
    std::printf("PngSuite valid files drawn against libpng's decode on the background:\n");
    for (const fs::path& path : valid) {
        int width = 0, height = 0;
        const std::vector<std::uint32_t> expected = LibpngComposited(path, width, height);
        CImage image;
        const int read = image.ReadFile(path.string(), IMAGE_PNG);
        // Starts at 1 when libpng gave no pixels, so a file without a reference can never count as
        // equal.
        std::size_t wrong = expected.empty() ? 1 : 0;
        // The sizes must agree before the pixels are compared, because the loop uses the index of
        // a shown pixel in expected.
        if (read && image.IsValid() && image.GetWidth() == width && image.GetHeight() == height) {
            const std::vector<std::uint32_t> shown = testsupport::DrawnPixels(image);
            for (std::size_t i = 0; i < shown.size(); ++i) wrong += shown[i] != expected[i];
        } else {
            wrong += 1;
        }
        const bool same = read == 1 && wrong == 0;
        equal += same;
        if (!same) std::printf("  %-16s %s (%zu pixels differ)\n", path.filename().c_str(), read ? "differs" : "refused", wrong);
        EXPECT_TRUE(same) << path.filename();
    }
    std::printf("PngSuite valid: %d/%zu equal to libpng's decode on the background\n", equal, valid.size());

    const auto broken = SuiteFiles(true);
    int refused = 0;
    for (const fs::path& path : broken) {
        CImage image;
        const bool no = image.ReadFile(path.string(), IMAGE_PNG) == 0;
        refused += no;
        EXPECT_TRUE(no) << path.filename();
    }
    std::printf("PngSuite x*: %d/%zu refused\n", refused, broken.size());
    // The exact counts make the test fail when files are missing from the data directory, even if
    // all those present pass.
    EXPECT_EQ(valid.size(), 161u);
    EXPECT_EQ(broken.size(), 14u);
}

TEST_F(PngFileTest, BrokenSuiteFilesGiveZero) {
    REQUIRE_TESTDATA("png");
    const auto files = SuiteFiles(true);
    ASSERT_EQ(files.size(), 14u);
    for (const fs::path& path : files) {
        SCOPED_TRACE(path.filename().string());
        CImagePng image("");
        EXPECT_EQ(image.Read(path.string()), 0);
    }
}

// A failed read normally has nothing to show, so a good picture is loaded first and the same
// object is then given one bad file after another. Comparing the pointers as well as the bytes
// shows that the picture was kept and not rebuilt.
TEST_F(PngFileTest, FileWithoutSignatureLeavesThePictureThatWasThere) {
    REQUIRE_TESTDATA("png");
    CImagePng image("");
    ASSERT_EQ(image.Read(Png("basn3p08.png").string()), 1);
    const BITMAPINFOHEADER* block = image.imageDib;
    const CImagePalette* palette = image.imagePalette;
    const Bytes before(image.imageBits, image.imageBits + image.imageDib->biSizeImage);
    for (const char* name : {"xs1n0g01.png", "xs2n0g01.png", "xs4n0g01.png", "xs7n0g01.png", "xcrn0g04.png"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(image.Read(Png(name).string()), 0);
        // The name does change, even though the picture stays the old one.
        EXPECT_EQ(image.fileName, Png(name).string());
        EXPECT_EQ(image.imageDib, block);
        EXPECT_EQ(image.imagePalette, palette);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), image.imageBits));
    }
    EXPECT_EQ(image.Read(dir.file("missing.png")), 0);
    EXPECT_EQ(image.imageDib, block);
}

TEST_F(PngFileTest, PaletteFilesKeepTheirIndicesAndShowTransparencyOnTheBackground) {
    REQUIRE_TESTDATA("png");
    // Without tRNS the palette is the file's as stored; with it the entries
    // it makes transparent or translucent take the background blended in.
    const char* names[] = {"basn3p01.png", "basn3p02.png", "basn3p04.png", "basn3p08.png", "tbbn3p08.png",
                           "tbwn3p08.png", "tp1n3p08.png", "tm3n3p02.png", "tp0n3p08.png", "s39i3p04.png"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // Read without transforms, so the rows are the file's own indices and the palette is free
        // of the background.
        const Reference stored = ReadReference(Png(name), false);
        ASSERT_TRUE(stored.ok);
        CImagePng image("");
        ASSERT_EQ(image.Read(Png(name).string()), 1);
        EXPECT_EQ(image.imageBitCount, stored.bitDepth);
        EXPECT_EQ(image.imageColorType, 3);
        for (int y = 0; y < stored.height; ++y) {
            ASSERT_EQ(TopRow(image, y), Masked(stored.rows[std::size_t(y)], stored.width, stored.bitDepth)) << y;
        }
        const auto shown = PaletteOf(image);
        ASSERT_EQ(shown.size(), stored.palette.size());
        const Bytes transparency = TransparencyOf(Png(name));
        for (std::size_t i = 0; i < shown.size(); ++i) {
            // tRNS may be shorter than the palette, and the entries it does not reach are opaque.
            // With a tRNS of one byte only entry 0 has its own alpha.
            const BYTE alpha = i < transparency.size() ? transparency[i] : 255;
            const BYTE rgba[4] = {stored.palette[i][0], stored.palette[i][1], stored.palette[i][2], alpha};
            EXPECT_EQ(shown[i], Composite(rgba)) << "entry " << i << ", alpha " << int(alpha);
        }
        // The colour table is in index form for drawing.
        WORD first = 1;
        // The table follows the 40-byte header and holds 16-bit palette indices, so its second
        // entry is 2 bytes further on and must be 1. memcpy reads it without relying on alignment.
        std::memcpy(&first, reinterpret_cast<BYTE*>(image.imageDib) + 40 + 2, sizeof first);
        EXPECT_EQ(first, 1);
    }
}

// Each pixel is sorted by its stored alpha, and the counters at the end prove that the branches
// were really taken.
TEST_F(PngFileTest, TransparentPixelsLieOnTheBackground) {
    REQUIRE_TESTDATA("png");
    for (const char* name : {"basn6a08.png", "basi6a08.png", "tbrn2c08.png"}) {
        SCOPED_TRACE(name);
        const Reference stored = ReadReference(Png(name), false);
        ASSERT_TRUE(stored.ok);
        CImagePng image("");
        ASSERT_EQ(image.Read(Png(name).string()), 1);
        ASSERT_EQ(image.imageBitCount, 24);
        int clear = 0, opaque = 0, blended = 0;
        for (int y = 0; y < stored.height; ++y) {
            for (int x = 0; x < stored.width; ++x) {
                BYTE rgba[4] = {0, 0, 0, 255};
                if (stored.colorType == PNG_COLOR_TYPE_RGBA) {
                    std::memcpy(rgba, &stored.rows[std::size_t(y)][std::size_t(x) * 4], 4);
                } else {  // RGB with a tRNS colour: opaque but for that colour
                    for (int c = 0; c < 3; ++c) rgba[c] = stored.rows[std::size_t(y)][std::size_t(x) * 3 + c];
                }
                BYTE r, g, b;
                // GetPixelRGB counts rows from the bottom while the reference counts from the top,
                // hence the flip: top row 0 of 32 is row 31 here.
                ASSERT_TRUE(image.GetPixelRGB(x, stored.height - 1 - y, &r, &g, &b));
                const std::array<BYTE, 3> got{r, g, b};
                const std::array<BYTE, 3> want = Composite(rgba);
                if (rgba[3] == 0) {
                    EXPECT_EQ(got, (std::array<BYTE, 3>{31, 127, 255}));
                    ++clear;
                } else if (rgba[3] == 255) {
                    // For the RGB file alpha stays at 255 even for pixels of the tRNS colour,
                    // which show the background instead. They cannot be compared with want, so the
                    // check after the loop covers them.
                    if (stored.colorType == PNG_COLOR_TYPE_RGBA) {
                        EXPECT_EQ(got, want);
                    }
                    ++opaque;
                } else {
                    // Partly transparent pixels may differ by one, since the reader's blending
                    // need not round the way Composite does.
                    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 1) << x << "," << y;
                    ++blended;
                }
            }
        }
        // Only the RGBA files have stored alpha; for the RGB file these two counters remain 0.
        if (stored.colorType == PNG_COLOR_TYPE_RGBA) {
            EXPECT_GT(clear, 0);
            EXPECT_GT(blended, 0);
        }
        EXPECT_GT(opaque, 0);
    }
    // The tRNS colour of tbrn2c08 takes the background too.
    CImagePng image("");
    ASSERT_EQ(image.Read(Png("tbrn2c08.png").string()), 1);
    int background = 0;
    for (int y = 0; y < image.imageHeight; ++y)
        for (int x = 0; x < image.imageWidth; ++x) {
            BYTE r, g, b;
            image.GetPixelRGB(x, y, &r, &g, &b);
            background += r == 31 && g == 127 && b == 255;
        }
    EXPECT_GT(background, 0);
}

// The kinds are name endings shared by a plain and an interlaced file: 0g01 stands for the pair
// basn0g01.png and basi0g01.png.
TEST_F(PngFileTest, InterlacedFilesGiveTheSamePictureAsPlainOnes) {
    REQUIRE_TESTDATA("png");
    const char* kinds[] = {"0g01", "0g02", "0g04", "0g08", "0g16", "2c08", "2c16", "3p01",
                           "3p02", "3p04", "3p08", "4a08", "4a16", "6a08", "6a16"};
    for (const char* kind : kinds) {
        SCOPED_TRACE(kind);
        CImagePng plain(""), interlaced("");
        ASSERT_EQ(plain.Read(Png(std::string("basn") + kind + ".png").string()), 1);
        ASSERT_EQ(interlaced.Read(Png(std::string("basi") + kind + ".png").string()), 1);
        ASSERT_EQ(interlaced.imageBitCount, plain.imageBitCount);
        for (int y = 0; y < plain.imageHeight; ++y) ASSERT_EQ(TopRow(interlaced, y), TopRow(plain, y)) << y;
        EXPECT_EQ(PaletteOf(interlaced), PaletteOf(plain));
    }
}

// The expected types are the file's type with the palette and colour bits added: 0 gives 3, and 4
// (grey with alpha) gives 7. The 16-bit files are expected with 8 bits and thus 256 steps.
TEST_F(PngFileTest, GreyFilesGetARampOfTheirDepth) {
    REQUIRE_TESTDATA("png");
    struct Case { const char* name; int depth; int colorType; };
    const Case cases[] = {{"basn0g01.png", 1, 3}, {"basn0g02.png", 2, 3}, {"basn0g04.png", 4, 3},
                          {"basn0g08.png", 8, 3}, {"basn0g16.png", 8, 3}, {"basn4a08.png", 8, 7},
                          {"basn4a16.png", 8, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CImagePng image("");
        ASSERT_EQ(image.Read(Png(c.name).string()), 1);
        EXPECT_EQ(image.imageBitCount, c.depth);
        EXPECT_EQ(image.imageColorType, c.colorType);
        const auto palette = PaletteOf(image);
        const int steps = 1 << c.depth;
        ASSERT_EQ(int(palette.size()), steps);
        for (int i = 0; i < steps; ++i) {
            // Spreads the steps evenly from black to white: 2 bits give 0, 85, 170 and 255, and 4
            // bits give multiples of 17.
            const BYTE level = BYTE(i * 255 / (steps - 1));
            EXPECT_EQ(palette[std::size_t(i)], (std::array<BYTE, 3>{level, level, level})) << i;
        }
    }
}

TEST_F(PngFileTest, ColourFilesIgnoreASuggestedPalette) {
    REQUIRE_TESTDATA("png");
    for (const char* name : {"pp0n2c16.png", "pp0n6a08.png"}) {
        SCOPED_TRACE(name);
        CImagePng image("");
        ASSERT_EQ(image.Read(Png(name).string()), 1);
        EXPECT_EQ(image.imageBitCount, 24);
        EXPECT_EQ(image.imagePalette, nullptr);
        // Bit 0 of the colour type is the palette bit.
        EXPECT_EQ(image.imageColorType & 1, 0);
        BYTE r, g, b;
        EXPECT_TRUE(image.GetPixelRGB(3, 3, &r, &g, &b));
    }
}

// The low byte is dropped, not rounded in: a sample of 0x12FF becomes 0x12.
TEST_F(PngFileTest, SixteenBitColourKeepsTheHighByte) {
    REQUIRE_TESTDATA("png");
    const Reference stored = ReadReference(Png("basn2c16.png"), false);
    ASSERT_TRUE(stored.ok);
    CImagePng image("");
    ASSERT_EQ(image.Read(Png("basn2c16.png").string()), 1);
    for (int y = 0; y < stored.height; ++y)
        for (int x = 0; x < stored.width; ++x) {
            // A stored pixel is three samples of two bytes, high byte first, so the high bytes are
            // p[0], p[2] and p[4].
            const BYTE* p = &stored.rows[std::size_t(y)][std::size_t(x) * 6];
            BYTE r, g, b;
            ASSERT_TRUE(image.GetPixelRGB(x, stored.height - 1 - y, &r, &g, &b));
            ASSERT_EQ((std::array<BYTE, 3>{r, g, b}), (std::array<BYTE, 3>{p[0], p[2], p[4]})) << x << "," << y;
        }
}

// ---------------------------------------------------------------------------
// Writing

TEST_F(PngFileTest, RgbPictureWritesAndReadsBackTheSame) {
    REQUIRE_TESTDATA("png");
    CImagePng image("");
    ASSERT_EQ(image.Read(Png("basn2c08.png").string()), 1);
    const std::string path = dir.file("rgb.png");
    ASSERT_EQ(image.Write(path), 1);
    const Header header = HeaderOf(path);
    EXPECT_EQ(header.bitDepth, 8);
    EXPECT_EQ(header.colorType, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(header.interlace, 0);

    // Samples in the file are red, green, blue.
    const Reference stored = ReadReference(path, false);
    ASSERT_TRUE(stored.ok);
    BYTE r, g, b;
    // Row 2 from the top of a 32-row picture is 31 - 2 = 29 from the bottom, and pixel 5 starts at
    // byte 5 * 3 = 15 of its row.
    ASSERT_TRUE(image.GetPixelRGB(5, 31 - 2, &r, &g, &b));
    EXPECT_EQ((std::array<BYTE, 3>{r, g, b}),
              (std::array<BYTE, 3>{stored.rows[2][15], stored.rows[2][16], stored.rows[2][17]}));

    CImagePng back("");
    ASSERT_EQ(back.Read(path), 1);
    EXPECT_EQ(back.imageColorType, 2);
    for (int y = 0; y < image.imageHeight; ++y) ASSERT_EQ(TopRow(back, y), TopRow(image, y)) << y;
}

TEST_F(PngFileTest, PalettePicturesWriteTwoToTheDepthEntries) {
    for (int depth : {1, 2, 4, 8}) {
        SCOPED_TRACE(depth);
        CImagePng image("");
        // A width of 19 leaves unused bits at the end of each row at the depths below 8: 5 bits at
        // depth 1, 2 at depth 2 and 4 at depth 4.
        ASSERT_GT(image.Create(19, 7, depth, -1), 0);
        const int count = depth == 8 ? 10 : 1 << depth;  // an 8-bit picture with a short palette
        std::array<BYTE, 256> red{}, green{}, blue{};
        for (int i = 0; i < count; ++i) {
            // The three channels follow different formulas, so swapped channels would show. Red
            // wraps at 256: entry 7 gives 281, stored as 25.
            red[i] = BYTE(i * 40 + 1);
            green[i] = BYTE(200 - i);
            blue[i] = BYTE(i * 3 + 7);
        }
        ASSERT_EQ(image.SetPalette(count, red.data(), green.data(), blue.data()), 1);
        const std::size_t used = (19u * depth + 7) / 8;
        for (int y = 0; y < 7; ++y)
            for (std::size_t i = 0; i < used; ++i) {
                BYTE value = BYTE(y * 29 + i * 13);
                // Keeps the indices within the 10 entries of the short palette. At the lower
                // depths the palette is full, so any bit pattern is a valid index.
                if (depth == 8) value %= count;
                image.imageBits[std::size_t(y) * image.imageBytesPerLine + i] = value;
            }
        const std::string path = dir.file("palette.png");
        ASSERT_EQ(image.Write(path), 1);
        EXPECT_EQ(HeaderOf(path).colorType, PNG_COLOR_TYPE_PALETTE);
        EXPECT_EQ(HeaderOf(path).bitDepth, depth);

        const Reference stored = ReadReference(path, false);
        ASSERT_TRUE(stored.ok);
        // The short 8-bit palette is filled up to 256 entries in the file, and the loop expects
        // entries 10 to 255 to be black.
        ASSERT_EQ(int(stored.palette.size()), depth == 8 ? 256 : 1 << depth);
        for (std::size_t i = 0; i < stored.palette.size(); ++i) {
            const bool own = int(i) < count;
            EXPECT_EQ(stored.palette[i], own ? (std::array<BYTE, 3>{red[i], green[i], blue[i]})
                                             : (std::array<BYTE, 3>{0, 0, 0}))
                << i;
        }
        CImagePng back("");
        ASSERT_EQ(back.Read(path), 1);
        EXPECT_EQ(back.imageBitCount, depth);
        for (int y = 0; y < 7; ++y) ASSERT_EQ(TopRow(back, y), TopRow(image, y)) << y;
    }
}

// Only the alpha bit is lost on writing: type 6 becomes RGB, and grey with alpha, held as 7,
// becomes a palette file. Pixels and palette must survive the round trip.
TEST_F(PngFileTest, PicturesReadWithAlphaWriteWithoutIt) {
    REQUIRE_TESTDATA("png");
    struct Case { const char* name; int colorType; };
    const Case cases[] = {{"basn6a08.png", PNG_COLOR_TYPE_RGB}, {"basn4a08.png", PNG_COLOR_TYPE_PALETTE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CImagePng image("");
        ASSERT_EQ(image.Read(Png(c.name).string()), 1);
        const std::string path = dir.file("alpha.png");
        ASSERT_EQ(image.Write(path), 1);
        EXPECT_EQ(HeaderOf(path).colorType, c.colorType);
        CImagePng back("");
        ASSERT_EQ(back.Read(path), 1);
        for (int y = 0; y < image.imageHeight; ++y) ASSERT_EQ(TopRow(back, y), TopRow(image, y)) << y;
        EXPECT_EQ(PaletteOf(back), PaletteOf(image));
    }
}

// In PNG terms type 0 means grey, yet a 24-bit picture marked that way has to come out as RGB.
TEST_F(PngFileTest, TrueColourPictureOfAnyColourTypeWritesAsRgb) {
    CImagePng image("");
    ASSERT_GT(image.Create(6, 4, 24, 0), 0);  // what a BMP file gives a 24-bit picture
    image.SetPixelRGB(1, 2, 10, 20, 30);
    const std::string path = dir.file("bmp-like.png");
    ASSERT_EQ(image.Write(path), 1);
    EXPECT_EQ(HeaderOf(path).colorType, PNG_COLOR_TYPE_RGB);
    CImagePng back("");
    ASSERT_EQ(back.Read(path), 1);
    BYTE r, g, b;
    ASSERT_TRUE(back.GetPixelRGB(1, 2, &r, &g, &b));
    EXPECT_EQ((std::array<BYTE, 3>{r, g, b}), (std::array<BYTE, 3>{10, 20, 30}));
}

// A good file is written first, so each refused picture can be tried twice: over an existing file,
// whose bytes must not change, and under a new name, which must not appear.
TEST_F(PngFileTest, PicturesWithoutAPngFormGiveZeroAndLeaveTheOldFile) {
    const std::string path = dir.file("keep.png");
    CImagePng good("");
    ASSERT_GT(good.Create(4, 4, 24, -1), 0);
    ASSERT_EQ(good.Write(path), 1);
    const Bytes before = testsupport::ReadBytes(path);

    struct Case { int bits; int colorType; const char* what; };
    // The depths named in the labels are 16 / 3 and 32 / 3 rounded down; PNG allows only 1, 2, 4,
    // 8 and 16 bits per sample.
    const Case cases[] = {{16, -1, "16 bits: depth 5"},
                          {32, -1, "32 bits: depth 10"},
                          {8, 2, "8-bit rows declared as RGB"},
                          {8, 3, "palette type without a palette"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CImagePng image("");
        ASSERT_GT(image.Create(4, 4, c.bits, c.colorType), 0);
        EXPECT_EQ(image.Write(path), 0);
        EXPECT_EQ(testsupport::ReadBytes(path), before);
        EXPECT_EQ(image.Write(dir.file("new.png")), 0);
        EXPECT_FALSE(fs::exists(dir.file("new.png")));
    }
    // A picture that was never created has nothing to write and gives 0 as well.
    CImagePng empty("");
    EXPECT_EQ(empty.Write(dir.file("empty.png")), 0);
    // Counts the directory's entries: keep.png must be the only one left after all the refused
    // writes.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "no scratch files";
}

TEST_F(PngFileTest, FailedWriteLeavesTheOldFileAsItWas) {
    const std::string path = dir.file("keep.png");
    CImagePng small("");
    ASSERT_GT(small.Create(4, 4, 24, -1), 0);
    ASSERT_EQ(small.Write(path), 1);
    const Bytes before = testsupport::ReadBytes(path);
    CImagePng big("");
    big.Create(300, 300, 24, -1);
    // The mixed pattern keeps the 270000 bytes of pixels from compressing well, so that the file
    // outgrows the 4096-byte limit set below.
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x) big.SetPixelRGB(x, y, BYTE(x * y), BYTE(x ^ y), BYTE(x + 3 * y));
    {
        testsupport::ScopedFileSizeLimit fullDisk(4096);
        // If the limit were not in force, the write could succeed and the test would prove
        // nothing.
        ASSERT_TRUE(fullDisk.active());
        EXPECT_EQ(big.Write(path), 0) << "the write reported success";
    }
    EXPECT_EQ(testsupport::ReadBytes(path), before);
    // Nothing left over from the failed write may remain beside keep.png.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// The name given to the constructor is used by both Write and Read when they get an empty one. A
// second object does the reading, so the pixel must really have gone through the file.
TEST_F(PngFileTest, EmptyNameMeansTheStoredOne) {
    const std::string path = dir.file("named.png");
    CImagePng image(path);
    ASSERT_GT(image.Create(3, 3, 24, -1), 0);
    image.SetPixelRGB(0, 0, 1, 2, 3);
    ASSERT_EQ(image.Write(""), 1);
    CImagePng back(path);
    ASSERT_EQ(back.Read(""), 1);
    BYTE r, g, b;
    ASSERT_TRUE(back.GetPixelRGB(0, 0, &r, &g, &b));
    EXPECT_EQ((std::array<BYTE, 3>{r, g, b}), (std::array<BYTE, 3>{1, 2, 3}));
}

// Unlike a file without a signature, which leaves the old picture alone, a file that breaks off in
// the pixels returns 0 but leaves the new picture with the rows decoded so far.
TEST_F(PngFileTest, TruncatedFileGivesZeroAndKeepsTheRowsItHad) {
    CImagePng full("");
    ASSERT_GT(full.Create(200, 200, 24, -1), 0);
    unsigned noise = 12345;  // hard to compress, so the data spans many chunks
    for (std::size_t i = 0; i < full.imageDib->biSizeImage; ++i) {
        // Unsigned arithmetic wraps by definition, so the sequence is the same everywhere. Bits 16
        // to 23 are taken because the lowest bits of such a generator repeat after short periods.
        noise = noise * 1103515245u + 12345u;
        full.imageBits[i] = BYTE(noise >> 16);
    }
    const std::string whole = dir.file("whole.png");
    ASSERT_EQ(full.Write(whole), 1);
    const Bytes bytes = testsupport::ReadBytes(whole);
    const std::string path = dir.file("cut.png");
    testsupport::WriteBytes(path, Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() / 2)));

    CImagePng image("");
    EXPECT_EQ(image.Read(path), 0);
    ASSERT_NE(image.imageDib, nullptr);  // the new picture stays, as far as it came
    EXPECT_EQ(TopRow(image, 0), TopRow(full, 0));
    // Half of the file does not reach the last row, which must be zero throughout: 200 pixels of 3
    // bytes make 600.
    EXPECT_EQ(TopRow(image, 199), Bytes(600, 0));
}

// IMAGE_UNKNOWN leaves the choice of format to ReadFile, and imageType shows what it settled on.
TEST(PngThroughCImage, ExtensionPicksThePngReader) {
    REQUIRE_TESTDATA("png");
    CImage image;
    ASSERT_EQ(image.ReadFile(Png("basn3p04.png").string(), IMAGE_UNKNOWN), 1);
    EXPECT_EQ(image.imageType, IMAGE_PNG);
    EXPECT_EQ(image.GetBitCount(), 4);
    CDC dc(32, 32);
    // Selected before drawing, because the picture's colour table holds palette indices and the
    // colours come from the palette in the device context.
    dc.SelectPalette(image.GetPalette(), 0);
    EXPECT_EQ(image.Draw(&dc, 0, 0, -1, -1, 0, 0), 1);
    // The top-left pixel drawn is the file's first pixel through its palette.
    const Reference stored = ReadReference(Png("basn3p04.png"), false);
    // With 4 bits per pixel the first pixel is the high half of the first byte: 0xA3 would give
    // entry 10.
    const auto& entry = stored.palette[stored.rows[0][0] >> 4];
    EXPECT_EQ(dc.GetPixel(0, 0), std::uint32_t(entry[0]) << 16 | std::uint32_t(entry[1]) << 8 | entry[2]);
}

}  // namespace

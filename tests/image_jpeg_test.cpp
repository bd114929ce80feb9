// JPEG reading and writing, checked against libjpeg driven directly with the
// same settings: the reader must give the same indices, palette and levels
// (rows turned bottom-up), the writer the same bytes.
#include "image/image.h"
#include "tests/support/jpegfixture.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <png.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>

namespace fs = std::filesystem;
using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WriteBytes;
using Bytes = std::vector<unsigned char>;

namespace {

// ---------------------------------------------------------------------------
// libjpeg used directly: the oracle
// ---------------------------------------------------------------------------

using EncodeOptions = testsupport::JpegEncodeOptions;
using testsupport::EncodeWithLibjpeg;

// AsReader and OnePass both ask for a palette of at most 128 colours and differ only in the
// quantizer; PlainRgb asks for three samples a pixel. Grey files get no palette under AsReader or
// OnePass, because DecodeWithLibjpeg leaves quantizing off for them.
enum class Output { AsReader, OnePass, PlainRgb };

// Rows are packed without padding, width * components bytes each, unlike the padded rows of the
// image classes. `colormap` is planar: one vector per colour component, each holding `colors`
// entries, so entry i is colormap[0][i], colormap[1][i] and so on.
struct Decoded {
    int width = 0;
    int height = 0;
    int components = 0;  // per pixel of `rows`
    int colors = 0;      // 0: no colour map
    std::vector<Bytes> colormap;
    Bytes rows;  // from the top
};

// `eighths`: libjpeg's own scaled decode, at eighths/8.
Decoded DecodeWithLibjpeg(const Bytes& bytes, Output output, unsigned eighths = 8) {
    jpeg_decompress_struct cinfo{};
    // The error manager must be in place before jpeg_create_decompress, which reports through it.
    // jpeg_std_error's default handler for fatal errors ends the process, so this helper may be
    // given only data that libjpeg can decode; damage that merely causes warnings is fine.
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    // jpeg_read_header resets the decoding parameters to their defaults, so scale, colour space
    // and quantizing have to be set after it and before jpeg_start_decompress. Scaled sizes round
    // up: 403 columns at 2/8 give 101.
    cinfo.scale_num = eighths;
    cinfo.scale_denom = 8;
    if (output == Output::PlainRgb) {
        cinfo.out_color_space = JCS_RGB;
    } else if (cinfo.jpeg_color_space != JCS_GRAYSCALE) {
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = 128;
        // Two passes are libjpeg's default, but its two-pass quantizer takes only three-component
        // output. For other files it falls back to one pass by itself, so AsReader and OnePass
        // then agree.
        if (output == Output::OnePass) cinfo.two_pass_quantize = FALSE;
    }
    jpeg_start_decompress(&cinfo);
    Decoded decoded;
    // The output fields are valid only once decompression has started. With quantizing on,
    // output_components is 1, the palette index, while out_color_components still counts the
    // colours of the map.
    decoded.width = int(cinfo.output_width);
    decoded.height = int(cinfo.output_height);
    decoded.components = cinfo.output_components;
    const std::size_t stride = std::size_t(decoded.width) * decoded.components;
    decoded.rows.resize(stride * decoded.height);
    while (cinfo.output_scanline < cinfo.output_height) {
        // libjpeg advances output_scanline as it delivers rows, so the offset is worked out again
        // before each call and the loop ends without a counter of its own.
        JSAMPROW row = decoded.rows.data() + cinfo.output_scanline * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    // The colour map belongs to cinfo and is released when decompression finishes, so it is copied
    // out before that call.
    if (cinfo.quantize_colors) {
        decoded.colors = cinfo.actual_number_of_colors;
        for (int c = 0; c < cinfo.out_color_components; ++c)
            decoded.colormap.emplace_back(cinfo.colormap[c], cinfo.colormap[c] + decoded.colors);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return decoded;
}

// ---------------------------------------------------------------------------
// Pictures
// ---------------------------------------------------------------------------

// Smooth gradients with a little deterministic texture: many more than 128
// colours, and no flat areas that would hide a wrong palette.
Bytes PhotoLikeSamples(int width, int height, int components) {
    Bytes samples(std::size_t(width) * height * components);
    unsigned noise = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            noise = noise * 1103515245u + 12345u;
            // The higher bits of the generator are used, giving -8 to 8. One value serves all
            // components of a pixel, so the texture changes brightness rather than hue.
            const int texture = int((noise >> 16) % 17) - 8;
            for (int c = 0; c < components; ++c) {
                // Each component runs in its own direction: for x and y the factors are 1 and 3,
                // then 2 and 2, then 3 and 1. Values stay within about 19 to 235, so the clamp
                // below does not flatten any area.
                const double wave = std::sin((x * (c + 1) + y * (3 - c % 3)) * 0.05 + c);
                const int value = int(127 + 100 * wave) + texture;
                samples[(std::size_t(y) * width + x) * components + c] =
                    BYTE(std::clamp(value, 0, 255));
            }
        }
    return samples;
}

// Levels rise by 7 a column and 5 a row and wrap at 256: in the top row column 36 holds 252 and
// column 37 holds 3. The picture therefore has both slopes and hard edges.
Bytes GreyRamp(int width, int height) {
    Bytes samples(std::size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) samples[std::size_t(y) * width + x] = BYTE((x * 7 + y * 5) % 256);
    return samples;
}

Bytes GreyFile(int width, int height) {
    return EncodeWithLibjpeg(width, height, GreyRamp(width, height), {1, JCS_GRAYSCALE, 95});
}

Bytes ColourFile(int width, int height, bool progressive = false) {
    return EncodeWithLibjpeg(width, height, PhotoLikeSamples(width, height, 3),
                             {3, JCS_RGB, 95, progressive});
}

// A progressive grey file whose every coefficient band (the DC and each of
// the 63 AC coefficients alone) is sent in a first scan at point transform
// `precision` and then refined one bit a scan: 64 * (precision + 1) scans.
Bytes GreyFileOfManyScans(int width, int height, int precision) {
    std::vector<jpeg_scan_info> scans;
    for (int band = 0; band < 64; ++band) {
        // The first scan of a band has Ah 0; each later one takes the previous Al as its Ah and
        // sends one bit more. Precision 3 gives the pairs 0/3, 3/2, 2/1 and 1/0, four scans a band
        // and 256 in all. Band 0 comes first because a progressive file must send a component's DC
        // before its AC coefficients.
        for (int ah = 0, al = precision; al >= 0; ah = al, --al) {
            jpeg_scan_info scan{};
            scan.comps_in_scan = 1;
            scan.component_index[0] = 0;
            scan.Ss = band;
            scan.Se = band;
            scan.Ah = ah;
            scan.Al = al;
            scans.push_back(scan);
        }
    }
    // 75 is the quality jpeg_set_defaults gives.
    return EncodeWithLibjpeg(width, height, GreyRamp(width, height), {1, JCS_GRAYSCALE, 75, false, &scans});
}

// Offset of the first marker FF `code` (after SOI), or npos.
std::size_t FindMarker(const Bytes& bytes, unsigned char code) {
    // This is a plain byte search, not a walk from segment to segment, so it relies on no earlier
    // segment holding the same two bytes. Compressed data cannot imitate a marker, as a 0xFF there
    // is followed by a zero byte. Writing the bound as i + 1 keeps it right for empty and one-byte
    // input.
    for (std::size_t i = 2; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == code) return i;
    return std::string::npos;
}

std::size_t FindFrameHeader(const Bytes& bytes) {
    // These are the frame headers of baseline, extended sequential and progressive files. The
    // codes are tried one after another over the whole file, so the order of the list, not the
    // position in the file, decides if two were present.
    for (unsigned char code : {0xC0, 0xC1, 0xC2}) {
        const std::size_t at = FindMarker(bytes, code);
        if (at != std::string::npos) return at;
    }
    return std::string::npos;
}

// The file with its frame header declaring another size (the data stays).
Bytes WithDeclaredSize(Bytes bytes, int width, int height) {
    // The file must have a frame header, as npos is not checked. After the marker come two length
    // bytes and one precision byte, so the height starts at offset 5 and the width at 7, high byte
    // first: 16385 is stored as 0x40, 0x01. `bytes` is a copy, so the caller's file is untouched.
    const std::size_t sof = FindFrameHeader(bytes);
    bytes[sof + 5] = BYTE(height >> 8);
    bytes[sof + 6] = BYTE(height);
    bytes[sof + 7] = BYTE(width >> 8);
    bytes[sof + 8] = BYTE(width);
    return bytes;
}

// First byte of the entropy-coded data of the first scan.
std::size_t ScanDataStart(const Bytes& bytes) {
    const std::size_t sos = FindMarker(bytes, 0xDA);
    // The segment length is big-endian and counts its own two bytes but not the marker, hence the
    // extra 2. With three components the length is 12 and the data begins at sos + 14.
    return sos + 2 + (std::size_t(bytes[sos + 2]) << 8 | bytes[sos + 3]);
}

// `length` must not exceed the size of the file; 0 gives an empty file.
Bytes Cut(const Bytes& bytes, std::size_t length) { return Bytes(bytes.begin(), bytes.begin() + length); }

// A row of the picture counted from the top, as the reader stores it.
const BYTE* TopRow(const CImageImpl& image, int y) {
    // The picture is stored bottom-up: with 21 rows, row 0 from the top is the stored row 20. The
    // step is imageBytesPerLine, which includes the padding.
    return image.imageBits + std::size_t(image.imageHeight - 1 - y) * image.imageBytesPerLine;
}

// The reader's result must be libjpeg's own: same size, colour map and
// samples, rows turned bottom-up.
void ExpectSameAsLibjpeg(const CImageImpl& image, const Decoded& reference) {
    // The sizes are asserted first because the loops below index both pictures with them. An
    // ASSERT in a helper leaves only the helper; the failure is recorded, but the calling test
    // goes on.
    ASSERT_EQ(image.imageWidth, reference.width);
    ASSERT_EQ(image.imageHeight, reference.height);
    ASSERT_EQ(image.imageBitCount, 8);
    ASSERT_EQ(image.imageColorType, 3);
    ASSERT_NE(image.imagePalette, nullptr);
    ASSERT_EQ(reference.components, 1);
    // Without a colour map the samples are grey levels, so the image needs a palette whose entry i
    // is the grey i. Only then do the stored bytes mean the same as libjpeg's.
    if (reference.colors == 0) {
        for (int i = 0; i < 256; ++i) {
            BYTE r = 0, g = 0, b = 0;
            ASSERT_TRUE(image.imagePalette->GetEntry(i, &r, &g, &b));
            ASSERT_TRUE(r == i && g == i && b == i) << "grey entry " << i;
        }
    } else {
        EXPECT_LE(reference.colors, 128);
        EXPECT_EQ(image.imagePalette->GetEntryCount(), reference.colors);
        // The map may have fewer or more than three rows. With two, green and blue both use row 1;
        // with one, all three use row 0; with four, as for CMYK, the last row is ignored. The map
        // is not empty here, so size() - 1 cannot wrap.
        const std::size_t blueRow = std::min<std::size_t>(2, reference.colormap.size() - 1);
        const std::size_t greenRow = std::min<std::size_t>(1, reference.colormap.size() - 1);
        for (int i = 0; i < reference.colors; ++i) {
            BYTE r = 0, g = 0, b = 0;
            ASSERT_TRUE(image.imagePalette->GetEntry(i, &r, &g, &b));
            EXPECT_EQ(r, reference.colormap[0][i]) << "entry " << i;
            EXPECT_EQ(g, reference.colormap[greenRow][i]) << "entry " << i;
            EXPECT_EQ(b, reference.colormap[blueRow][i]) << "entry " << i;
        }
    }
    for (int y = 0; y < image.imageHeight; ++y) {
        const BYTE* row = TopRow(image, y);
        // Only the pixels are compared, since the reference rows carry no padding; with one
        // component a pixel, its row length is just the width.
        ASSERT_EQ(0, std::memcmp(row, reference.rows.data() + std::size_t(y) * reference.width,
                                 std::size_t(reference.width)))
            << "row " << y << " from the top";
        // An index must name an existing palette entry. The test on `colors` skips this loop for
        // grey pictures, where any byte is a valid level.
        for (int x = 0; x < reference.width && reference.colors; ++x)
            ASSERT_LT(row[x], reference.colors) << "pixel " << x << "," << y;
        for (int pad = reference.width; pad < image.imageBytesPerLine; ++pad)
            ASSERT_EQ(row[pad], 0) << "padding of row " << y;
    }
}

// A full-colour read must hold libjpeg's red, green and blue samples, stored
// blue, green, red, rows turned bottom-up, padding zero.
void ExpectSameSamples(const CImageImpl& image, const Decoded& reference) {
    ASSERT_EQ(image.imageWidth, reference.width);
    ASSERT_EQ(image.imageHeight, reference.height);
    EXPECT_EQ(image.imageBitCount, 24);
    EXPECT_EQ(image.imagePalette, nullptr);
    ASSERT_EQ(reference.components, 3);
    for (int y = 0; y < image.imageHeight; ++y) {
        const BYTE* row = TopRow(image, y);
        // The reference stays in red, green, blue order, so the comparison below crosses the first
        // and third bytes of each pixel.
        const BYTE* want = reference.rows.data() + std::size_t(y) * reference.width * 3;
        for (int x = 0; x < reference.width; ++x)
            ASSERT_TRUE(row[3 * x] == want[3 * x + 2] && row[3 * x + 1] == want[3 * x + 1] &&
                        row[3 * x + 2] == want[3 * x])
                << "pixel " << x << "," << y << " from the top";
        // At 33 pixels a row holds 99 bytes of samples, and the one byte that fills it up to a
        // multiple of four must be zero.
        for (int pad = 3 * reference.width; pad < image.imageBytesPerLine; ++pad)
            ASSERT_EQ(row[pad], 0) << "padding of row " << y;
    }
}

// A picture already in the image, to see that failed reads leave it alone.
struct Snapshot {
    // The two pointers are kept only to compare addresses and own nothing; they show whether the
    // header or palette object was swapped. The pixels are copied, because a read could overwrite
    // them in place while the addresses stay the same.
    BITMAPINFOHEADER* dib;
    CImagePalette* palette;
    int width, height;
    Bytes bits;
};

// The image must already hold a picture, as its pixel buffer is read without a check.
Snapshot Take(const CImageImpl& image) {
    return {image.imageDib, image.imagePalette, image.imageWidth, image.imageHeight,
            Bytes(image.imageBits, image.imageBits + std::size_t(image.imageBytesPerLine) * image.imageHeight)};
}

void ExpectUnchanged(const CImageImpl& image, const Snapshot& before) {
    EXPECT_EQ(image.imageDib, before.dib);
    EXPECT_EQ(image.imagePalette, before.palette);
    EXPECT_EQ(image.imageWidth, before.width);
    EXPECT_EQ(image.imageHeight, before.height);
    // The buffer is checked before it is read. The length read comes from the snapshot, and the
    // size checks above report it if the dimensions have changed.
    ASSERT_NE(image.imageBits, nullptr);
    EXPECT_EQ(Bytes(image.imageBits, image.imageBits + before.bits.size()), before.bits);
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

TEST(JpegRead, GreyFileKeepsItsLevelsUnderTheGreyRamp) {
    TempDir dir;
    const Bytes file = GreyFile(30, 21);  // 30 pixels: two padding bytes a row
    WriteBytes(dir.file("grey.jpg"), file);
    CImage image;
    // IMAGE_UNKNOWN leaves the choice of format to CImage, so the cast on the next line checks
    // that it picked the JPEG class.
    ASSERT_TRUE(image.ReadFile(dir.file("grey.jpg"), IMAGE_UNKNOWN));
    ASSERT_NE(dynamic_cast<CImageJpeg*>(image.GetImpl()), nullptr);
    ExpectSameAsLibjpeg(*image.GetImpl(), DecodeWithLibjpeg(file, Output::AsReader));
    BYTE r = 1;
    // ExpectSameAsLibjpeg has covered entries 0 to 255; this checks that the palette ends there.
    EXPECT_FALSE(image.GetPalette()->GetEntry(256, &r, &r, &r));
}

TEST(JpegRead, ColourFileIsReducedToAtMost128Colours) {
    struct Case {
        const char* what;
        Bytes file;
    };
    const Case cases[] = {
        {"baseline", ColourFile(97, 61)},
        {"progressive", ColourFile(64, 48, true)},
        {"4:4:4 red-green-blue", EncodeWithLibjpeg(40, 30, PhotoLikeSamples(40, 30, 3), {3, JCS_RGB, 100})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteBytes(dir.file("colour.jpg"), c.file);
        CImageJpeg jpeg(dir.file("colour.jpg"));
        // An empty name makes Read use the one given to the constructor.
        ASSERT_TRUE(jpeg.Read(""));
        const Decoded reference = DecodeWithLibjpeg(c.file, Output::AsReader);
        // Guards the test itself: a picture with few colours would match the reference without
        // putting the reduction to work.
        EXPECT_GT(reference.colors, 64);  // the picture does use the palette
        ExpectSameAsLibjpeg(jpeg, reference);
    }
}

// Asked by its caller, the reader keeps every colour: libjpeg's own red,
// green and blue samples, stored blue, green, red in bottom-up rows, no
// palette. Files of other colour spaces read as without the request.
TEST(JpegRead, FullColourReadKeepsLibjpegsOwnSamples) {
    struct Case {
        const char* what;
        Bytes file;
    };
    const Case cases[] = {
        {"baseline, 33 pixels: padded rows", ColourFile(33, 21)},
        {"progressive", ColourFile(64, 48, true)},
        {"4:4:4 red-green-blue", EncodeWithLibjpeg(40, 30, PhotoLikeSamples(40, 30, 3), {3, JCS_RGB, 100})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteBytes(dir.file("poster.jpg"), c.file);
        CImageJpeg jpeg(dir.file("poster.jpg"));
        // The request has to be set before Read, since it decides how the file is decoded.
        jpeg.fullColor = true;
        ASSERT_TRUE(jpeg.Read(""));
        const Decoded reference = DecodeWithLibjpeg(c.file, Output::PlainRgb);
        ExpectSameSamples(jpeg, reference);
        // Drawn one to one, it shows those colours.
        CDC dc(jpeg.imageWidth, jpeg.imageHeight);
        ASSERT_TRUE(jpeg.Draw(&dc, 0, 0, -1, -1, 0, 0));
        // The pixel at column 7, row 10 from the top lies inside each of the three pictures, the
        // smallest being 33 x 21. The reference has no padding, so in that one it starts at byte
        // (10 * 33 + 7) * 3 = 1011.
        const BYTE* middle = reference.rows.data() + (std::size_t(10) * reference.width + 7) * 3;
        // GetPixel packs red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
        EXPECT_EQ(dc.GetPixel(7, 10), std::uint32_t(middle[0]) << 16 | std::uint32_t(middle[1]) << 8 | middle[2]);
    }

    TempDir dir;
    const Bytes grey = GreyFile(30, 21);
    WriteBytes(dir.file("grey.jpg"), grey);
    CImageJpeg jpeg(dir.file("grey.jpg"));
    jpeg.fullColor = true;
    ASSERT_TRUE(jpeg.Read(""));
    ExpectSameAsLibjpeg(jpeg, DecodeWithLibjpeg(grey, Output::AsReader));
    // The same object is used again with fullColor still set, so this also shows that the flag
    // does not force a four-component file into 24 bits.
    const Bytes cmyk = EncodeWithLibjpeg(32, 24, PhotoLikeSamples(32, 24, 4), {4, JCS_CMYK, 90});
    WriteBytes(dir.file("cmyk.jpg"), cmyk);
    ASSERT_TRUE(jpeg.Read(dir.file("cmyk.jpg")));
    ExpectSameAsLibjpeg(jpeg, DecodeWithLibjpeg(cmyk, Output::OnePass));
}

// A read for a box decodes at libjpeg's smallest scale that still gives the
// box all the pixels the picture fitted into it shows; the samples are
// libjpeg's own at that scale, then reduced to 128 colours as a whole read is.
TEST(JpegRead, ScaledForABoxIsLibjpegsOwnScaledDecode) {
    struct Case {
        const char* what;
        Bytes file;
        int boxWidth, boxHeight;
        unsigned eighths;  // the scale expected
        int width, height;  // the picture read
    };
    // The first case fits 400 x 600 into 100 x 120 at a factor of 0.2, which shows 80 x 120
    // pixels. One eighth would give 50 x 75, too few, so 2/8 and 100 x 150 are expected. For the
    // backdrop the factor is 214/300, showing 214 x 143: 5/8 gives only 188 x 125, 6/8 gives 225 x
    // 150. The last case would need enlarging, so it stays at 8/8.
    const Case cases[] = {
        {"a tall poster for a small frame", ColourFile(400, 600), 100, 120, 2, 100, 150},
        {"odd sizes round up", ColourFile(403, 601), 107, 137, 2, 101, 151},
        {"a backdrop for a portrait frame", ColourFile(300, 200), 214, 274, 6, 225, 150},
        {"progressive, at an eighth", ColourFile(320, 480, true), 30, 45, 1, 40, 60},
        {"a picture smaller than the box is read whole", ColourFile(90, 60), 400, 400, 8, 90, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteBytes(dir.file("poster.jpg"), c.file);
        CImageJpeg colours(dir.file("poster.jpg"));
        colours.fullColor = true;
        colours.scaleToWidth = c.boxWidth;
        colours.scaleToHeight = c.boxHeight;
        ASSERT_TRUE(colours.Read(""));
        EXPECT_EQ(colours.imageWidth, c.width);
        EXPECT_EQ(colours.imageHeight, c.height);
        // Sample for sample, before any reduction of colours.
        ExpectSameSamples(colours, DecodeWithLibjpeg(c.file, Output::PlainRgb, c.eighths));

        // A second reader without fullColor takes the same scale. The oracle picks its palette
        // from the scaled pixels, so the reader must scale first and reduce the colours afterwards
        // to match.
        CImageJpeg cover(dir.file("poster.jpg"));
        cover.scaleToWidth = c.boxWidth;
        cover.scaleToHeight = c.boxHeight;
        ASSERT_TRUE(cover.Read(""));
        ExpectSameAsLibjpeg(cover, DecodeWithLibjpeg(c.file, Output::AsReader, c.eighths));
    }

    // Grey files scale too; a box of zero reads whole, as before.
    TempDir dir;
    const Bytes grey = GreyFile(160, 96);
    WriteBytes(dir.file("grey.jpg"), grey);
    CImageJpeg jpeg(dir.file("grey.jpg"));
    // An exact fit: 160 x 96 in a 40 x 40 box shows 40 x 24, which is just what 2/8 delivers, so
    // equality must count as enough pixels.
    jpeg.scaleToWidth = 40;
    jpeg.scaleToHeight = 40;
    ASSERT_TRUE(jpeg.Read(""));
    ExpectSameAsLibjpeg(jpeg, DecodeWithLibjpeg(grey, Output::AsReader, 2));
    // Only the width is cleared and the height stays 40: one zero side is enough to turn scaling
    // off.
    jpeg.scaleToWidth = 0;
    ASSERT_TRUE(jpeg.Read(""));
    ExpectSameAsLibjpeg(jpeg, DecodeWithLibjpeg(grey, Output::AsReader));
}

TEST(JpegRead, FirstRowOfTheFileIsTheLastRowInMemory) {
    struct Case {
        int width, height;
        BYTE top, bottom;
    };
    // The single row is both first and last in memory, so its two levels must be equal. The other
    // two cases swap light and dark, and their heights of 16 and 9 take the picture past one 8 x 8
    // block.
    const Case cases[] = {{5, 1, 200, 200}, {8, 16, 255, 0}, {3, 9, 0, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        Bytes samples(std::size_t(c.width) * c.height);
        for (int y = 0; y < c.height; ++y)
            std::fill_n(samples.begin() + std::ptrdiff_t(y) * c.width, c.width,
                        y < (c.height + 1) / 2 ? c.top : c.bottom);
        TempDir dir;
        WriteBytes(dir.file("rows.jpg"), EncodeWithLibjpeg(c.width, c.height, samples, {1, JCS_GRAYSCALE, 100}));
        CImageJpeg jpeg(dir.file("rows.jpg"));
        ASSERT_TRUE(jpeg.Read(""));
        ASSERT_EQ(jpeg.imageHeight, c.height);
        const BYTE* last = jpeg.imageBits + std::size_t(c.height - 1) * jpeg.imageBytesPerLine;
        const BYTE* first = jpeg.imageBits;
        for (int x = 0; x < c.width; ++x) {
            // Even quality 100 is lossy, so a level may be off by a little; the two levels of a
            // case are either equal or 255 apart, so rows in the wrong order would still be
            // caught.
            EXPECT_NEAR(last[x], c.top, 2) << x;
            EXPECT_NEAR(first[x], c.bottom, 2) << x;
        }
        for (int pad = c.width; pad < jpeg.imageBytesPerLine; ++pad) EXPECT_EQ(last[pad], 0);
    }
}

TEST(JpegRead, EmptyNameReadsTheStoredNameAgain) {
    TempDir dir;
    const std::string name = dir.file("cover.jpg");
    WriteBytes(name, GreyFile(10, 10));
    // other.jpg is never created, so the first read can succeed only by using the name passed to
    // it, which then replaces the stored one.
    CImageJpeg jpeg(dir.file("other.jpg"));
    ASSERT_TRUE(jpeg.Read(name));
    EXPECT_EQ(jpeg.fileName, name);
    EXPECT_EQ(jpeg.imageWidth, 10);

    // The file changes size and colour type under the same name. The second read must therefore go
    // back to the disk and replace the earlier 10 x 10 picture.
    const Bytes replaced = ColourFile(20, 12);
    WriteBytes(name, replaced);
    ASSERT_TRUE(jpeg.Read(""));
    EXPECT_EQ(jpeg.fileName, name);
    ExpectSameAsLibjpeg(jpeg, DecodeWithLibjpeg(replaced, Output::AsReader));

    // A failing read still takes the new name.
    EXPECT_FALSE(jpeg.Read(dir.file("missing.jpg")));
    EXPECT_EQ(jpeg.fileName, dir.file("missing.jpg"));
}

TEST(JpegRead, BadFilesGiveZeroAndKeepThePicture) {
    const Bytes colour = ColourFile(48, 32);
    const std::size_t sos = FindMarker(colour, 0xDA);
    const std::size_t sof = FindFrameHeader(colour);
    // The PNG signature and the start of its header chunk: a well-formed beginning of another
    // format rather than random bytes.
    const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    const std::string text = "Titre: Le Grand Bleu\n";
    struct Case {
        const char* what;
        bool present;
        Bytes bytes;
    };
    // Offsets are relative to the markers: sof + 6 keeps just the first of the two height bytes,
    // and sos + 5 ends right after the component count. 16384 x 16384 is 268435456 pixels, and one
    // more column makes the case above the limit. The progressive case at that size fails for
    // another reason, since such a file needs the coefficients of the whole picture in memory.
    // Precision 10 gives 64 * 11 = 704 scans.
    const Case cases[] = {
        {"missing file", false, {}},
        {"empty file", true, {}},
        {"text", true, Bytes(text.begin(), text.end())},
        {"a PNG file", true, png},
        {"only the start marker", true, Cut(colour, 2)},
        {"cut inside the frame header", true, Cut(colour, sof + 6)},
        {"cut before the scan header", true, Cut(colour, sos)},
        {"cut inside the scan header", true, Cut(colour, sos + 5)},
        {"65500 x 65500 declared", true, WithDeclaredSize(colour, 65500, 65500)},
        {"just above the pixel limit", true, WithDeclaredSize(colour, 16385, 16384)},
        {"zero width declared", true, WithDeclaredSize(colour, 0, 32)},
        {"progressive, within the pixel limit, beyond the memory bound", true,
         WithDeclaredSize(ColourFile(16, 16, true), 16384, 16384)},
        {"704 progressive scans", true, GreyFileOfManyScans(16, 16, 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string good = dir.file("good.jpg");
        const std::string bad = dir.file("bad.jpg");
        WriteBytes(good, GreyFile(12, 9));
        if (c.present) WriteBytes(bad, c.bytes);
        CImageJpeg jpeg(good);
        // The good picture is loaded first, so that the failing read has something it could
        // destroy.
        ASSERT_TRUE(jpeg.Read(""));
        const Snapshot before = Take(jpeg);
        // libjpeg's messages are captured and dropped to keep the test output readable. A capture
        // must be closed before the next one starts, so the check in between is an EXPECT, which
        // does not leave the test early.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(jpeg.Read(bad));
        testing::internal::GetCapturedStderr();
        ExpectUnchanged(jpeg, before);
    }
}

TEST(JpegRead, ScansUpToTheLimitDecode) {
    // 256 scans stay under the limit: the same picture as one sequential scan.
    TempDir dir;
    WriteBytes(dir.file("many.jpg"), GreyFileOfManyScans(16, 16, 3));
    WriteBytes(dir.file("one.jpg"), EncodeWithLibjpeg(16, 16, GreyRamp(16, 16), {1, JCS_GRAYSCALE, 75}));
    CImageJpeg many(""), one("");
    ASSERT_EQ(many.Read(dir.file("many.jpg")), 1);
    ASSERT_EQ(one.Read(dir.file("one.jpg")), 1);
    // Both files come from the same samples at quality 75. Once all bits are refined the
    // coefficients equal those of the sequential file, so the pixels must match exactly and need
    // no tolerance.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) EXPECT_EQ(many.GetPixelIndex(x, y), one.GetPixelIndex(x, y)) << x << "," << y;

    // The limit lies between 448 and 512 scans.
    WriteBytes(dir.file("448.jpg"), GreyFileOfManyScans(16, 16, 6));
    WriteBytes(dir.file("512.jpg"), GreyFileOfManyScans(16, 16, 7));
    CImageJpeg below(""), above("");
    EXPECT_EQ(below.Read(dir.file("448.jpg")), 1);
    EXPECT_EQ(above.Read(dir.file("512.jpg")), 0);
    // This object never held a picture, so a refused read must leave it empty, with no half-built
    // one behind.
    EXPECT_EQ(above.imageDib, nullptr);
}

TEST(JpegRead, EveryCutBeforeTheImageDataGivesZero) {
    const Bytes file = ColourFile(24, 16);
    // Up to the scan header's component selectors: libjpeg only warns about
    // the three bytes after them, which a cut replaces by its end marker.
    const std::size_t sos = FindMarker(file, 0xDA);
    // The component count is at sos + 4 and each component takes two bytes from sos + 5 on, so
    // three components end at sos + 11. The three bytes that follow bring it to sos + 14, which
    // the assertion checks against ScanDataStart.
    const std::size_t headerEnd = sos + 5 + 2 * std::size_t(file[sos + 4]);
    ASSERT_EQ(headerEnd + 3, ScanDataStart(file));
    TempDir dir;
    const std::string name = dir.file("cut.jpg");
    CImageJpeg jpeg(name);
    testing::internal::CaptureStderr();
    // Length 0 is the empty file; the longest cut lacks just the last byte of the component
    // selectors.
    for (std::size_t length = 0; length < headerEnd; ++length) {
        fs::remove(name);  // a fresh file each time: rewriting one in place is slow on ext4
        WriteBytes(name, Cut(file, length));
        EXPECT_FALSE(jpeg.Read("")) << "cut after " << length << " bytes";
    }
    testing::internal::GetCapturedStderr();
    // One object served all the cuts, so a picture left by any of them would still show here.
    EXPECT_EQ(jpeg.imageDib, nullptr);
}

TEST(JpegRead, FileCutInsideTheImageDataStillLoads) {
    struct Case {
        const char* what;
        Bytes file;
    };
    const Case cases[] = {{"colour", ColourFile(80, 64)},
                          {"progressive colour", ColourFile(80, 64, true)},
                          {"grey", GreyFile(80, 64)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t start = ScanDataStart(c.file);
        // Keeps the headers and the first third of what follows them. In the progressive file that
        // remainder also contains the headers and data of the later scans.
        const Bytes cut = Cut(c.file, start + (c.file.size() - start) / 3);
        TempDir dir;
        WriteBytes(dir.file("cut.jpg"), cut);
        CImageJpeg jpeg(dir.file("cut.jpg"));
        testing::internal::CaptureStderr();
        ASSERT_TRUE(jpeg.Read(""));
        const std::string warnings = testing::internal::GetCapturedStderr();
        // libjpeg's own warning, once, on the standard error stream.
        EXPECT_NE(warnings.find("Premature end of JPEG file"), std::string::npos) << warnings;
        // The oracle warns about the same cut, so its output is captured apart from the reader's.
        // libjpeg fills in the missing part the same way each time, which is why the two results
        // can be compared exactly.
        testing::internal::CaptureStderr();
        const Decoded reference = DecodeWithLibjpeg(cut, Output::AsReader);
        testing::internal::GetCapturedStderr();
        ExpectSameAsLibjpeg(jpeg, reference);
    }
}

TEST(JpegRead, FilesOfOtherThanThreeComponentsAreQuantizedInOnePass) {
    struct Case {
        const char* what;
        int components;
        J_COLOR_SPACE space;
    };
    const Case cases[] = {{"CMYK", 4, JCS_CMYK}, {"two components", 2, JCS_UNKNOWN}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes file = EncodeWithLibjpeg(32, 24, PhotoLikeSamples(32, 24, c.components),
                                             {c.components, c.space, 90});
        TempDir dir;
        WriteBytes(dir.file("file.jpg"), file);
        CImageJpeg jpeg(dir.file("file.jpg"));
        ASSERT_TRUE(jpeg.Read(""));
        const Decoded reference = DecodeWithLibjpeg(file, Output::OnePass);
        // ExpectSameAsLibjpeg picks its red, green and blue rows by the size of the map, so the
        // number of rows is settled first.
        ASSERT_EQ(int(reference.colormap.size()), c.components);
        // Colour-map rows 0, 1, 2 are red, green, blue; with two rows the
        // second stands for green and blue.
        ExpectSameAsLibjpeg(jpeg, reference);
    }
}

// Every public sample decodes as libjpeg decodes it, or fails cleanly.
TEST(JpegRead, PublicSamples) {
    REQUIRE_TESTDATA("jpeg");
    struct Case {
        const char* file;
        BOOL result;
    };
    const Case cases[] = {
        {"16bit-qtables.jpg", 1},       {"extraneous-data.jpg", 1},
        {"grayscale_16x24_sampling2x2.jpg", 1},
        {"jpeg_lossless_sel1.jpg", 0},  // lossless, 16-bit samples
        {"jpg-cmyk-1.jpg", 1},          {"jpg-gray.jpg", 1},
        {"jpg-progressive.jpg", 1},     {"jpg-size-17x17.jpg", 1},
        {"jpg-size-1x1.jpg", 1},        {"jpg-srgb-icc.jpg", 1},
        {"missing-sos.jpg", 0},         {"monkey12.jpg", 0},  // 12-bit samples
        {"non-interleaved-mcu.jpg", 1}, {"pil_sample_cmyk.jpg", 1},
        {"restarts.jpg", 1},            {"rgb.jpg", 1},
        {"testimgari.jpg", 1},          {"testorig.jpg", 1},
        {"truncated_jpeg.jpg", 1},
    };
    const fs::path folder = testsupport::TestDataDir() / "jpeg";
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(entry.path());
    for (const auto& entry : fs::directory_iterator(folder / "reference")) files.push_back(entry.path());
    // Guards against a sample folder that is empty or incomplete, with which the loop below would
    // pass after checking little or nothing.
    ASSERT_GE(files.size(), std::size(cases));

    for (const fs::path& path : files) {
        SCOPED_TRACE(path.string());
        const auto known = std::find_if(std::begin(cases), std::end(cases),
                                         [&](const Case& c) { return path.filename() == c.file; });
        // The reference renderings are PNG files: not JPEG, so 0.
        const BOOL expected = known != std::end(cases) ? known->result : 0;
        // A new sample has to be entered in the table with its expected result; otherwise it is
        // reported here and also treated as a file that must fail.
        if (path.parent_path().filename() != "reference") {
            EXPECT_NE(known, std::end(cases)) << "a sample this test does not know";
        }

        // Each file gets a fresh object, so a null imageDib after a failed read means that nothing
        // was built for that file.
        CImageJpeg jpeg(path.string());
        testing::internal::CaptureStderr();
        const BOOL result = jpeg.Read("");
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(result, expected);
        if (!result) {
            EXPECT_EQ(jpeg.imageDib, nullptr);
            // The oracle must not see these files: its default error handler would end the whole
            // test program.
            continue;
        }
        testing::internal::CaptureStderr();
        const Decoded reference = DecodeWithLibjpeg(ReadBytes(path), Output::AsReader);
        testing::internal::GetCapturedStderr();
        ExpectSameAsLibjpeg(jpeg, reference);
    }
}

// Against the renderings made by another program: the 128 dithered colours
// stay close to the true colours on average.
TEST(JpegRead, PublicSamplesLookLikeTheirRenderings) {
    REQUIRE_TESTDATA("jpeg/reference");
    const char* names[] = {"16bit-qtables", "extraneous-data", "grayscale_16x24_sampling2x2",
                           "jpg-gray", "jpg-progressive", "jpg-size-17x17", "jpg-size-1x1",
                           "jpg-srgb-icc", "non-interleaved-mcu", "restarts", "rgb"};
    const fs::path folder = testsupport::TestDataDir() / "jpeg";
    for (const char* name : names) {
        SCOPED_TRACE(name);
        png_image png{};
        // libpng's simplified reader needs the version field set and the rest zero. The format is
        // chosen between the two calls: it makes libpng convert to 8-bit red, green, blue, and
        // PNG_IMAGE_SIZE depends on it. A row stride of 0 means packed rows, which the index
        // further down assumes.
        png.version = PNG_IMAGE_VERSION;
        const std::string pngName = (folder / "reference" / (std::string(name) + ".png")).string();
        ASSERT_TRUE(png_image_begin_read_from_file(&png, pngName.c_str()));
        png.format = PNG_FORMAT_RGB;
        Bytes rgb(PNG_IMAGE_SIZE(png));
        ASSERT_TRUE(png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr));

        CImageJpeg jpeg((folder / (std::string(name) + ".jpg")).string());
        testing::internal::CaptureStderr();
        ASSERT_TRUE(jpeg.Read(""));
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(jpeg.imageWidth, int(png.width));
        ASSERT_EQ(jpeg.imageHeight, int(png.height));
        double difference = 0;
        for (int y = 0; y < jpeg.imageHeight; ++y)
            for (int x = 0; x < jpeg.imageWidth; ++x) {
                BYTE c[3];
                // The picture holds palette indices, so each is turned back into a colour before
                // it is compared.
                ASSERT_TRUE(jpeg.imagePalette->GetEntry(TopRow(jpeg, y)[x], &c[0], &c[1], &c[2]));
                const unsigned char* expected = &rgb[(std::size_t(y) * png.width + x) * 3];
                for (int k = 0; k < 3; ++k) difference += std::abs(int(c[k]) - int(expected[k]));
            }
        // The average is per sample on the scale of 0 to 255. Dithering can move a single pixel
        // far from its true colour while its neighbours make up for it, so no limit is set on
        // single pixels.
        const double mean = difference / (3.0 * jpeg.imageWidth * jpeg.imageHeight);
        EXPECT_LT(mean, 12.0);
    }
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

// A picture made in memory, and the red-green-blue rows (from the top) that
// Write must hand to libjpeg for it.
struct MadePicture {
    // `expectedRows` is packed, three bytes a pixel with no padding, which is the layout
    // EncodeWithLibjpeg is given.
    std::unique_ptr<CImageJpeg> image;
    Bytes expectedRows;
};

MadePicture PalettePicture(const std::string& name, int width, int height, int paletteSize) {
    MadePicture made{std::make_unique<CImageJpeg>(name), {}};
    CImageJpeg& image = *made.image;
    // The ASSERT macros need a function returning void, so functions that return a picture use
    // EXPECT.
    EXPECT_TRUE(image.Create(width, height, 8, -1));
    BYTE red[256], green[256], blue[256];
    for (int i = 0; i < paletteSize; ++i) {
        // Sixteen entries give red in steps of 17 from 0 to 255, green falling the same way and
        // blue rising by 8 up to 120. The max avoids dividing by zero for a palette of one entry.
        red[i] = BYTE(i * 255 / std::max(1, paletteSize - 1));
        green[i] = BYTE(255 - red[i]);
        blue[i] = BYTE(i * 128 / paletteSize);
    }
    EXPECT_TRUE(image.SetPalette(paletteSize, red, green, blue));
    made.expectedRows.assign(std::size_t(width) * height * 3, 0);
    for (int y = 0; y < height; ++y) {  // from the top
        BYTE* row = image.imageBits + std::size_t(height - 1 - y) * image.imageBytesPerLine;
        BYTE* expected = made.expectedRows.data() + std::size_t(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            // Indices beyond the palette keep the samples of the row above
            // (black in the top row).
            const int index = (x + y) % 9 == 0 ? 200 : (x / 3 + y / 2) % paletteSize;
            row[x] = BYTE(index);
            for (int k = 0; k < 3; ++k) {
                BYTE& sample = expected[3 * x + k];
                if (index < paletteSize)
                    sample = k == 0 ? red[index] : k == 1 ? green[index] : blue[index];
                else
                    sample = y == 0 ? 0 : expected[3 * x + k - std::ptrdiff_t(width) * 3];
            }
        }
    }
    return made;
}

// The samples are made first as the expected rows, then copied into the image with red and blue
// exchanged and the rows turned over, so both hold the same picture.
MadePicture ColourPicture(const std::string& name, int width, int height) {
    MadePicture made{std::make_unique<CImageJpeg>(name), PhotoLikeSamples(width, height, 3)};
    CImageJpeg& image = *made.image;
    EXPECT_TRUE(image.Create(width, height, 24, -1));
    for (int y = 0; y < height; ++y) {
        BYTE* row = image.imageBits + std::size_t(height - 1 - y) * image.imageBytesPerLine;
        const BYTE* rgb = made.expectedRows.data() + std::size_t(y) * width * 3;
        for (int x = 0; x < width; ++x) {  // stored blue, green, red
            row[3 * x] = rgb[3 * x + 2];
            row[3 * x + 1] = rgb[3 * x + 1];
            row[3 * x + 2] = rgb[3 * x];
        }
    }
    return made;
}

TEST(JpegWrite, WritesWhatLibjpegWritesAtQuality30) {
    struct Case {
        const char* what;
        int bits;
        int width, height, paletteSize;
    };
    const Case cases[] = {
        {"palette", 8, 37, 23, 16}, {"full palette", 8, 64, 8, 256}, {"24 bits", 24, 37, 23, 0},
        {"one pixel", 24, 1, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string name = dir.file("out.jpg");
        MadePicture made = c.bits == 8 ? PalettePicture(name, c.width, c.height, c.paletteSize)
                                       : ColourPicture(name, c.width, c.height);
        ASSERT_TRUE(made.image->Write(""));
        const Bytes written = ReadBytes(name);
        // Encoding the same rows with the same library and settings gives the same bytes, so a
        // difference in quality, sampling or row order fails here. The palette cases also show
        // that indices are expanded to red, green, blue before encoding.
        EXPECT_EQ(written, EncodeWithLibjpeg(c.width, c.height, made.expectedRows, {3, JCS_RGB, 30}));

        // Decoded back, it is still the picture (quality 30 on sharp palette
        // edges is far from exact).
        const Decoded back = DecodeWithLibjpeg(written, Output::PlainRgb);
        ASSERT_EQ(back.width, c.width);
        ASSERT_EQ(back.height, c.height);
        double difference = 0;
        for (std::size_t i = 0; i < back.rows.size(); ++i)
            difference += std::abs(int(back.rows[i]) - int(made.expectedRows[i]));
        // The mean difference per sample, out of 255. The bound is loose and only catches gross
        // errors such as swapped channels or rows that the byte comparison would share with the
        // oracle.
        EXPECT_LT(difference / double(back.rows.size()), 40.0);
        // One entry in the folder means that no temporary file was left beside the result.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

TEST(JpegWrite, WrittenFileReadsBack) {
    TempDir dir;
    MadePicture made = ColourPicture(dir.file("first.jpg"), 50, 40);
    ASSERT_TRUE(made.image->Write(dir.file("second.jpg")));
    // A name passed to Write replaces the stored one, and nothing may be written under the old
    // name.
    EXPECT_EQ(made.image->fileName, dir.file("second.jpg"));
    EXPECT_FALSE(fs::exists(dir.file("first.jpg")));
    CImage image;
    ASSERT_TRUE(image.ReadFile(dir.file("second.jpg"), IMAGE_UNKNOWN));
    EXPECT_EQ(image.GetWidth(), 50);
    EXPECT_EQ(image.GetHeight(), 40);
    // The 24-bit picture comes back with 8 bits, because a read without fullColor reduces colours
    // to a palette.
    EXPECT_EQ(image.GetBitCount(), 8);
}

TEST(JpegWrite, PicturesWhoseRowsItCannotReadAreRefused) {
    struct Case {
        const char* what;
        int bits;  // 0: no picture at all
        int paletteSize;
    };
    // The accepted forms, 8 bits with a palette and 24 bits without, are covered by the quality 30
    // test; these cases each miss one of those conditions.
    const Case cases[] = {{"no picture", 0, 0},       {"8 bits without palette", 8, 0},
                          {"4 bits with palette", 4, 16}, {"1 bit with palette", 1, 2},
                          {"16 bits", 16, 0},          {"32 bits", 32, 0},
                          {"24 bits with a palette", 24, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string name = dir.file("out.jpg");
        const std::string kept = "the picture that was here";
        testsupport::WriteText(name, kept);
        CImageJpeg jpeg(name);
        if (c.bits) {
            ASSERT_TRUE(jpeg.Create(33, 7, c.bits, -1));
            // Fills the whole buffer, padding included, so the refusal cannot be put down to a
            // missing or empty picture.
            std::memset(jpeg.imageBits, 0x5A, std::size_t(jpeg.imageBytesPerLine) * 7);
        }
        if (c.paletteSize) {
            const Bytes grey(256, 128);
            jpeg.SetPalette(c.paletteSize, grey.data(), nullptr, nullptr);
        }
        // Tried once over an existing file and once under a new name. The first must keep its
        // contents and the second must not appear, so the picture has to be checked before any
        // output is opened.
        EXPECT_FALSE(jpeg.Write(""));
        EXPECT_FALSE(jpeg.Write(dir.file("new.jpg")));
        EXPECT_EQ(testsupport::ReadText(name), kept);
        EXPECT_FALSE(fs::exists(dir.file("new.jpg")));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

TEST(JpegWrite, PathThatCannotBeCreatedGivesZero) {
    TempDir dir;
    MadePicture made = ColourPicture(dir.file("x.jpg"), 8, 8);
    EXPECT_FALSE(made.image->Write(dir.file("no such folder/out.jpg")));
    // Write keeps the name it is given even when it fails, so the stored name is cleared here;
    // otherwise the empty argument would fall back on the earlier path.
    made.image->fileName.clear();
    EXPECT_FALSE(made.image->Write(""));
    EXPECT_FALSE(made.image->Write(dir.path().string()));  // a directory
    EXPECT_EQ(made.image->fileName, dir.path().string());
    EXPECT_TRUE(fs::is_directory(dir.path()));
    // x.jpg was only ever a stored name, so an empty folder shows that none of the failed writes
    // left a file or a temporary behind.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A write that fails half-way returns 0 (the process goes on), and the file
// that stood at the name is still there, whole, with nothing beside it.
TEST(JpegWrite, FailedWriteLeavesTheExistingFileIntact) {
    struct Case {
        const char* what;
        int width, height;
        rlim_t sizeLimit;  // 0: none
    };
    const Case cases[] = {
        {"too wide for JPEG", 70000, 1, 0},
        {"the disk fills up", 300, 300, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string name = dir.file("cover.jpg");
        const Bytes good = GreyFile(16, 16);
        WriteBytes(name, good);
        MadePicture made = ColourPicture(name, c.width, c.height);

        // Declared outside the block so that it outlives the limit, which ends at the closing
        // brace, before the checks run.
        BOOL result;
        {
            // No limit stands for an unlimited disk.
            testsupport::ScopedFileSizeLimit fullDisk(c.sizeLimit ? c.sizeLimit : RLIM_INFINITY);
            testing::internal::CaptureStderr();
            result = made.image->Write("");
            testing::internal::GetCapturedStderr();
        }

        EXPECT_FALSE(result);
        EXPECT_EQ(ReadBytes(name), good);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

TEST(JpegWrite, DeviceThatRefusesTheBytesGivesZero) {
    if (!fs::is_character_file("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    TempDir dir;
    MadePicture made = ColourPicture(dir.file("x.jpg"), 200, 200);
    testing::internal::CaptureStderr();
    // /dev/full can be opened but refuses each write for lack of space. With buffered output such
    // an error may show only on flushing, so Write has to check that step as well.
    EXPECT_FALSE(made.image->Write("/dev/full"));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::is_character_file("/dev/full"));  // written in place, never replaced
    // The counterpart: a device that takes the bytes must give success and must also still be a
    // device afterwards.
    EXPECT_TRUE(made.image->Write("/dev/null"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST(JpegWrite, ReadOnlyFolderKeepsItsFile) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind the superuser";
    }
    TempDir dir;
    const fs::path folder = dir.path() / "locked";
    fs::create_directory(folder);
    const std::string name = (folder / "cover.jpg").string();
    const Bytes good = GreyFile(8, 8);
    WriteBytes(name, good);
    // Without write permission on the folder no entry can be created, renamed or removed in it,
    // although cover.jpg keeps its own permissions. Write is expected to fail here rather than
    // overwrite the file in place.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    MadePicture made = ColourPicture(name, 20, 20);
    EXPECT_FALSE(made.image->Write(""));
    EXPECT_EQ(ReadBytes(name), good);
}

TEST(JpegWrite, ReplacingKeepsPermissionsAndLinks) {
    TempDir dir;
    const std::string real = dir.file("real.jpg");
    const std::string link = dir.file("link.jpg");
    testsupport::WriteText(real, "old");
    // These permissions differ from what a newly created file usually gets, so they survive only
    // if Write carries them over to the replacement.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The target is relative and resolves from the folder of the link, so it names the file next
    // to it.
    fs::create_symlink("real.jpg", link);

    MadePicture made = ColourPicture(link, 20, 10);
    ASSERT_TRUE(made.image->Write(""));
    EXPECT_TRUE(fs::is_symlink(link));
    // fs::status follows links, so this reads the permissions of the file itself, and the mask
    // leaves only the read, write and execute bits.
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(ReadBytes(real), EncodeWithLibjpeg(20, 10, made.expectedRows, {3, JCS_RGB, 30}));
    // Just the link and its target: replacing the file must not add a third entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

}  // namespace

// Every public conformance picture, cut short and with single bytes changed,
// given to the readers: each read answers 1 or 0 and never crashes or reads
// outside a block (the sanitizer build is what proves the latter). Pictures
// that declare absurd sizes are refused at once.
#include "image/image.h"
#include "tests/support/testsupport.h"

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>


namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

int TypeOfExtension(const fs::path& path) {
    const std::string ext = path.extension().string();
    if (ext.empty()) return IMAGE_UNKNOWN;
    return ExtensionToType(ext.c_str() + 1);
}

std::vector<fs::path> PicturesUnder(const fs::path& root) {
    std::vector<fs::path> out;
    if (!fs::exists(root)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const int type = TypeOfExtension(entry.path());
        if (type == IMAGE_BMP || type == IMAGE_GIF || type == IMAGE_JPG || type == IMAGE_PNG)
            out.push_back(entry.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Reads the bytes as a picture of that type and, when the reader accepts
// them, touches the picture the way the program does: draw and read pixels.
int ReadAndDraw(const std::string& path, int type) {
    CImage image;
    const int result = image.ReadFile(path, type);
    if (image.IsValid()) {
        CDC dc(23, 17);
        image.Stretch(&dc, 0, 0, 23, 17, 0, 0, -1, -1);
        BYTE r, g, b;
        image.GetPixelRGB(image.GetWidth() - 1, 0, &r, &g, &b);
    }
    return result;
}

std::vector<std::size_t> CutPoints(std::size_t size) {
    // The header, where colour tables usually sit, the middle of the data and one byte short.
    const std::size_t candidates[] = {0, 1, 6, 13, 26, 54, size / 4, size / 2, size * 3 / 4, size - 1};
    std::set<std::size_t> points;
    for (std::size_t p : candidates)
        if (p < size) points.insert(p);
    return {points.begin(), points.end()};
}

class RobustnessTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { REQUIRE_TESTDATA(GetParam()); }
    ScopedMessageRecorder quiet;  // readers may show boxes; none may block
};

TEST_P(RobustnessTest, TruncatedAndMutatedCopiesNeverBreakTheReader) {
    const auto pictures = PicturesUnder(testsupport::TestDataDir() / GetParam());
    ASSERT_FALSE(pictures.empty());
    TempDir dir;
    std::mt19937 random(20261216);
    for (const auto& picture : pictures) {
        SCOPED_TRACE(picture.string());
        const int type = TypeOfExtension(picture);
        const auto bytes = testsupport::ReadBytes(picture);
        const std::string scratch = dir.file("scratch" + picture.extension().string());

        const int whole = ReadAndDraw(picture.string(), type);
        EXPECT_TRUE(whole == 0 || whole == 1);

        for (std::size_t cut : CutPoints(bytes.size())) {
            testsupport::WriteBytes(scratch, {bytes.begin(), bytes.begin() + std::ptrdiff_t(cut)});
            const int result = ReadAndDraw(scratch, type);
            EXPECT_TRUE(result == 0 || result == 1) << "cut at " << cut;
        }
        if (bytes.empty()) continue;
        for (int change = 0; change < 16; ++change) {
            auto mutated = bytes;
            mutated[random() % mutated.size()] = static_cast<unsigned char>(random());
            testsupport::WriteBytes(scratch, mutated);
            const int result = ReadAndDraw(scratch, type);
            EXPECT_TRUE(result == 0 || result == 1) << "change " << change;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SharedPictures, RobustnessTest,
                         ::testing::Values("bmp", "gif", "jpeg", "png"),
                         [](const auto& info) { return std::string(info.param); });

// ---------------------------------------------------------------------------
// Absurd sizes: refused before the picture's memory is asked for.

void Put16le(std::vector<unsigned char>& b, std::size_t at, unsigned v) {
    b[at] = v & 0xFF;
    b[at + 1] = (v >> 8) & 0xFF;
}
void Put32le(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}
void Put32be(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * (3 - i))) & 0xFF;
}

std::vector<unsigned char> BmpDeclaring(std::int32_t width, std::int32_t height, int bits,
                                        std::uint32_t sizeImage) {
    std::vector<unsigned char> b(54 + 64, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32le(b, 2, std::uint32_t(b.size()));
    Put32le(b, 10, 54);
    Put32le(b, 14, 40);
    Put32le(b, 18, std::uint32_t(width));
    Put32le(b, 22, std::uint32_t(height));
    Put16le(b, 26, 1);
    Put16le(b, 28, unsigned(bits));
    Put32le(b, 34, sizeImage);
    return b;
}

std::vector<unsigned char> GifDeclaring(unsigned width, unsigned height) {
    std::vector<unsigned char> b = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0x80, 0, 0,
                                    0, 0, 0, 255, 255, 255,                    // 2-entry table
                                    ',', 0, 0, 0, 0, 0, 0, 0, 0, 0,            // descriptor
                                    2, 2, 0x4C, 0x01, 0, ';'};
    Put16le(b, 6, width);
    Put16le(b, 8, height);
    Put16le(b, 24, width);
    Put16le(b, 26, height);
    return b;
}

std::uint32_t Crc32(const unsigned char* p, std::size_t n) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::vector<unsigned char> PngDeclaring(std::uint32_t width, std::uint32_t height) {
    std::vector<unsigned char> b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A,
                                    0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                    0, 0, 0, 0, 0, 0, 0, 0, 8, 2, 0, 0, 0,
                                    0, 0, 0, 0,
                                    0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    Put32be(b, 16, width);
    Put32be(b, 20, height);
    Put32be(b, 29, Crc32(&b[12], 17));
    return b;
}

std::vector<unsigned char> JpegDeclaring(unsigned width, unsigned height) {
    // SOI, a baseline frame header for three components and a scan header,
    // so the header reads completely; no tables and no data follow.
    std::vector<unsigned char> b = {0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8, 0, 0, 0, 0, 3,
                                    1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1,
                                    0xFF, 0xDA, 0, 12, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0,
                                    0xFF, 0xD9};
    Put16le(b, 7, ((height & 0xFF) << 8) | (height >> 8));
    Put16le(b, 9, ((width & 0xFF) << 8) | (width >> 8));
    return b;
}

struct HugeCase {
    const char* name;
    const char* extension;
    std::vector<unsigned char> bytes;
};

std::vector<HugeCase> HugeCases() {
    return {
        {"bmp_65535_square", "bmp", BmpDeclaring(65535, 65535, 24, 0)},
        {"bmp_2g_of_pixels", "bmp", BmpDeclaring(32768, 16384, 32, 0x80000000u)},
        {"bmp_topdown_65535", "bmp", BmpDeclaring(65535, -65535, 8, 0)},
        {"gif_65535_square", "gif", GifDeclaring(65535, 65535)},
        {"png_65535_square", "png", PngDeclaring(65535, 65535)},
        {"png_2g_of_pixels", "png", PngDeclaring(32768, 16384)},
        {"jpeg_65000_square", "jpg", JpegDeclaring(65000, 65000)},
    };
}

TEST(RobustnessSizes, PicturesDeclaringAbsurdSizesAreRefusedAtOnce) {
    TempDir dir;
    for (const auto& c : HugeCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + "." + c.extension);
        testsupport::WriteBytes(path, c.bytes);
        // The read runs in a child whose address space is capped well below
        // what any of these pictures would need, so an attempt to allocate
        // the picture fails there instead of passing unnoticed.
        const int status = testsupport::RunWithAddressSpace(std::size_t(768) << 20, [&] {
            SetMessageSink([](const MessageBoxRequest&) {});
            CImage image;
            const int result = image.ReadFile(path, IMAGE_UNKNOWN);
            return result == 0 && !image.IsValid() ? 0 : 3;
        });
        ASSERT_NE(status, -1) << "the reader crashed";
        EXPECT_EQ(status, 0) << "the reader accepted the picture";
    }
}

}  // namespace

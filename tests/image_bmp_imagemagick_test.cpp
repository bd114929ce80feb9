// An RLE8 file as ImageMagick, the most common writer of them, makes it: it
// encodes every row to its padded width, so with a width that is not a
// multiple of 4 runs pass the picture's right edge. Our decode must equal
// ImageMagick's own, pixel for pixel. ImageMagick is a reference for the
// tests only; the test skips where it is not installed.
#include "image/bmp.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

constexpr int kWidth = 61;
constexpr int kHeight = 37;

// Runs `convert` with `args`; its exit status, or -1 when it cannot run.
int Convert(std::vector<std::string> args, const std::string& output = "/dev/null") {
    args.insert(args.begin(), "convert");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, "convert", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

bool HaveImageMagick(const testsupport::TempDir& dir) {
    const std::string version = dir.file("version.txt");
    return Convert({"-version"}, version) == 0 && testsupport::ReadText(version).find("ImageMagick") != std::string::npos;
}

std::uint32_t Le32(const std::vector<unsigned char>& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | std::uint32_t(bytes[at + 3]) << 24;
}

// The widest row the RLE8 data encodes, in pixels.
int WidestEncodedRow(const std::vector<unsigned char>& file) {
    std::size_t at = Le32(file, 10);
    int x = 0, widest = 0;
    while (at + 1 < file.size()) {
        const int first = file[at], second = file[at + 1];
        at += 2;
        if (first > 0) {
            x += first;
        } else if (second == 0) {
            widest = std::max(widest, x);
            x = 0;
        } else if (second == 1) {
            break;
        } else if (second == 2) {
            x += file[at];
            at += 2;
        } else {
            x += second;
            at += std::size_t(second + (second & 1));
        }
    }
    return std::max(widest, x);
}

TEST(ImageMagickBmp, AnRle8FileWhoseRunsPassTheRightEdgeDecodesAsImageMagickDecodesIt) {
    testsupport::TempDir dir;
    if (!HaveImageMagick(dir)) GTEST_SKIP() << "ImageMagick's convert is not installed";
    const std::string bmp = dir.file("rle8.bmp");
    const std::string ppm = dir.file("reference.ppm");
    // Shapes of several colours on a background that reaches the right edge.
    ASSERT_EQ(Convert({"-size", std::to_string(kWidth) + "x" + std::to_string(kHeight), "xc:white", "-fill", "red",
                       "-draw", "rectangle 5,3 40,20", "-fill", "blue", "-draw", "circle 45,25 45,33", "-fill",
                       "green", "-draw", "line 0,36 60,0", "-fill", "#808000", "-draw", "rectangle 58,10 60,30",
                       "+dither", "-colors", "12", "-type", "Palette", "-compress", "RLE", "bmp3:" + bmp}),
              0);
    ASSERT_EQ(Convert({bmp, "ppm:" + ppm}), 0);

    const std::vector<unsigned char> file = testsupport::ReadBytes(bmp);
    ASSERT_GT(file.size(), 54u);
    ASSERT_EQ(Le32(file, 30), 1u) << "RLE8";
    ASSERT_GT(WidestEncodedRow(file), kWidth) << "the file has runs past the right edge";

    std::ifstream in(ppm, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maxValue = 0;
    in >> magic >> width >> height >> maxValue;
    in.get();
    ASSERT_EQ(magic, "P6");
    ASSERT_EQ(width, kWidth);
    ASSERT_EQ(height, kHeight);
    ASSERT_EQ(maxValue, 255);
    std::vector<unsigned char> reference(std::size_t(width) * height * 3);
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(reference.data()), std::streamsize(reference.size())));

    CImageBmp image("");
    ASSERT_EQ(image.Read(bmp), 1);
    ASSERT_EQ(image.imageWidth, kWidth);
    ASSERT_EQ(image.imageHeight, kHeight);
    int differing = 0;
    for (int row = 0; row < kHeight; ++row) {
        for (int x = 0; x < kWidth; ++x) {
            BYTE rgb[3] = {};
            // Rows are bottom-up in the picture, top-down in the reference.
            ASSERT_TRUE(image.GetPixelRGB(x, kHeight - 1 - row, &rgb[0], &rgb[1], &rgb[2]));
            const unsigned char* want = &reference[(std::size_t(row) * kWidth + x) * 3];
            if (std::memcmp(rgb, want, 3) != 0 && ++differing <= 5)
                ADD_FAILURE() << "pixel " << x << "," << row << ": " << int(rgb[0]) << " " << int(rgb[1]) << " "
                              << int(rgb[2]) << " instead of " << int(want[0]) << " " << int(want[1]) << " "
                              << int(want[2]);
        }
    }
    EXPECT_EQ(differing, 0);
}

}  // namespace

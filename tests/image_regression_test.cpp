// Inputs that once crashed, hung or over-allocated a reader (found by the
// fuzzers, kept in tests/data/regressions/<format>/): each must now read to
// a plain 1 or 0. A note beside each file says what it exercised.
#include "image/image.h"
#include "tests/support/testsupport.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Format {
    const char* folder;
    int type;
};

class RegressionTest : public ::testing::TestWithParam<Format> {};

TEST_P(RegressionTest, KeptInputsReadToAPlainAnswer) {
    const fs::path folder = testsupport::FixturesDir() / "regressions" / GetParam().folder;
    std::vector<fs::path> inputs;
    if (fs::is_directory(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file() && entry.path().extension() != ".txt") inputs.push_back(entry.path());
    if (inputs.empty()) GTEST_SKIP() << "no kept inputs in " << folder;
    std::sort(inputs.begin(), inputs.end());
    ScopedMessageRecorder quiet;
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.string());
        CImage image;
        const int result = image.ReadFile(input.string(), GetParam().type);
        EXPECT_TRUE(result == 0 || result == 1);
        if (image.IsValid()) {
            CDC dc(31, 19);
            EXPECT_EQ(image.Stretch(&dc, 0, 0, 31, 19, 0, 0, -1, -1), 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, RegressionTest,
                         ::testing::Values(Format{"bmp", IMAGE_BMP}, Format{"gif", IMAGE_GIF},
                                           Format{"jpeg", IMAGE_JPG}, Format{"png", IMAGE_PNG}),
                         [](const auto& info) { return std::string(info.param.folder); });

}  // namespace

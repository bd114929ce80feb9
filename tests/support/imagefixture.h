// What the program shows of a picture, for the tests that hold it against a
// decode of their own.
#pragma once

#include <cstdint>
#include <vector>

#include "image/image.h"

namespace testsupport {

// The picture drawn one to one on a surface of its size with its palette
// selected, as the program draws it: 0x00RRGGBB pixels, top row first.
inline std::vector<std::uint32_t> DrawnPixels(CImageImpl& image) {
    CDC dc(image.imageWidth, image.imageHeight);
    dc.SelectPalette(image.imagePalette, 0);
    image.Draw(&dc, 0, 0, -1, -1, 0, 0);
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < image.imageHeight; ++y)
        for (int x = 0; x < image.imageWidth; ++x) pixels.push_back(dc.GetPixel(x, y));
    return pixels;
}

// An empty CImage draws nothing.
inline std::vector<std::uint32_t> DrawnPixels(CImage& image) {
    CImageImpl* impl = image.GetImpl();
    return impl ? DrawnPixels(*impl) : std::vector<std::uint32_t>{};
}

}  // namespace testsupport

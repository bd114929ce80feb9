// A picture of fuzzed size, depth and pixels written as BMP and read back
// must give the same rows and, for palette pictures, the same colours.
#include "fuzz/fuzzsupport.h"
#include "image/image.h"

#include <cstdlib>
#include <cstring>

// The first three bytes pick the shape and the rest become pixels: 199, 0, 2 gives 200 x 1 at 8
// bits. Both sides stay within 1 to 200, so no picture is empty.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int depths[] = {1, 4, 8, 24, 32};
    if (size < 3) return 0;
    const int width = 1 + data[0] % 200;
    const int height = 1 + data[1] % 200;
    const int bitCount = depths[data[2] % 5];
    data += 3;
    size -= 3;

    CImageBmp writer("");
    if (!writer.Create(width, height, bitCount, -1)) return 0;
    // Multiplying by 37, which is odd, gives 256 different reds modulo 256, so a swapped or
    // shifted palette entry shows in the comparison below.
    if (bitCount <= 8) {
        const int count = 1 << bitCount;
        BYTE red[256], green[256], blue[256];
        for (int i = 0; i < count; ++i) {
            red[i] = BYTE(i * 37);
            green[i] = BYTE(255 - i);
            blue[i] = BYTE(i * 11 + 3);
        }
        writer.SetPalette(count, red, green, blue);
    }
    // Bytes that hold pixels, without the row's padding: 5 pixels at 4 bits take (20 + 7) / 8 = 3.
    const std::size_t rowBytes = (std::size_t(width) * bitCount + 7) / 8;
    // The input repeats over the rows when it is shorter than the picture; with nothing left the
    // pixels are 0, which also avoids a modulo by zero.
    for (int y = 0; y < height; ++y)
        for (std::size_t i = 0; i < rowBytes; ++i)
            writer.imageBits[std::size_t(y) * writer.imageBytesPerLine + i] =
                size ? data[(std::size_t(y) * rowBytes + i) % size] : 0;

    const std::string path = fuzzsupport::ScratchPath("bmp");
    if (!writer.Write(path)) std::abort();
    CImageBmp reader("");
    if (!reader.Read(path) || reader.imageWidth != width || reader.imageHeight != height ||
        reader.imageBitCount != bitCount)
        std::abort();
    // Each picture is stepped by its own row length, and padding is left out of the comparison.
    for (int y = 0; y < height; ++y)
        if (std::memcmp(writer.imageBits + std::size_t(y) * writer.imageBytesPerLine,
                        reader.imageBits + std::size_t(y) * reader.imageBytesPerLine, rowBytes) != 0)
            std::abort();
    if (bitCount <= 8) {
        for (int i = 0; i < (1 << bitCount); ++i) {
            BYTE r1, g1, b1, r2, g2, b2;
            if (!writer.imagePalette->GetEntry(i, &r1, &g1, &b1) ||
                !reader.imagePalette || !reader.imagePalette->GetEntry(i, &r2, &g2, &b2) ||
                r1 != r2 || g1 != g2 || b1 != b2)
                std::abort();
        }
    }
    return 0;
}

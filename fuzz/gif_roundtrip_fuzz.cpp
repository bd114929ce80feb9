// A picture of fuzzed size and pixels written as GIF and read back must give
// the same pixels: the encoder and the decoder have to agree on every code.
#include "fuzz/fuzzsupport.h"
#include "image/image.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool silenced = (fuzzsupport::SilenceMessages(), true);
    (void)silenced;
    if (size < 3) return 0;
    const int width = 1 + data[0] % 160;
    const int height = 1 + data[1] % 160;
    const int colours = 2 + data[2] % 255;
    data += 3;
    size -= 3;

    CImageGif writer("");
    if (!writer.Create(width, height, 8, -1)) return 0;
    BYTE ramp[256];
    for (int i = 0; i < 256; ++i) ramp[i] = BYTE(i);
    writer.SetPalette(colours, ramp, nullptr, nullptr);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::size_t i = std::size_t(y) * width + x;
            writer.SetPixelIndex(x, y, size ? data[i % size] % colours : 0);
        }

    const std::string path = fuzzsupport::ScratchPath("gif");
    if (!writer.Write(path)) std::abort();
    CImageGif reader("");
    if (!reader.Read(path) || reader.imageWidth != width || reader.imageHeight != height) std::abort();
    for (int y = 0; y < height; ++y)
        if (std::memcmp(writer.imageBits + std::size_t(y) * writer.imageBytesPerLine,
                        reader.imageBits + std::size_t(y) * reader.imageBytesPerLine, width) != 0)
            std::abort();
    return 0;
}

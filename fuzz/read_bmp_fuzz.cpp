// Any bytes given to the BMP reader: it must answer 1 or 0 and never
// read or write outside a block; a picture it accepts must draw.
#include "fuzz/fuzzsupport.h"
#include "image/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool silenced = (fuzzsupport::SilenceMessages(), true);
    (void)silenced;
    if (fuzzsupport::DeclaresLargePicture(data, size, "bmp")) return -1;
    const std::string path = fuzzsupport::WriteScratchFile(data, size, "bmp");
    CImage image;
    if (image.ReadFile(path, IMAGE_UNKNOWN) && image.IsValid()) {
        CDC dc(37, 29);
        image.Stretch(&dc, 0, 0, 37, 29, 0, 0, -1, -1);
        BYTE r, g, b;
        image.GetPixelRGB(image.GetWidth() - 1, image.GetHeight() - 1, &r, &g, &b);
        image.GetPixelIndex(0, 0);
    }
    return 0;
}

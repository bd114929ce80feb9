// Any bytes given to the BMP reader: it must answer 1 or 0 and never
// read or write outside a block; a picture it accepts must draw.
#include "fuzz/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzsupport::ReadPictureInput(data, size, "bmp");
}

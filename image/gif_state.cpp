#include "image/gif_state.h"

#include <algorithm>
#include <iterator>

GifReaderState gifReader;
GifEncoderState gifEncoder;

void GifResetReader(std::FILE* file) {
    GifReaderState& s = gifReader;
    s.gifFile = file;
    std::fill(std::begin(s.headerBuffer), std::end(s.headerBuffer), BYTE(0));
    std::fill(std::begin(s.imageDescriptor), std::end(s.imageDescriptor), BYTE(0));
    std::fill(std::begin(s.graphicControl), std::end(s.graphicControl), BYTE(0));
    std::fill(std::begin(s.gifColorTable), std::end(s.gifColorTable), BYTE(0));
    s.gifColorCount = 0;
    s.hasGlobalTable = false;
    s.gifReadPos = GIF_READ_BUFFER_SIZE + 1;
    s.gifReadCount = 0;
    s.gifCursor = nullptr;
    s.gifInterlaced = 0;
    s.gifImageHeight = 0;
    s.gifPassRow = 0;
    s.gifPassStep = 0;
    s.gifPass = 0;
    // Corrupt streams can reach table entries that the stream never defined;
    // cleared tables make what they then decode the same on every read.
    std::fill(std::begin(s.lzwTable), std::end(s.lzwTable), LzwEntry{});
    for (int n = 0; n <= LZW_MAX_BITS; ++n) s.lzwCodeMask[n] = (std::uint32_t(1) << n) - 1;
}

void GifResetEncoder(std::FILE* file) {
    GifEncoderState& s = gifEncoder;
    s.gifOutFile = file;
    s.encErrorShown = false;
    // The hash slots are emptied where the image data starts (EmptyHash).
}

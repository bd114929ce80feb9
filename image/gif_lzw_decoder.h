// The GIF variant of LZW decoding: codes of minimum code size + 1 up to 12
// bits, packed least significant bit first across data sub-blocks, with a
// clear code and an end code. Bytes come from GifReadByte, rows go to
// GifStoreLine (image/gif_state.h).
//
// Results stay inside the GIF codec: 0, a negative LZW_ERR_ code, or the
// negative value that the byte source or the line sink gave.
#pragma once

#include "platform/windef.h"

#include <cstdint>

constexpr int LZW_ERR_CODESIZE = -20;  // minimum code size outside 2..9
constexpr int LZW_ERR_NOMEM = -10;     // no line buffer
constexpr int LZW_END_OF_DATA = -1;    // the data ended before the end code

class CGifDecoder {
public:
    // Code state for a minimum code size; 0.
    int Start(int minCodeSize);
    // The next code of the data stream, or a negative value once the data
    // has ended (the file, or a sub-block of length 0).
    int ReadCode();
    // Decodes one image's data stream into rows of `lineWidth` pixels and
    // stores the number of bad codes (codes past the next free one, and
    // strings too long for the pixel stack) through `badCodeCount`.
    int Decode(int lineWidth, int* badCodeCount);
    // The minimum code size byte that Decode read (valid or not), or -1 when
    // the data ended before it.
    int MinCodeSize() const { return minCodeSize; }

private:
    // Room for the data of whole sub-blocks, read ahead of the codes.
    static constexpr int CODE_BYTES = 4096;

    void FillBlocks();
    int ReadBits(int& bitPos, int& bitEnd, int width);
    int ExactString(int code, int previous, int firstPixel, int next, BYTE* out, int* badCodes) const;

    int minCodeSize = -1;
    int codeBits = 0;
    int clearCode = 0;
    int endCode = 0;
    int firstFree = 0;
    int codeLimit = 0;
    int nextFree = 0;
    int bitPos = 0;          // next bit of blockBuf to take, lowest bit of each byte first
    int bitEnd = 0;          // bits held in blockBuf
    bool dataEnded = false;  // a sub-block of length 0 or the end of the file was met
    BYTE blockBuf[CODE_BYTES + 8] = {};  // the data of the sub-blocks, joined; 8 bytes to read past
};

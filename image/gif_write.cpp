#include "image/gif.h"

#include "image/gif_state.h"
#include "platform/atomicfile.h"
#include "platform/message.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

constexpr int MAX_GIF_SIDE = 65535;  // the file holds sizes as 16-bit numbers
constexpr int PALETTE_BUFFER_BYTES = 3072;

bool IsIndexedDepth(int bitCount) {
    return bitCount == 1 || bitCount == 2 || bitCount == 4 || bitCount == 8;
}

// True when the colour table's first entries hold the palette indices
// 0, 1, 2, ... (index form) rather than colours.
bool IsIndexForm(const BYTE* table, int count) {
    for (int i = 0; i < count; ++i) {
        WORD value;
        std::memcpy(&value, table + 2 * i, 2);
        if (value != i) return false;
    }
    return true;
}

// Colours for a picture without palette: its bitmap's colour table when that
// holds colours, else a grey ramp over the values its depth can hold.
void FillPictureColors(const CImageImpl& image, PALETTEENTRY* entries) {
    if (const BITMAPINFOHEADER* dib = image.imageDib) {
        const BYTE* table = reinterpret_cast<const BYTE*>(dib) + dib->biSize;
        const std::ptrdiff_t room = (DibPixelRows(dib) - table) / 4;
        const int count = int(std::min<std::ptrdiff_t>({DibColorCount(dib), room, 256}));
        if (count > 0 && !IsIndexForm(table, count)) {
            for (int i = 0; i < count; ++i)
                entries[i] = PALETTEENTRY{table[4 * i + 2], table[4 * i + 1], table[4 * i], 0};
            return;
        }
    }
    const int depth = IsIndexedDepth(image.imageBitCount) ? image.imageBitCount : 8;
    const int levels = 1 << depth;
    for (int i = 0; i < levels; ++i) {
        const BYTE grey = BYTE(i * 255 / (levels - 1));
        entries[i] = PALETTEENTRY{grey, grey, grey, 0};
    }
}

}  // namespace

void CImageGif::WriteWord(int value, std::FILE* file) {
    std::putc(value & 0xFF, file);
    std::putc((value >> 8) & 0xFF, file);
}

void CImageGif::StepPixel() {
    if (++pixelX == gifWidth) {
        pixelX = 0;
        --pixelRow;
    }
}

inline int CImageGif::PixelAt(int row, int x) const {
    const BYTE* bytes = pixelBase + std::ptrdiff_t(row) * pixelStride;
    if (pixelDepth == 8) return bytes[x];
    // Packed rows hold the leftmost pixel in the high bits of each byte.
    const int bit = x * pixelDepth;
    return (bytes[bit >> 3] >> (8 - pixelDepth - (bit & 7))) & ((1 << pixelDepth) - 1);
}

int CImageGif::FetchPixel() {
    if (pixelsLeft == 0) return -1;
    --pixelsLeft;
    const int value = PixelAt(pixelRow, pixelX);
    StepPixel();
    return value;
}

// The next pixels of the current row as bytes, as many as FetchPixel would
// give one by one before the row ends: a pointer into an 8-bit row, or up to
// RUN_SCRATCH values of a packed row copied to `scratch`. Null at the end.
inline const BYTE* CImageGif::FetchRun(BYTE* scratch, int* count) {
    if (pixelsLeft == 0) return nullptr;
    int n = std::min(gifWidth - pixelX, pixelsLeft);
    const BYTE* run;
    if (pixelDepth == 8) {
        run = pixelBase + std::ptrdiff_t(pixelRow) * pixelStride + pixelX;
    } else {
        n = std::min(n, RUN_SCRATCH);
        for (int i = 0; i < n; ++i) scratch[i] = BYTE(PixelAt(pixelRow, pixelX + i));
        run = scratch;
    }
    pixelsLeft -= n;
    pixelX += n;
    if (pixelX == gifWidth) {
        pixelX = 0;
        --pixelRow;
    }
    *count = n;
    return run;
}

void CImageGif::EmptyHash(int size) {
    std::uint32_t* slots = gifEncoder.hashSlots;
    int i = size;
    for (; i >= 16; i -= 16) std::fill(slots + i - 16, slots + i, GifEncoderState::EMPTY_SLOT);
    for (; i > 0; --i) slots[i - 1] = GifEncoderState::EMPTY_SLOT;
}

namespace {

constexpr int SUB_BLOCK_BYTES = 254;  // every data sub-block holds 1 to 254 bytes, never 255
constexpr int STAGED_SUB_BLOCKS = 32;

// Writes the whole sub-blocks staged in [staged, end) to the file and, when
// `last`, the partial one after them; returns where the bytes left over
// (fewer than a sub-block) now start, at the front of `staged`.
BYTE* WritePackets(std::FILE* file, BYTE* staged, BYTE* end, bool last) {
    BYTE* block = staged;
    for (; end - block >= SUB_BLOCK_BYTES; block += SUB_BLOCK_BYTES) {
        std::putc(SUB_BLOCK_BYTES, file);
        std::fwrite(block, 1, SUB_BLOCK_BYTES, file);
    }
    const std::size_t rest = std::size_t(end - block);
    if (last) {
        if (rest > 0) {
            std::putc(int(rest), file);
            std::fwrite(block, 1, rest, file);
        }
        return staged;
    }
    std::memmove(staged, block, rest);
    return staged + rest;
}

// The encoder's code state while an image is encoded: the code width, the
// next code, the bit accumulator and the packed bytes staged for the file.
// It lives in the encoding loop's own frame, so that the compiler keeps its
// fields in registers (stores of packed bytes could otherwise alias any
// shared field, which would then be read again after every byte); the
// bytes go out as the same 254-byte sub-blocks a packet buffer would give.
class CodePacker {
public:
    CodePacker(std::FILE* file, int startBits)
        : m_file(file), m_startBits(startBits), m_codeBits(startBits), m_codeLimit((1 << startBits) - 1),
          m_clearCode(1 << (startBits - 1)), m_endCode(m_clearCode + 1), m_nextCode(m_clearCode + 2) {}

    int nextCode() const { return m_nextCode; }
    // Gives the next code to a new string.
    int TakeCode() { return m_nextCode++; }
    int clearCode() const { return m_clearCode; }
    int endCode() const { return m_endCode; }

    // Packs one code at the width in force, least significant bit first; the
    // width then changes once the next code has passed the largest of this
    // width, or returns to the start after a clear code.
    void PutCode(int code) {
        m_accum &= (std::uint64_t(1) << m_bits) - 1;
        m_accum |= std::uint64_t(unsigned(code)) << m_bits;
        m_bits += m_codeBits;
        std::memcpy(m_out, &m_accum, sizeof m_accum);
        const int whole = m_bits >> 3;
        m_out += whole;
        m_accum >>= 8 * whole;
        m_bits &= 7;
        if (m_nextCode > m_codeLimit || m_resetPending) {
            if (m_resetPending) {
                m_codeBits = m_startBits;
                m_codeLimit = (1 << m_codeBits) - 1;
                m_resetPending = false;
            } else {
                ++m_codeBits;
                m_codeLimit = m_codeBits == LZW_MAX_BITS ? LZW_MAX_CODES : (1 << m_codeBits) - 1;
            }
        }
        if (m_out >= m_staged + STAGED_BYTES) m_out = WritePackets(m_file, m_staged, m_out, false);
    }

    // The clear code, packed at the current width (12 bits when the table
    // filled up); the width then returns to the start.
    void ResetTable() {
        m_nextCode = m_clearCode + 2;
        m_resetPending = true;
        PutCode(m_clearCode);
    }

    // The end code, the bits left in the accumulator, and every staged byte.
    void Finish() {
        PutCode(m_endCode);
        const int bytes = (m_bits + 7) / 8;
        std::memcpy(m_out, &m_accum, sizeof m_accum);
        m_out += bytes;
        m_accum = 0;
        m_bits = 0;
        m_out = WritePackets(m_file, m_staged, m_out, true);
    }

private:
    static constexpr int STAGED_BYTES = SUB_BLOCK_BYTES * STAGED_SUB_BLOCKS;

    std::FILE* m_file;
    int m_startBits;
    int m_codeBits;
    int m_codeLimit;
    int m_clearCode;
    int m_endCode;
    int m_nextCode;
    bool m_resetPending = false;
    std::uint64_t m_accum = 0;
    int m_bits = 0;
    BYTE* m_out = m_staged;
    // Room for one more code's eight-byte store past the flushing point.
    BYTE m_staged[STAGED_BYTES + 2 * sizeof(std::uint64_t)] = {};
};

}  // namespace

void CImageGif::EncodeImage(int startBits, std::FILE* file) {
    GifEncoderState& e = gifEncoder;
    constexpr int HASH_SIZE = GifEncoderState::HASH_SIZE;
    e.gifOutFile = file;
    CodePacker packer(file, startBits);

    int prefix = FetchPixel();

    int doublings = 0;
    for (int size = HASH_SIZE; size < 65536; size *= 2) ++doublings;
    const int hashShift = 8 - doublings;

    EmptyHash(HASH_SIZE);
    packer.PutCode(packer.clearCode());
    if (prefix >= 0) {
        std::uint32_t* const slots = e.hashSlots;
        BYTE scratch[RUN_SCRATCH];
        int count = 0;
        for (const BYTE* run = FetchRun(scratch, &count); run; run = FetchRun(scratch, &count)) {
            for (const BYTE* const end = run + count; run != end; ++run) {
                const int c = *run;
                const std::uint32_t key = (std::uint32_t(c) << LZW_MAX_BITS) + std::uint32_t(prefix);
                const std::uint32_t wanted = key << GifEncoderState::CODE_BITS;
                int i = (c << hashShift) ^ prefix;
                std::uint32_t slot = slots[i];
                if (GifEncoderState::Holds(slot, wanted)) {
                    prefix = int(slot & GifEncoderState::CODE_MASK);
                    continue;
                }
                if (slot != GifEncoderState::EMPTY_SLOT) {
                    const int step = i == 0 ? 1 : HASH_SIZE - i;
                    bool found = false;
                    // A slot whose key is 0 ends the probe as an empty one does:
                    // the files written must stay byte for byte the same.
                    do {
                        i -= step;
                        if (i < 0) i += HASH_SIZE;
                        slot = slots[i];
                        if (GifEncoderState::Holds(slot, wanted)) {
                            found = true;
                            break;
                        }
                    } while (GifEncoderState::KeyAbove0(slot));
                    if (found) {
                        prefix = int(slot & GifEncoderState::CODE_MASK);
                        continue;
                    }
                }
                packer.PutCode(prefix);
                prefix = c;
                if (packer.nextCode() < LZW_MAX_CODES) {
                    slots[i] = wanted | std::uint32_t(packer.TakeCode());
                } else {
                    EmptyHash(HASH_SIZE);
                    packer.ResetTable();
                }
            }
        }
        packer.PutCode(prefix);
    }
    packer.Finish();
    std::fflush(file);
    if (std::ferror(file)) {
        AfxMessageBox("Write Error in GIF file");
        e.encErrorShown = true;
    }
}

BOOL CImageGif::Write(const CString& name) {
    gifWidth = imageWidth;
    gifHeight = imageHeight;
    gifBitsPerPixel = 8;
    if (imageBitCount > 8) {
        AfxMessageBox("GIF Images must be 8 bit or less");
        return 0;
    }
    TakeName(name);
    // Refused before the file is touched: no picture at all, sizes the file
    // cannot hold, and pixels that are not palette indices.
    if (!imageDib || !imageBits) return 0;
    if (gifWidth > MAX_GIF_SIDE || gifHeight > MAX_GIF_SIDE) return 0;
    if (gifWidth <= 0 || gifHeight <= 0 || !IsIndexedDepth(imageBitCount)) return 0;

    // Written beside the target and put in its place once complete, so a
    // failed write leaves the old file as it was.
    CAtomicFile out(fileName.c_str());
    std::FILE* const f = out.file();
    if (!f) {
        AfxMessageBox("Can't open GIF for writing");
        return 0;
    }
    GifResetEncoder(f);

    pixelsLeft = gifWidth * gifHeight;
    pixelX = 0;
    pixelRow = gifHeight - 1;
    pixelDepth = imageBitCount;
    pixelStride = imageBytesPerLine;

    std::fwrite("GIF87a", 1, 6, f);
    WriteWord(gifWidth, f);
    WriteWord(gifHeight, f);
    std::putc(0xF7, f);  // global table of 256 entries, colour resolution 8 bits
    std::putc(0, f);     // background colour index
    std::putc(0, f);     // pixel aspect ratio

    pixelBase = imageBits;
    alignas(PALETTEENTRY) BYTE entryBuffer[PALETTE_BUFFER_BYTES] = {};
    paletteEntries = entryBuffer;
    auto* entries = reinterpret_cast<PALETTEENTRY*>(paletteEntries);
    const HPALETTE palette = imagePalette ? imagePalette->GetSafeHandle() : nullptr;
    if (palette) {
        WORD count = 0;
        GetObjectA(palette, sizeof count, &count);
        GetPaletteEntries(palette, 0, std::min<UINT>(count, 256), entries);
    } else {
        FillPictureColors(*this, entries);
    }
    for (int i = 0; i < 256; ++i) {
        const BYTE rgb[3] = {entries[i].peRed, entries[i].peGreen, entries[i].peBlue};
        std::fwrite(rgb, 1, 3, f);
    }

    std::putc(0x2C, f);
    WriteWord(0, f);
    WriteWord(0, f);
    WriteWord(gifWidth, f);
    WriteWord(gifHeight, f);
    std::putc(0, f);  // no local table, not interlaced

    std::putc(8, f);  // minimum code size
    EncodeImage(9, f);

    std::putc(0, f);
    std::putc(0x3B, f);
    paletteEntries = nullptr;
    gifEncoder.gifOutFile = nullptr;

    // A failure is never reported as success; the broken file does not stay.
    if (out.Commit()) return 1;
    if (!gifEncoder.encErrorShown) AfxMessageBox("Write Error in GIF file");
    return 0;
}

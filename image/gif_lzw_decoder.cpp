#include "image/gif_lzw_decoder.h"

#include "image/gif_state.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

namespace {

int TailLength(int length) { return ((length - 1) & 7) + 1; }

// Writes the string of a sound entry (length not 0) to out[0, length), last
// pixels first, eight at a time. Writes up to 7 bytes past the string.
inline void WriteString(BYTE* out, const LzwEntry* table, const LzwEntry& entry) {
    BYTE* p = out + entry.length - TailLength(entry.length);
    std::memcpy(p, &entry.tail, 8);
    int head = entry.head;
    while (p > out) {
        p -= 8;
        std::memcpy(p, &table[head].tail, 8);
        head = table[head].head;
    }
}

}  // namespace

int CGifDecoder::Start(int minCodeSize) {
    codeBits = minCodeSize + 1;
    codeLimit = 1 << codeBits;
    clearCode = 1 << minCodeSize;
    endCode = clearCode + 1;
    firstFree = nextFree = clearCode + 2;
    bitPos = 0;
    bitEnd = 0;
    dataEnded = false;

    // Every code below the clear code stands for itself (its low 8 bits).
    // The clear and end codes get length 0, so no table lookup takes them
    // for strings; as prefixes they would stand for themselves too.
    LzwEntry* table = gifReader.lzwTable;
    for (int code = 0; code < firstFree; ++code) {
        table[code].tail = BYTE(code);
        table[code].length = code < clearCode ? 1 : 0;
        table[code].head = 0;
        table[code].first = BYTE(code);
    }
    return 0;
}

// Moves the bytes not yet used to the front of blockBuf and appends the data
// of whole sub-blocks after them, up to a sub-block of length 0 or the end of
// the file: a sub-block is used whole or not at all, as when it is read just
// before its first bit is needed.
void CGifDecoder::FillBlocks() {
    const int used = bitPos >> 3;
    int bytes = (bitEnd >> 3) - used;
    std::memmove(blockBuf, blockBuf + used, std::size_t(bytes));
    bitPos &= 7;
    GifReaderState& source = gifReader;
    while (!dataEnded && bytes + 255 <= CODE_BYTES) {
        // A sub-block that lies whole in the read buffer is copied from there
        // at once; one that the buffer cuts goes through the byte source.
        const int at = source.gifReadPos;
        if (at < source.gifReadCount) {
            const int length = source.gifReadBuffer[at];
            if (length > 0 && length < source.gifReadCount - at) {
                std::memcpy(blockBuf + bytes, source.gifReadBuffer + at + 1, std::size_t(length));
                source.gifReadPos = at + 1 + length;
                bytes += length;
                continue;
            }
        }
        const int length = GifReadByte();
        if (length <= 0 || GifReadBytes(blockBuf + bytes, length) < 0) {
            dataEnded = true;
            break;
        }
        bytes += length;
    }
    bitEnd = bytes * 8;
}

// The next code of `width` bits, or the negative end of the data. Always
// inlined, so that a caller's bit position stays in a register.
[[gnu::always_inline]] inline int CGifDecoder::ReadBits(int& pos, int& end, int width) {
    if (pos + width > end) {
        bitPos = pos;
        bitEnd = end;
        if (!dataEnded) FillBlocks();
        pos = bitPos;
        end = bitEnd;
        if (pos + width > end) return LZW_END_OF_DATA;
    }
    std::uint64_t bits;
    std::memcpy(&bits, blockBuf + (pos >> 3), 8);
    pos += width;
    return int((bits >> ((pos - width) & 7)) & gifReader.lzwCodeMask[width]);
}

int CGifDecoder::ReadCode() { return ReadBits(bitPos, bitEnd, codeBits); }

// The string of `code` by walking its prefix chain through the pixel stack,
// for codes whose chain may run through entries the stream never defined (it
// can then be of any length, or a cycle). A code past the table (at or above
// `next`) stands for the previous string followed by `firstPixel`. Returns
// the length written to out, or -1 when the chain is longer than the stack.
int CGifDecoder::ExactString(int code, int previous, int firstPixel, int next, BYTE* out, int* badCodes) const {
    const LzwEntry* table = gifReader.lzwTable;
    BYTE* stack = gifReader.lzwStack;
    int top = 0;
    if (code >= next) {
        if (code > next) ++*badCodes;
        stack[top++] = BYTE(firstPixel);
        code = previous;
    }
    while (code >= firstFree) {
        if (top == LZW_MAX_CODES) return -1;
        stack[top++] = table[code].suffix;
        code = table[code].prefix;
    }
    if (top == LZW_MAX_CODES) return -1;
    stack[top++] = BYTE(code);
    for (int i = 0; i < top; ++i) out[i] = stack[top - 1 - i];
    return top;
}

namespace {

// Enters code `next` into the table: the previous string followed by the
// first pixel `root` of the string just decoded.
inline void AddEntry(LzwEntry* table, int next, int previous, BYTE root) {
    LzwEntry& entry = table[next];
    const LzwEntry& before = table[previous];
    entry.prefix = std::uint16_t(previous);
    entry.suffix = root;
    // Sound only when the prefix is itself a sound entry defined before it.
    const int prefixLength = previous < next ? before.length : 0;
    if (prefixLength == 0) {
        entry.length = 0;
        return;
    }
    entry.length = std::uint16_t(prefixLength + 1);
    entry.first = before.first;
    const int prefixTail = TailLength(prefixLength);
    const bool fullTail = prefixTail == 8;
    entry.tail = fullTail ? std::uint64_t(root) : before.tail | (std::uint64_t(root) << (8 * prefixTail));
    entry.head = fullTail ? std::uint16_t(previous) : before.head;
}

constexpr int NO_CODE = -100;  // below every result ReadCode gives

}  // namespace

int CGifDecoder::Decode(int lineWidth, int* badCodeCount) {
    *badCodeCount = 0;
    const int size = GifReadByte();
    if (size < 0) return size;
    minCodeSize = size;
    if (size < 2 || size > 9) return LZW_ERR_CODESIZE;
    Start(size);
    if (lineWidth <= 0) return 0;

    // Room for a partial row, one whole string and the eight-byte writes past it.
    const std::size_t lineBytes = std::size_t(lineWidth) + LZW_MAX_CODES + 16;
    std::unique_ptr<BYTE[]> lineBuffer(new (std::nothrow) BYTE[lineBytes]);
    if (!lineBuffer) return LZW_ERR_NOMEM;
    BYTE* const line = lineBuffer.get();
    const BYTE* const lineEnd = line + lineWidth;

    // The state of the loop is kept in locals whose address never escapes:
    // a store of pixel bytes could otherwise touch any field, and every field
    // would be read again after each.
    LzwEntry* const table = gifReader.lzwTable;
    int pos = bitPos, bitsEnd = bitEnd;
    const int clear = clearCode, end = endCode;
    int width = codeBits, limit = codeLimit, next = nextFree;
    int badCodes = 0;
    BYTE* out = line;    // end of the pixels of the row being assembled
    int previous = 0;    // a stream that does not start with a clear code
    int firstPixel = 0;  // decodes as if code 0 came before it
    int result = 0;

    for (;;) {
        // The common codes, in a loop that calls nothing so that its state
        // stays in registers: codes of sound table entries (the clear and end
        // codes have length 0), and the code equal to the next free one when
        // the previous code is a sound entry, whose `first` is then the first
        // pixel. Any other code is left in `c` for the general steps below.
        int c = NO_CODE;
        while (out < lineEnd) {
            if (pos + width > bitsEnd) break;
            std::uint64_t bits;
            std::memcpy(&bits, blockBuf + (pos >> 3), 8);
            c = int((bits >> (pos & 7)) & ((1u << width) - 1));
            pos += width;

            BYTE root;
            if (c < next && table[c].length != 0) {
                const LzwEntry& entry = table[c];
                root = entry.first;
                WriteString(out, table, entry);
                out += entry.length;
            } else if (c == next && table[previous].length != 0 && previous < next) {
                const LzwEntry& entry = table[previous];
                root = entry.first;
                WriteString(out, table, entry);
                out[entry.length] = root;
                out += entry.length + 1;
            } else {
                break;
            }
            if (next < LZW_MAX_CODES) {
                AddEntry(table, next, previous, root);
                ++next;
                previous = c;
                if (next == limit && limit < LZW_MAX_CODES) {
                    limit *= 2;
                    ++width;
                }
            }
            c = NO_CODE;
        }
        // Whenever the previous code is a sound entry of the current table,
        // firstPixel is its first pixel; the loop above relies on it and
        // leaves it to be taken from there.
        if (previous < next && table[previous].length != 0) firstPixel = table[previous].first;

        if (out >= lineEnd) {
            const BYTE* row = line;
            do {
                result = GifStoreLine(row, lineWidth);
                row += lineWidth;
            } while (result >= 0 && out - row >= lineWidth);
            if (result < 0) {
                out = line;
                break;
            }
            const std::size_t rest = std::size_t(out - row);
            std::memmove(line, row, rest);
            out = line + rest;
        }
        if (c == NO_CODE) {
            if (out >= lineEnd) continue;
            c = ReadBits(pos, bitsEnd, width);
        }

        if (c == end) break;
        if (c < 0) {
            out = line;  // the data ended: a partial row is not stored
            break;
        }
        if (c == clear) {
            width = size + 1;
            next = firstFree;
            limit = 1 << width;
            do {
                c = ReadBits(pos, bitsEnd, width);
            } while (c == clear);
            if (c == end) break;
            if (c < 0) {
                out = line;
                break;
            }
            if (c >= next) c = 0;
            previous = firstPixel = c;
            *out++ = BYTE(c);
            continue;
        }

        int length;
        if (c < next && table[c].length != 0) {
            length = table[c].length;
            WriteString(out, table, table[c]);
        } else if (c >= next && previous < next && table[previous].length != 0) {
            // A code not yet in the table: the previous string and its first pixel.
            if (c > next) ++badCodes;
            length = table[previous].length;
            WriteString(out, table, table[previous]);
            out[length++] = BYTE(firstPixel);
        } else {
            int counted = badCodes;
            length = ExactString(c, previous, firstPixel, next, out, &counted);
            badCodes = counted;
            if (length < 0) {
                // Never followed past the stack: the rest of the image is lost.
                ++badCodes;
                out = line;
                break;
            }
        }
        const BYTE root = out[0];
        out += length;
        // A full table takes no new entry and keeps the previous code.
        if (next < LZW_MAX_CODES) {
            AddEntry(table, next, previous, root);
            ++next;
            previous = c;
            firstPixel = root;
            if (next == limit && limit < LZW_MAX_CODES) {
                limit *= 2;
                ++width;
            }
        }
    }

    if (out > line) result = GifStoreLine(line, int(out - line));
    bitPos = pos;
    bitEnd = bitsEnd;
    codeBits = width;
    codeLimit = limit;
    nextFree = next;
    *badCodeCount = badCodes;
    return result;
}

#include "image/bmp_rle.h"

#include <array>

namespace {

// The file, read in large blocks and handed out a byte at a time.
class ByteSource {
public:
    explicit ByteSource(std::FILE* file) : m_file(file) {}
    // The next byte as 0..255, or -1 once the file has ended.
    int Next() {
        if (m_pos == m_count) {
            if (m_ended) return -1;
            m_count = std::fread(m_buffer.data(), 1, m_buffer.size(), m_file);
            m_pos = 0;
            if (m_count == 0) {
                m_ended = true;
                return -1;
            }
        }
        return m_buffer[m_pos++];
    }

private:
    std::FILE* m_file;
    std::array<BYTE, 65536> m_buffer{};
    std::size_t m_pos = 0;
    std::size_t m_count = 0;
    bool m_ended = false;
};

// Where the next pixel goes, and how a pixel is stored in a row.
class RowWriter {
public:
    RowWriter(BYTE* rows, int width, int height, std::size_t rowBytes, bool fourBits)
        : m_rows(rows), m_width(width), m_height(height), m_rowBytes(rowBytes), m_fourBits(fourBits) {}

    // Whether the current row is one of the picture's.
    bool InPicture() const { return m_y < m_height; }
    // Pixels past the row's right edge are dropped, as other decoders do:
    // common writers encode every row to its padded width, so runs pass the
    // edge, and carrying those pixels into the next row would shift every
    // row after the first.
    void Put(int value) {
        if (m_x >= m_width) return;
        BYTE* row = m_rows + std::size_t(m_y) * m_rowBytes;
        if (!m_fourBits) {
            row[m_x] = BYTE(value);
        } else if (m_x % 2 == 0) {
            row[m_x / 2] = BYTE((row[m_x / 2] & 0x0F) | ((value & 0x0F) << 4));
        } else {
            row[m_x / 2] = BYTE((row[m_x / 2] & 0xF0) | (value & 0x0F));
        }
        ++m_x;
    }
    void EndOfLine() {
        m_x = 0;
        ++m_y;
    }
    // False when the move would leave the row or the picture.
    bool Move(int dx, int dy) {
        if (dx > m_width - m_x || dy >= m_height - m_y) return false;
        m_x += dx;
        m_y += dy;
        return true;
    }

private:
    BYTE* m_rows;
    int m_width;
    int m_height;
    std::size_t m_rowBytes;
    bool m_fourBits;
    int m_x = 0;
    int m_y = 0;  // rows from the bottom
};

constexpr int kEndOfLine = 0;
constexpr int kEndOfBitmap = 1;
constexpr int kDelta = 2;

// An encoded run: `count` pixels of `value` (RLE4: its two nibbles in turn).
bool EncodedRun(RowWriter& out, int count, int value, bool fourBits) {
    if (!out.InPicture()) return false;
    for (int i = 0; i < count; ++i) out.Put(fourBits ? (i % 2 == 0 ? value >> 4 : value) : value);
    return true;
}

// An absolute run of `count` pixels, then the padding to an even byte count.
bool AbsoluteRun(ByteSource& in, RowWriter& out, int count, bool fourBits) {
    if (!out.InPicture()) return false;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (fourBits && i % 2 == 1) {
            out.Put(value);  // the low nibble of the byte read before
            continue;
        }
        value = in.Next();
        if (value < 0) return false;
        out.Put(fourBits ? value >> 4 : value);
    }
    const int bytes = fourBits ? (count + 1) / 2 : count;
    return bytes % 2 == 0 || in.Next() >= 0;
}

}  // namespace

void DibDecodeRle(std::FILE* file, DWORD compression, BYTE* rows, int width, int height, std::size_t rowBytes) {
    if (!file || !rows || width <= 0 || height <= 0) return;
    const bool fourBits = compression == BI_RLE4;
    ByteSource in(file);
    RowWriter out(rows, width, height, rowBytes, fourBits);
    for (;;) {
        const int first = in.Next();
        const int second = in.Next();
        if (first < 0 || second < 0) return;
        if (first > 0) {
            if (!EncodedRun(out, first, second, fourBits)) return;
            continue;
        }
        switch (second) {
        case kEndOfLine:
            out.EndOfLine();
            break;
        case kEndOfBitmap:
            return;
        case kDelta: {
            const int dx = in.Next();
            const int dy = in.Next();
            if (dx < 0 || dy < 0 || !out.Move(dx, dy)) return;
            break;
        }
        default:
            if (!AbsoluteRun(in, out, second, fourBits)) return;
            break;
        }
    }
}

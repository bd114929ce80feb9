/*
 * Converts text between UTF-8 and Windows-1252 and decides which of the two a run of bytes is.
 * ValidSequenceAt is the one decoder: IsValidUtf8 walks it over a text, and Utf8ToCp1252 reads its
 * characters with it. DecodeText keeps valid UTF-8 as it is and sends anything else through
 * Cp1252ToUtf8, which gives every byte a character.
 */
#include "platform/encoding.h"

#include <array>
#include <cstdint>

namespace {

// Code points of bytes 0x80..0x9F; 0xA0..0xFF map to themselves.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

char32_t Cp1252CodePoint(unsigned char byte) {
    if (byte >= 0x80 && byte < 0xA0) return kCp1252High[byte - 0x80];
    return byte;
}

// Each byte after the first carries six bits: U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

// `i` must lie inside `s`, since the first byte is read unchecked. `codePoint` is written only on
// success.
std::size_t ValidSequenceAt(std::string_view s, std::size_t i, char32_t* codePoint) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        if (codePoint) *codePoint = b0;
        return 1;
    }
    std::size_t length;
    char32_t c;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    // C0 and C1 could only begin overlong forms of ASCII, so two-byte leads start at C2.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        c = b0 & 0x0F;
        if (b0 == 0xE0) low = 0xA0;   // overlong
        if (b0 == 0xED) high = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        c = b0 & 0x07;
        if (b0 == 0xF0) low = 0x90;   // overlong
        if (b0 == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if (s.size() - i < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char b = byte(i + k);
        if (k == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return 0;
        // For E2 82 AC, `c` goes from 0x2 to 0x82 to 0x20AC.
        c = (c << 6) | (b & 0x3F);
    }
    if (codePoint) *codePoint = c;
    return length;
}

bool IsValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Plain ASCII runs are the common case: skip them eight bytes at a time.
        while (i + 8 <= bytes.size()) {
            std::uint64_t word = 0;
            for (int k = 0; k < 8; ++k) word |= std::uint64_t(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
            // One byte with its top bit set ends the skipping; the slower check below moves on
            // from here, then skipping is tried again.
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        // The skip may have stopped exactly at the end, where ValidSequenceAt must not read.
        if (i >= bytes.size()) break;
        const std::size_t length = ValidSequenceAt(bytes, i, nullptr);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string Cp1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (const char ch : bytes) AppendUtf8(out, Cp1252CodePoint(static_cast<unsigned char>(ch)));
    return out;
}

bool Utf8ToCp1252(std::string_view utf8, std::string& out) {
    out.clear();
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        char32_t c = 0;
        const std::size_t length = ValidSequenceAt(utf8, i, &c);
        // On failure `out` keeps the characters converted so far.
        if (length == 0) return false;
        i += length;
        // These code points equal their byte. U+0080 to U+009F go through the table instead:
        // U+0081 is found at slot 1, while U+0080 is not there and fails.
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out.push_back(char(c));
            continue;
        }
        bool mapped = false;
        for (std::size_t k = 0; k < kCp1252High.size(); ++k) {
            if (kCp1252High[k] == c) {
                out.push_back(char(0x80 + k));
                mapped = true;
                break;
            }
        }
        if (!mapped) return false;
    }
    return true;
}

std::string DecodeText(std::string_view bytes) {
    if (IsValidUtf8(bytes)) return std::string(bytes);
    return Cp1252ToUtf8(bytes);
}

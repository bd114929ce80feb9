#include "app/search/textfold.h"

#include "platform/encoding.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

struct FoldRange {
    char32_t first;
    char32_t last;
};

struct FoldEntry {
    char32_t codePoint;
    std::uint8_t length;
    const char* utf8;
};

#include "app/search/foldtable.inc"

// Where a character goes: kept, dropped (a mark), or replaced by an entry.
constexpr std::int16_t kKeep = -1;
constexpr std::int16_t kDrop = -2;

std::int16_t LookUp(char32_t c) {
    const auto* mark = std::upper_bound(std::begin(kFoldMarks), std::end(kFoldMarks), c,
                                        [](char32_t value, const FoldRange& r) { return value < r.first; });
    if (mark != std::begin(kFoldMarks) && c <= (mark - 1)->last) return kDrop;
    const auto* entry = std::lower_bound(std::begin(kFoldEntries), std::end(kFoldEntries), c,
                                         [](const FoldEntry& e, char32_t value) { return e.codePoint < value; });
    if (entry != std::end(kFoldEntries) && entry->codePoint == c) return std::int16_t(entry - std::begin(kFoldEntries));
    return kKeep;
}

// A character's folded bytes, ready to copy: the eight bytes are copied
// whole, `length` of them count.
struct Folded {
    char bytes[7] = {};
    std::uint8_t length = 0;
};
static_assert(sizeof(Folded) == 8);

// Where folded text is written: room for kMaxGrowth bytes per byte folded,
// so that a character's eight bytes can be copied whole.
constexpr std::size_t kMaxGrowth = sizeof(Folded);

// Writes `c` folded at `out` and returns the end of what it wrote (at most
// the bytes of `c` in UTF-8 times kMaxGrowth).
char* WriteFoldedSlow(char32_t c, char* out) {
    const std::int16_t slot = LookUp(c);
    if (slot == kDrop) return out;
    if (slot == kKeep) {
        std::string bytes;
        AppendUtf8(bytes, c);
        return std::copy(bytes.begin(), bytes.end(), out);
    }
    const FoldEntry& e = kFoldEntries[std::size_t(slot)];
    return std::copy_n(e.utf8, e.length, out);
}

Folded FoldedOf(char32_t c) {
    char bytes[64];
    const std::size_t length = std::size_t(WriteFoldedSlow(c, bytes) - bytes);
    Folded folded;
    folded.length = std::uint8_t(std::min(length, sizeof folded.bytes));
    std::copy_n(bytes, folded.length, folded.bytes);
    return folded;
}

// The characters of the titles are mostly Latin letters (two UTF-8 bytes,
// or one Windows-1252 byte): they fold through direct tables of their
// folded bytes, made once; the rest through the sorted tables.
constexpr char32_t kDirectEnd = 0x0800;

struct DirectTables {
    std::array<Folded, kDirectEnd> utf8;  // by code point
    std::array<Folded, 128> cp1252;       // by byte, from 128
};

DirectTables MakeTables() {
    DirectTables t;
    for (char32_t c = 0; c < kDirectEnd; ++c) t.utf8[c] = FoldedOf(c);
    for (unsigned byte = 0x80; byte < 0x100; ++byte) t.cp1252[byte - 0x80] = FoldedOf(Cp1252CodePoint(std::uint8_t(byte)));
    return t;
}

const DirectTables& Tables() {
    static const DirectTables tables = MakeTables();
    return tables;
}

// The bytes past `length` land in the room kept for what follows.
char* Write(const Folded& folded, char* out) {
    std::memcpy(out, &folded, sizeof folded);
    return out + folded.length;
}

}  // namespace

namespace {

constexpr std::size_t kFailed = SIZE_MAX;

// Folds `text` into `out` (FoldedRoom bytes): ASCII is copied as it is, and
// `fold(i, write)` folds the character at text[i], moving both on; returns
// the length written, or kFailed when `fold` gives up.
template <class Fold>
std::size_t FoldWith(std::string_view text, char* const out, Fold fold) {
    char* write = out;
    std::size_t i = 0;
    while (i < text.size()) {
#if defined(__SSE2__)
        // Sixteen bytes at a time up to the next byte of 128 or above; the
        // room kept per byte leaves space for the whole group.
        if (i + 16 <= text.size()) {
            const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(write), group);
            const unsigned high = unsigned(_mm_movemask_epi8(group));
            const std::size_t run = high ? std::size_t(__builtin_ctz(high)) : 16;
            write += run;
            i += run;
            if (run == 16) continue;
        }
#endif
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            *write++ = char(byte);  // ASCII folds to itself
            ++i;
            continue;
        }
        if (!fold(i, write)) return kFailed;
    }
    return std::size_t(write - out);
}

// Folds UTF-8; at a byte that is not valid UTF-8, either keeps it (lenient)
// or fails.
std::size_t FoldUtf8(std::string_view utf8, char* out, bool lenient) {
    const DirectTables& tables = Tables();
    return FoldWith(utf8, out, [&](std::size_t& i, char*& write) {
        const unsigned char byte = static_cast<unsigned char>(utf8[i]);
        // Two bytes, the accented Latin letters among them: straight to the table.
        if (byte >= 0xC2 && byte <= 0xDF && i + 1 < utf8.size() &&
            (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
            const char32_t c = char32_t(byte & 0x1F) << 6 | char32_t(static_cast<unsigned char>(utf8[i + 1]) & 0x3F);
            write = Write(tables.utf8[c], write);
            i += 2;
            return true;
        }
        char32_t c = 0;
        const std::size_t length = ValidSequenceAt(utf8, i, &c);
        if (length == 0) {
            if (!lenient) return false;
            *write++ = char(byte);
            ++i;
            return true;
        }
        write = c < kDirectEnd ? Write(tables.utf8[c], write) : WriteFoldedSlow(c, write);
        i += length;
        return true;
    });
}

// Appends what `fold(text, room)` writes, when it does not fail.
template <class Fold>
bool AppendWith(std::string_view text, std::string& out, Fold fold) {
    const std::size_t start = out.size();
    out.resize(start + FoldedRoom(text.size()));
    const std::size_t length = fold(text, out.data() + start);
    out.resize(start + (length == kFailed ? 0 : length));
    return length != kFailed;
}

}  // namespace

std::size_t FoldedRoom(std::size_t size) { return size * kMaxGrowth; }

std::size_t FoldUtf8Into(std::string_view utf8, char* out) {
    const std::size_t length = FoldUtf8(utf8, out, false);
    return length == kFailed ? SIZE_MAX : length;
}

std::size_t FoldCp1252Into(std::string_view bytes, char* out) {
    const DirectTables& tables = Tables();
    return FoldWith(bytes, out, [&](std::size_t& i, char*& write) {
        write = Write(tables.cp1252[static_cast<unsigned char>(bytes[i]) - 0x80], write);
        ++i;
        return true;
    });
}

void AppendFoldedUtf8(std::string_view utf8, std::string& out) {
    AppendWith(utf8, out, [](std::string_view text, char* room) { return FoldUtf8(text, room, true); });
}

bool AppendFoldedIfUtf8(std::string_view utf8, std::string& out) {
    return AppendWith(utf8, out, [](std::string_view text, char* room) { return FoldUtf8(text, room, false); });
}

void AppendFoldedCp1252(std::string_view bytes, std::string& out) {
    AppendWith(bytes, out, [](std::string_view text, char* room) { return FoldCp1252Into(text, room); });
}

void FoldTitle(std::string_view title, bool utf8Line, std::string& out) {
    out.clear();
    if (utf8Line)
        AppendFoldedUtf8(title, out);
    else
        AppendFoldedCp1252(title, out);
}

std::string FoldWord(std::string_view word) {
    std::string folded;
    AppendFoldedUtf8(word, folded);
    return folded;
}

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

// Past them, in the rest of the first plane (the Greek and Cyrillic
// extensions, CJK, kana, Hangul), most characters fold to themselves: a bit
// per character says which, so those are copied without a look-up.
constexpr char32_t kPlaneEnd = 0x10000;

struct DirectTables {
    std::array<Folded, kDirectEnd> utf8;  // by code point
    std::array<Folded, 128> cp1252;       // by byte, from 128
    std::array<std::uint64_t, kPlaneEnd / 64> kept{};  // by code point
};

DirectTables MakeTables() {
    DirectTables t;
    for (char32_t c = 0; c < kDirectEnd; ++c) t.utf8[c] = FoldedOf(c);
    for (unsigned byte = 0x80; byte < 0x100; ++byte) t.cp1252[byte - 0x80] = FoldedOf(Cp1252CodePoint(std::uint8_t(byte)));
    // Every character kept but those the sorted tables name: a look-up per
    // character of the plane would cost every search process milliseconds.
    const auto drop = [&t](char32_t c) {
        if (c >= kDirectEnd && c < kPlaneEnd) t.kept[c / 64] &= ~(std::uint64_t(1) << (c % 64));
    };
    for (char32_t c = kDirectEnd; c < kPlaneEnd; ++c) t.kept[c / 64] |= std::uint64_t(1) << (c % 64);
    for (const FoldRange& range : kFoldMarks)
        for (char32_t c = std::max(range.first, kDirectEnd); c <= range.last && c < kPlaneEnd; ++c) drop(c);
    for (const FoldEntry& entry : kFoldEntries) drop(entry.codePoint);
    return t;
}

// Inlined: the search asks for the tables once per folded line.
__attribute__((always_inline)) inline const DirectTables& Tables() {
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

namespace {

// Eight ASCII bytes at once while no line feed is among them: the tail of
// a title may hold a long run after its first accent.
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
constexpr std::uint64_t kOnes = 0x0101010101010101ull;

inline bool PlainEight(std::uint64_t v) {
    const std::uint64_t feeds = v ^ (kOnes * '\n');
    // A byte of `feeds` is zero where a line feed is (the usual test for a
    // zero byte, exact where no byte has its high bit).
    return ((v | ((feeds - kOnes) & ~feeds)) & kHighBits) == 0;
}

// Copies the eight bytes at bytes[i] and moves on past them when they are
// all ASCII and none is a line feed.
inline bool CopyPlainEight(const unsigned char* bytes, std::size_t size, std::size_t& i, char*& write) {
    if (size - i < 8) return false;
    std::uint64_t v;
    std::memcpy(&v, bytes + i, 8);
    if (!PlainEight(v)) return false;
    std::memcpy(write, &v, 8);
    write += 8;
    i += 8;
    return true;
}

// The line's rest as UTF-8, or false at the first byte that is not valid.
// One byte at a time: the rest of a line is short, and a loop without calls
// costs less there than groups of sixteen that stop at every accent.
bool FoldTailUtf8(const DirectTables& tables, const char* text, std::size_t size, FoldedTail& tail, char* out) {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    char* write = out;
    while (i < size) {
        if (CopyPlainEight(bytes, size, i, write)) continue;
        const unsigned char byte = bytes[i];
        if (byte < 0x80) {
            *write++ = char(byte);
            ++i;
            if (byte == '\n') break;
            continue;
        }
        if (byte >= 0xC2 && byte <= 0xDF) {
            if (i + 1 >= size || (bytes[i + 1] & 0xC0) != 0x80) return false;
            const char32_t c = char32_t(byte & 0x1F) << 6 | char32_t(bytes[i + 1] & 0x3F);
            write = Write(tables.utf8[c], write);
            i += 2;
            continue;
        }
        char32_t c = 0;
        const std::size_t length = ValidSequenceAt(std::string_view(text, size), i, &c);
        if (length == 0) return false;
        if (c < kDirectEnd)
            write = Write(tables.utf8[c], write);
        else if (c < kPlaneEnd && (tables.kept[c / 64] >> (c % 64) & 1) != 0)
            write = std::copy_n(text + i, length, write);
        else
            write = WriteFoldedSlow(c, write);
        i += length;
    }
    tail = FoldedTail{i, std::size_t(write - out), true};
    return true;
}

FoldedTail FoldTailCp1252(const DirectTables& tables, const char* text, std::size_t size, char* out) {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    char* write = out;
    while (i < size) {
        if (CopyPlainEight(bytes, size, i, write)) continue;
        const unsigned char byte = bytes[i++];
        if (byte < 0x80) {
            *write++ = char(byte);
            if (byte == '\n') break;
            continue;
        }
        write = Write(tables.cp1252[byte - 0x80], write);
    }
    return FoldedTail{i, std::size_t(write - out), false};
}

}  // namespace

FoldedTail FoldLineTail(const char* text, std::size_t size, char* out) {
    const DirectTables& tables = Tables();
    FoldedTail tail{};
    if (FoldTailUtf8(tables, text, size, tail, out)) return tail;
    return FoldTailCp1252(tables, text, size, out);
}

namespace {

unsigned char FirstUtf8Byte(char32_t c) {
    std::string bytes;
    AppendUtf8(bytes, c);
    return static_cast<unsigned char>(bytes.front());
}

}  // namespace

bool MayStartVanishing(unsigned char byte) {
    static const std::array<bool, 256> starts = [] {
        std::array<bool, 256> table{};
        for (const FoldRange& range : kFoldMarks)
            for (char32_t c = range.first; c <= range.last; ++c) table[FirstUtf8Byte(c)] = true;
        for (const FoldEntry& entry : kFoldEntries)
            if (entry.length == 0) table[FirstUtf8Byte(entry.codePoint)] = true;
        for (unsigned b = 0x80; b < 0x100; ++b)
            if (LookUp(Cp1252CodePoint(std::uint8_t(b))) == kDrop) table[b] = true;
        return table;
    }();
    return starts[byte];
}

std::size_t MostAsciiFrom(unsigned char byte) {
    static const std::array<std::uint8_t, 256> most = [] {
        std::array<std::uint8_t, 256> table{};
        const auto asciiBytes = [](const char* bytes, std::size_t length) {
            return std::uint8_t(std::count_if(bytes, bytes + length,
                                              [](char b) { return static_cast<unsigned char>(b) < 0x80; }));
        };
        for (unsigned b = 0; b < 0x80; ++b) table[b] = 1;
        // Characters outside the entries fold to themselves or to nothing.
        for (const FoldEntry& entry : kFoldEntries) {
            std::uint8_t& slot = table[FirstUtf8Byte(entry.codePoint)];
            slot = std::max(slot, asciiBytes(entry.utf8, entry.length));
        }
        const DirectTables& tables = Tables();
        for (unsigned b = 0x80; b < 0x100; ++b) {
            const Folded& folded = tables.cp1252[b - 0x80];
            table[b] = std::max(table[b], asciiBytes(folded.bytes, folded.length));
        }
        return table;
    }();
    return most[byte];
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

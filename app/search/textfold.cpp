#include "app/search/textfold.h"

#include "platform/encoding.h"

#include <algorithm>
#include <array>
#include <cstdint>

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

// The Latin letters of the titles fold through a direct table; the rest
// through the sorted tables.
constexpr char32_t kDirectEnd = 0x0370;

const std::array<std::int16_t, kDirectEnd>& DirectTable() {
    static const std::array<std::int16_t, kDirectEnd> table = [] {
        std::array<std::int16_t, kDirectEnd> t{};
        for (char32_t c = 0; c < kDirectEnd; ++c) t[c] = c < 0x80 ? kKeep : LookUp(c);
        return t;
    }();
    return table;
}

void AppendFoldedChar(char32_t c, std::string& out) {
    const std::int16_t slot = c < kDirectEnd ? DirectTable()[c] : LookUp(c);
    if (slot == kDrop) return;
    if (slot == kKeep) {
        AppendUtf8(out, c);
        return;
    }
    const FoldEntry& e = kFoldEntries[std::size_t(slot)];
    out.append(e.utf8, e.length);
}

}  // namespace

namespace {

// Folds valid UTF-8; at a byte that is not, either keeps it (lenient) or
// stops and returns false.
bool AppendFolded(std::string_view utf8, std::string& out, bool lenient) {
    std::size_t i = 0;
    while (i < utf8.size()) {
        const unsigned char byte = static_cast<unsigned char>(utf8[i]);
        if (byte < 0x80) {
            // ASCII folds to itself: copy the whole run at once.
            std::size_t end = i + 1;
            while (end < utf8.size() && static_cast<unsigned char>(utf8[end]) < 0x80) ++end;
            out.append(utf8.data() + i, end - i);
            i = end;
            continue;
        }
        char32_t c = 0;
        const std::size_t length = ValidSequenceAt(utf8, i, &c);
        if (length == 0) {
            if (!lenient) return false;
            out.push_back(char(byte));
            ++i;
            continue;
        }
        AppendFoldedChar(c, out);
        i += length;
    }
    return true;
}

}  // namespace

void AppendFoldedUtf8(std::string_view utf8, std::string& out) { AppendFolded(utf8, out, true); }

bool AppendFoldedIfUtf8(std::string_view utf8, std::string& out) { return AppendFolded(utf8, out, false); }

void AppendFoldedCp1252(std::string_view bytes, std::string& out) {
    for (const char ch : bytes) {
        const unsigned char byte = static_cast<unsigned char>(ch);
        if (byte < 0x80)
            out.push_back(ch);
        else
            AppendFoldedChar(Cp1252CodePoint(byte), out);
    }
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

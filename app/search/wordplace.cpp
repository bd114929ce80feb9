#include "app/search/wordplace.h"

#include <algorithm>

namespace {

// A character that folding leaves outside ASCII is a letter (of another
// script, or one such as "Œ" or "Ø") unless it is one of the spaces, quotes,
// dashes and signs that part the words of titles: "D’AMÉLIE", "« NIKITA »",
// "A\u00A0BOUT".
bool IsWordCharacter(char32_t c) {
    if (c >= 0xA0 && c <= 0xBF)  // Latin-1 signs, but for its letters and digits
        return c == 0xAA || c == 0xB2 || c == 0xB3 || c == 0xB5 || c == 0xB9 || c == 0xBA || (c >= 0xBC && c <= 0xBE);
    if (c == 0xD7 || c == 0xF7) return false;                       // × ÷
    if (c >= 0x2000 && c <= 0x206F) return false;                   // general punctuation and spaces
    if (c >= 0x3000 && c <= 0x303F) return false;                   // CJK punctuation
    if (c >= 0xFF01 && c <= 0xFF0F) return false;                   // full-width signs
    return true;
}

// The character whose UTF-8 bytes are text[start, end); a letter when the
// bytes are not a character (folded titles are UTF-8, but bytes are bytes).
char32_t Decode(std::string_view text, std::size_t start, std::size_t end) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const std::size_t length = end - start;
    const unsigned char lead = byte(start);
    const std::size_t expected = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length != expected || expected == 1) return U'A';
    char32_t c = lead & (0x7F >> expected);
    for (std::size_t i = start + 1; i < end; ++i) c = c << 6 | (byte(i) & 0x3F);
    return c;
}

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Whether the character that ends before `at` (or starts at `at`) is part
// of a word; the ends of the text part words.
bool WordBefore(std::string_view text, std::size_t at) {
    if (at == 0) return false;
    const auto last = static_cast<unsigned char>(text[at - 1]);
    if (last < 0x80) return IsAsciiWordByte(last);
    std::size_t start = at - 1;
    while (start > 0 && at - start < 4 && IsContinuation(static_cast<unsigned char>(text[start]))) --start;
    return IsWordCharacter(Decode(text, start, at));
}

bool WordAfter(std::string_view text, std::size_t at) {
    if (at >= text.size()) return false;
    const auto first = static_cast<unsigned char>(text[at]);
    if (first < 0x80) return IsAsciiWordByte(first);
    std::size_t end = at + 1;
    while (end < text.size() && end - at < 4 && IsContinuation(static_cast<unsigned char>(text[end]))) ++end;
    return IsWordCharacter(Decode(text, at, end));
}

WordPlace Place(bool wordBefore, bool wordAfter) {
    if (wordBefore) return WordPlace::inside;
    return wordAfter ? WordPlace::wordStart : WordPlace::wholeWord;
}

}  // namespace

WordPlace PlaceInFolded(std::string_view folded, std::size_t at, std::size_t length) {
    return Place(WordBefore(folded, at), WordAfter(folded, at + length));
}

WordPlace PlaceOfWords(std::string_view folded, const std::vector<std::string>& words) {
    WordPlace worst = WordPlace::wholeWord;
    for (const std::string& word : words) {
        if (word.empty()) continue;
        WordPlace best = WordPlace::inside;
        bool found = false;
        for (std::size_t at = folded.find(word); at != std::string_view::npos; at = folded.find(word, at + 1)) {
            found = true;
            best = std::min(best, PlaceInFolded(folded, at, word.size()));
            if (best == WordPlace::wholeWord) break;
        }
        if (found) worst = std::max(worst, best);
    }
    return worst;
}

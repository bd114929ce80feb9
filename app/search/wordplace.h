// How the words found in a title lie there, which orders the films of one
// score: a word that is a whole word of the title ("3" in "AMOUR FOU 3")
// before one that starts a word ("GRAND" in "GRANDE"), before one found
// inside a word ("3" in "AMOUR FOU 13"). Judged on the folded title, as the
// words are found there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The better places first: a film takes the worst place of its words.
enum class WordPlace : std::uint8_t { wholeWord = 0, wordStart = 1, inside = 2 };
constexpr std::size_t kWordPlaces = 3;

// Whether an ASCII byte is a word's character: a letter or a digit.
constexpr bool IsAsciiWordByte(unsigned char b) { return unsigned((b | 0x20) - 'a') < 26u || unsigned(b - '0') < 10u; }

// The place of a word found at folded[at, at + length), `folded` being a
// folded title (the bytes around the title part no word).
WordPlace PlaceInFolded(std::string_view folded, std::size_t at, std::size_t length);

// The worst place, over the words found in `folded`, of the best place of
// each (a word may be in the title more than once); wholeWord when none is
// found. The words are folded, an empty one is never found.
WordPlace PlaceOfWords(std::string_view folded, const std::vector<std::string>& words);

// Accent folding: the search compares words and titles without their
// accents, as it compares them without regard to the case of the typed words.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Appends `utf8` folded: a character whose canonical decomposition carries
// non-spacing marks becomes that decomposition without them, upper-cased
// ("é" and "É" become "E"); a non-spacing mark on its own disappears; every
// other character, and every byte that is not valid UTF-8, stays as it is.
// ASCII text is therefore unchanged, and so is the case of the letters that
// carry no accent: titles without accents compare exactly as before.
void AppendFoldedUtf8(std::string_view utf8, std::string& out);

// The same for text that must be valid UTF-8: false, with `out` as it was,
// when a byte is not.
bool AppendFoldedIfUtf8(std::string_view utf8, std::string& out);

// The same for Windows-1252 text, decoded first; the result is UTF-8.
void AppendFoldedCp1252(std::string_view bytes, std::string& out);

// The same into a buffer of FoldedRoom(size) bytes, for the search's inner
// loop: the length written, or SIZE_MAX for UTF-8 that is not valid.
std::size_t FoldedRoom(std::size_t size);
std::size_t FoldUtf8Into(std::string_view utf8, char* out);
std::size_t FoldCp1252Into(std::string_view bytes, char* out);

// The rest of an index line folded as the search compares it, for the scan
// of a whole block: text[0, size) from any byte of a line up to and
// including its line feed (or to the end of the text), folded as UTF-8 when
// that part is valid UTF-8 and as Windows-1252 otherwise. A line feed and
// every other ASCII byte stays as it is. `out` has room for
// FoldedRoom(size) bytes.
struct FoldedTail {
    std::size_t read;     // bytes of text taken, the line feed included
    std::size_t written;  // bytes written at out
    bool utf8;
};
FoldedTail FoldLineTail(const char* text, std::size_t size, char* out);

// Whether a character that folds to nothing (a non-spacing mark) may start
// with this byte, in UTF-8 or as a Windows-1252 byte.
bool MayStartVanishing(unsigned char byte);

// The most ASCII bytes that a character starting with this byte folds to,
// read as UTF-8 or as a Windows-1252 byte. The Greek, Cyrillic and Japanese
// letters of UTF-8 fold to none: their bytes give only what they give as
// Windows-1252 letters.
std::size_t MostAsciiFrom(unsigned char byte);

// A title of a line, decoded with the line's encoding and folded, into `out`.
void FoldTitle(std::string_view title, bool utf8Line, std::string& out);

// A search word folded for the comparison.
std::string FoldWord(std::string_view word);

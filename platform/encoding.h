// The program's text-encoding rule. Files are bytes; a line that is valid
// UTF-8 is read as UTF-8, any other line as Windows-1252, the 8-bit code page
// of the files made on the system's original platform.
#pragma once

#include <string>
#include <string_view>

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view bytes);

// Windows-1252 to UTF-8. The five bytes the code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the control characters of the same
// number, as the platform's own conversion does, so every byte has a meaning.
std::string Cp1252ToUtf8(std::string_view bytes);

// UTF-8 to Windows-1252; false when the text is not valid UTF-8 or holds a
// character the code page lacks.
bool Utf8ToCp1252(std::string_view utf8, std::string& out);

// The character of one Windows-1252 byte.
char32_t Cp1252CodePoint(unsigned char byte);

// Appends the UTF-8 form of a character (up to U+10FFFF).
void AppendUtf8(std::string& out, char32_t c);

// Length of the valid UTF-8 sequence that starts at `i`, or 0 when there is
// none there. When `codePoint` is given it receives the decoded character.
std::size_t ValidSequenceAt(std::string_view s, std::size_t i, char32_t* codePoint);

// The bytes as UTF-8 text, following the rule above.
std::string DecodeText(std::string_view bytes);

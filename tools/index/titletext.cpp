#include "tools/index/titletext.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <vector>

namespace {

bool IsAscii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// C0 and C1 controls (U+0080 to U+009F: a CP1252 text decoded as Latin-1
// brings them in) and Unicode's line and paragraph separators.
bool IsSeparator(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029; }

// Qt and ICU agree with the C locale on ASCII: only a to z change, one for one.
void AppendAsciiUpper(std::string& out, std::string_view title) {
    const std::size_t at = out.size();
    out.resize(at + title.size());
    char* to = out.data() + at;
    for (const char c : title) {
        if (IsSeparator(char32_t(c)))
            *to++ = ' ';
        else
            *to++ = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    }
}

}  // namespace

bool AppendIndexTitle(std::string& out, std::string_view title) {
    if (IsAscii(title)) {
        AppendAsciiUpper(out, title);
        return true;
    }
    if (title.size() > std::size_t(INT32_MAX / 4)) return false;
    const int32_t length = int32_t(title.size());
    UErrorCode status = U_ZERO_ERROR;
    // Kept from title to title: a list of a million titles allocates once.
    thread_local std::vector<UChar> wide;
    thread_local std::vector<UChar> upper;
    // UTF-16 never needs more units than UTF-8 has bytes.
    if (wide.size() < std::size_t(length) + 1) wide.resize(std::size_t(length) + 1);
    int32_t wideLength = 0;
    u_strFromUTF8(wide.data(), int32_t(wide.size()), &wideLength, title.data(), length, &status);
    if (U_FAILURE(status)) return false;
    for (int32_t i = 0; i < wideLength; ++i)
        if (IsSeparator(wide[std::size_t(i)])) wide[std::size_t(i)] = u' ';

    // Full upper-casing can grow the text (ß, ŉ, ΐ: up to three units for one).
    if (upper.size() < std::size_t(wideLength) * 3 + 1) upper.resize(std::size_t(wideLength) * 3 + 1);
    const int32_t upperLength = u_strToUpper(upper.data(), int32_t(upper.size()), wide.data(), wideLength, "", &status);
    if (U_FAILURE(status)) return false;

    // One conversion into room for the longest result: a UTF-16 unit never
    // takes more than three UTF-8 bytes.
    const std::size_t at = out.size();
    out.resize(at + std::size_t(upperLength) * 3);
    int32_t bytes = 0;
    u_strToUTF8(out.data() + at, upperLength * 3, &bytes, upper.data(), upperLength, &status);
    if (U_FAILURE(status)) {
        out.resize(at);
        return false;
    }
    out.resize(at + std::size_t(bytes));
    return true;
}

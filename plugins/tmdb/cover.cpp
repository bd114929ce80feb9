/*
 * Recognises a JPEG by its first bytes and draws the card shown in place of a poster.
 * PlaceholderCover picks a background from a hash of the title, paints the border and the
 * background on a Canvas, writes the initials and the year over them, and hands the pixels to
 * Encode, which compresses them in memory with libjpeg. Later painting covers earlier painting, so
 * the order of those calls matters. Initials and FontLetter reduce a title to characters the
 * bitmap font has. Nothing is kept between calls, so the same title and year give the same pixels.
 */
#include "plugins/tmdb/cover.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace tmdb {

namespace {

// A 5 x 7 font for the card: digits, capitals, and "?" for the rest. Each
// row is five bits, the leftmost pixel the highest.
struct Glyph {
    char c;
    unsigned char rows[7];
};
// "?" has to stay last, since GlyphOf returns the last entry for a character it does not find. A
// row reads as binary: 17 is 10001, so its first and fifth pixels are lit.
constexpr Glyph kFont[] = {
    {'0', {14, 17, 19, 21, 25, 17, 14}}, {'1', {4, 12, 4, 4, 4, 4, 14}},     {'2', {14, 17, 1, 2, 4, 8, 31}},
    {'3', {31, 2, 4, 2, 1, 17, 14}},     {'4', {2, 6, 10, 18, 31, 2, 2}},    {'5', {31, 16, 30, 1, 1, 17, 14}},
    {'6', {6, 8, 16, 30, 17, 17, 14}},   {'7', {31, 1, 2, 4, 8, 8, 8}},      {'8', {14, 17, 17, 14, 17, 17, 14}},
    {'9', {14, 17, 17, 15, 1, 2, 12}},   {'A', {14, 17, 17, 31, 17, 17, 17}}, {'B', {30, 17, 17, 30, 17, 17, 30}},
    {'C', {14, 17, 16, 16, 16, 17, 14}}, {'D', {28, 18, 17, 17, 17, 18, 28}}, {'E', {31, 16, 16, 30, 16, 16, 31}},
    {'F', {31, 16, 16, 30, 16, 16, 16}}, {'G', {14, 17, 16, 23, 17, 17, 15}}, {'H', {17, 17, 17, 31, 17, 17, 17}},
    {'I', {14, 4, 4, 4, 4, 4, 14}},      {'J', {7, 2, 2, 2, 2, 18, 12}},      {'K', {17, 18, 20, 24, 20, 18, 17}},
    {'L', {16, 16, 16, 16, 16, 16, 31}}, {'M', {17, 27, 21, 21, 17, 17, 17}}, {'N', {17, 17, 25, 21, 19, 17, 17}},
    {'O', {14, 17, 17, 17, 17, 17, 14}}, {'P', {30, 17, 17, 30, 16, 16, 16}}, {'Q', {14, 17, 17, 17, 21, 18, 13}},
    {'R', {30, 17, 17, 30, 20, 18, 17}}, {'S', {15, 16, 16, 14, 1, 1, 30}},   {'T', {31, 4, 4, 4, 4, 4, 4}},
    {'U', {17, 17, 17, 17, 17, 17, 14}}, {'V', {17, 17, 17, 17, 17, 10, 4}},  {'W', {17, 17, 17, 21, 21, 21, 10}},
    {'X', {17, 17, 10, 4, 10, 17, 17}},  {'Y', {17, 17, 17, 10, 4, 4, 4}},    {'Z', {31, 1, 2, 4, 8, 16, 31}},
    {'?', {14, 17, 1, 2, 4, 0, 4}},
};
constexpr int kGlyphWidth = 5, kGlyphHeight = 7;

const Glyph& GlyphOf(char c) {
    for (const Glyph& glyph : kFont)
        if (glyph.c == c) return glyph;
    return kFont[sizeof kFont / sizeof kFont[0] - 1];
}

struct Rgb {
    unsigned char r, g, b;
};

// Dark, quiet colours that white letters read well on.
constexpr Rgb kBackgrounds[] = {{38, 70, 83},  {42, 61, 110}, {92, 45, 80},  {110, 52, 40},
                                {46, 88, 58},  {74, 60, 110}, {96, 78, 34},  {56, 56, 64}};

// An image in memory, three bytes a pixel (red, green, blue), rows from the top down without
// padding: the layout Encode steps through. It starts black, as the vector is zeroed.
class Canvas {
public:
    Canvas(int width, int height) : m_width(width), m_height(height), m_rgb(std::size_t(width) * height * 3) {}

    // x1 and y1 are the first column and row left out. The rectangle is cut to the canvas, so text
    // too wide for the card loses its edges instead of being written outside m_rgb.
    void Fill(int x0, int y0, int x1, int y1, Rgb color) {
        for (int y = std::max(0, y0); y < std::min(m_height, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(m_width, x1); ++x) {
                unsigned char* p = &m_rgb[(std::size_t(y) * m_width + x) * 3];
                p[0] = color.r, p[1] = color.g, p[2] = color.b;
            }
    }

    // `text` centred on the line whose top is `top`, each font pixel a
    // square of `scale` pixels.
    void Text(const std::string& text, int top, int scale, Rgb color) {
        const int advance = (kGlyphWidth + 1) * scale;
        // The gap after the last character is taken off, so that the visible part is centred:
        // three initials at scale 8 are 3 * 48 - 8 = 136 wide and start at (214 - 136) / 2 = 39.
        const int width = int(text.size()) * advance - scale;
        int left = (m_width - width) / 2;
        for (const char c : text) {
            const Glyph& glyph = GlyphOf(c);
            for (int row = 0; row < kGlyphHeight; ++row)
                for (int column = 0; column < kGlyphWidth; ++column)
                    if (glyph.rows[row] & (1 << (kGlyphWidth - 1 - column)))
                        Fill(left + column * scale, top + row * scale, left + (column + 1) * scale,
                             top + (row + 1) * scale, color);
            left += advance;
        }
    }

    int width() const { return m_width; }
    int height() const { return m_height; }
    const unsigned char* rgb() const { return m_rgb.data(); }

private:
    int m_width, m_height;
    std::vector<unsigned char> m_rgb;
};

// The letter a word starts with, as one of the font's: accents dropped from
// the Latin letters French titles use, anything else a "?".
char FontLetter(const std::string& word) {
    const auto first = static_cast<unsigned char>(word[0]);
    if (first < 0x80) {
        const char c = char(first);
        if (c >= 'a' && c <= 'z') return char(c - 'a' + 'A');
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? c : '?';
    }
    // 0xC3 leads U+00C0 to U+00FF and 0xC5 leads U+0140 to U+017F, where Œ and œ are. A word of
    // one byte has no second byte to decode.
    if (word.size() < 2 || (first != 0xC3 && first != 0xC5)) return '?';
    // Five bits come from the lead byte and six from the next. "é" is C3 A9, so 3 * 64 + 41 =
    // 0xE9, and (0xE9 - 0xC0) % 32 = 9 picks an "E" from the table.
    const unsigned code = ((first & 0x1Fu) << 6) | (static_cast<unsigned char>(word[1]) & 0x3Fu);
    // U+00C0..U+00FF, upper and lower case alike (the lower half is +0x20).
    static const char kLatin1[] = "AAAAAAACEEEEIIIIDNOOOOO?OUUUUYTS";
    // Tested before the table, where ÿ would fall on place 31, that of ß, and come out as "S".
    if (code == 0xFF) return 'Y';  // ÿ
    if (code >= 0xC0 && code <= 0xFF) return kLatin1[(code - 0xC0) % 32];
    if (code == 0x152 || code == 0x153) return 'O';  // Œ, œ
    return '?';
}

// Up to three initials: the first letters of the title's first words.
std::string Initials(const std::string& title) {
    std::string initials;
    std::size_t at = 0;
    while (initials.size() < 3) {
        // The separators are ASCII, so a cut never falls inside a UTF-8 letter, and FontLetter
        // gets at least one byte. "L'Été 36" gives "LE3".
        at = title.find_first_not_of(" \t-'\":,.;!?()[]", at);
        if (at == std::string::npos) break;
        const std::size_t end = title.find_first_of(" \t-'\":,.;!?()[]", at);
        initials += FontLetter(title.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end;
    }
    // A title that is empty or made of separators alone still gets a sign on its card.
    return initials.empty() ? std::string("?") : initials;
}

// `manager` must stay the first member: libjpeg hands back a pointer to it alone, which
// OnJpegError casts to the whole struct.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf recovery;
};

void OnJpegError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->recovery, 1); }
// Takes the place of libjpeg's own handler, which prints to stderr.
void Silent(j_common_ptr) {}

// libjpeg's failures come back here through longjmp: this frame holds only
// plain data and C handles. The caller frees *out with free().
bool Encode(const unsigned char* rgb, int width, int height, unsigned char** out, unsigned long* size) {
    jpeg_compress_struct cinfo;
    JpegError error;
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = OnJpegError;
    error.manager.output_message = Silent;
    // Set before the first call that can fail, because error_exit must not return to libjpeg and
    // needs a place to jump to.
    if (setjmp(error.recovery)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so they come after it; they also set a quality, so
    // ours comes after them.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // libjpeg advances next_scanline as it takes each row, which ends the loop. It only reads the
    // row; the cast is there because JSAMPROW points to non-const samples.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + std::size_t(cinfo.next_scanline) * width * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

bool IsJpeg(const std::string& bytes) {
    return bytes.size() >= 4 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF;
}

std::string PlaceholderCover(const std::string& title, const std::string& year) {
    // 32-bit FNV-1a, the same on every run, unlike what std::hash promises. An empty title keeps
    // the starting value, and 2166136261 % 8 = 5 picks the sixth colour. Adding or moving a
    // background changes the card of existing titles.
    unsigned hash = 2166136261u;
    for (const char c : title) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    const Rgb background = kBackgrounds[hash % (sizeof kBackgrounds / sizeof kBackgrounds[0])];
    const Rgb light{236, 232, 220};

    Canvas card(kCardWidth, kCardHeight);
    card.Fill(0, 0, kCardWidth, kCardHeight, light);  // the border
    card.Fill(8, 8, kCardWidth - 8, kCardHeight - 8, background);
    const std::string initials = Initials(title);
    // Strokes of at least 4 pixels survive the frame's halving.
    const int scale = initials.size() > 2 ? 8 : 10;
    // The initials end at row 70 + 7 * 10 = 140 at the most, clear of the year, which takes rows
    // 200 to 227.
    card.Text(initials, 70, scale, light);
    if (!year.empty()) card.Text(year, 200, 4, light);

    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool encoded = Encode(card.rgb(), card.width(), card.height(), &buffer, &size);
    std::string bytes = encoded && buffer ? std::string(reinterpret_cast<char*>(buffer), size) : std::string();
    std::free(buffer);
    return bytes;
}

}  // namespace tmdb

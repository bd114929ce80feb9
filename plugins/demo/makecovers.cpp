// Makes the demo catalogue's covers at build time: for each sheet
// <id>.film of the source catalogue, a poster <id>.jpg drawn from its title
// and year (a gradient, a few shapes, the title's initials and the year in a
// blocky type), and a copy of the sheet beside it. The film's other pictures
// come with them: a second poster in other colours (<id>-affiche2.jpg), a
// backdrop without text (<id>-fond.jpg), and the three drawn again small, as
// a site's thumbnails are (<id>-vignette1.jpg, -vignette2.jpg,
// -vignette-fond.jpg). Every picture is the project's own drawing.
//
//   demo_covers <source catalogue> <output catalogue>
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 320;  // the cover frame's 107 x 137, three times
constexpr int kHeight = 411;
constexpr int kThumbWidth = 185;  // a site's poster thumbnail, as tall as the cover's proportions make it
constexpr int kBackdropWidth = 960;
constexpr int kBackdropHeight = 540;
constexpr int kBackdropThumbWidth = 300;
constexpr int kBackdropThumbHeight = 169;

struct Rgb {
    int r, g, b;
};

class Poster {
public:
    Poster(int width, int height) : m_width(width), m_height(height), m_pixels(std::size_t(width) * height * 3) {}

    void Put(int x, int y, Rgb c, double alpha = 1.0) {
        if (x < 0 || y < 0 || x >= m_width || y >= m_height) return;
        unsigned char* p = &m_pixels[(std::size_t(y) * m_width + std::size_t(x)) * 3];
        p[0] = Blend(p[0], c.r, alpha);
        p[1] = Blend(p[1], c.g, alpha);
        p[2] = Blend(p[2], c.b, alpha);
    }
    void Rect(int x0, int y0, int w, int h, Rgb c, double alpha = 1.0) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) Put(x, y, c, alpha);
    }
    const std::vector<unsigned char>& Pixels() const { return m_pixels; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }

private:
    static unsigned char Blend(int under, int over, double alpha) {
        return static_cast<unsigned char>(std::clamp(int(std::lround(under + (over - under) * alpha)), 0, 255));
    }
    int m_width, m_height;
    std::vector<unsigned char> m_pixels;
};

// A 5 x 7 blocky type: A-Z, then 0-9; each row is five bits, the left one high.
const unsigned char kGlyphs[36][7] = {
    {14, 17, 17, 31, 17, 17, 17}, {30, 17, 17, 30, 17, 17, 30}, {14, 17, 16, 16, 16, 17, 14},
    {30, 17, 17, 17, 17, 17, 30}, {31, 16, 16, 30, 16, 16, 31}, {31, 16, 16, 30, 16, 16, 16},
    {14, 17, 16, 23, 17, 17, 15}, {17, 17, 17, 31, 17, 17, 17}, {14, 4, 4, 4, 4, 4, 14},
    {7, 2, 2, 2, 2, 18, 12},      {17, 18, 20, 24, 20, 18, 17}, {16, 16, 16, 16, 16, 16, 31},
    {17, 27, 21, 21, 17, 17, 17}, {17, 17, 25, 21, 19, 17, 17}, {14, 17, 17, 17, 17, 17, 14},
    {30, 17, 17, 30, 16, 16, 16}, {14, 17, 17, 17, 21, 18, 13}, {30, 17, 17, 30, 20, 18, 17},
    {15, 16, 16, 14, 1, 1, 30},   {31, 4, 4, 4, 4, 4, 4},       {17, 17, 17, 17, 17, 17, 14},
    {17, 17, 17, 17, 17, 10, 4},  {17, 17, 17, 21, 21, 21, 10}, {17, 17, 10, 4, 10, 17, 17},
    {17, 17, 10, 4, 4, 4, 4},     {31, 1, 2, 4, 8, 16, 31},     {14, 17, 19, 21, 25, 17, 14},
    {4, 12, 4, 4, 4, 4, 14},      {14, 17, 1, 2, 4, 8, 31},     {31, 2, 4, 2, 1, 17, 14},
    {2, 6, 10, 18, 31, 2, 2},     {31, 16, 30, 1, 1, 17, 14},   {6, 8, 16, 30, 17, 17, 14},
    {31, 1, 2, 4, 8, 8, 8},       {14, 17, 17, 14, 17, 17, 14}, {14, 17, 17, 15, 1, 2, 12},
};

int GlyphIndex(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= '0' && c <= '9') return 26 + (c - '0');
    return -1;
}

// Draws text in the blocky type, each dot a square of `scale` pixels, centred on cx.
void DrawText(Poster& poster, const std::string& text, int cx, int top, int scale, Rgb color, Rgb shadow) {
    const int advance = 6 * scale;
    const int width = int(text.size()) * advance - scale;
    int x = cx - width / 2;
    for (char c : text) {
        const int glyph = GlyphIndex(c);
        if (glyph >= 0) {
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col) {
                    if (!(kGlyphs[glyph][row] & (16 >> col))) continue;
                    poster.Rect(x + col * scale + scale / 3, top + row * scale + scale / 3, scale, scale, shadow, 0.6);
                    poster.Rect(x + col * scale, top + row * scale, scale, scale, color);
                }
        }
        x += advance;
    }
}

// The first letter of a word as a plain capital: accented capitals of UTF-8
// and of the old 8-bit code page lose their accent.
char InitialOf(const std::string& word) {
    if (word.empty()) return 0;
    const auto first = static_cast<unsigned char>(word[0]);
    if (first < 0x80) {
        const char c = char(first);
        if (c >= 'a' && c <= 'z') return char(c - 'a' + 'A');
        return GlyphIndex(c) >= 0 ? c : 0;
    }
    unsigned code = first;
    if (first >= 0xC0 && first < 0xE0 && word.size() > 1)  // two-byte UTF-8 (Latin-1 range)
        code = ((first & 0x1Fu) << 6) | (static_cast<unsigned char>(word[1]) & 0x3Fu);
    if (code >= 0xC0 && code <= 0xC5) return 'A';
    if (code == 0xC7) return 'C';
    if (code >= 0xC8 && code <= 0xCB) return 'E';
    if (code >= 0xCC && code <= 0xCF) return 'I';
    if (code >= 0xD2 && code <= 0xD6) return 'O';
    if (code >= 0xD9 && code <= 0xDC) return 'U';
    return 0;
}

std::string Initials(const std::string& title) {
    std::string initials, word;
    const auto flush = [&] {
        if (const char c = InitialOf(word); c && initials.size() < 4) initials.push_back(c);
        word.clear();
    };
    for (char c : title) {
        if (c == ' ' || c == '\'' || c == '-' || c == ',') flush();
        else word.push_back(c);
    }
    flush();
    return initials.empty() ? std::string("?") : initials;
}

std::uint32_t Hash(const std::string& text) {
    std::uint32_t h = 2166136261u;
    for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
}

Rgb Hue(double h, double s, double v) {
    const double c = v * s, hp = std::fmod(h, 360.0) / 60.0, x = c * (1 - std::fabs(std::fmod(hp, 2.0) - 1));
    double r = 0, g = 0, b = 0;
    if (hp < 1) r = c, g = x;
    else if (hp < 2) r = x, g = c;
    else if (hp < 3) g = c, b = x;
    else if (hp < 4) g = x, b = c;
    else if (hp < 5) r = x, b = c;
    else r = c, b = x;
    const double m = v - c;
    return {int((r + m) * 255), int((g + m) * 255), int((b + m) * 255)};
}

// The poster at `width` (its proportions kept), `hueShift` degrees round
// the colour wheel for a film's second poster. At kWidth every length is the
// one the first catalogue was drawn with.
Poster Draw(const std::string& title, const std::string& year, int width, double hueShift) {
    const double k = double(width) / kWidth;
    const auto at = [k](int length) { return int(std::lround(length * k)); };
    const int height = at(kHeight);
    const std::uint32_t h = Hash(title);
    const double hue = (h % 360) + hueShift;
    const Rgb top = Hue(hue, 0.75, 0.35), bottom = Hue(hue + 40, 0.85, 0.85);
    Poster poster(width, height);
    for (int y = 0; y < height; ++y) {
        const double t = double(y) / (height - 1);
        const Rgb row{int(top.r + (bottom.r - top.r) * t), int(top.g + (bottom.g - top.g) * t),
                      int(top.b + (bottom.b - top.b) * t)};
        poster.Rect(0, y, width, 1, row);
    }
    // A sun or a moon, and light stripes across.
    const int cx = at(60 + int(h >> 9) % 200), cy = at(80 + int(h >> 17) % 120), radius = at(50 + int(h >> 24) % 50);
    const Rgb disc = Hue(hue + 180, 0.6, 0.95);
    for (int y = cy - radius; y <= cy + radius; ++y)
        for (int x = cx - radius; x <= cx + radius; ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) poster.Put(x, y, disc, 0.85);
    const int stripe = std::max(1, at(22));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (((x + y * int(1 + (h >> 5) % 3)) / stripe) % 4 == 0) poster.Put(x, y, {255, 255, 255}, 0.08);
    // A dark band for the year at the foot.
    poster.Rect(0, height - at(80), width, at(80), {10, 10, 20}, 0.75);

    const std::string initials = Initials(title);
    const int scale = at(initials.size() <= 2 ? 16 : initials.size() == 3 ? 13 : 10);
    DrawText(poster, initials, width / 2, at(190), scale, {250, 245, 230}, {0, 0, 0});
    std::string digits;
    for (char c : year)
        if (c >= '0' && c <= '9') digits.push_back(c);
    if (!digits.empty())
        DrawText(poster, digits, width / 2, height - at(62), std::max(1, at(6)), Hue(hue + 180, 0.5, 1.0), {0, 0, 0});
    return poster;
}

// The backdrop: the poster's colours across a wide picture, a low sun and
// its reflection, and no text, as media centres want them.
Poster DrawBackdrop(const std::string& title, int width, int height) {
    const std::uint32_t h = Hash(title);
    const double hue = h % 360;
    const Rgb sky = Hue(hue + 200, 0.55, 0.30), horizon = Hue(hue + 20, 0.80, 0.90);
    Poster backdrop(width, height);
    for (int y = 0; y < height; ++y) {
        const double t = std::fabs(double(y) / (height - 1) - 0.6) / 0.6;
        const Rgb row{int(horizon.r + (sky.r - horizon.r) * t), int(horizon.g + (sky.g - horizon.g) * t),
                      int(horizon.b + (sky.b - horizon.b) * t)};
        backdrop.Rect(0, y, width, 1, row);
    }
    const int cx = width * int(20 + (h >> 9) % 60) / 100, cy = height * 55 / 100, radius = height / 6;
    const Rgb sun = Hue(hue + 180, 0.5, 1.0);
    for (int y = cy - radius; y <= cy + radius; ++y)
        for (int x = cx - radius; x <= cx + radius; ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius)
                backdrop.Put(x, y, sun, y <= height * 6 / 10 ? 0.9 : 0.35);
    return backdrop;
}

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void ErrorExit(j_common_ptr cinfo) {
    (*cinfo->err->output_message)(cinfo);
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Plain data and C handles only: a longjmp leaves this frame.
bool Encode(const Poster& picture, const char* path) {
    const unsigned char* rgb = picture.Pixels().data();
    const int width = picture.Width();
    std::FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    jpeg_compress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::fclose(file);
        std::remove(path);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(picture.Height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(rgb + std::size_t(cinfo.next_scanline) * std::size_t(width) * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(file) == 0;
}

std::vector<std::string> Lines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : bytes) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: demo_covers <source catalogue> <output catalogue>\n";
        return 2;
    }
    const fs::path source = argv[1], output = argv[2];
    std::error_code ec;
    fs::create_directories(output, ec);
    int made = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
        if (entry.path().extension() != ".film") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::vector<std::string> lines = Lines(bytes);
        const std::string title = lines.empty() ? std::string() : lines[0];
        const std::string year = lines.size() > 2 ? lines[2] : std::string();

        const fs::path sheet = output / entry.path().filename();
        fs::copy_file(entry.path(), sheet, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            std::cerr << "demo_covers: cannot copy " << entry.path() << ": " << ec.message() << "\n";
            return 1;
        }
        const std::string id = entry.path().stem().string();
        const std::pair<std::string, Poster> pictures[] = {
            {".jpg", Draw(title, year, kWidth, 0)},
            {"-affiche2.jpg", Draw(title, year, kWidth, 150)},
            {"-fond.jpg", DrawBackdrop(title, kBackdropWidth, kBackdropHeight)},
            {"-vignette1.jpg", Draw(title, year, kThumbWidth, 0)},
            {"-vignette2.jpg", Draw(title, year, kThumbWidth, 150)},
            {"-vignette-fond.jpg", DrawBackdrop(title, kBackdropThumbWidth, kBackdropThumbHeight)},
        };
        for (const auto& [suffix, picture] : pictures) {
            const fs::path file = output / (id + suffix);
            if (!Encode(picture, file.c_str())) {
                std::cerr << "demo_covers: cannot write " << file << "\n";
                return 1;
            }
        }
        ++made;
    }
    std::cout << "demo_covers: " << made << " covers in " << output << "\n";
    return made > 0 ? 0 : 1;
}

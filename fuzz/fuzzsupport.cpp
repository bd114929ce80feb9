/*
 * Shared helpers for the fuzz targets: they put fuzzed bytes in a scratch file and drive the
 * picture reader with it. ReadPictureInput first estimates the picture's size from the raw header
 * bytes, so that an input declaring too many pixels is turned away before anything is written or
 * decoded. A separate helper splits index bytes into text lines, as a plain reference to compare a
 * reader with.
 */
#include "fuzz/fuzzsupport.h"

#include "image/image.h"
#include "platform/message.h"

#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace fuzzsupport {

// The process id keeps parallel fuzzers apart; within one process the same extension gives the
// same path, so each write replaces the last.
std::string ScratchPath(const char* extension) {
    const char* dir = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/talvore-fuzz-" + std::to_string(getpid()) + "." + extension;
}

std::string WriteScratchFile(const std::uint8_t* data, std::size_t size, const char* extension) {
    const std::string path = ScratchPath(extension);
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}

namespace {

std::uint64_t Le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
std::uint64_t Be16(const std::uint8_t* p) { return (p[0] << 8) | p[1]; }
std::uint64_t Be32(const std::uint8_t* p) {
    return (std::uint64_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
// A BMP height may be negative for top-down rows. Widening before the negation lets -2147483648
// become 2147483648 without overflow.
std::uint64_t AbsLe32(const std::uint8_t* p) {
    const std::int32_t v = std::int32_t(std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) |
                                        (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24));
    return v < 0 ? std::uint64_t(-std::int64_t(v)) : std::uint64_t(v);
}

// The 14-byte file header is skipped only when "BM" is there. An info header of 12 bytes holds
// 16-bit sides, others 32-bit ones; too few bytes count as 0 pixels.
std::uint64_t BmpPixels(const std::uint8_t* data, std::size_t size) {
    const std::size_t header = size >= 2 && data[0] == 'B' && data[1] == 'M' ? 14 : 0;
    const std::uint8_t* h = data + header;
    if (size >= header + 8 && Le16(h) == 12) return Le16(h + 4) * Le16(h + 6);
    if (size < header + 12) return 0;
    return AbsLe32(h + 4) * AbsLe32(h + 8);
}

std::uint64_t JpegPixels(const std::uint8_t* data, std::size_t size) {
    // Every frame header (SOF0 to SOF15 but DHT, JPG and DAC) counts.
    std::uint64_t largest = 0;
    // Tries every offset instead of following segments, so a chance match can only raise the
    // result. FF C0 00 11 08 01 E0 02 80 gives 480 * 640 = 307200.
    for (std::size_t i = 0; i + 9 <= size; ++i) {
        if (data[i] != 0xFF) continue;
        const std::uint8_t marker = data[i + 1];
        if (marker < 0xC0 || marker > 0xCF || marker == 0xC4 || marker == 0xC8 || marker == 0xCC) continue;
        const std::uint64_t pixels = Be16(data + i + 5) * Be16(data + i + 7);
        if (pixels > largest) largest = pixels;
    }
    return largest;
}

// The first image descriptor's size: the picture the reader makes.
std::uint64_t GifPixels(const std::uint8_t* data, std::size_t size) {
    if (size < 13) return 0;
    std::size_t at = 13;
    // Skips the global colour table, 3 * 2^(n + 1) bytes: n = 7 gives 768.
    if (data[10] & 0x80) at += std::size_t(3) << ((data[10] & 7) + 1);
    while (at < size) {
        if (data[at] == 0x2C) return at + 9 <= size ? Le16(data + at + 5) * Le16(data + at + 7) : 0;
        if (data[at] != 0x21 || at + 2 > size) return 0;
        at += 2;  // introducer and label, then sub-blocks up to the terminator
        while (at < size && data[at] != 0) at += std::size_t(data[at]) + 1;
        // Steps over the zero terminator; if the data ran out first, this ends the outer loop.
        ++at;
    }
    return 0;
}

}  // namespace

bool DeclaresLargePicture(const std::uint8_t* data, std::size_t size, const char* format,
                          std::uint64_t maxPixels) {
    const std::string kind(format);
    std::uint64_t pixels = 0;
    if (kind == "bmp") pixels = BmpPixels(data, size);
    else if (kind == "png" && size >= 24) pixels = Be32(data + 16) * Be32(data + 20);
    else if (kind == "jpg") pixels = JpegPixels(data, size);
    else if (kind == "gif") pixels = GifPixels(data, size);
    return pixels > maxPixels;
}

void SilenceMessages() {
    SetMessageSink([](const MessageBoxRequest&) {});
}

// Returns -1 for a refused picture, which libFuzzer takes, when a target returns it, as keeping
// the input out of the corpus.
int ReadPictureInput(const std::uint8_t* data, std::size_t size, const char* extension) {
    static const bool silenced = (SilenceMessages(), true);
    (void)silenced;
    if (DeclaresLargePicture(data, size, extension)) return -1;
    const std::string path = WriteScratchFile(data, size, extension);
    CImage image;
    if (image.ReadFile(path, IMAGE_UNKNOWN) && image.IsValid()) {
        CDC dc(37, 29);
        image.Stretch(&dc, 0, 0, 37, 29, 0, 0, -1, -1);
        BYTE r, g, b;
        image.GetPixelRGB(image.GetWidth() - 1, image.GetHeight() - 1, &r, &g, &b);
        image.GetPixelIndex(0, 0);
    }
    return 0;
}

// Text stops at the first 0x1A byte. A '\r' is dropped only before a '\n', and a final '\n' adds
// no empty line: "a\r\nb\r" gives "a" and "b\r".
std::vector<std::string> IndexTextLines(const std::string& bytes) {
    std::vector<std::string> lines;
    const std::string text = bytes.substr(0, bytes.find('\x1a'));
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string::npos;
        if (last) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!last && !line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

}  // namespace fuzzsupport

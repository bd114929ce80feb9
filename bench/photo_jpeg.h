// The colour JPEG the decoding benchmarks read, and libjpeg driven directly
// with the reader's settings as their reference.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <jpeglib.h>

namespace benchphoto {

constexpr int kWidth = 1000;
constexpr int kHeight = 1500;

// Soft gradients, a disc and some grain: close enough to a photo for the
// quantizer's histogram and the dithering to do their usual work.
// At another size the same picture is drawn larger (`width` / kWidth).
inline std::vector<unsigned char> PhotoLikeRows(int width = kWidth, int height = kHeight) {
    std::vector<unsigned char> rgb(std::size_t(width) * height * 3);
    const double k = double(width) / kWidth;
    unsigned grain = 2024;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            grain = grain * 1103515245u + 12345u;
            const int noise = int((grain >> 16) % 13) - 6;
            const double dx = x / k - 500.0, dy = y / k - 600.0;
            const bool disc = dx * dx + dy * dy < 300.0 * 300.0;
            const double sky = double(y) / height;
            const double r = disc ? 200 + 40 * std::sin(x / k * 0.02) : 60 + 120 * sky;
            const double g = disc ? 120 + 60 * std::cos(y / k * 0.015) : 90 + 100 * std::sin(x / k * 0.004 + sky);
            const double b = disc ? 40 + 30 * std::sin((x + y) / k * 0.01) : 200 - 150 * sky;
            unsigned char* p = &rgb[(std::size_t(y) * width + std::size_t(x)) * 3];
            p[0] = static_cast<unsigned char>(std::clamp(int(r) + noise, 0, 255));
            p[1] = static_cast<unsigned char>(std::clamp(int(g) + noise, 0, 255));
            p[2] = static_cast<unsigned char>(std::clamp(int(b) + noise, 0, 255));
        }
    return rgb;
}

// A kWidth x kHeight photo-like JPEG at quality 85. libjpeg's own error
// handler ends the program on a fault, which is all a benchmark needs.
inline bool WritePhotoJpeg(const std::string& name, int width = kWidth, int height = kHeight) {
    std::vector<unsigned char> rgb = PhotoLikeRows(width, height);
    std::FILE* file = std::fopen(name.c_str(), "wb");
    if (!file) return false;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = &rgb[std::size_t(cinfo.next_scanline) * std::size_t(width) * 3];
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(file) == 0;
}

// What the reader does, without the image library: 128 colours, two passes,
// Floyd-Steinberg, rows from libjpeg's one-row sample array copied bottom-up
// into a fresh picture-sized buffer (and the colour map into a palette when
// `withPalette`), at libjpeg's scale `eighths`/8. Answers the number of
// colours, 0 when the file cannot be opened.
inline int DecodeBareLibjpeg(const std::string& name, bool withPalette, unsigned eighths = 8) {
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (!file) return 0;
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = eighths;
    cinfo.scale_denom = 8;
    cinfo.quantize_colors = TRUE;
    cinfo.desired_number_of_colors = 128;
    jpeg_start_decompress(&cinfo);
    const std::size_t stride = (cinfo.output_width + 3) & ~3u;
    std::vector<unsigned char> pixels(stride * cinfo.output_height);
    std::vector<unsigned char> palette;
    if (withPalette) {
        palette.resize(std::size_t(cinfo.actual_number_of_colors) * 3);
        for (int i = 0; i < cinfo.actual_number_of_colors; ++i)
            for (int c = 0; c < 3; ++c) palette[std::size_t(i) * 3 + std::size_t(c)] = cinfo.colormap[c][i];
    }
    JSAMPARRAY sample = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                   cinfo.output_width, 1);
    unsigned char* destination = pixels.data() + stride * (cinfo.output_height - 1);
    while (cinfo.output_scanline < cinfo.output_height) {
        jpeg_read_scanlines(&cinfo, sample, 1);
        std::memcpy(destination, sample[0], cinfo.output_width);
        if (cinfo.output_scanline < cinfo.output_height) destination -= stride;
    }
    const int colours = cinfo.actual_number_of_colors;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    benchmark::DoNotOptimize(pixels.data());
    benchmark::DoNotOptimize(palette.data());
    return colours;
}

}  // namespace benchphoto

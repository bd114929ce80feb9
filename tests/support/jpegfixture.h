// JPEG fixtures made with libjpeg itself, for the tests that need a JPEG file
// whose making does not go through our own writer.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <vector>

#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>

namespace testsupport {

struct JpegEncodeOptions {
    int components = 3;
    J_COLOR_SPACE space = JCS_RGB;
    int quality = 90;
    bool progressive = false;
    const std::vector<jpeg_scan_info>* scans = nullptr;  // a scan script of its own, when given
};

// Samples are rows from the top of the picture, `components` bytes a pixel.
inline std::vector<unsigned char> EncodeWithLibjpeg(int width, int height,
                                                    const std::vector<unsigned char>& samples,
                                                    const JpegEncodeOptions& options = {}) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = options.components;
    cinfo.in_color_space = options.space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, options.quality, TRUE);
    if (options.scans) {
        cinfo.scan_info = options.scans->data();
        cinfo.num_scans = int(options.scans->size());
    } else if (options.progressive) {
        jpeg_simple_progression(&cinfo);
    }
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = std::size_t(width) * options.components;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<unsigned char> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

}  // namespace testsupport

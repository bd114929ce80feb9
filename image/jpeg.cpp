#include "image/jpeg.h"

#include "platform/atomicfile.h"
#include "platform/regularfile.h"

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <jpeglib.h>

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return.
// The jump buffer sits right behind the standard manager, so the callback
// finds the recovery point from the library object alone.
struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf setjmpBuffer;
};

[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    std::longjmp(manager->setjmpBuffer, 1);
}

// A two-pass quantization keeps the whole decoded picture inside libjpeg and
// a progressive file all its coefficients, so a small file can ask for far
// more memory than it holds. Beyond this the library fails with "no backing
// store" instead of allocating.
constexpr long kLibraryMemoryLimit = 1L << 30;

// A progressive file may hold any number of scans, each of which makes the
// library pass over the whole picture's coefficients again: a small file of
// thousands of scans keeps a read busy for a very long time. Image tools
// stop in the hundreds; no encoder writes more than a few dozen.
constexpr int kMaxScans = 500;

// Called by libjpeg as it goes (also each time it reaches a scan's header):
// past the limit, the read ends through the recovery point like any fatal
// error.
void StopPastScanLimit(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
        (*cinfo->err->error_exit)(cinfo);
    }
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

struct JpegDecoder {
    jpeg_decompress_struct cinfo;
    JpegErrorManager error;
    jpeg_progress_mgr progress;
};

BOOL SetJpegPalette(const jpeg_decompress_struct& cinfo, CImageImpl& image) {
    if (!cinfo.quantize_colors) return image.SetGrayPalette(256);
    // Rows 0, 1 and 2 of the colour map become red, green and blue whatever
    // the output colour space is. A two-component file has only two rows;
    // SetPalette repeats the last row given for a missing one.
    const JSAMPARRAY map = cinfo.colormap;
    const int rows = cinfo.out_color_components;
    return image.SetPalette(cinfo.actual_number_of_colors, map[0], rows > 1 ? map[1] : nullptr,
                            rows > 2 ? map[2] : nullptr);
}

// Samples as they come, three a pixel, without a colour map.
bool IsFullColorOutput(const jpeg_decompress_struct& cinfo) {
    return !cinfo.quantize_colors && cinfo.output_components == 3;
}

// A DIB keeps its colours blue, green, red; libjpeg gives red, green, blue.
void SwapRedAndBlue(BYTE* row, JDIMENSION width) {
    for (JDIMENSION x = 0; x < width; ++x, row += 3) std::swap(row[0], row[2]);
}

// The top row of the file goes to the last row in memory (the bitmap is
// bottom-up). Padding bytes stay as Create left them.
bool CopyRows(jpeg_decompress_struct& cinfo, CImageImpl& image) {
    const JDIMENSION rowStride = cinfo.output_width * JDIMENSION(cinfo.output_components);
    const JSAMPARRAY sample = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                         JPOOL_IMAGE, rowStride, 1);
    BYTE* destination =
        image.imageBits + std::ptrdiff_t(image.imageHeight - 1) * image.imageBytesPerLine;
    while (cinfo.output_scanline < cinfo.output_height) {
        if (jpeg_read_scanlines(&cinfo, sample, 1) != 1) return false;
        std::memcpy(destination, sample[0], rowStride);
        if (IsFullColorOutput(cinfo)) SwapRedAndBlue(destination, cinfo.output_width);
        if (cinfo.output_scanline < cinfo.output_height) destination -= image.imageBytesPerLine;
    }
    return true;
}

// What the caller chose before the read.
struct ReadChoices {
    bool fullColor;
    int boxWidth;  // 0: the whole picture
    int boxHeight;
    int* sourceWidth;   // where the file's own size goes, once its header is read
    int* sourceHeight;
};

// The smallest M/8 at which the picture keeps as many pixels as its fit
// into the box shows, as libjpeg rounds a scaled size (up).
int ScaleEighths(std::int64_t width, std::int64_t height, std::int64_t boxWidth, std::int64_t boxHeight) {
    // The picture fitted into the box, proportions kept, one side filled.
    std::int64_t fittedWidth = boxWidth, fittedHeight = boxHeight;
    if (width * boxHeight <= height * boxWidth)
        fittedWidth = (width * boxHeight + height - 1) / height;
    else
        fittedHeight = (height * boxWidth + width - 1) / width;
    for (int eighths = 1; eighths < 8; ++eighths) {
        if ((width * eighths + 7) / 8 >= fittedWidth && (height * eighths + 7) / 8 >= fittedHeight) return eighths;
    }
    return 8;
}

// Files of luminance and chrominance, or of red, green and blue, are the
// colour files libjpeg turns into red, green and blue samples.
bool HasRgbOutput(const jpeg_decompress_struct& cinfo) {
    return cinfo.num_components == 3 && (cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_RGB);
}

// The body of a read; a fatal library error leaves it through DecodeJpeg's
// recovery point, so it holds nothing that needs a destructor.
int DecodeInto(jpeg_decompress_struct& cinfo, std::FILE* file, const ReadChoices& choices, CImageImpl& image) {
    cinfo.mem->max_memory_to_use = kLibraryMemoryLimit;
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);

    // Refused before jpeg_start_decompress, which would already run the
    // histogram pass over the whole picture.
    if (std::int64_t(cinfo.image_width) * cinfo.image_height > DIB_MAX_PIXELS) return 0;
    *choices.sourceWidth = int(cinfo.image_width);
    *choices.sourceHeight = int(cinfo.image_height);

    if (choices.boxWidth > 0 && choices.boxHeight > 0 && cinfo.image_width > 0 && cinfo.image_height > 0) {
        cinfo.scale_num = unsigned(ScaleEighths(cinfo.image_width, cinfo.image_height, choices.boxWidth,
                                                choices.boxHeight));
        cinfo.scale_denom = 8;
    }
    if (choices.fullColor && HasRgbOutput(cinfo)) {
        cinfo.out_color_space = JCS_RGB;
    } else if (cinfo.jpeg_color_space != JCS_GRAYSCALE) {
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = 128;
    }
    jpeg_start_decompress(&cinfo);

    if (!image.Create(int(cinfo.output_width), int(cinfo.output_height),
                      cinfo.output_components * 8, -1))
        return 0;
    if (!IsFullColorOutput(cinfo) && !SetJpegPalette(cinfo, image)) return 0;
    if (!CopyRows(cinfo, image)) return 0;
    jpeg_finish_decompress(&cinfo);
    return 1;
}

// Sets the recovery point. This frame owns only the library's plain
// structures; the frames that a longjmp skips hold nothing with a destructor.
int DecodeJpeg(std::FILE* file, const ReadChoices& choices, CImageImpl& image) {
    JpegDecoder decoder{};  // zeroed, so destroying it is safe at any point
    decoder.cinfo.err = jpeg_std_error(&decoder.error.pub);
    decoder.error.pub.error_exit = JpegErrorExit;
    if (setjmp(decoder.error.setjmpBuffer)) {
        jpeg_destroy_decompress(&decoder.cinfo);
        return 0;
    }
    jpeg_create_decompress(&decoder.cinfo);
    decoder.progress.progress_monitor = StopPastScanLimit;
    decoder.cinfo.progress = &decoder.progress;
    const int result = DecodeInto(decoder.cinfo, file, choices, image);
    jpeg_destroy_decompress(&decoder.cinfo);
    return result;
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

// The palette's colours, looked up once instead of once a pixel.
struct PaletteTable {
    BYTE rgb[256][3];
    bool known[256];
};

// What the encoder needs of the picture, as plain data.
struct PictureRows {
    const BYTE* topRow;  // the last row in memory
    std::ptrdiff_t stride;
    int width;
    int height;
    int quality;
    const PaletteTable* palette;  // null: 24-bit rows stored blue, green, red
};

// Only two layouts can be read a row at a time without going past a row: one
// byte a pixel with a palette, and three bytes a pixel without one.
bool DescribeRows(CImageJpeg& image, PaletteTable& table, PictureRows& rows) {
    if (!image.imageDib || !image.imageBits || image.imageWidth <= 0 || image.imageHeight <= 0)
        return false;
    const bool paletteRows = image.imagePalette && image.imageBitCount == 8;
    const bool colourRows = !image.imagePalette && image.imageBitCount == 24;
    if (!paletteRows && !colourRows) return false;
    const int pixelBytes = image.imageBitCount / 8;
    if (std::int64_t(image.imageWidth) * pixelBytes > image.imageBytesPerLine) return false;

    if (paletteRows) {
        for (int index = 0; index < 256; ++index)
            table.known[index] = image.imagePalette->GetEntry(
                index, &table.rgb[index][0], &table.rgb[index][1], &table.rgb[index][2]);
    }
    rows.stride = image.imageBytesPerLine;
    rows.topRow = image.imageBits + std::ptrdiff_t(image.imageHeight - 1) * rows.stride;
    rows.width = image.imageWidth;
    rows.height = image.imageHeight;
    rows.quality = image.quality;
    rows.palette = paletteRows ? &table : nullptr;
    return true;
}

// An index the palette cannot resolve leaves its three samples as they were.
void FillSampleRow(const PictureRows& picture, const BYTE* row, JSAMPLE* sample) {
    if (picture.palette) {
        const PaletteTable& table = *picture.palette;
        for (int x = 0; x < picture.width; ++x, sample += 3) {
            const BYTE index = row[x];
            if (!table.known[index]) continue;
            sample[0] = table.rgb[index][0];
            sample[1] = table.rgb[index][1];
            sample[2] = table.rgb[index][2];
        }
        return;
    }
    for (int x = 0; x < picture.width; ++x, row += 3, sample += 3) {
        sample[0] = row[2];
        sample[1] = row[1];
        sample[2] = row[0];
    }
}

// The body of a write; like DecodeInto it holds nothing with a destructor.
void EncodeInto(jpeg_compress_struct& cinfo, std::FILE* file, const PictureRows& picture) {
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = JDIMENSION(picture.width);
    cinfo.image_height = JDIMENSION(picture.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, picture.quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);

    const JDIMENSION sampleCount = 3 * cinfo.image_width;
    const JSAMPARRAY sample = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                         JPOOL_IMAGE, sampleCount, 1);
    // Unresolvable indices of the first row then come out black, not as
    // whatever the allocation held.
    std::memset(sample[0], 0, sampleCount);

    const BYTE* row = picture.topRow;
    while (cinfo.next_scanline < cinfo.image_height) {
        FillSampleRow(picture, row, sample[0]);
        jpeg_write_scanlines(&cinfo, sample, 1);
        if (cinfo.next_scanline < cinfo.image_height) row -= picture.stride;
    }
    jpeg_finish_compress(&cinfo);
}

struct JpegEncoder {
    jpeg_compress_struct cinfo;
    JpegErrorManager error;
};

// Sets the recovery point for a write: a fatal library error (a short write,
// a picture too large for JPEG) ends the write with 0 instead of the process.
int EncodeJpeg(std::FILE* file, const PictureRows& picture) {
    JpegEncoder encoder{};
    encoder.cinfo.err = jpeg_std_error(&encoder.error.pub);
    encoder.error.pub.error_exit = JpegErrorExit;
    if (setjmp(encoder.error.setjmpBuffer)) {
        jpeg_destroy_compress(&encoder.cinfo);
        return 0;
    }
    jpeg_create_compress(&encoder.cinfo);
    EncodeInto(encoder.cinfo, file, picture);
    jpeg_destroy_compress(&encoder.cinfo);
    return 1;
}

}  // namespace

BOOL CImageJpeg::Read(const CString& name) {
    TakeName(name);
    const FilePtr file(OpenRegularStream(fileName.c_str()));
    if (!file) return 0;
    return DecodeJpeg(file.get(), ReadChoices{fullColor, scaleToWidth, scaleToHeight, &sourceWidth, &sourceHeight},
                      *this);
}

BOOL CImageJpeg::Write(const CString& name) {
    TakeName(name);
    PaletteTable table{};
    PictureRows rows{};
    if (!DescribeRows(*this, table, rows)) return 0;

    // Written beside the target and put in place only when complete, so a
    // failed write leaves the file that stood there as it was.
    CAtomicFile output(fileName.c_str());
    if (!output.file()) return 0;
    if (!EncodeJpeg(output.file(), rows)) return 0;
    return output.Commit() ? 1 : 0;
}

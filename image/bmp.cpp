#include "image/bmp.h"

#include "image/bmp_rle.h"
#include "platform/atomicfile.h"
#include "platform/regularfile.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <sys/types.h>

namespace {

constexpr WORD kBmpType = 0x4D42;  // "BM"
constexpr DWORD kFileHeaderSize = sizeof(BITMAPFILEHEADER);
constexpr DWORD kCoreHeaderSize = sizeof(BITMAPCOREHEADER);
constexpr DWORD kInfoHeaderSize = sizeof(BITMAPINFOHEADER);
constexpr DWORD kMaskBytes = 3 * sizeof(DWORD);
constexpr DWORD kMaskEntries = 3;
constexpr std::int64_t kMaxColors = 256;
constexpr DWORD kWritePiece = 32768;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;
using Block = std::unique_ptr<BITMAPINFOHEADER, DibDeleter>;

// Info headers whose first 40 bytes are a BITMAPINFOHEADER: Windows 3 (40),
// its extensions that carry the colour masks (52, 56), OS/2 2.x (64), V4 (108)
// and V5 (124). Any other size is a format we do not know.
bool IsInfoHeaderSize(DWORD size) {
    switch (size) {
    case 40: case 52: case 56: case 64: case 108: case 124:
        return true;
    default:
        return false;
    }
}

bool IsReadableDepth(int bits) {
    switch (bits) {
    case 1: case 4: case 8: case 16: case 24: case 32:
        return true;
    default:
        return false;
    }
}

bool ReadExact(std::FILE* file, void* buffer, std::size_t count) {
    return std::fread(buffer, 1, count, file) == count;
}

// Reads up to `count` bytes; what the file does not hold reads as zero.
void ReadZeroFilled(std::FILE* file, BYTE* buffer, std::size_t count) {
    const std::size_t got = std::fread(buffer, 1, count, file);
    std::memset(buffer + got, 0, count - got);
}

bool SeekTo(std::FILE* file, std::int64_t position) {
    return position >= 0 && fseeko(file, off_t(position), SEEK_SET) == 0;
}

// The info header as the file gives it, its first 40 bytes (a core header
// widened to them), and the colour masks that the longer versions hold.
struct InfoHeader {
    BITMAPINFOHEADER header{};
    DWORD size = 0;  // bytes the info header takes in the file
    bool core = false;
    bool masksInside = false;
    std::array<DWORD, 3> masks{};
};

bool ReadInfoHeader(std::FILE* file, InfoHeader& info) {
    if (!ReadExact(file, &info.size, sizeof info.size)) return false;
    if (info.size == kCoreHeaderSize) {
        BITMAPCOREHEADER core{};
        if (!ReadExact(file, &core.bcWidth, kCoreHeaderSize - sizeof core.bcSize)) return false;
        info.core = true;
        info.header.biWidth = core.bcWidth;
        info.header.biHeight = core.bcHeight;
        info.header.biPlanes = core.bcPlanes;
        info.header.biBitCount = core.bcBitCount;
        info.header.biCompression = BI_RGB;
    } else {
        if (!IsInfoHeaderSize(info.size)) return false;
        if (!ReadExact(file, &info.header.biWidth, kInfoHeaderSize - sizeof info.header.biSize)) return false;
        if (info.size >= kInfoHeaderSize + kMaskBytes && info.header.biCompression == BI_BITFIELDS) {
            if (!ReadExact(file, info.masks.data(), kMaskBytes)) return false;
            info.masksInside = true;
        }
    }
    info.header.biSize = kInfoHeaderSize;
    return true;
}

bool IsRunLength(const BITMAPINFOHEADER& header) {
    return (header.biCompression == BI_RLE8 && header.biBitCount == 8) ||
           (header.biCompression == BI_RLE4 && header.biBitCount == 4);
}

// Bytes of the pixel rows, or -1 when the header describes nothing we can
// read or more than we are willing to hold. Checked before anything is sized
// from the header.
std::int64_t CheckedImageBytes(const BITMAPINFOHEADER& header) {
    const int bits = header.biBitCount;
    if (!IsReadableDepth(bits)) return -1;
    // Run-length rows are decoded; other compressions (JPEG or PNG inside,
    // Huffman, RLE24) are not read. Run-length data is stored bottom-up
    // only: a top-down RLE file is not a valid file.
    const bool bitFields = header.biCompression == BI_BITFIELDS && (bits == 16 || bits == 32);
    const bool runLength = IsRunLength(header);
    if (header.biCompression != BI_RGB && !bitFields && !runLength) return -1;
    if (runLength && header.biHeight < 0) return -1;
    if (header.biWidth <= 0 || header.biHeight == 0 || header.biHeight == INT32_MIN) return -1;
    const std::int64_t width = header.biWidth;
    const std::int64_t height = header.biHeight < 0 ? -std::int64_t(header.biHeight) : header.biHeight;
    if (width > DIB_MAX_PIXELS / height) return -1;
    const std::int64_t rowBytes = DibRowBytes(bits, width);
    if (rowBytes <= 0 || rowBytes > INT_MAX || rowBytes > std::int64_t(UINT32_MAX) / height) return -1;
    return rowBytes * height;
}

// Colour entries the file declares for a picture of 8 bits or fewer.
std::int64_t DeclaredColors(const InfoHeader& info) {
    const std::int64_t all = std::int64_t(1) << info.header.biBitCount;
    if (info.core || info.header.biClrUsed == 0) return all;
    return info.header.biClrUsed;
}

// Where the colour part of the DIB lies in the file and what the block keeps
// of it: the palette of a picture of 8 bits or fewer, the three masks of a
// bit-field picture. A table that larger pictures carry along only suggests
// colours for palette displays and is skipped.
struct ColorPart {
    DWORD blockEntries = 0;          // 4-byte entries the block holds
    std::int64_t bytesToRead = 0;    // read from the table's start
    std::int64_t bytesInFile = 0;    // what the file gives the table, skipped parts included
};

ColorPart ColorPartOf(const InfoHeader& info) {
    ColorPart part;
    const BITMAPINFOHEADER& h = info.header;
    if (h.biBitCount <= 8) {
        const std::int64_t colors = DeclaredColors(info);
        part.blockEntries = DWORD(colors);
        part.bytesToRead = colors * (info.core ? 3 : 4);
        part.bytesInFile = part.bytesToRead;
        return part;
    }
    const std::int64_t skipped = info.core ? 0 : std::int64_t(h.biClrUsed) * 4;
    if (h.biCompression == BI_BITFIELDS) {
        part.blockEntries = kMaskEntries;
        if (info.masksInside) {
            part.bytesInFile = skipped;
        } else {
            // Masks first; a biClrUsed of 3 names the masks themselves.
            part.bytesToRead = kMaskBytes;
            part.bytesInFile = kMaskBytes + (h.biClrUsed == kMaskEntries ? 0 : skipped);
        }
        return part;
    }
    part.bytesInFile = skipped;
    return part;
}

// Turns 3-byte entries (blue, green, red) into 4-byte ones in place, from the
// last to the first so that no entry is overwritten before it is read.
void WidenCoreEntries(BYTE* table, std::size_t count) {
    for (std::size_t i = count; i-- > 0;) {
        const BYTE blue = table[3 * i], green = table[3 * i + 1], red = table[3 * i + 2];
        table[4 * i] = blue;
        table[4 * i + 1] = green;
        table[4 * i + 2] = red;
        table[4 * i + 3] = 0;
    }
}

void FlipRows(BYTE* rows, std::size_t rowBytes, std::size_t height) {
    for (std::size_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(rows + top * rowBytes, rows + (top + 1) * rowBytes, rows + bottom * rowBytes);
}

std::size_t BytesBeforeRows(const BITMAPINFOHEADER* header) {
    return std::size_t(DibPixelRows(header) - reinterpret_cast<const BYTE*>(header));
}

}  // namespace

BITMAPINFOHEADER* DibReadHeader(std::FILE* file) {
    if (!file) return nullptr;
    const std::int64_t start = ftello(file);
    if (start < 0) return nullptr;

    BITMAPFILEHEADER fileHeader{};
    if (!ReadExact(file, &fileHeader, kFileHeaderSize)) return nullptr;
    const bool hasFileHeader = fileHeader.bfType == kBmpType;
    if (!hasFileHeader) {
        fileHeader.bfOffBits = 0;
        if (!SeekTo(file, start)) return nullptr;
    }

    InfoHeader info;
    if (!ReadInfoHeader(file, info)) return nullptr;
    const std::int64_t imageBytes = CheckedImageBytes(info.header);
    if (imageBytes < 0) return nullptr;
    if (info.header.biBitCount <= 8 && DeclaredColors(info) > kMaxColors) return nullptr;
    if (fileHeader.bfOffBits != 0 && fileHeader.bfOffBits < kFileHeaderSize + info.size) return nullptr;

    // The colour table follows the whole info header, however long it is; the
    // pixels start at bfOffBits when the file says where, else after the table.
    const ColorPart colors = ColorPartOf(info);
    const std::int64_t tableStart = start + (hasFileHeader ? kFileHeaderSize : 0) + info.size;
    std::int64_t pixelStart = tableStart + colors.bytesInFile;
    std::int64_t bytesToRead = colors.bytesToRead;
    if (fileHeader.bfOffBits != 0) {
        pixelStart = start + fileHeader.bfOffBits;
        bytesToRead = std::min(bytesToRead, pixelStart - tableStart);
    }

    const std::size_t tableRoom = std::size_t(colors.blockEntries) * sizeof(RGBQUAD);
    Block block(static_cast<BITMAPINFOHEADER*>(std::malloc(kInfoHeaderSize + tableRoom)));
    if (!block) return nullptr;
    *block = info.header;
    block->biSizeImage = DWORD(imageBytes);
    block->biClrUsed = colors.blockEntries;

    BYTE* table = reinterpret_cast<BYTE*>(block.get() + 1);
    std::memset(table, 0, tableRoom);
    if (info.masksInside) {
        std::memcpy(table, info.masks.data(), kMaskBytes);
    } else if (bytesToRead > 0) {
        if (!SeekTo(file, tableStart)) return nullptr;
        ReadZeroFilled(file, table, std::size_t(bytesToRead));
        if (info.core && info.header.biBitCount <= 8) WidenCoreEntries(table, colors.blockEntries);
    }
    if (!SeekTo(file, pixelStart)) return nullptr;
    return block.release();
}

BITMAPINFOHEADER* DibReadFile(const char* fileName) {
    if (!fileName) return nullptr;
    FileHandle file(OpenRegularStream(fileName));
    if (!file) return nullptr;
    Block block(DibReadHeader(file.get()));
    if (!block) return nullptr;

    const std::size_t rowsAt = BytesBeforeRows(block.get());
    const std::size_t pixelBytes = block->biSizeImage;
    void* grown = std::realloc(block.get(), rowsAt + pixelBytes);
    if (!grown) return nullptr;
    (void)block.release();
    block.reset(static_cast<BITMAPINFOHEADER*>(grown));

    BYTE* rows = reinterpret_cast<BYTE*>(grown) + rowsAt;
    if (IsRunLength(*block)) {
        // Decoded into ordinary rows; pixels the data does not reach are 0.
        std::memset(rows, 0, pixelBytes);
        DibDecodeRle(file.get(), block->biCompression, rows, block->biWidth, block->biHeight,
                     std::size_t(DibRowBytes(block->biBitCount, block->biWidth)));
        block->biCompression = BI_RGB;
        return block.release();
    }
    ReadZeroFilled(file.get(), rows, pixelBytes);
    if (block->biHeight < 0) {
        // Top-down rows are turned over so the block is bottom-up like every other.
        block->biHeight = -block->biHeight;
        const std::size_t height = std::size_t(block->biHeight);
        FlipRows(rows, pixelBytes / height, height);
    }
    return block.release();
}

namespace {

// Writes a BMP file from its parts: `head` (the info header and colour
// table, or the three masks) and `rows`. The file appears only when
// everything was written.
bool SaveParts(const char* fileName, const BYTE* head, std::size_t headBytes, const BYTE* rows,
               std::size_t rowBytes) {
    const std::uint64_t blockBytes = std::uint64_t(headBytes) + rowBytes;
    if (headBytes > kWritePiece - kFileHeaderSize || blockBytes > UINT32_MAX - kFileHeaderSize) return false;

    BITMAPFILEHEADER fileHeader{};
    fileHeader.bfType = kBmpType;
    fileHeader.bfSize = DWORD(kFileHeaderSize + blockBytes);
    fileHeader.bfOffBits = DWORD(kFileHeaderSize + headBytes);

    CAtomicFile out(fileName ? fileName : "");
    if (!out.file()) return false;
    // The pieces go to the file as they are: through a stdio buffer each
    // would cost a copy or, past the buffer's size, two system calls. The
    // file header and the head travel with the start of the rows in the
    // first piece, so that every later piece starts on a 32768-byte boundary
    // of the file and the system writes whole pages.
    std::setvbuf(out.file(), nullptr, _IONBF, 0);
    const std::size_t headEnd = kFileHeaderSize + headBytes;
    const DWORD lead = DWORD(std::min<std::uint64_t>(rowBytes, kWritePiece - headEnd));
    std::array<BYTE, kWritePiece> first;
    std::memcpy(first.data(), &fileHeader, kFileHeaderSize);
    std::memcpy(first.data() + kFileHeaderSize, head, headBytes);
    if (lead) std::memcpy(first.data() + headEnd, rows, lead);
    const DWORD firstBytes = DWORD(headEnd + lead);
    const DWORD rest = DWORD(rowBytes - lead);
    const bool written = DibWriteChunked(out.file(), first.data(), firstBytes) == firstBytes &&
                         DibWriteChunked(out.file(), rows + lead, rest) == rest;
    return written && out.Commit();
}

}  // namespace

BOOL DibSaveFile(const char* fileName, const BITMAPINFOHEADER* header) {
    if (!header || !fileName) return 0;
    // The offset and size follow the block's own layout, which for every block
    // is header, biClrUsed entries (or the three masks) and biSizeImage bytes.
    return SaveParts(fileName, reinterpret_cast<const BYTE*>(header), BytesBeforeRows(header),
                     DibPixelRows(header), header->biSizeImage);
}

DWORD DibWriteChunked(std::FILE* file, const BYTE* buffer, DWORD count) {
    if (!file || (!buffer && count != 0)) return 0;
    DWORD done = 0;
    while (count - done > kWritePiece) {
        if (std::fwrite(buffer + done, 1, kWritePiece, file) != kWritePiece) return 0;
        done += kWritePiece;
    }
    const DWORD rest = count - done;
    return std::fwrite(buffer + done, 1, rest, file) == rest ? count : 0;
}

int DibColorTableSize(const BITMAPINFOHEADER* header) {
    if (!header) return 0;
    std::int64_t n = header->biClrUsed;
    if (n == 0 && header->biBitCount <= 8) n = std::int64_t(1) << header->biBitCount;
    const std::int64_t bytes = n * (header->biSize == kCoreHeaderSize ? 3 : 4);
    return int(std::min<std::int64_t>(bytes, INT_MAX));
}

HPALETTE DibCreatePalette(const BITMAPINFOHEADER* header, BYTE flags) {
    if (!header) return nullptr;
    std::int64_t n = header->biClrUsed;
    if (n == 0) n = header->biBitCount <= 8 ? std::int64_t(1) << header->biBitCount : 0;
    if (n == kMaskEntries && header->biCompression == BI_BITFIELDS) n = 0;
    // Only entries the block really holds before its rows are read.
    const BYTE* table = reinterpret_cast<const BYTE*>(header) + header->biSize;
    const std::int64_t room = std::int64_t(DibPixelRows(header) - table) / std::int64_t(sizeof(RGBQUAD));
    n = std::min(n, room);
    if (n <= 0 || n > kMaxColors) return nullptr;

    struct {
        WORD palVersion;
        WORD palNumEntries;
        std::array<PALETTEENTRY, kMaxColors> palPalEntry;
    } description{};
    static_assert(offsetof(decltype(description), palPalEntry) == offsetof(LOGPALETTE, palPalEntry));
    description.palVersion = 0x300;
    description.palNumEntries = WORD(n);
    for (std::int64_t i = 0; i < n; ++i) {
        RGBQUAD quad;
        std::memcpy(&quad, table + i * sizeof(RGBQUAD), sizeof quad);
        description.palPalEntry[std::size_t(i)] = PALETTEENTRY{quad.rgbRed, quad.rgbGreen, quad.rgbBlue, flags};
    }
    return CreatePalette(reinterpret_cast<const LOGPALETTE*>(&description));
}

BOOL CImageBmp::Read(const CString& name) {
    TakeName(name);
    ReleasePicture();
    BITMAPINFOHEADER* block = DibReadFile(fileName.c_str());
    if (!block) return 0;
    imageDib = block;
    imageWidth = block->biWidth;
    imageHeight = block->biHeight;
    imageBitCount = block->biBitCount;
    imageBits = DibPixelRows(block);
    imageBytesPerLine = int(DibRowBytes(block->biBitCount, block->biWidth));

    const HPALETTE handle = DibCreatePalette(block, 0);
    if (!handle) return 1;
    std::unique_ptr<CImagePalette> palette(new (std::nothrow) CImagePalette);
    if (!palette) {
        DeleteObject(handle);
        ReleasePicture();
        return 0;
    }
    palette->Attach(handle);
    imagePalette = palette.release();
    DibSetColorTable(block, handle, 1);
    imageColorType = 3;
    return 1;
}

BOOL CImageBmp::Write(const CString& name) {
    TakeName(name);
    if (!imageDib) return 0;
    // Without a palette the colour table is the picture's own colours and is
    // written as it stands. With one, the table holds palette indices for
    // drawing; the file gets the palette's colours, put into a copy of the
    // header and table so that the picture itself never changes.
    if (!imagePalette) return DibSaveFile(fileName.c_str(), imageDib);
    const std::size_t headBytes = BytesBeforeRows(imageDib);
    std::unique_ptr<BYTE[]> head(new (std::nothrow) BYTE[headBytes]);
    if (!head) return 0;
    std::memcpy(head.get(), imageDib, headBytes);
    auto* headHeader = reinterpret_cast<BITMAPINFOHEADER*>(head.get());
    DibSetColorTable(headHeader, imagePalette->GetSafeHandle(), 0);
    return SaveParts(fileName.c_str(), head.get(), headBytes, imageBits, imageDib->biSizeImage);
}

// Shared by the fuzz targets: readers take file names, so each input is
// written to one scratch file per process (in memory where /dev/shm exists).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzsupport {

// Writes the bytes to a scratch file whose name ends in `extension` and
// returns its path; the same path is reused for every input of the process.
std::string WriteScratchFile(const std::uint8_t* data, std::size_t size, const char* extension);

// A scratch path (not written) with that extension, for writers.
std::string ScratchPath(const char* extension);

// Whether the bytes declare a picture of more than `maxPixels` pixels in a
// header of that format ("bmp", "png", "jpg", "gif"). Reading such a picture costs
// time in proportion to the declared size, up to the library's own limit;
// the fuzz targets pass them over so that a timeout means a real hang. The
// tests read huge declarations on purpose.
bool DeclaresLargePicture(const std::uint8_t* data, std::size_t size, const char* format,
                          std::uint64_t maxPixels = std::uint64_t(4) << 20);

// The body of the reader targets: the bytes as a picture file of that
// extension, read through CImage::ReadFile; a picture the reader accepts is
// drawn and its pixels read, as the program does. Returns -1 (leave the
// input out of the corpus) for pictures DeclaresLargePicture passes over.
int ReadPictureInput(const std::uint8_t* data, std::size_t size, const char* extension);

// The index as text mode gives it, the lines the search scores one by one:
// lines at LF, a CR before an LF dropped, a byte 26 ends the text.
std::vector<std::string> IndexTextLines(const std::string& bytes);

// Silences the message boxes (they would go to stderr on every input).
void SilenceMessages();

}  // namespace fuzzsupport

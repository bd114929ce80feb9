// Any bytes read as a text file, line by line: the lines must be what the
// text mode says (LF ends a line, CR before LF dropped, byte 26 ends the
// file), and writing them back and reading again must give them unchanged.
#include "fuzz/fuzzsupport.h"
#include "platform/textfile.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<CString> ReadLines(const std::string& path) {
    std::vector<CString> lines;
    CStdioFile file(path, CStdioFile::modeRead | CStdioFile::typeText);
    CString line;
    while (file.ReadString(line)) lines.push_back(line);
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzsupport::WriteScratchFile(data, size, "film");
    std::vector<CString> lines;
    try {
        lines = ReadLines(path);
    } catch (const CFileException&) {
        std::abort();
    }
    std::size_t bytes = 0;
    for (const CString& line : lines) {
        if (line.find('\n') != CString::npos || line.find('\x1a') != CString::npos) std::abort();
        bytes += line.size();
    }
    if (bytes > size) std::abort();

    // Lines that end in a CR cannot come back as they were: CR LF is a line end.
    for (const CString& line : lines)
        if (!line.empty() && line.back() == '\r') return 0;
    const std::string copy = fuzzsupport::ScratchPath("copy");
    try {
        CStdioFile out(copy, CStdioFile::modeCreate | CStdioFile::modeWrite | CStdioFile::typeText);
        for (const CString& line : lines) out.WriteString(line + "\n");
        out.Close();
        if (ReadLines(copy) != lines) std::abort();
    } catch (const CFileException&) {
        std::abort();
    }
    return 0;
}

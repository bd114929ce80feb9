// Any bytes as a film sheet: the loader gives eight lines, each one the
// text-mode line of the file at that place (or empty past its end), and
// never more than the file holds.
#include "app/sheet/sheetfile.h"
#include "fuzz/fuzzsupport.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzsupport::WriteScratchFile(data, size, "film");
    SheetLines lines;
    lines.fill("untouched");
    if (!ReadSheetFile(path, lines)) std::abort();  // the scratch file is always readable

    // The same lines, cut by hand from the bytes as text mode reads them.
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\x1a'));
    std::size_t start = 0;
    for (const CString& line : lines) {
        std::string expected;
        if (start < text.size()) {
            std::size_t end = text.find('\n', start);
            const bool last = end == std::string::npos;
            if (last) end = text.size();
            expected = text.substr(start, end - start);
            if (!last && !expected.empty() && expected.back() == '\r') expected.pop_back();
            start = end + 1;
        }
        if (line != expected) std::abort();
    }
    return 0;
}

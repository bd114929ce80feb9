// Fuzzed bytes as TMDb's search answer, through the plug-in's own reading
// (the JSON parse, the page cut down for the cache, the rows listed) to the
// rows reported to the program. Every row must be a positive decimal id and
// a one-line title in valid UTF-8: the program lists it as it comes.
#include "platform/encoding.h"
#include "plugins/tmdb/search.h"
#include "plugins/tmdb/sheet.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void CheckRow(void*, const char* id, const char* title) {
    const std::string_view digits(id), text(title);
    if (digits.empty() || digits.size() > 19 || digits[0] == '0' ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
        std::abort();
    if (text.empty() || !IsValidUtf8(text)) std::abort();
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<nlohmann::json> answer =
        tmdb::ParseObject(std::string(reinterpret_cast<const char*>(data), size));
    if (!answer) return 0;
    const nlohmann::json page = tmdb::PageFields(*answer);
    tmdb::ReportPage(page, &CheckRow, nullptr);
    // What the cache keeps reads back as the same page.
    const std::optional<nlohmann::json> kept = tmdb::ParseObject(page.dump());
    if (!kept || tmdb::PageFields(*kept) != page) std::abort();
    return 0;
}

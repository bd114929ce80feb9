// Fuzzed lines of the public film lists through the index tool's readers,
// then the index written from them. Whatever the lines, every index line must
// be "tmdb<TAB>id<TAB>title" in valid UTF-8 with no other control character:
// a stray tab or line break would give the search another film.
#include "platform/encoding.h"
#include "tools/index/filmlist.h"
#include "tools/index/imdblists.h"
#include "tools/index/tmdbexport.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return -1;
    // The first byte picks the list; the rest are its lines. For IMDb a line
    // that is the akas header switches from basics rows to akas rows.
    const bool imdb = data[0] & 1;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    // One parser for every input, as the tool keeps one for every line.
    static CTmdbLineParser tmdbParser;
    CFilmList films;
    CImdbOptions options;
    options.types = {"movie", "short"};
    options.adult = data[0] & 2;
    bool akas = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!imdb) {
            if (const auto film = tmdbParser.Parse(line); film && KeepTmdbFilm(*film, CTmdbOptions{})) {
                CFilmEntry entry;
                entry.id = film->id;
                entry.rank = film->popularity;
                films.Add(entry, film->title);
            }
        } else if (line == kImdbAkasHeader) {
            films.DropDuplicateIds();
            akas = true;
        } else if (akas) {
            ApplyImdbAkasRow(line, options, films);
        } else {
            AddImdbBasicsRow(line, options, films);
        }
    }
    films.DropDuplicateIds();
    films.SortForIndex();

    char* written = nullptr;
    std::size_t length = 0;
    std::FILE* out = open_memstream(&written, &length);
    if (!out) return 0;
    const bool ok = WriteFilmIndex(films, out);
    std::fclose(out);
    const std::string index(written, length);
    std::free(written);
    if (!ok) std::abort();  // the readers keep only valid UTF-8

    std::size_t lines = 0;
    for (std::size_t at = 0; at < index.size(); ++lines) {
        const std::size_t feed = index.find('\n', at);
        if (feed == std::string::npos) std::abort();
        const std::string_view line(index.data() + at, feed - at);
        at = feed + 1;
        if (line.substr(0, 5) != "tmdb\t" || line.find('\t', 5) == std::string_view::npos ||
            line.find('\t', line.find('\t', 5) + 1) != std::string_view::npos || !IsValidUtf8(line))
            std::abort();
        for (const char c : line.substr(5))
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) std::abort();
    }
    if (lines != films.entries().size()) std::abort();
    return 0;
}

// A fuzzed index read once for a fuzzed folder of films. The one pass must
// decide for every film, and find the same best score, as scoring each text
// line on its own against that film's words does.
#include "app/library/folderindex.h"
#include "app/search/filmindex.h"
#include "fuzz/fuzzsupport.h"
#include "platform/textfile.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The films come first, up to a NUL byte, one per '|': their words, and
    // a year after a '#'; the rest is the index.
    const char* begin = reinterpret_cast<const char*>(data);
    const void* nul = std::memchr(begin, 0, size);
    if (!nul) return 0;
    const std::string films(begin, static_cast<const char*>(nul));
    const std::string index(static_cast<const char*>(nul) + 1, begin + size);
    std::vector<CFolderQuery> queries;
    for (std::size_t start = 0; start <= films.size() && queries.size() < 8;) {
        std::size_t end = films.find('|', start);
        if (end == std::string::npos) end = films.size();
        const std::string film = films.substr(start, end - start);
        const std::size_t hash = film.find('#');
        queries.push_back({SplitWords(film.substr(0, hash)),
                           hash == std::string::npos ? CString() : CString(film.substr(hash + 1, 4))});
        start = end + 1;
    }
    const std::string path =
        fuzzsupport::WriteScratchFile(reinterpret_cast<const std::uint8_t*>(index.data()), index.size(), "id2");
    std::vector<CMatchTally> tallies;
    try {
        tallies = TallyIndex(path, queries);
    } catch (const CFileException&) {
        return 0;
    }
    if (tallies.size() != queries.size()) std::abort();
    const std::vector<std::string> lines = fuzzsupport::IndexTextLines(index);
    for (std::size_t f = 0; f < queries.size(); ++f) {
        CMatchTally alone(queries[f].year);
        if (!queries[f].words.empty())
            for (const std::string& line : lines) alone.Add(CFilmMatch(line, queries[f].words));
        const CMatchDecision expected = alone.Decide(), got = tallies[f].Decide();
        if (got.kind != expected.kind || got.strId != expected.strId || got.strSite != expected.strSite ||
            got.strTitle != expected.strTitle || tallies[f].Best() != alone.Best())
            std::abort();
    }
    return 0;
}

// A fuzzed index searched with fuzzed words. The fast search core must list
// exactly the lines, with exactly the scores and the words' places, that
// scoring each text line on its own gives: in small blocks, so that lines
// straddle block ends, and in whole blocks, where the widest scans go over
// the lines.
#include "app/search/filmindex.h"
#include "app/search/filmmatch.h"
#include "fuzz/fuzzsupport.h"
#include "platform/textfile.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool SameScore(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The words come first, up to a NUL byte; the rest is the index.
    const char* begin = reinterpret_cast<const char*>(data);
    const void* nul = std::memchr(begin, 0, size);
    if (!nul) return 0;
    const std::size_t wordsLength = static_cast<const char*>(nul) - begin;
    const CStringList words = SplitWords(std::string_view(begin, wordsLength));
    const std::string index(begin + wordsLength + 1, size - wordsLength - 1);

    const std::string path = fuzzsupport::WriteScratchFile(
        reinterpret_cast<const std::uint8_t*>(index.data()), index.size(), "id2");
    std::vector<CFilmMatch> expected;
    for (const std::string& line : fuzzsupport::IndexTextLines(index)) {
        CFilmMatch match(line, words);
        if (IsListedScore(match.GetScore())) expected.push_back(match);
    }
    for (const std::size_t block : {std::size_t(7), kIndexBlockBytes}) {
        CFilmMatches found;
        try {
            found = SearchFilmIndex(path, words, block);
        } catch (const CFileException&) {
            std::abort();  // the scratch file is always readable
        }
        if (found.size() != expected.size()) std::abort();
        for (std::size_t i = 0; i < found.size(); ++i) {
            if (!SameScore(found[i].GetScore(), expected[i].GetScore()) ||
                found[i].GetSite() != expected[i].GetSite() || found[i].GetId() != expected[i].GetId() ||
                found[i].GetTitle() != expected[i].GetTitle() || found[i].GetPlace() != expected[i].GetPlace())
                std::abort();
            PercentText(found[i].GetScore());
        }
    }
    return 0;
}

// Any bytes as an .nfo found beside a film, and as a film's file name: the
// merge writes a movie sheet an XML parser reads, naming among its films
// the one it was given, and merging it again with the same sheet changes nothing; the ids
// and the words are computed without a fault.
#include "app/library/filmwords.h"
#include "app/library/nfo.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const SheetLines lines{"Le Parrain & <fils>", "The Godfather", "1972", "Francis Ford Coppola",
                           "Marlon Brando, Al Pacino", "Crime, Drame", "175 min", "L'\xE9t\xE9 1945."};
    const bool movie = IsMovieNfo(bytes);
    const std::vector<CNfoId> ids = NfoIds(bytes);
    if (!movie && !ids.empty()) std::abort();

    const std::string merged = MergedNfoText(bytes, lines, "tmdb", "238");
    if (!IsMovieNfo(merged)) std::abort();
    const std::vector<CNfoId> mergedIds = NfoIds(merged);
    if (std::find(mergedIds.begin(), mergedIds.end(), CNfoId{"tmdb", "238"}) == mergedIds.end()) std::abort();
    if (MergedNfoText(merged, lines, "tmdb", "238") != merged) std::abort();

    const CFilmWords words = WordsFromName(bytes);
    if (!words.strYear.empty() && words.strYear.size() != 4) std::abort();
    return 0;
}

// A large film index for the search benchmarks: one million lines of about
// 38 bytes, sites and identifiers that no upper-case word can match, titles
// of three to five upper-case words drawn from a small vocabulary, a few rare.
#pragma once

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace benchindex {

// Writes the index and returns the number of lines whose title holds `marked`
// (the rare word); `markedEvery` is how often it is put in (every nth line on average).
inline void WriteIndex(const std::filesystem::path& path, int lines, const std::string& marked, int markedEvery,
                       const std::vector<std::string>& extraWords = {}) {
    static const char* const common[] = {"LE",     "LA",     "LES",    "DE",      "DU",    "UN",    "UNE",
                                         "NUIT",   "JOUR",   "GRAND",  "PETIT",   "BLEU",  "ROUGE", "VILLE",
                                         "AMOUR",  "FEMME",  "HOMME",  "ENFANTS", "MORT",  "VIE",   "MER",
                                         "SOLEIL", "RETOUR", "DERNIER", "PREMIER", "TEMPS", "ROI",   "REINE",
                                         "CHEMIN", "MAISON", "GUERRE", "PAIX",    "OMBRE", "FEU",   "TERRE"};
    static const char* const sites[] = {"demo", "cine", "filmo", "archives"};
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pickCommon(0, int(std::size(common)) - 1);
    std::uniform_int_distribution<int> pickCount(3, 5);
    std::uniform_int_distribution<int> pickMarked(0, markedEvery - 1);
    std::uniform_int_distribution<int> pickSite(0, int(std::size(sites)) - 1);

    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return;
    std::string line;
    for (int i = 0; i < lines; ++i) {
        line = sites[pickSite(random)];
        line += '\t';
        line += std::to_string(100000 + i);
        line += '\t';
        const int words = pickCount(random);
        for (int w = 0; w < words; ++w) {
            if (w) line += ' ';
            line += common[pickCommon(random)];
        }
        if (pickMarked(random) == 0) line += " " + marked;
        for (const std::string& extra : extraWords) line += " " + extra;
        line += "\r\n";
        std::fwrite(line.data(), 1, line.size(), out);
    }
    std::fclose(out);
}

}  // namespace benchindex

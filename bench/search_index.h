// A large film index for the search benchmarks: lines of about 38 bytes,
// sites and identifiers that no upper-case word can match, titles of three to
// five upper-case words drawn from a small vocabulary, a few rare.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace benchindex {

// Writes the index; `marked` (the rare word) is put in every `markedEvery`th
// title on average. With `accentedEvery`, that share of the titles also holds
// an accented word, half of them in UTF-8 lines, half in Windows-1252 ones;
// with `otherScripts`, the UTF-8 ones also draw Greek, Cyrillic and Japanese
// words, as original titles have them.
inline void WriteIndex(const std::filesystem::path& path, long lines, const std::string& marked, int markedEvery,
                       const std::vector<std::string>& extraWords = {}, int accentedEvery = 0,
                       bool otherScripts = false) {
    static const char* const accentedUtf8[] = {"\xC3\x89T\xC3\x89", "M\xC3\x88RE", "CAF\xC3\x89", "NO\xC3\x8BL",
                                               "FOR\xC3\x8AT", "P\xC3\x82QUES", "C\xC5\x92UR", "GAR\xC3\x87ON",
                                               // ΖΩΗ, ВОЙНА, 東京物語, Ébène (a small letter folds too)
                                               "\xCE\x96\xCE\xA9\xCE\x97", "\xD0\x92\xD0\x9E\xD0\x99\xD0\x9D\xD0\x90",
                                               "\xE6\x9D\xB1\xE4\xBA\xAC\xE7\x89\xA9\xE8\xAA\x9E", "\xC3\x89" "b\xC3\xA8" "ne"};
    static const char* const accentedCp1252[] = {"\xC9T\xC9", "M\xC8RE", "CAF\xC9", "NO\xCBL",
                                                 "FOR\xCAT", "P\xC2QUES", "C\x8CUR", "GAR\xC7ON"};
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
    std::uniform_int_distribution<int> pickAccented(0, std::max(accentedEvery, 1) * 2 - 1);
    std::uniform_int_distribution<int> pickAccentedWord(0, int(std::size(accentedCp1252)) - 1);
    std::uniform_int_distribution<int> pickAnyScript(0, int(std::size(accentedUtf8)) - 1);

    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return;
    std::string line;
    for (long i = 0; i < lines; ++i) {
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
        if (accentedEvery > 0) {
            const int pick = pickAccented(random);
            if (pick < 2) {
                line += ' ';
                if (pick == 0)
                    line += accentedUtf8[otherScripts ? pickAnyScript(random) : pickAccentedWord(random)];
                else
                    line += accentedCp1252[pickAccentedWord(random)];
            }
        }
        line += "\r\n";
        std::fwrite(line.data(), 1, line.size(), out);
    }
    std::fclose(out);
}

// The index `name` with that many lines in `dir` (the build directory's
// bench-data), written once and kept: the largest takes a while to write.
inline std::filesystem::path EnsureIndex(const std::filesystem::path& dir, const std::string& name, long lines,
                                         int accentedEvery = 0, bool otherScripts = false) {
    std::filesystem::create_directories(dir);
    const std::filesystem::path path = dir / ("index-" + name + ".id2");
    const std::filesystem::path done = dir / ("index-" + name + ".id2.done");
    if (std::filesystem::exists(done) && std::filesystem::exists(path)) return path;
    std::fprintf(stderr, "writing %s...\n", path.c_str());
    WriteIndex(path, lines, "VADROUILLE", 2000, {}, accentedEvery, otherScripts);
    if (std::FILE* mark = std::fopen(done.c_str(), "w")) std::fclose(mark);
    return path;
}

// Puts the index in the page cache as a file read from the disk lands
// there, before anything is timed on it. How the cache holds a file depends
// on how it got there: a file just written in small pieces is held in small
// pages, one read from the disk in large ones where the system can, and
// scanning mapped large pages costs a fraction of small ones. Without this,
// the figures against a program that maps the file would change with the
// history of the file rather than with the search. The file is written out,
// dropped from the cache, then read through once.
inline void SettleInPageCache(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    std::vector<char> block(1u << 20);
    while (::read(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
}

// The build directory's folder for benchmark data, beside bin/.
inline std::filesystem::path DataDir() {
    return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "bench-data";
}

}  // namespace benchindex

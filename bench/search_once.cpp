// The child that search_bench times: one search as the first of a fresh
// process, sorted as the list sorts it; prints the number of films and the
// bytes the search added to the peak resident size. It is its own small
// program, linked statically, so that what is timed is the search and not
// the loader resolving the benchmark library's symbols (a few milliseconds
// here, more than the search of a million lines takes).
// Usage: search_once INDEX WORD...
#include "bench/benchchild.h"
#include "bench/searchandsort.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: search_once INDEX WORD...\n");
        return 2;
    }
    const std::string path = argv[1];
    CStringList words;
    for (int i = 2; i < argc; ++i) words.emplace_back(argv[i]);
    std::size_t count = 0;
    const long peak = benchchild::PeakBytesAbove([&] { count = SearchAndSort(path, words); });
    std::printf("%zu %ld\n", count, peak);
    return 0;
}

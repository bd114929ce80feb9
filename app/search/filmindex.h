// The search core: one pass over the film index that finds the lines whose
// title holds the words, scores them and returns their records.
#pragma once

#include "app/search/filmmatches.h"

#include <cstddef>
#include <exception>
#include <functional>

// How much of the index is read and searched at a time: small enough to
// stay in the processor's cache while it is folded and searched, and
// larger than the bytes of a line that count (kLineLimit), so that no line
// grows it.
constexpr std::size_t kIndexBlockBytes = 256u << 10;

struct SearchOptions {
    std::size_t blockBytes = kIndexBlockBytes;
    // The widest the scan for the words goes at a time, in bytes: 64, 32 or
    // 16, where the processor has it. The search is the same at every width;
    // the narrower ones are there so that the tests compare them on any
    // processor.
    std::size_t widestScan = 64;
    // Asked before each block, on each thread that searches: true stops the
    // search, which then throws CSearchCancelled. May be empty.
    std::function<bool()> cancelled;
};

// A search stopped by SearchOptions::cancelled.
class CSearchCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "search cancelled"; }
};

// Reads the index at `path` as text (a line feed ends a line, a carriage
// return before it is dropped, a byte 26 ends the file) and returns, in file
// order, the record of every line whose score IsListedScore, with the score
// and the place that CFilmMatch(line, words) gives it; a line counts by its
// first kLineLimit bytes. The words are upper-cased UTF-8
// (SplitWords); words and titles are compared without their accents. Throws
// CFileException when the file cannot be opened or read, or shrinks while it
// is read; nothing is returned then.
CFilmMatches SearchFilmIndex(const CString& path, const CStringList& words, const SearchOptions& options);
CFilmMatches SearchFilmIndex(const CString& path, const CStringList& words,
                             std::size_t blockBytes = kIndexBlockBytes);

// The films an index will hold, kept as compactly as the job allows until
// they can be ordered and written: per film one 32-byte entry and the bytes
// of its title, nothing else of the input line.
#pragma once

#include "tools/index/largeblockallocator.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

struct CFilmEntry {
    std::uint64_t id = 0;         // TMDb's number, or the digits of an IMDb tt… id
    double rank = 0;              // popularity, or the number of akas entries
    std::uint64_t title = 0;      // where the title starts in the list's text store
    std::uint32_t titleLength = 0;
    std::uint16_t year = 0;       // 0: unknown
    std::uint8_t idDigits = 0;    // an IMDb id's width, zeros included; 0 for TMDb
    std::uint8_t titleChoice = 0; // how good the regional title is (0: none yet)
};

class CFilmList {
public:
    using Entries = std::vector<CFilmEntry, CLargeBlockAllocator<CFilmEntry>>;

    // Keeps a copy of `title`; false when it is longer than a store block (4 MiB).
    bool Add(CFilmEntry entry, std::string_view title);
    // Gives the film a new title (a regional one); the old bytes stay unused.
    bool Retitle(CFilmEntry& entry, std::string_view title);
    std::string_view TitleOf(const CFilmEntry& entry) const;

    // Room for `films` entries ahead: only address space until they come.
    void Reserve(std::size_t films) { m_entries.reserve(films); }
    Entries& entries() { return m_entries; }
    const Entries& entries() const { return m_entries; }

    // Orders by id and keeps the first film read of each id; returns how
    // many later duplicates were dropped. Before any Retitle only: the
    // order of reading is told by where the titles are stored.
    std::uint64_t DropDuplicateIds();
    // The entry of `id` once DropDuplicateIds ran, or null. Consecutive
    // look-ups of nearby ids (a list sorted as the film list) are cheap.
    CFilmEntry* Find(std::uint64_t id);
    // The index's order: highest rank first, then by id.
    void SortForIndex();

    // The approximate memory held, for the figures in the documentation.
    std::size_t BytesHeld() const;

private:
    bool Store(std::string_view title, std::uint64_t& at);

    static constexpr std::size_t kFirstBlock = std::size_t(64) << 10;
    static constexpr std::size_t kMaxBlock = std::size_t(4) << 20;
    // Titles live in blocks rather than one growing string, so that growing
    // never copies them all and never holds two copies at once. A title's
    // position is its block's number (high 32 bits) and its offset there.
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::size_t m_blockSize = 0;  // of the last block
    std::size_t m_used = 0;       // bytes used in the last block
    std::size_t m_held = 0;       // bytes of all blocks
    Entries m_entries;
    std::size_t m_lastFound = 0;
};

// The site whose lines the tool writes (both lists give the tmdb plug-in's
// films); an existing index's lines of any other site are kept.
inline constexpr char kIndexSite[] = "tmdb";

// Writes one index line per film, "tmdb<TAB>id<TAB>TITLE" with the title
// upper-cased and, when known, " (YEAR)" after it. False on a write error
// or a title that is not valid UTF-8 (never kept by the readers).
bool WriteFilmIndex(const CFilmList& films, std::FILE* out);

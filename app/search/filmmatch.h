// One line of the film index, cut into site, identifier and title and scored
// against the search words, and what the result list needs from it.
#pragma once

#include "app/search/wordplace.h"
#include "platform/windef.h"

#include <cstdint>
#include <string_view>
#include <vector>

// The bytes of a line that count: a longer line is scored, and kept, on
// its first kLineLimit bytes (less its line end), so that an index without
// line feeds costs no more than its blocks.
constexpr std::size_t kLineLimit = 64u << 10;

// The search words: upper-cased UTF-8, in the order typed. A word typed
// twice is there twice.
using CStringList = std::vector<CString>;

// The bytes of one or more index lines, shared by the records cut from them
// and released with the last of those records.
class CMatchText;

// Where the fields of an index line are: the site ends at its first TAB,
// the title starts after its last; a line without a TAB is all title.
struct LineFields {
    std::size_t siteLength = 0;
    std::size_t titleStart = 0;
    static LineFields Of(std::string_view line);
};

class CFilmMatch {
public:
    CFilmMatch() = default;
    // Parses `line` (one index line without its line end) and scores it
    // against `words`, noting where the words lie in the title. With no
    // words the score is 0/0, not a number.
    CFilmMatch(const CString& line, const CStringList& words);
    // Parses `line` and takes a score (and the words' place) already
    // counted by the search core.
    CFilmMatch(std::string_view line, float score, WordPlace place = WordPlace::inside);
    CFilmMatch(const CFilmMatch& other);
    CFilmMatch& operator=(const CFilmMatch& other);
    CFilmMatch(CFilmMatch&& other) noexcept;
    CFilmMatch& operator=(CFilmMatch&& other) noexcept;
    virtual ~CFilmMatch();

    float GetScore() const { return m_fScore; }
    // How the words found lie in the title: orders the films of one score.
    WordPlace GetPlace() const { return m_place; }
    // The title's length in bytes, the last key of the list's order.
    std::size_t TitleLength() const { return m_nLength - m_nTitleStart; }
    CString GetSite() const { return CString(Site()); }
    CString GetId() const { return CString(Id()); }
    CString GetTitle() const { return CString(Title()); }
    // The same bytes without a copy, valid as long as the record.
    std::string_view Site() const;
    std::string_view Id() const;
    std::string_view Title() const;

    // The title and the site as UTF-8 text, decoded with the encoding of
    // their line (the fields themselves keep the file's bytes).
    CString GetTitleText() const;
    CString GetSiteText() const;
    // Whether the whole line was valid UTF-8.
    bool IsUtf8Line() const { return m_bUtf8; }

    float m_fScore = 0.0f;

    // Ends the `count` records made in place at `records`, as their
    // destructors would, giving back the hold on shared bytes once for each
    // run of records that share them: a search may list millions.
    static void DestroyRecords(CFilmMatch* records, std::size_t count) noexcept;

private:
    friend class CMatchTextWriter;
    // A record of the `length` bytes at `offset` in `text`; the caller took
    // the record's hold on `text`.
    CFilmMatch(CMatchText* text, std::uint32_t offset, std::uint32_t length, const LineFields& fields, float score,
               bool utf8, WordPlace place);
    const char* Line() const;

    // Kept small: a search may list millions of films. The fields are
    // offsets into the shared bytes of the line.
    std::uint32_t m_nOffset = 0;
    CMatchText* m_pText = nullptr;
    std::uint32_t m_nLength = 0;
    std::uint32_t m_nSiteLength = 0;
    std::uint32_t m_nTitleStart = 0;
    bool m_bUtf8 = true;
    WordPlace m_place = WordPlace::inside;  // in the padding after m_bUtf8
};

// The records of one search (filmmatches.h).
class CFilmMatches;

// Makes records whose bytes go into large shared blocks, so that a search
// listing millions of films makes no allocation per film.
class CMatchTextWriter {
public:
    CMatchTextWriter() = default;
    CMatchTextWriter(const CMatchTextWriter&) = delete;
    CMatchTextWriter& operator=(const CMatchTextWriter&) = delete;
    ~CMatchTextWriter();

    // The record of `line`, whose fields are at `fields`, with `score` and
    // the words' `place`; `utf8` says whether the line is valid UTF-8.
    CFilmMatch Make(std::string_view line, const LineFields& fields, float score, bool utf8, WordPlace place);

private:
    void Leave();

    CMatchText* m_pBlock = nullptr;
    std::size_t m_nUnused = 0;  // holds taken for records not yet made
};

// Whether a score puts its film in the list: non-zero, and a number (the
// score of a search without words is not).
bool IsListedScore(float score);

// Splits the upper-cased search text at spaces alone: runs of spaces are one
// separator, spaces at either end give no empty word, every other byte (a
// TAB too) belongs to a word.
CStringList SplitWords(std::string_view text);

// The "%" column: the score times 100 in double precision, truncated toward
// zero, written "%i%%" (66%).
CString PercentText(float score);

// The list's order: 0 for equal scores, sortDir when s2 is higher, -sortDir
// when s2 is lower, so +1 puts the highest score first. The score is always
// the key.
int CompareScores(float s1, float s2, int sortDir);

// The whole order of the list: the score as CompareScores says, then, in
// either direction, the better place of the words first (GetPlace), then
// the shorter title. 0 leaves the films in the index's order.
int CompareMatchOrder(const CFilmMatch& m1, const CFilmMatch& m2, int sortDir);

// Sorts the records with CompareMatchOrder; films it holds equal keep their
// order.
void SortMatches(std::vector<const CFilmMatch*>& matches, int sortDir);

// The addresses of the records in that order, made in place.
std::vector<const CFilmMatch*> SortedRows(const CFilmMatches& matches, int sortDir);

// One line of the film index, cut into site, identifier and title and scored
// against the search words, and what the result list needs from it.
#pragma once

#include "platform/windef.h"

#include <string_view>
#include <vector>

// The search words: upper-cased UTF-8, in the order typed. A word typed
// twice is there twice.
using CStringList = std::vector<CString>;

class CFilmMatch {
public:
    CFilmMatch() = default;
    // Parses `line` (one index line without its line end) and scores it
    // against `words`. With no words the score is 0/0, not a number.
    CFilmMatch(const CString& line, const CStringList& words);
    // Parses `line` and takes a score already counted by the search core.
    CFilmMatch(std::string_view line, float score);
    CFilmMatch(const CFilmMatch&) = default;
    CFilmMatch& operator=(const CFilmMatch&) = default;
    CFilmMatch(CFilmMatch&&) noexcept = default;
    CFilmMatch& operator=(CFilmMatch&&) noexcept = default;
    virtual ~CFilmMatch() = default;

    float GetScore() const { return m_fScore; }
    CString GetSite() const { return m_strSite; }
    CString GetId() const { return m_strId; }
    CString GetTitle() const { return m_strTitle; }

    // The title and the site as UTF-8 text, decoded with the encoding of
    // their line (the fields themselves keep the file's bytes).
    CString GetTitleText() const;
    CString GetSiteText() const;
    // Whether the whole line was valid UTF-8.
    bool IsUtf8Line() const { return m_bUtf8; }

    float m_fScore = 0.0f;
    CString m_strSite;
    CString m_strId;
    CString m_strTitle;
    bool m_bUtf8 = true;

private:
    void Parse(std::string_view line);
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

// Sorts the records with CompareScores; films of equal score keep their order.
void SortMatches(std::vector<const CFilmMatch*>& matches, int sortDir);

#include "app/search/filmmatch.h"

#include "platform/encoding.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

CFilmMatch::CFilmMatch(const CString& line, const CStringList& words) {
    Parse(line);
    // The title is compared as decoded text, byte for byte with the UTF-8 words.
    const CString title = m_bUtf8 ? m_strTitle : Cp1252ToUtf8(m_strTitle);
    std::size_t found = 0;
    for (const CString& word : words)
        if (title.find(word) != CString::npos) ++found;
    m_fScore = float(found) / float(words.size());
}

CFilmMatch::CFilmMatch(std::string_view line, float score) : m_fScore(score) { Parse(line); }

void CFilmMatch::Parse(std::string_view line) {
    const std::size_t first = line.find('\t');
    const std::size_t last = line.rfind('\t');
    if (first == std::string_view::npos) {
        m_strTitle.assign(line);
    } else {
        m_strSite.assign(line.substr(0, first));
        if (last > first) m_strId.assign(line.substr(first + 1, last - first - 1));
        m_strTitle.assign(line.substr(last + 1));
    }
    m_bUtf8 = IsValidUtf8(line);
}

CString CFilmMatch::GetTitleText() const { return m_bUtf8 ? m_strTitle : Cp1252ToUtf8(m_strTitle); }

CString CFilmMatch::GetSiteText() const { return m_bUtf8 ? m_strSite : Cp1252ToUtf8(m_strSite); }

bool IsListedScore(float score) { return !std::isnan(score) && score != 0.0f; }

CStringList SplitWords(std::string_view text) {
    CStringList words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        std::size_t end = i;
        while (end < text.size() && text[end] != ' ') ++end;
        if (end > i) words.emplace_back(text.substr(i, end - i));
        i = end;
    }
    return words;
}

CString PercentText(float score) {
    char text[32];
    std::snprintf(text, sizeof text, "%i%%", int(double(score) * 100.0));
    return text;
}

int CompareScores(float s1, float s2, int sortDir) {
    if (s2 == s1) return 0;
    return s2 > s1 ? sortDir : -sortDir;
}

void SortMatches(std::vector<const CFilmMatch*>& matches, int sortDir) {
    const auto before = [sortDir](float a, float b) { return CompareScores(a, b, sortDir) < 0; };
    // A score is found / words, so one search gives few distinct scores: a
    // stable distribution into one bucket per score beats a comparison sort.
    constexpr std::size_t kMaxBuckets = 64;
    std::vector<float> scores;
    std::vector<std::uint8_t> bucketOf(matches.size());
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const float score = matches[i]->m_fScore;
        std::size_t b = 0;
        while (b < scores.size() && !(scores[b] == score)) ++b;
        if (b == scores.size()) {
            if (scores.size() == kMaxBuckets || std::isnan(score)) {
                std::stable_sort(matches.begin(), matches.end(), [&before](const CFilmMatch* x, const CFilmMatch* y) {
                    return before(x->m_fScore, y->m_fScore);
                });
                return;
            }
            scores.push_back(score);
        }
        bucketOf[i] = std::uint8_t(b);
    }
    // Where each bucket starts in the sorted list.
    std::vector<std::size_t> order(scores.size());
    for (std::size_t b = 0; b < order.size(); ++b) order[b] = b;
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return before(scores[x], scores[y]); });
    std::vector<std::size_t> count(scores.size(), 0), start(scores.size(), 0);
    for (const std::uint8_t b : bucketOf) ++count[b];
    std::size_t next = 0;
    for (const std::size_t b : order) {
        start[b] = next;
        next += count[b];
    }
    std::vector<const CFilmMatch*> sorted(matches.size());
    for (std::size_t i = 0; i < matches.size(); ++i) sorted[start[bucketOf[i]]++] = matches[i];
    matches.swap(sorted);
}

#include "app/search/columntexts.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_set>

namespace {

// Remembers values once each. An index names a handful of sites and a
// search gives a handful of scores, so a short list searched in turn
// answers for most of a search of a million films; a set takes over past it.
template <typename T>
class CDistinct {
public:
    // Whether `value` is new, which it stays once seen.
    bool Insert(const T& value) {
        if (std::find(m_few.begin(), m_few.end(), value) != m_few.end()) return false;
        if (m_few.size() < kFew) {
            m_few.push_back(value);
            return true;
        }
        return m_many.insert(value).second;
    }

private:
    static constexpr std::size_t kFew = 8;
    std::vector<T> m_few;
    std::unordered_set<T> m_many;
};

}  // namespace

ColumnTexts DistinctColumnTexts(const std::vector<const CFilmMatch*>& rows) {
    CDistinct<std::uint32_t> scores;  // bit patterns: a score that is not a number is one value too
    // A site's text depends on its line's encoding too.
    CDistinct<std::string_view> utf8Sites, otherSites;
    ColumnTexts texts;
    for (const CFilmMatch* match : rows) {
        if (scores.Insert(std::bit_cast<std::uint32_t>(match->GetScore())))
            texts.percents.push_back(PercentText(match->GetScore()));
        CDistinct<std::string_view>& sites = match->IsUtf8Line() ? utf8Sites : otherSites;
        if (sites.Insert(match->Site())) texts.sites.push_back(match->GetSiteText());
    }
    return texts;
}

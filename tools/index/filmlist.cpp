#include "tools/index/filmlist.h"

#include "tools/index/titletext.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <utility>

bool CFilmList::Store(std::string_view title, std::uint64_t& at) {
    if (title.size() > kMaxBlock) return false;
    if (m_blocks.empty() || m_blockSize - m_used < title.size()) {
        // Blocks grow with the list up to kMaxBlock: a small list takes little.
        m_blockSize = std::min(kMaxBlock, std::max({kFirstBlock, m_blockSize * 2, title.size()}));
        m_blocks.push_back(std::make_unique_for_overwrite<char[]>(m_blockSize));
        m_held += m_blockSize;
        m_used = 0;
    }
    std::memcpy(m_blocks.back().get() + m_used, title.data(), title.size());
    at = (std::uint64_t(m_blocks.size() - 1) << 32) | m_used;
    m_used += title.size();
    return true;
}

bool CFilmList::Add(CFilmEntry entry, std::string_view title) {
    if (!Store(title, entry.title)) return false;
    entry.titleLength = std::uint32_t(title.size());
    m_entries.push_back(entry);
    return true;
}

bool CFilmList::Retitle(CFilmEntry& entry, std::string_view title) {
    std::uint64_t at = 0;
    if (!Store(title, at)) return false;
    entry.title = at;
    entry.titleLength = std::uint32_t(title.size());
    return true;
}

std::string_view CFilmList::TitleOf(const CFilmEntry& entry) const {
    const char* block = m_blocks[std::size_t(entry.title >> 32)].get();
    return std::string_view(block + (entry.title & 0xffffffffu), entry.titleLength);
}

std::uint64_t CFilmList::DropDuplicateIds() {
    m_lastFound = 0;
    // Both public lists come in id order: nothing to sort, no duplicate.
    const auto notAfter = [](const CFilmEntry& a, const CFilmEntry& b) { return a.id >= b.id; };
    if (std::adjacent_find(m_entries.begin(), m_entries.end(), notAfter) == m_entries.end()) return 0;
    // Titles are stored in reading order, so among equal ids the lowest title
    // position is the first film read: an in-place sort keeps it first, with
    // no second copy of the list as a stable sort would need.
    std::sort(m_entries.begin(), m_entries.end(), [](const CFilmEntry& a, const CFilmEntry& b) {
        return a.id != b.id ? a.id < b.id : a.title < b.title;
    });
    const auto kept = std::unique(m_entries.begin(), m_entries.end(),
                                  [](const CFilmEntry& a, const CFilmEntry& b) { return a.id == b.id; });
    const std::uint64_t dropped = std::uint64_t(m_entries.end() - kept);
    m_entries.erase(kept, m_entries.end());
    return dropped;
}

CFilmEntry* CFilmList::Find(std::uint64_t id) {
    if (m_entries.empty()) return nullptr;
    // The akas list is sorted by id as the basics are: most look-ups hit the
    // entry last found or the next one.
    for (std::size_t i = m_lastFound; i < m_entries.size() && i < m_lastFound + 2; ++i)
        if (m_entries[i].id == id) return &m_entries[m_lastFound = i];
    const auto at = std::lower_bound(m_entries.begin(), m_entries.end(), id,
                                     [](const CFilmEntry& e, std::uint64_t value) { return e.id < value; });
    if (at == m_entries.end() || at->id != id) return nullptr;
    m_lastFound = std::size_t(at - m_entries.begin());
    return &*at;
}

namespace {

// One film's place in the index's order: its rank as an unsigned number that
// sorts the other way round (highest rank first), and where the film lies.
struct CRankKey {
    std::uint64_t key;
    std::uint32_t at;
};
using RankKeys = std::vector<CRankKey, CLargeBlockAllocator<CRankKey>>;

std::uint64_t DescendingRankKey(double rank) {
    std::uint64_t bits = 0;
    const double normal = rank + 0.0;  // -0 and 0 are the same rank
    std::memcpy(&bits, &normal, sizeof bits);
    constexpr std::uint64_t kSign = std::uint64_t(1) << 63;
    // Negative numbers count down as their bits count up: flipping them all
    // makes the order of the bits the order of the numbers.
    const std::uint64_t ascending = (bits & kSign) ? ~bits : (bits | kSign);
    return ~ascending;
}

// A stable least-significant-digit radix sort, a byte at a time; a byte all
// keys share (most of a popularity's exponent) costs no pass.
void RadixSortStable(RankKeys& keys) {
    constexpr int kDigits = 8;
    std::vector<std::array<std::size_t, 256>> counts(kDigits);
    for (const CRankKey& k : keys)
        for (int d = 0; d < kDigits; ++d) ++counts[std::size_t(d)][(k.key >> (8 * d)) & 0xff];
    RankKeys scratch(keys.size());
    for (int d = 0; d < kDigits; ++d) {
        std::array<std::size_t, 256>& count = counts[std::size_t(d)];
        if (std::find(count.begin(), count.end(), keys.size()) != count.end()) continue;
        std::size_t start = 0;
        for (std::size_t& c : count) start += std::exchange(c, start);
        for (const CRankKey& k : keys) scratch[count[(k.key >> (8 * d)) & 0xff]++] = k;
        keys.swap(scratch);
    }
}

}  // namespace

void CFilmList::SortForIndex() {
    const auto byId = [](const CFilmEntry& a, const CFilmEntry& b) { return a.id < b.id; };
    if (m_entries.size() > UINT32_MAX) {
        std::sort(m_entries.begin(), m_entries.end(), [](const CFilmEntry& a, const CFilmEntry& b) {
            return a.rank != b.rank ? a.rank > b.rank : a.id < b.id;
        });
        return;
    }
    // Once in id order (as DropDuplicateIds leaves the list), a stable sort by
    // rank alone gives the order by rank, then id: a radix sort of small keys
    // does it in a few linear passes, where comparing whole entries took a
    // good share of the run, all of it after the download.
    if (!std::is_sorted(m_entries.begin(), m_entries.end(), byId)) std::sort(m_entries.begin(), m_entries.end(), byId);
    RankKeys keys(m_entries.size());
    for (std::size_t i = 0; i < m_entries.size(); ++i) keys[i] = {DescendingRankKey(m_entries[i].rank), std::uint32_t(i)};
    RadixSortStable(keys);
    // Gathered into a new array rather than moved round in place: the reads
    // jump about, and only a read known ahead can be fetched ahead.
    constexpr std::size_t kFetchAhead = 16;
    Entries ordered;
    ordered.reserve(m_entries.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i + kFetchAhead < keys.size()) __builtin_prefetch(&m_entries[keys[i + kFetchAhead].at]);
        ordered.push_back(m_entries[keys[i].at]);
    }
    m_entries.swap(ordered);
}

std::size_t CFilmList::BytesHeld() const {
    return m_held + m_entries.capacity() * sizeof(CFilmEntry);
}

namespace {

void AppendNumber(std::string& out, std::uint64_t value, std::size_t minDigits = 0) {
    char digits[24];
    const std::size_t length = std::size_t(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
    if (length < minDigits) out.append(minDigits - length, '0');
    out.append(digits, length);
}

}  // namespace

bool WriteFilmIndex(const CFilmList& films, std::FILE* out) {
    constexpr std::size_t kFlushAt = std::size_t(1) << 20;
    std::string text;
    text.reserve(kFlushAt + 4096);
    const CFilmList::Entries& entries = films.entries();
    // Titles lie in reading order and are written in rank order: fetching a
    // few films ahead hides the cache miss each title would otherwise cost.
    constexpr std::size_t kFetchAhead = 16;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i + kFetchAhead < entries.size()) __builtin_prefetch(films.TitleOf(entries[i + kFetchAhead]).data());
        const CFilmEntry& film = entries[i];
        text += kIndexSite;
        text += '\t';
        if (film.idDigits != 0) {
            text += "tt";
            AppendNumber(text, film.id, film.idDigits);
        } else {
            AppendNumber(text, film.id);
        }
        text += '\t';
        if (!AppendIndexTitle(text, films.TitleOf(film))) return false;
        if (film.year != 0) {
            text += " (";
            AppendNumber(text, film.year);
            text += ')';
        }
        text += '\n';
        if (text.size() >= kFlushAt) {
            if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) return false;
            text.clear();
        }
    }
    return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

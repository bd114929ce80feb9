#include "tools/index/filmlist.h"

#include "tools/index/titletext.h"

#include <algorithm>
#include <cstring>
#include <string>

bool CFilmList::Store(std::string_view title, std::uint64_t& at) {
    if (title.size() > kBlock) return false;
    if (kBlock - m_used < title.size()) {
        m_blocks.push_back(std::make_unique<char[]>(kBlock));
        m_used = 0;
    }
    std::memcpy(m_blocks.back().get() + m_used, title.data(), title.size());
    at = std::uint64_t(m_blocks.size() - 1) * kBlock + m_used;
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
    const char* block = m_blocks[entry.title / kBlock].get();
    return std::string_view(block + entry.title % kBlock, entry.titleLength);
}

std::uint64_t CFilmList::DropDuplicateIds() {
    std::stable_sort(m_entries.begin(), m_entries.end(),
                     [](const CFilmEntry& a, const CFilmEntry& b) { return a.id < b.id; });
    const auto kept = std::unique(m_entries.begin(), m_entries.end(),
                                  [](const CFilmEntry& a, const CFilmEntry& b) { return a.id == b.id; });
    const std::uint64_t dropped = std::uint64_t(m_entries.end() - kept);
    m_entries.erase(kept, m_entries.end());
    m_entries.shrink_to_fit();
    m_lastFound = 0;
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

void CFilmList::SortForIndex() {
    std::sort(m_entries.begin(), m_entries.end(), [](const CFilmEntry& a, const CFilmEntry& b) {
        if (a.rank != b.rank) return a.rank > b.rank;
        return a.id < b.id;
    });
}

std::size_t CFilmList::BytesHeld() const {
    return m_blocks.size() * kBlock + m_entries.capacity() * sizeof(CFilmEntry);
}

bool WriteFilmIndex(const CFilmList& films, std::FILE* out) {
    std::string line;
    for (const CFilmEntry& film : films.entries()) {
        line.assign("tmdb\t");
        if (film.idDigits != 0) {
            const std::string digits = std::to_string(film.id);
            line += "tt";
            if (digits.size() < film.idDigits) line.append(film.idDigits - digits.size(), '0');
            line += digits;
        } else {
            line += std::to_string(film.id);
        }
        line += '\t';
        if (!AppendIndexTitle(line, films.TitleOf(film))) return false;
        if (film.year != 0) line += " (" + std::to_string(film.year) + ")";
        line += '\n';
        if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) return false;
    }
    return true;
}

/*
 * Keeps a search's records in fixed-size blocks, with a parallel list giving the index of each
 * block's first record. A block's count is the next block's start, or the total size for the last
 * one, minus its own start. Lookup, iteration and clearing all rest on that difference, so both
 * lists and the size must change together.
 */
#include "app/search/filmmatches.h"

#include "app/search/matchmemory.h"

#include <algorithm>

namespace {

constexpr std::size_t BlockBytes(std::size_t records) { return records * sizeof(CFilmMatch); }

}  // namespace

CFilmMatches::CFilmMatches(CFilmMatches&& other) noexcept
    : m_blocks(std::move(other.m_blocks)), m_starts(std::move(other.m_starts)), m_size(std::exchange(other.m_size, 0)) {
    other.m_blocks.clear();
    other.m_starts.clear();
}

CFilmMatches& CFilmMatches::operator=(CFilmMatches&& other) noexcept {
    if (this == &other) return *this;
    clear();
    m_blocks.swap(other.m_blocks);
    m_starts.swap(other.m_starts);
    m_size = std::exchange(other.m_size, 0);
    return *this;
}

const CFilmMatch& CFilmMatches::operator[](std::size_t index) const {
    // The last block starting at or before `index` holds it: blocks left
    // empty by a failed record share their start with the next.
    const auto after = std::upper_bound(m_starts.begin(), m_starts.end(), index);
    // With starts 0, 100, 100 and index 100, the search ends past the third entry, giving block 2,
    // record 0. The first start is 0, so the subtraction cannot wrap.
    const std::size_t block = std::size_t(after - m_starts.begin()) - 1;
    return m_blocks[block][index - m_starts[block]];
}

void CFilmMatches::AddBlock() {
    // Both lists have room first, so a failure leaves them matching.
    if (m_blocks.size() == m_blocks.capacity()) m_blocks.reserve(2 * m_blocks.size() + 16);
    if (m_starts.size() == m_starts.capacity()) m_starts.reserve(2 * m_starts.size() + 16);
    auto* block = static_cast<CFilmMatch*>(matchmemory::Allocate(BlockBytes(kBlockRecords)));
    m_blocks.push_back(block);
    m_starts.push_back(m_size);
}

void CFilmMatches::Append(CFilmMatches&& other) {
    if (&other == this || other.m_blocks.empty()) return;
    // Both reservations come before any block is handed over, so a throw leaves each block with
    // one owner.
    m_blocks.reserve(m_blocks.size() + other.m_blocks.size());
    m_starts.reserve(m_starts.size() + other.m_starts.size());
    for (std::size_t b = 0; b < other.m_blocks.size(); ++b) {
        m_blocks.push_back(other.m_blocks[b]);
        // With 150 records here, starts 0 and 100 become 150 and 250; a part-filled last block
        // here stays part-filled.
        m_starts.push_back(m_size + other.m_starts[b]);
    }
    m_size += other.m_size;
    other.m_blocks.clear();
    other.m_starts.clear();
    other.m_size = 0;
}

void CFilmMatches::clear() noexcept {
    for (std::size_t b = 0; b < m_blocks.size(); ++b) {
        CFilmMatch* const records = m_blocks[b];
        const std::size_t count = BlockCount(b);
        CFilmMatch::DestroyRecords(records, count);
        // Free needs the size given to Allocate, however few records were made.
        matchmemory::Free(records, BlockBytes(kBlockRecords));
    }
    m_blocks.clear();
    m_starts.clear();
    m_size = 0;
}

void CFilmMatches::const_iterator::Enter(std::size_t block) {
    for (; block < m_pOwner->m_blocks.size(); ++block) {
        const std::size_t count = m_pOwner->BlockCount(block);
        // Entering an empty block would let the next increment step past its end.
        if (count == 0) continue;
        m_nBlock = block;
        m_pRecord = m_pOwner->m_blocks[block];
        m_pBlockEnd = m_pRecord + count;
        return;
    }
    // A null record compares equal to end().
    m_pRecord = nullptr;
    m_pBlockEnd = nullptr;
}

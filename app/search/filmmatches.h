// The records of one search, in file order.
#pragma once

#include "app/search/filmmatch.h"

#include <cstddef>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

// Records live in fixed blocks and never move once made, so the result list
// can point at them while records are added, and the records found by the
// two halves of a search are joined by handing over blocks, not records.
class CFilmMatches {
public:
    CFilmMatches() = default;
    CFilmMatches(const CFilmMatches&) = delete;
    CFilmMatches& operator=(const CFilmMatches&) = delete;
    CFilmMatches(CFilmMatches&& other) noexcept;
    CFilmMatches& operator=(CFilmMatches&& other) noexcept;
    ~CFilmMatches() { clear(); }

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    // The record at `index` (< size()), found among the blocks.
    const CFilmMatch& operator[](std::size_t index) const;

    void push_back(CFilmMatch&& match) {
        AppendMade([&match] { return std::move(match); });
    }
    // Makes the record in its place from what `make()` returns, without a
    // move.
    template <class Make>
    CFilmMatch& AppendMade(Make make) {
        if (m_blocks.empty() || m_size - m_starts.back() == kBlockRecords) AddBlock();
        CFilmMatch* slot = m_blocks.back() + (m_size - m_starts.back());
        CFilmMatch* made = ::new (static_cast<void*>(slot)) CFilmMatch(make());
        ++m_size;
        return *made;
    }
    // Moves the records of `other` after these, keeping their addresses;
    // `other` is left empty.
    void Append(CFilmMatches&& other);
    void clear() noexcept;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = CFilmMatch;
        using difference_type = std::ptrdiff_t;
        using pointer = const CFilmMatch*;
        using reference = const CFilmMatch&;

        const_iterator() = default;
        reference operator*() const { return *m_pRecord; }
        pointer operator->() const { return m_pRecord; }
        const_iterator& operator++() {
            ++m_pRecord;
            if (m_pRecord == m_pBlockEnd) Enter(m_nBlock + 1);
            return *this;
        }
        const_iterator operator++(int) {
            const const_iterator was = *this;
            ++*this;
            return was;
        }
        bool operator==(const const_iterator& other) const { return m_pRecord == other.m_pRecord; }

    private:
        friend class CFilmMatches;
        const_iterator(const CFilmMatches* owner, std::size_t block) : m_pOwner(owner) { Enter(block); }
        void Enter(std::size_t block);

        const CFilmMatches* m_pOwner = nullptr;
        std::size_t m_nBlock = 0;
        const CFilmMatch* m_pRecord = nullptr;
        const CFilmMatch* m_pBlockEnd = nullptr;
    };
    using iterator = const_iterator;
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(); }

private:
    // 4 KiB of records a block: few enough that a search listing one film
    // takes little, many enough that the list of blocks stays short.
    static constexpr std::size_t kBlockRecords = 4096 / sizeof(CFilmMatch);

    std::size_t BlockCount(std::size_t block) const {
        return (block + 1 < m_starts.size() ? m_starts[block + 1] : m_size) - m_starts[block];
    }
    void AddBlock();

    std::vector<CFilmMatch*> m_blocks;
    std::vector<std::size_t> m_starts;  // the index of each block's first record
    std::size_t m_size = 0;
};

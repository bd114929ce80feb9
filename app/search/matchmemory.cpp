#include "app/search/matchmemory.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <sys/mman.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace matchmemory {

namespace {

constexpr std::size_t kChunkBytes = 2u << 20;
// Larger requests are few: the heap serves them.
constexpr std::size_t kPooledBytes = 4096;
constexpr std::size_t kAlign = alignof(std::max_align_t);
// Pages are made present in runs: the first small, so a search listing few
// films takes little, then doubling.
constexpr std::size_t kFirstRun = 64u << 10;

// Faults the pages in one call instead of one fault each; where the call is
// unknown the pages fault in as they are touched.
void Populate(char* p, std::size_t bytes) { ::madvise(p, bytes, MADV_POPULATE_WRITE); }

void* MapAligned(std::size_t bytes) {
    const std::size_t span = bytes + kChunkBytes;
    void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    auto* base = static_cast<char*>(raw);
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(base);
    char* aligned = base + ((kChunkBytes - address % kChunkBytes) % kChunkBytes);
    if (aligned > base) ::munmap(base, std::size_t(aligned - base));
    char* const end = base + span;
    if (end > aligned + bytes) ::munmap(aligned + bytes, std::size_t(end - (aligned + bytes)));
    return aligned;
}

// The head of a chunk: how many allocations in it are alive, plus one while
// a thread still takes from it.
struct ChunkHead {
    std::atomic<std::size_t> live{1};
};
constexpr std::size_t kHeadBytes = (sizeof(ChunkHead) + kAlign - 1) / kAlign * kAlign;

void Release(ChunkHead* head) noexcept {
    if (head->live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        head->~ChunkHead();
        ::munmap(head, kChunkBytes);
    }
}

// The chunk a thread takes from.
class Current {
public:
    ~Current() {
        if (m_head) Release(m_head);
    }
    void* Take(std::size_t bytes) {
        bytes = (bytes + kAlign - 1) / kAlign * kAlign;
        if (!m_head || m_used + bytes > kChunkBytes) Start();
        while (m_used + bytes > m_present) {
            const std::size_t run = std::min(std::max(m_present, kFirstRun), kChunkBytes - m_present);
            Populate(Base() + m_present, run);
            m_present += run;
        }
        void* p = Base() + m_used;
        m_used += bytes;
        m_head->live.fetch_add(1, std::memory_order_relaxed);
        return p;
    }

private:
    char* Base() { return reinterpret_cast<char*>(m_head); }
    void Start() {
        void* chunk = MapAligned(kChunkBytes);
        m_present = 0;
        // A thread's first chunk fills a run at a time, so a search listing
        // few films takes little; a thread that needs more lists many, and
        // its chunks are then large pages, made present at once: that halves
        // the time spent writing the records.
        if (m_started++ > 0) {
            ::madvise(chunk, kChunkBytes, MADV_HUGEPAGE);
            Populate(static_cast<char*>(chunk), kChunkBytes);
            m_present = kChunkBytes;
        }
        if (m_head) Release(m_head);
        m_head = new (chunk) ChunkHead;
        m_used = kHeadBytes;
    }

    ChunkHead* m_head = nullptr;
    std::size_t m_used = 0;
    std::size_t m_present = 0;
    std::size_t m_started = 0;
};

thread_local Current t_current;

}  // namespace

void* Allocate(std::size_t bytes) {
    if (bytes == 0 || bytes > kPooledBytes) return ::operator new(bytes == 0 ? 1 : bytes);
    return t_current.Take(bytes);
}

void Free(void* p, std::size_t bytes) noexcept {
    if (!p) return;
    if (bytes == 0 || bytes > kPooledBytes) {
        ::operator delete(p);
        return;
    }
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(p);
    Release(reinterpret_cast<ChunkHead*>(address - address % kChunkBytes));
}

void* MapLarge(std::size_t bytes) {
    void* p = MapAligned(bytes);
    ::madvise(p, bytes, MADV_HUGEPAGE);
    Populate(static_cast<char*>(p), bytes);
    return p;
}

void UnmapLarge(void* p, std::size_t bytes) noexcept { ::munmap(p, bytes); }

void Prefault(void* p, std::size_t bytes) noexcept {
    const std::size_t page = 4096;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + page - 1) / page * page;
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes) / page * page;
    if (end <= begin) return;
    // The large pages inside the range, where it holds any.
    const std::uintptr_t largeBegin = (begin + kChunkBytes - 1) / kChunkBytes * kChunkBytes;
    const std::uintptr_t largeEnd = end / kChunkBytes * kChunkBytes;
    if (largeEnd > largeBegin) ::madvise(reinterpret_cast<char*>(largeBegin), largeEnd - largeBegin, MADV_HUGEPAGE);
    Populate(reinterpret_cast<char*>(begin), end - begin);
}

}  // namespace matchmemory

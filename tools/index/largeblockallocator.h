// An allocator for the film list's one big array: blocks of 2 MiB and more
// are mapped on their own and asked for huge pages, so that a list of a
// million films costs a few dozen page faults instead of tens of thousands
// (each one as dear as parsing several lines). Smaller blocks go to the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include <sys/mman.h>

template <class T>
class CLargeBlockAllocator {
public:
    using value_type = T;

    CLargeBlockAllocator() = default;
    template <class U>
    CLargeBlockAllocator(const CLargeBlockAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        if (count > SIZE_MAX / sizeof(T) - kHugePage) throw std::bad_alloc();
        const std::size_t bytes = count * sizeof(T);
        if (bytes < kHugePage) return std::allocator<T>().allocate(count);
        // Mapped with a huge page of slack, then trimmed to a huge-page
        // boundary: the kernel backs only aligned 2 MiB ranges with huge pages.
        const std::size_t length = Rounded(bytes);
        void* const mapped = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(mapped);
        const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t(kHugePage - 1);
        if (aligned > start) munmap(mapped, aligned - start);
        if (const std::uintptr_t slack = start + kHugePage - aligned; slack > 0)
            munmap(reinterpret_cast<void*>(aligned + length), slack);
        madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);  // a hint: fine if refused
        return reinterpret_cast<T*>(aligned);
    }

    void deallocate(T* block, std::size_t count) noexcept {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < kHugePage)
            std::allocator<T>().deallocate(block, count);
        else
            munmap(block, Rounded(bytes));
    }

    template <class U>
    bool operator==(const CLargeBlockAllocator<U>&) const noexcept {
        return true;
    }

private:
    static constexpr std::size_t kHugePage = std::size_t(2) << 20;
    static std::size_t Rounded(std::size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }
};

// Memory for the records of a search. A search may list millions of films:
// taken from the general heap one small block at a time, that memory costs a
// page fault per 4 KiB, which on these machines outweighs the search itself.
// It comes instead from 2 MiB chunks whose pages are made present before
// they are touched: a thread's first chunk a run at a time, its later ones
// (a search listing many films) as large pages, all at once.
#pragma once

#include <cstddef>
#include <new>

namespace matchmemory {

// `bytes` of memory aligned for any record; small requests share chunks, the
// others go to the general heap. Throws std::bad_alloc.
void* Allocate(std::size_t bytes);
// Gives back what Allocate(bytes) returned, with the same `bytes`; any thread.
void Free(void* p, std::size_t bytes) noexcept;

// A chunk of `bytes` (a multiple of 2 MiB) aligned on 2 MiB, in large pages
// where the system allows, its pages present. Throws std::bad_alloc.
void* MapLarge(std::size_t bytes);
void UnmapLarge(void* p, std::size_t bytes) noexcept;

// Makes the whole pages of [p, p + bytes) present in one call, before a
// large array is first written; nothing happens where the call is unknown.
void Prefault(void* p, std::size_t bytes) noexcept;

}  // namespace matchmemory

// Reading a mapped file that another program truncates gives SIGBUS on the
// pages past its new end. The search reads the index mapped; this guard
// turns such a fault, on the thread that reads, into a plain failure.
#pragma once

#include <cstddef>

namespace busguard {

// Runs step(context) and returns true; returns false instead when step
// touched a page of [begin, begin + size) that the file no longer backs. A
// step must own nothing that needs a destructor in its frames: after a
// fault it does not return, its frames are left. Other faults keep their
// usual effect.
bool Run(void (*step)(void*), void* context, const void* begin, std::size_t size);

}  // namespace busguard

#pragma once
// What a piece of code takes through new while it is watched: the program
// that links allocation_watch.cpp counts every allocation made through new.
// Memory taken with malloc (zlib's state) is not counted.

#include <cstddef>

namespace kestrin::testing {

struct Allocations {
    std::size_t bytes = 0;   // all of them added up, freed or not
    std::size_t largest = 0; // the largest single one
};

/// Counts from now on, from zero.
void StartWatchingAllocations();

/// Stops counting and tells what was taken since StartWatchingAllocations.
Allocations StopWatchingAllocations();

/// Makes allocation number `number` through new from now on (counting from
/// 1, on any thread) throw std::bad_alloc, as memory running out would.
void FailAllocation(long number);
/// Whether the allocation asked for failed; no other will fail after this.
bool AllocationFailed();

} // namespace kestrin::testing

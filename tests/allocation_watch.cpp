// Replaces the global new and delete for the test program that links it,
// so that a test can tell how much memory the code it watches takes.
#include "allocation_watch.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {
bool gWatching = false;
kestrin::testing::Allocations gAllocations;
/// Allocations left before one fails; 0 when none is to fail. Helper threads allocate too.
std::atomic<long> gFailingIn{0};
} // namespace

void* operator new(std::size_t size)
{
    long left = gFailingIn.load();
    while (left > 0 && !gFailingIn.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 1) {
        throw std::bad_alloc();
    }
    if (gWatching) {
        gAllocations.bytes += size;
        gAllocations.largest = std::max(gAllocations.largest, size);
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

namespace kestrin::testing {

void StartWatchingAllocations()
{
    gAllocations = {};
    gWatching = true;
}

Allocations StopWatchingAllocations()
{
    gWatching = false;
    return gAllocations;
}

void FailAllocation(long number)
{
    gFailingIn = number;
}

bool AllocationFailed()
{
    const bool failed = gFailingIn == 0;
    gFailingIn = 0;
    return failed;
}

} // namespace kestrin::testing

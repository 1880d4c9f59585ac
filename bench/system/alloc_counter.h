// Counts heap allocations made anywhere in this process (the module, the database, the C++
// runtime) while counting is on. The bench binary replaces malloc and its relatives with
// counting wrappers around the C library's own allocator; the binary exports them, so
// libraries loaded later bind to them too.
#pragma once

#include <cstdint>

namespace tandril::bench {

void StartCountingAllocations();

// Stops counting and returns the allocations made since the start.
std::uint64_t StopCountingAllocations();

}  // namespace tandril::bench

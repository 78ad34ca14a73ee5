// The allocations through operator new of the whole test binary, counted between a start
// and a stop: for the code that must not allocate per message or per receiver. A binary gets
// the counting operator new by linking murmelo_test_allocations (it replaces the global one).
#pragma once

namespace murmelo::testing {

void StartCountingAllocations();
// Stops counting; the allocations since the start.
long StopCountingAllocations();

} // namespace murmelo::testing

// Allocations through operator new that fail on purpose. The test binary
// that links failing_allocation.cpp replaces the global operator new and
// delete; until a failure is armed they allocate as usual.
#pragma once

#include <cstddef>

namespace mailunwrap::test {

// The `n`-th allocation from now (0: the next one) throws std::bad_alloc,
// once; the ones after it succeed again.
void failAllocation(std::size_t n);
// Disarms a failure not yet reached. Returns whether the armed failure
// happened.
bool allocationFailed();

}  // namespace mailunwrap::test

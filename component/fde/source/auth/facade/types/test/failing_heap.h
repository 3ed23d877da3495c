#pragma once
// Test support: the process heap can be told to refuse its n-th allocation from now on.
// Available only where the test program may replace malloc (not under a sanitizer).

#include <cstddef>

namespace fde::auth::facade::test {

bool FailingHeapAvailable() noexcept;
// The n-th malloc from now returns null (n >= 1); every other call succeeds.
void FailAllocation(std::size_t n) noexcept;
// Forgets a pending refusal; true when the refusal had been used.
bool DisarmFailingHeap() noexcept;

}  // namespace fde::auth::facade::test

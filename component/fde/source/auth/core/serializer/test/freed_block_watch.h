#pragma once
// Test support: the process heap can be told to look into every block given back to
// free() for some byte strings, to catch secrets left in freed memory. Available only where
// the test program may replace the heap's functions (not under a sanitizer).
//
// While watching, every block handed out is first filled with a byte pattern, so a block
// is judged only on what was written into it since: whatever an earlier test left in the
// memory malloc reuses cannot count as a leak of the code under watch, whatever order the
// tests run in.

#include <cstddef>
#include <vector>

#include "crypto/test/test_support.h"

namespace fde::auth::core::test {

bool FreedBlockWatchAvailable() noexcept;
// From now on every block freed is searched for each needle (at most 8, each 4 to 64
// bytes) before it goes back.
void WatchFreedBlocks(const std::vector<fde::crypto::test::Bytes>& needles);
// Stops watching; the number of freed blocks that held a needle.
std::size_t StopWatchingFreedBlocks() noexcept;

}  // namespace fde::auth::core::test

#pragma once
// Test support: the process heap can be told to look into every block given back to
// free() for some byte strings, to catch secrets left in freed memory. Available only where
// the test program may replace free (not under a sanitizer).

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

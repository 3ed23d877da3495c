/*
 * Holds the two process-wide DRBG settings in atomics, so configuration calls and object creation
 * on other threads need no lock.
 */
#include "module_config.h"

#include <atomic>

namespace crypto_module {
namespace {

std::atomic<bool> g_deterministicDrbg{false};
std::atomic<std::uint64_t> g_reseedLimit{kStandardReseedLimit};

}  // namespace

bool DeterministicDrbgRequested() { return g_deterministicDrbg.load(); }
void RequestDeterministicDrbg(bool deterministic) { g_deterministicDrbg.store(deterministic); }
std::uint64_t DrbgReseedLimit() { return g_reseedLimit.load(); }
void SetDrbgReseedLimit(std::uint64_t limit) {
  // Passing 0 restores kStandardReseedLimit.
  g_reseedLimit.store(limit == 0 ? kStandardReseedLimit : limit);
}

}  // namespace crypto_module

/*
 * Lets a test plan failures of simulated file operations. Creating ScopedFileFaults makes its
 * state the active one and keeps the previous state, which the destructor restores, so scopes nest
 * and must end in reverse order. Fail plans an error for the Nth call of an operation, counting
 * either all calls or only the calls that name one path. InjectedFileFault runs at the start of
 * the file functions, counts the call and returns the first planned error that matches it. Calls
 * and Struck read the counters under the same lock.
 */
#include "platform/file_fault.h"

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "src/injected_file_fault.h"

namespace platform::sim {

struct ScopedFileFaults::State {
  struct Planned {
    FileOperation operation;
    std::uint64_t index;
    Win32Error error;
    std::u16string path;
    std::uint64_t seen = 0;  // calls on `path` so far
  };

  mutable std::mutex lock;
  // Indexed by the operation's value; the size leaves room up to kGetAttributes.
  std::array<std::uint64_t, static_cast<std::size_t>(FileOperation::kGetAttributes) + 1> calls{};
  std::vector<Planned> planned;
  // Counts the calls that received an injected error.
  std::uint64_t struck = 0;
};

namespace {

// Points at the innermost live scope's state, or is null when no scope is active.
std::atomic<ScopedFileFaults::State*> g_active{nullptr};

}  // namespace

// The state is installed at once; the earlier active state is remembered for the destructor.
ScopedFileFaults::ScopedFileFaults()
    : state_(std::make_shared<State>()), previous_(g_active.exchange(state_.get())) {}

ScopedFileFaults::~ScopedFileFaults() { g_active.store(previous_); }

// The index is zero-based, so index 0 fails the first counted call.
void ScopedFileFaults::Fail(FileOperation operation, std::uint64_t index, Win32Error error, std::u16string path) {
  std::lock_guard guard(state_->lock);
  state_->planned.push_back(State::Planned{operation, index, error, std::move(path)});
}

std::uint64_t ScopedFileFaults::Calls(FileOperation operation) const {
  std::lock_guard guard(state_->lock);
  return state_->calls[static_cast<std::size_t>(operation)];
}

std::uint64_t ScopedFileFaults::Struck() const {
  std::lock_guard guard(state_->lock);
  return state_->struck;
}

}  // namespace platform::sim

namespace platform::detail {

Win32Error InjectedFileFault(sim::FileOperation operation, const char16_t* path) noexcept {
  sim::ScopedFileFaults::State* const state = sim::g_active.load(std::memory_order_acquire);
  if (state == nullptr) return ERROR_SUCCESS;
  std::lock_guard guard(state->lock);
  // Every call is counted, even when no plan exists for it.
  const std::uint64_t index = state->calls[static_cast<std::size_t>(operation)]++;
  Win32Error error = ERROR_SUCCESS;
  for (auto& planned : state->planned) {
    if (planned.operation != operation) continue;
    std::uint64_t counted = index;
    // Path plans count only calls whose path is exactly equal, case included; calls without a
    // path, such as reads and writes, never match them.
    if (!planned.path.empty()) {
      if (path == nullptr || planned.path != path) continue;
      counted = planned.seen++;
    }
    // The first matching plan wins, but the loop goes on so that later path plans still advance
    // their counters; each plan fires at most once because its count passes the index.
    if (counted == planned.index && error == ERROR_SUCCESS) error = planned.error;
  }
  if (error != ERROR_SUCCESS) ++state->struck;
  return error;
}

}  // namespace platform::detail

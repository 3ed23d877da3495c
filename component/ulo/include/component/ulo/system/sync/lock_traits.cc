/*
 * Implements the writer-preferring lock. Init creates the reader and writer semaphores. LockShared
 * and LockExclusive either take the lock at once under the critical section, or count themselves
 * as waiters and sleep on their semaphore. Unlock hands the lock over by setting count_ for the
 * threads it wakes before releasing them, so a woken thread does not check count_ again.
 */
#include "component/ulo/system/sync/lock_traits.h"

#include "component/ulo/exception/exception.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace ulo {
namespace {

constexpr const char* kSourceFile = "component\\ulo\\include\\component\\ulo\\system\\sync\\../sync/lock_traits";
constexpr std::int32_t kWaitFailedLine = 59;

}  // namespace

ResultCode ReadWriteLock::Init() noexcept {
  if (const ResultCode rc = readers_.CreateSemaphore(); rc < 0) return rc;
  if (const ResultCode rc = writers_.CreateSemaphore(); rc < 0) {
    readers_.Close();
    return rc;
  }
  return 0;
}

// Any result other than 0 throws, not only a failure code.
void ReadWriteLock::Wait(Handle& semaphore) {
  if (const ResultCode rc = semaphore.Wait(); rc != 0) {
    throw ResultCodeException(rc, kSourceFile, kWaitFailedLine);
  }
}

void ReadWriteLock::LockShared() {
  {
    CriticalSectionLock hold(section_);
    // A reader enters only when no writer holds the lock and none waits; with count_ 2 and one
    // waiting writer, a third reader queues.
    if (count_ >= 0 && waiting_writers_ == 0) {
      ++count_;
      return;
    }
    ++waiting_readers_;
  }
  // The unlocking thread counted this reader in before releasing the semaphore.
  Wait(readers_);
}

void ReadWriteLock::LockExclusive() {
  {
    CriticalSectionLock hold(section_);
    if (count_ == 0) {
      count_ = -1;
      owner_ = platform::GetCurrentThreadId();
      return;
    }
    ++waiting_writers_;
  }
  Wait(writers_);
  // Unlock already set count_ to -1 for this writer, so only owner_ is left to record.
  CriticalSectionLock hold(section_);
  owner_ = platform::GetCurrentThreadId();
}

void ReadWriteLock::Unlock() noexcept {
  std::int32_t wake_readers = 0;
  bool wake_writer = false;
  {
    CriticalSectionLock hold(section_);
    if (count_ < 0) {
      owner_ = 0xFFFFFFFFu;
      count_ = 0;
    } else if (count_ > 0) {
      --count_;
    }
    // Writers go first: with both kinds waiting, one writer gets count_ -1; otherwise every
    // waiting reader is admitted at once, so 3 waiting readers give count_ 3 and a release count
    // of 3.
    if (count_ == 0) {
      if (waiting_writers_ > 0) {
        count_ = -1;
        --waiting_writers_;
        wake_writer = true;
      } else if (waiting_readers_ > 0) {
        count_ = waiting_readers_;
        wake_readers = waiting_readers_;
        waiting_readers_ = 0;
      }
    }
  }
  // Released outside the section; a failed release cannot be reported from an unlock.
  if (wake_writer) platform::ReleaseSemaphore(writers_.get(), 1, nullptr);
  if (wake_readers > 0) platform::ReleaseSemaphore(readers_.get(), wake_readers, nullptr);
}

}  // namespace ulo

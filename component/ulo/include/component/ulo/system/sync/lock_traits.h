#pragma once
// A writer-preferring reader-writer lock: once a writer waits, new readers queue behind
// it, so a stream of lookups cannot starve a change. Waiters sleep on two semaphores; the
// bookkeeping sits under a critical section.

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "component/ulo/rtl/critical_section.h"
#include "component/ulo/rtl/handle.h"

namespace ulo {

class ReadWriteLock {
 public:
  ReadWriteLock() = default;
  ReadWriteLock(const ReadWriteLock&) = delete;
  ReadWriteLock& operator=(const ReadWriteLock&) = delete;

  // Creates the two semaphores; when the second cannot be made the first is closed
  // again. The mapped error on failure. Must succeed before the lock is used.
  ResultCode Init() noexcept;

  // Both throw ResultCodeException when waiting for the lock fails.
  void LockShared();
  void LockExclusive();
  // Releases a shared or the exclusive hold of the calling thread.
  void Unlock() noexcept;

  // The thread that holds the lock exclusively, or 0xFFFFFFFF. For diagnostics only.
  std::uint32_t owner() const noexcept { return owner_; }

 private:
  void Wait(Handle& semaphore);

  CriticalSection section_;
  Handle readers_;
  Handle writers_;
  std::int32_t waiting_readers_ = 0;
  std::int32_t waiting_writers_ = 0;
  std::int32_t count_ = 0;  // 0 free, n > 0 held by n readers, -1 held by a writer
  std::uint32_t owner_ = 0xFFFFFFFFu;
};

class SharedLock {
 public:
  explicit SharedLock(ReadWriteLock& lock) : lock_(lock) { lock_.LockShared(); }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;
  ~SharedLock() { lock_.Unlock(); }

 private:
  ReadWriteLock& lock_;
};

class ExclusiveLock {
 public:
  explicit ExclusiveLock(ReadWriteLock& lock) : lock_(lock) { lock_.LockExclusive(); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;
  ~ExclusiveLock() { lock_.Unlock(); }

 private:
  ReadWriteLock& lock_;
};

}  // namespace ulo

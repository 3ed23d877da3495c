#pragma once
// A critical section and its scoped lock. Like the Windows object it stands for, the
// section may be entered again by the thread that holds it. The section is movable (its
// lock lives on the heap, so a moved section keeps working for whoever holds it now); a
// moved-from section must not be entered.

#include <memory>
#include <mutex>

namespace ulo {

class CriticalSection {
 public:
  CriticalSection() : mutex_(std::make_unique<std::recursive_mutex>()) {}
  CriticalSection(CriticalSection&&) noexcept = default;
  CriticalSection& operator=(CriticalSection&&) noexcept = default;

  void Enter() { mutex_->lock(); }
  void Leave() noexcept { mutex_->unlock(); }
  bool TryEnter() noexcept { return mutex_->try_lock(); }

 private:
  std::unique_ptr<std::recursive_mutex> mutex_;
};

// Enters on construction, leaves on destruction.
class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CriticalSection& section) : section_(section) { section_.Enter(); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;
  ~CriticalSectionLock() { section_.Leave(); }

 private:
  CriticalSection& section_;
};

}  // namespace ulo

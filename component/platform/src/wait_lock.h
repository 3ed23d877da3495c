#pragma once
// One lock and one condition for every waitable object: waits on several objects of
// different kinds need a single place to sleep, and the program's waits are few.

#include <condition_variable>
#include <mutex>

namespace platform::detail {

std::mutex& WaitLock();
// Wakes every waiter so it re-checks its objects; call with or after a state change
// made under WaitLock().
void NotifyWaiters();
std::condition_variable& WaitCondition();

}  // namespace platform::detail

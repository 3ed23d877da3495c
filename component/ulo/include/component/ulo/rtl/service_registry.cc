/*
 * Maps (interface id, key) pairs to objects in a vector sorted by id, then key, guarded by one
 * critical section. Register adds one entry per id for a new key and builds a new vector, so a
 * thrown error leaves the old one in place; Unregister takes every entry of a key out. GetService
 * finds the object under the lock but calls its QueryInterface after leaving it. The destructor
 * and Unregister also release objects outside the lock where they can.
 */
#include "component/ulo/rtl/service_registry.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <utility>

#include "component/ulo/result/current_exception.h"
#include "component/ulo/util/trace/global_tracer.h"

namespace ulo {
namespace {

constexpr const char* kRegisterPrefix = "fde_pdk\tulo::ServiceRegistry::Register";

}  // namespace

ResultCode ServiceRegistry::Create(IServiceRegistry** out) noexcept {
  auto* registry = new (std::nothrow) ServiceRegistry();
  // No lock setup is needed, so running out of memory is the only failure.
  if (registry == nullptr) return result::kOutOfMemory;
  *out = registry->AsSecond();
  return 0;
}

ServiceRegistry::~ServiceRegistry() {
  std::vector<Entry> released;
  {
    CriticalSectionLock hold(lock_);
    // The entries are released when `released` goes out of scope, after `hold` has unlocked.
    released.swap(entries_);
  }
}

std::int32_t ServiceRegistry::QueryInterface(InterfaceId iid, void** out) noexcept {
  if (iid == 0 || iid == IServiceRegistry::kInterfaceId) return Answer(AsSecond(), out);
  if (iid == IServiceLocator::kInterfaceId) return Answer(AsPrimary(), out);
  return Refuse(out);
}

std::int32_t ServiceRegistry::GetService(InterfaceId iid, std::uint32_t key, void** out) noexcept {
  // The registry answers for itself only when asked with key 0; with any other key, even its own
  // ids are looked up in the entries.
  if (key == 0 && (iid == IServiceRegistry::kInterfaceId || iid == IServiceLocator::kInterfaceId)) {
    return QueryInterface(iid, out);
  }
  InterfaceRef<IInterface> found;
  InterfaceId asked = iid;
  {
    CriticalSectionLock hold(lock_);
    // Entries are sorted by (iid, key), so with key 0 the first match is the lowest key of that
    // id.
    const auto match = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
      return e.iid == iid && (key == 0 || e.key == key);
    });
    if (match != entries_.end()) {
      found = match->object;
    } else if (iid == 0 && key != 0) {
      const auto by_key =
          std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
      if (by_key != entries_.end()) {
        found = by_key->object;
        asked = 0;
      }
    }
  }
  if (!found) return Refuse(out);
  // Asked outside the lock: the object may call back into the environment.
  return found->QueryInterface(asked, out);
}

std::int32_t ServiceRegistry::Register(std::uint32_t key, std::span<const InterfaceId> ids,
                                       IInterface* object) noexcept {
  try {
    CriticalSectionLock hold(lock_);
    // A key is registered once; a second Register of it returns kAlreadyDone and leaves the
    // entries untouched.
    if (std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; })) {
      return result::kAlreadyDone;
    }
    // Built aside and swapped in, so a failure leaves the registry as it was.
    std::vector<Entry> updated;
    updated.reserve(entries_.size() + ids.size());
    updated = entries_;
    for (const InterfaceId iid : ids) {
      // Each id goes in at its sorted place: with entries (3,9) and (7,1), id 5 under key 2 lands
      // between them. With no ids nothing is stored, so the key stays free.
      const auto at = std::lower_bound(updated.begin(), updated.end(), std::pair(iid, key),
                                       [](const Entry& e, const std::pair<InterfaceId, std::uint32_t>& k) {
                                         return std::pair(e.iid, e.key) < k;
                                       });
      updated.insert(at, Entry{iid, key, InterfaceRef<IInterface>(object)});
    }
    // The swap is noexcept, so the commit cannot fail partway.
    entries_.swap(updated);
    return 0;
  } catch (...) {
    return ResultFromCurrentException(::GetTracer(), kRegisterPrefix);
  }
}

std::int32_t ServiceRegistry::Unregister(std::uint32_t key) noexcept {
  std::vector<Entry> removed;
  bool found = false;
  {
    CriticalSectionLock hold(lock_);
    // stable_partition keeps the remaining entries in their order, so the sort holds without
    // sorting again.
    const auto kept = std::stable_partition(entries_.begin(), entries_.end(),
                                            [&](const Entry& e) { return e.key != key; });
    // Any entry past `kept` had this key; if there is none, the result is kFalse.
    found = kept != entries_.end();
    try {
      removed.reserve(static_cast<std::size_t>(entries_.end() - kept));
      std::move(kept, entries_.end(), std::back_inserter(removed));
    } catch (...) {
      // No room to carry them out: they are released here, under the lock.
    }
    // The entries are erased whether or not they were moved out, so the key is gone in both cases.
    entries_.erase(kept, entries_.end());
  }
  return found ? 0 : result::kFalse;
}

}  // namespace ulo

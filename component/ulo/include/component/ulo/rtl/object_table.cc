/*
 * Keeps objects in a vector sorted by key, each in an InterfaceRef, under one critical section.
 * Register inserts at the binary-search position, Unregister erases the entry, and Get hands out
 * the object with a reference added.
 */
#include "component/ulo/rtl/object_table.h"

#include <algorithm>
#include <new>
#include <utility>

#include "component/ulo/result/current_exception.h"
#include "component/ulo/util/trace/global_tracer.h"

namespace ulo {
namespace {

constexpr const char* kRegisterPrefix = "fde_pdk\tulo::ObjectTable::Register";

template <class Entries>
auto LowerBound(Entries& entries, std::uint32_t key) {
  return std::lower_bound(entries.begin(), entries.end(), key,
                          [](const auto& e, std::uint32_t k) { return e.key < k; });
}

}  // namespace

ResultCode ObjectTable::Create(IObjectTable** out) noexcept {
  auto* table = new (std::nothrow) ObjectTable();
  if (table == nullptr) return result::kOutOfMemory;
  *out = table;
  return 0;
}

ObjectTable::~ObjectTable() {
  // The entries are swapped out under the lock, so their references are released only after it is
  // left.
  std::vector<Entry> released;
  {
    CriticalSectionLock hold(lock_);
    released.swap(entries_);
  }
}

std::int32_t ObjectTable::Register(std::uint32_t key, IInterface* object) noexcept {
  try {
    CriticalSectionLock hold(lock_);
    const auto at = LowerBound(entries_, key);
    // A duplicate key leaves the table as it was; a failed insert is turned into a result by the
    // catch below.
    if (at != entries_.end() && at->key == key) return result::kAlreadyExists;
    entries_.insert(at, Entry{key, InterfaceRef<IInterface>(object)});
    return 0;
  } catch (...) {
    return ResultFromCurrentException(::GetTracer(), kRegisterPrefix);
  }
}

std::int32_t ObjectTable::Unregister(std::uint32_t key) noexcept {
  InterfaceRef<IInterface> removed;  // released after the lock is left
  CriticalSectionLock hold(lock_);
  const auto at = LowerBound(entries_, key);
  if (at != entries_.end() && at->key == key) {
    removed = std::move(at->object);
    entries_.erase(at);
  }
  return 0;
}

std::int32_t ObjectTable::Get(std::uint32_t key, IInterface** out) noexcept {
  CriticalSectionLock hold(lock_);
  const auto at = LowerBound(entries_, key);
  if (at == entries_.end() || at->key != key) return result::kNotFound;
  // The reference is added while the lock is held, so a concurrent Unregister cannot release the
  // object first.
  at->object->AddRef();
  *out = at->object.get();
  return 0;
}

}  // namespace ulo

#include <map>
#include <mutex>

#include "platform/error.h"
#include "platform/kernel_object.h"

namespace platform {
namespace {

struct HandleTable {
  std::mutex lock;
  // Several handles may name one object (a named mutex opened twice); the object's
  // last-handle hook runs when its count here drops to 0.
  std::map<std::uintptr_t, std::shared_ptr<KernelObject>> entries;
  std::map<const KernelObject*, std::size_t> handle_counts;
  std::uintptr_t next = 4;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // outlives every static destructor
  return *table;
}

}  // namespace

HANDLE InsertObject(std::shared_ptr<KernelObject> object) {
  if (!object) return nullptr;
  HandleTable& table = Table();
  std::lock_guard guard(table.lock);
  // Handle values are multiples of 4 and never 0 or -1; values are not reused soon,
  // so a stale handle is refused rather than hitting a new object.
  std::uintptr_t value = table.next;
  table.next += 4;
  if (table.next >= (~std::uintptr_t{0} - 4)) table.next = 4;
  ++table.handle_counts[object.get()];
  table.entries.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupObject(HANDLE handle) {
  HandleTable& table = Table();
  std::lock_guard guard(table.lock);
  auto it = table.entries.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == table.entries.end() ? nullptr : it->second;
}

bool CloseHandle(HANDLE handle) noexcept {
  std::shared_ptr<KernelObject> object;
  bool last = false;
  {
    HandleTable& table = Table();
    std::lock_guard guard(table.lock);
    auto it = table.entries.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == table.entries.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    object = std::move(it->second);
    table.entries.erase(it);
    auto count = table.handle_counts.find(object.get());
    if (--count->second == 0) {
      table.handle_counts.erase(count);
      last = true;
    }
  }
  // Outside the table lock: closing a file may unlink it or touch other tables.
  if (last) object->OnLastHandleClosed();
  return true;
}

}  // namespace platform

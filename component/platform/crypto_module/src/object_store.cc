#include "object_store.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

namespace crypto_module {
namespace {

struct Entry {
  ObjectKind kind;
  void* object;
  void (*destroy)(void*);
};

struct Registry {
  std::mutex lock;
  std::unordered_map<CmHandle, Entry> entries;
  CmHandle next = 1;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // outlives every static destructor
  return *registry;
}

}  // namespace

CmHandle RegisterObject(ObjectKind kind, void* object, void (*destroy)(void*)) {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  // Handles are not reused while live; a wrapped counter skips 0 and live ones.
  CmHandle handle = registry.next;
  while (handle == 0 || registry.entries.count(handle) != 0) ++handle;
  try {
    registry.entries.emplace(handle, Entry{kind, object, destroy});
  } catch (...) {
    return 0;
  }
  registry.next = handle + 1;
  return handle;
}

void* LookUpObject(CmHandle handle, ObjectKind kind) {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  auto found = registry.entries.find(handle);
  if (found == registry.entries.end() || found->second.kind != kind) return nullptr;
  return found->second.object;
}

bool DestroyObject(CmHandle handle, ObjectKind kind) {
  Entry entry;
  {
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    auto found = registry.entries.find(handle);
    if (found == registry.entries.end() || found->second.kind != kind) return false;
    entry = found->second;
    registry.entries.erase(found);
  }
  entry.destroy(entry.object);
  return true;
}

CmResult ReturnBytes(const std::uint8_t* data, std::uint32_t length, std::uint8_t* buffer,
                     std::uint32_t* size) {
  if (size == nullptr) return kCmBadArgument;
  const std::uint32_t available = *size;
  *size = length;
  if (buffer == nullptr || available < length) return kCmBufferTooSmall;
  if (length != 0) std::memcpy(buffer, data, length);
  return kCmSuccess;
}

}  // namespace crypto_module

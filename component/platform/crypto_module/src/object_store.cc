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
  std::unordered_map<CmHandle, Entry> entries;
};

// The registry lives from the first object made (or the first connection) until
// the last connection deinitialises, so that a caller who unloads the module
// leaves nothing of it behind. An object a caller never destroyed is forgotten
// with it: its handle names nothing afterwards.
std::mutex g_lock;
Registry* g_registry = nullptr;
unsigned g_connections = 0;
// Outlives the registry: a caller may still hold a handle of a registry that is
// gone, and a new registry counting from 1 again would give that handle to an
// object the caller never saw.
CmHandle g_nextHandle = 1;

// Null when there is none and none can be had.
Registry* TheRegistry() {
  if (g_registry == nullptr) g_registry = new (std::nothrow) Registry;
  return g_registry;
}

}  // namespace

CmHandle RegisterObject(ObjectKind kind, void* object, void (*destroy)(void*)) {
  std::lock_guard guard(g_lock);
  Registry* const made = TheRegistry();
  if (made == nullptr) return 0;
  Registry& registry = *made;
  // Handles are not reused while live; a wrapped counter skips 0 and live ones.
  CmHandle handle = g_nextHandle;
  while (handle == 0 || registry.entries.count(handle) != 0) ++handle;
  try {
    registry.entries.emplace(handle, Entry{kind, object, destroy});
  } catch (...) {
    return 0;
  }
  g_nextHandle = handle + 1;
  return handle;
}

void* LookUpObject(CmHandle handle, ObjectKind kind) {
  std::lock_guard guard(g_lock);
  if (g_registry == nullptr) return nullptr;
  auto found = g_registry->entries.find(handle);
  if (found == g_registry->entries.end() || found->second.kind != kind) return nullptr;
  return found->second.object;
}

bool DestroyObject(CmHandle handle, ObjectKind kind) {
  Entry entry;
  {
    std::lock_guard guard(g_lock);
    if (g_registry == nullptr) return false;
    auto found = g_registry->entries.find(handle);
    if (found == g_registry->entries.end() || found->second.kind != kind) return false;
    entry = found->second;
    g_registry->entries.erase(found);
  }
  entry.destroy(entry.object);
  return true;
}

void OpenConnection() {
  std::lock_guard guard(g_lock);
  ++g_connections;
}

void CloseConnection() {
  std::lock_guard guard(g_lock);
  if (g_connections > 0) --g_connections;
  if (g_connections == 0) {
    delete g_registry;
    g_registry = nullptr;
  }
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

/*
 * Keeps one shared lock per metafile location for the whole process, handing out the live one
 * while anyone holds it.
 */
#include "metadata/metadata_disk_lock.h"

#include <array>
#include <map>

namespace fde::metadata {

// The registry keeps weak pointers, so a lock lives only as long as the adapters and callers that
// hold it.
std::shared_ptr<MetadataDiskLock> GetMetadataDiskLock(const mbr::MetafileLocation& location) noexcept {
  using Key = std::array<std::uint8_t, mbr::MetafileLocation::kSize>;
  static std::mutex registry_mutex;
  static std::map<Key, std::weak_ptr<MetadataDiskLock>> registry;
  try {
    const Key key = location.Serialize();
    std::lock_guard guard(registry_mutex);
    // If a holder still exists, its lock is returned, and every caller for this location ends up
    // on one mutex.
    if (auto lock = registry[key].lock()) return lock;
    // Forget the disks nobody holds any more before adding this one.
    for (auto it = registry.begin(); it != registry.end();) {
      // The key's own entry is kept, because registry[key] above may have just inserted it empty.
      it = it->second.expired() && it->first != key ? registry.erase(it) : std::next(it);
    }
    auto lock = std::make_shared<MetadataDiskLock>();
    registry[key] = lock;
    return lock;
  } catch (...) {
    // Any exception (allocation or serialisation) yields null, which the callers treat as out of
    // memory.
    return nullptr;
  }
}

}  // namespace fde::metadata

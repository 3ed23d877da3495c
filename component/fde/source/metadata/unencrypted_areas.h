#pragma once
// A disk's validated list of unencrypted areas as a value: copies share one immutable list.
// Its stored forms: the "UA" stream (22-byte records) of current metadata, and the "SA"
// record plus "GP" stream from which older metadata (versions 300 and 301) derive it.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "component/ulo/result/result_code.h"
#include "endpoint/disk_tag/disk_tag.h"
#include "metadata/unencrypted_area/unencrypted_area.h"

namespace fde::metadata {

struct UnencryptedAreasHolder {
  UnencryptedAreasList list;
};

// Non-empty, every location a valid extent, and the areas of types 0-3 and 5-7 with a
// non-zero length all present.
bool AreUnencryptedAreasValid(const UnencryptedArea* begin, const UnencryptedArea* end) noexcept;
const UnencryptedArea* FindUnencryptedArea(const UnencryptedAreasList& list, std::uint32_t type) noexcept;
ulo::ResultCode SerializeUnencryptedAreas(const UnencryptedAreasList& list, std::vector<std::uint8_t>* out) noexcept;
ulo::ResultCode DeserializeUnencryptedAreas(UnencryptedAreasList* out, std::span<const std::uint8_t> bytes) noexcept;

// The area a default search result and a new list entry start as.
inline UnencryptedArea DefaultArea() noexcept { return UnencryptedArea(Extent{0, 0}, kCustomAreaType, 1, 0); }

class UnencryptedAreas {
 public:
  ulo::ResultCode Initialize(const UnencryptedAreasList& list) noexcept;
  ulo::ResultCode InitializeForRecovery(const UnencryptedAreasList& list) noexcept;
  ulo::ResultCode Serialize(std::vector<std::uint8_t>* out) const noexcept;
  ulo::ResultCode Deserialize(std::span<const std::uint8_t> bytes) noexcept;
  ulo::ResultCode GetCustomAreas(UnencryptedAreasList* out) const noexcept;
  bool TryGetArea(std::uint32_t type, UnencryptedArea* out) const noexcept;
  UnencryptedArea GetArea(std::uint32_t type) const noexcept;
  mbr::MetafileLocation GetMetafileLocation() const noexcept;
  bool FindLowestIntersectingArea(const Extent& extent, UnencryptedArea* out) const noexcept;

  bool IsInitialized() const noexcept { return holder_ != nullptr; }
  const UnencryptedAreasList* list() const noexcept { return holder_ ? &holder_->list : nullptr; }
  bool remappedView = false;

 private:
  ulo::ResultCode InitializeCommon(const UnencryptedArea* begin, const UnencryptedArea* end) noexcept;

  std::shared_ptr<const UnencryptedAreasHolder> holder_;
};

// Cuts an extent into the pieces that lie outside every area of two lists, in increasing
// offset order.
class UnencryptedAreasExtentSplitter {
 public:
  UnencryptedAreasExtentSplitter(const Extent& extent, const UnencryptedAreas& a, const UnencryptedAreas& b) noexcept
      : remaining(extent), list_a(a), list_b(b) {}
  bool Next() noexcept;

  Extent remaining;
  UnencryptedAreas list_a;
  UnencryptedAreas list_b;
  Extent chunk{};
};

namespace version_0301 {

// The 112-byte "SA" record: seven extents {u64 offset, u64 length}.
struct DiskServiceAreas {
  static constexpr std::size_t kSize = 112;
  std::array<std::uint8_t, kSize> bytes{};
};

ulo::ResultCode DeserializePredefinedAreas(const mbr::MetafileLocation& location, const DiskServiceAreas& areas,
                                           std::uint64_t mbr_size, UnencryptedAreasList* out) noexcept;
ulo::ResultCode DeserializeCustomAreas(UnencryptedAreasList* out, std::span<const std::uint8_t> bytes) noexcept;
ulo::ResultCode DeserializeUnencryptedAreas(const mbr::MetafileLocation& location, const DiskServiceAreas& areas,
                                            std::uint64_t mbr_size, std::span<const std::uint8_t> gpa,
                                            UnencryptedAreasList* out) noexcept;

}  // namespace version_0301
}  // namespace fde::metadata

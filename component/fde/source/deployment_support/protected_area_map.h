#pragma once
// The protected areas of one construction attempt, keyed by area type and walked in type
// order with a handler. Destroying the map deletes the file of every area that was not
// closed with CloseAreaHandler.

#include <cstdint>
#include <map>
#include <memory>

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/vector.h"
#include "deployment_support/area_records/area_info.h"
#include "deployment_support/protected_area.h"
#include "metadata/unencrypted_areas.h"

namespace fde::deployment_support {

class FdeFileDefragProtection;

struct ProtectedAreaDescriptor {
  std::uint32_t id = 0;
  String tag;
  std::uint64_t size = 0;
};

class ProtectedAreaMap {
 public:
  struct Entry {
    std::uint32_t id = 0;
    String tag;
    std::uint64_t size = 0;
    std::shared_ptr<ProtectedArea> area;
  };

  class IAreaHandler {
   public:
    // 0 goes on to the next entry; anything else ends the walk and is returned.
    virtual ulo::ResultCode HandleEntry(const Entry& entry) = 0;
    virtual ~IAreaHandler() = default;
  };

  // Size-0 descriptors get no entry. On failure the map keeps what it held.
  ulo::ResultCode Build(const std::shared_ptr<system::storage::VolumeObject>& volume, const String& location,
                        const String& version, const ulo::types::vector_t<ProtectedAreaDescriptor>& descriptors);
  ulo::ResultCode ForEachEntry(IAreaHandler& handler);
  // An id without an entry gets an empty one and yields an empty pointer.
  std::shared_ptr<ProtectedArea> GetArea(std::uint32_t id);
  // One record per entry in type order: the area of the entry's type from `areas` and the
  // path of the entry's file.
  drivers::AreaInfoList MakeAreaInfoList(const metadata::UnencryptedAreas& areas) const;

  const std::map<std::uint32_t, Entry>& entries() const noexcept { return entries_; }

 private:
  std::map<std::uint32_t, Entry> entries_;
  String version_;
};

class CreateAreaHandler final : public ProtectedAreaMap::IAreaHandler {
 public:
  explicit CreateAreaHandler(std::uint64_t minDiskOffset) noexcept : minOffset_(minDiskOffset) {}
  ulo::ResultCode HandleEntry(const ProtectedAreaMap::Entry& entry) override;

 private:
  std::uint64_t minOffset_;
};

class ProtectAreaHandler final : public ProtectedAreaMap::IAreaHandler {
 public:
  explicit ProtectAreaHandler(FdeFileDefragProtection* protection) noexcept : protection_(protection) {}
  ulo::ResultCode HandleEntry(const ProtectedAreaMap::Entry& entry) override;

 private:
  FdeFileDefragProtection* protection_;
};

// Turns protection off for the entry's file when it exists; a missing file is skipped.
class UnprotectAreaHandler final : public ProtectedAreaMap::IAreaHandler {
 public:
  explicit UnprotectAreaHandler(FdeFileDefragProtection* protection) noexcept : protection_(protection) {}
  ulo::ResultCode HandleEntry(const ProtectedAreaMap::Entry& entry) override;

 private:
  FdeFileDefragProtection* protection_;
};

// A failure is returned unchanged; else 0 for a fit area and 1 for an unfit one.
class VerifyAreaHandler final : public ProtectedAreaMap::IAreaHandler {
 public:
  explicit VerifyAreaHandler(std::uint64_t minDiskOffset) noexcept : minOffset_(minDiskOffset) {}
  ulo::ResultCode HandleEntry(const ProtectedAreaMap::Entry& entry) override;

 private:
  std::uint64_t minOffset_;
};

// Closes the entry's file and gives it up, so that it stays on the volume.
class CloseAreaHandler final : public ProtectedAreaMap::IAreaHandler {
 public:
  ulo::ResultCode HandleEntry(const ProtectedAreaMap::Entry& entry) override;
};

}  // namespace fde::deployment_support

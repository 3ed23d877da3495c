#pragma once
// The single entry to a disk's metadata: recognition, open (read-write or read-only, with
// or without a metafile location), creation, and the recovery opens.

#include <cstdint>
#include <memory>

#include "component/ulo/result/result_code.h"
#include "endpoint/disk_tag/disk_tag.h"
#include "mbr/mbr_subsystem.h"
#include "metadata/imetadata.h"
#include "metadata/metadata_records.h"
#include "metadata/metadata_stream_set.h"
#include "streams/sector_stream.h"

namespace fde::metadata {

class IMetadataRecoveryAssembler;

// Verdicts of RecognizeMetadata.
namespace recognition {
inline constexpr std::uint32_t kNothing = 0;
inline constexpr std::uint32_t kCurrent = 1;       // 3.02
inline constexpr std::uint32_t kPrevious = 2;      // 3.00, 3.01
inline constexpr std::uint32_t kOlder = 3;         // below 3.00
inline constexpr std::uint32_t kNewer = 4;         // above 3.02
}  // namespace recognition

using DiskStream = std::shared_ptr<streams::ISectorStream>;

class IMetadataSubsystem {
 public:
  virtual ~IMetadataSubsystem() = default;
  // Always 0 once the arguments are usable; nothing recognised is verdict 0.
  virtual ulo::ResultCode RecognizeMetadata(const DiskStream& disk, const mbr::MetafileLocation& location,
                                            std::uint32_t* version, std::uint32_t* verdict) noexcept = 0;
  virtual ulo::ResultCode OpenReadOnly(const DiskStream& disk, const mbr::MetafileLocation& location,
                                       std::shared_ptr<IMetadata>* out) noexcept = 0;
  virtual ulo::ResultCode Open(const DiskStream& disk, const mbr::MetafileLocation& location,
                               std::shared_ptr<IMetadata>* out) noexcept = 0;
  // The location comes from the disk tag in the disk's encryption MBR.
  virtual ulo::ResultCode OpenReadOnly(const DiskStream& disk, std::shared_ptr<IMetadata>* out) noexcept = 0;
  virtual ulo::ResultCode Open(const DiskStream& disk, std::shared_ptr<IMetadata>* out) noexcept = 0;
  virtual ulo::ResultCode Create(const DiskStream& disk, const mbr::DiskTag& tag, const InitialState& state,
                                 std::shared_ptr<IMetadata>* out) noexcept = 0;
  virtual ulo::ResultCode OpenMetadataForRecovery(const DiskStream& disk, const mbr::MetafileLocation& location,
                                                  bool* non_fatal, std::shared_ptr<IMetadata>* out) noexcept = 0;
  virtual ulo::ResultCode OpenMetadataAssemblerForRecovery(
      const DiskStream& disk, std::shared_ptr<IMetadataRecoveryAssembler>* out) noexcept = 0;
  virtual ulo::ResultCode OpenMetadataForDumpParser(const MetadataStreamSet& set, bool* non_fatal,
                                                    std::shared_ptr<IMetadata>* out) noexcept = 0;
};

ulo::ResultCode CreateMetadataSubsystem(mbr::IMbrSubsystem& mbr, std::shared_ptr<IMetadataSubsystem>* out) noexcept;

// The stream set of the instances named by the tag in the disk's MBR.
ulo::ResultCode CreateMetadataStreamSet(const DiskStream& disk, mbr::IMbrAccessor& accessor,
                                        MetadataStreamSet* set, mbr::MetafileLocation* location = nullptr) noexcept;

// Recognition of the metadata format on a disk (fast path over the three header sectors,
// then a full read-only load).
ulo::ResultCode RecognizeMetadataImpl(const DiskStream& disk, const mbr::MetafileLocation& location,
                                      std::uint32_t* version, std::uint32_t* verdict) noexcept;

}  // namespace fde::metadata

#pragma once
// Rebuilds metadata from metafile instances found anywhere on a disk: candidates are
// offered one by one, checked to belong together, and the newest sound one is handed out
// as read-only metadata. Nothing is ever written.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "metadata/imetadata.h"
#include "metadata/metafile_accessor.h"

namespace fde::metadata {

class IMetadataRecoveryAssembler {
 public:
  virtual bool IsMetafileLabel(std::span<const std::uint8_t> range) const noexcept = 0;
  virtual ulo::ResultCode AccumulateInstanceCandidate(std::uint64_t disk_offset,
                                                      std::span<const std::uint8_t> first_bytes) noexcept = 0;
  virtual ulo::ResultCode Assemble(std::shared_ptr<IMetadata>* out) noexcept = 0;
  virtual ~IMetadataRecoveryAssembler() = default;
};

class MetadataRecoveryAssembler final : public MetafileAccessorBase, public IMetadataRecoveryAssembler {
 public:
  explicit MetadataRecoveryAssembler(std::shared_ptr<streams::IByteStream> disk) noexcept
      : MetafileAccessorBase(true), disk_(std::move(disk)) {}
  ~MetadataRecoveryAssembler() override;

  static ulo::ResultCode Make(std::shared_ptr<streams::IByteStream> disk,
                              std::shared_ptr<MetadataRecoveryAssembler>* out) noexcept;

  bool IsMetafileLabel(std::span<const std::uint8_t> range) const noexcept override;
  ulo::ResultCode AccumulateInstanceCandidate(std::uint64_t disk_offset,
                                              std::span<const std::uint8_t> first_bytes) noexcept override;
  ulo::ResultCode Assemble(std::shared_ptr<IMetadata>* out) noexcept override;

 private:
  std::shared_ptr<streams::IByteStream> disk_;
  std::vector<std::shared_ptr<MetafileInstanceAccessorBase>> candidates_;
};

}  // namespace fde::metadata

/*
 * Declares the abstract metadata interface. Every method reports through a ulo::ResultCode and
 * returns values through reference parameters. The encryption space policy, authdata, key info,
 * disk state and test boot flags have both a getter and a setter. The tag, both MBR copies, size,
 * areas, creator and layer version are only read. OpenDiskAccessLayerStreamSet, for instance, gets
 * its areas through GetUnencryptedAreas.
 */
#pragma once
// The one interface through which the rest of the system reads and changes a disk's
// metadata.

#include <cstdint>
#include <span>
#include <vector>

#include "component/ulo/result/result_code.h"
#include "endpoint/disk_tag/disk_tag.h"
#include "metadata/metadata_records.h"
#include "metadata/unencrypted_areas.h"

namespace fde::metadata {

// The fuzzer reads stores through ReadOnlyMetadataAdapter, which is passed as an IMetadata.
class IMetadata {
 public:
  // A virtual destructor lets an implementation be destroyed through an IMetadata pointer.
  virtual ~IMetadata() = default;
  virtual ulo::ResultCode GetDiskTag(mbr::DiskTag& tag) = 0;
  virtual ulo::ResultCode DeriveSecondaryDiskTag(mbr::DiskTag& tag) = 0;
  virtual ulo::ResultCode GetOriginalMbr(std::vector<std::uint8_t>& mbr) = 0;
  virtual ulo::ResultCode GetBackupMbr(std::vector<std::uint8_t>& mbr) = 0;
  virtual ulo::ResultCode GetDiskSizeInfo(DiskSizeInfo& info) = 0;
  virtual ulo::ResultCode GetUnencryptedAreas(UnencryptedAreas& areas) = 0;
  virtual ulo::ResultCode GetCreatorInfo(CreatorInfo& info) = 0;
  virtual ulo::ResultCode GetDiskAccessLayerVersionInfo(std::uint32_t& version) = 0;
  virtual ulo::ResultCode GetEncryptionSpacePolicy(std::uint32_t& policy) = 0;
  virtual ulo::ResultCode SetEncryptionSpacePolicy(std::uint32_t policy) = 0;
  virtual ulo::ResultCode GetAuthdata(std::vector<std::uint8_t>& data) = 0;
  // Data comes in as a span, so the callee does not take ownership of the caller's buffer.
  virtual ulo::ResultCode SetAuthdata(std::span<const std::uint8_t> data) = 0;
  // Fills two separate byte vectors, id and hash, which the setter takes back as two spans.
  virtual ulo::ResultCode GetDataEncryptionKeyInfo(std::vector<std::uint8_t>& id, std::vector<std::uint8_t>& hash) = 0;
  virtual ulo::ResultCode SetDataEncryptionKeyInfo(std::span<const std::uint8_t> id,
                                                   std::span<const std::uint8_t> hash) = 0;
  virtual ulo::ResultCode GetDiskStateInfo(DiskStateInfo& info) = 0;
  virtual ulo::ResultCode SetDiskStateInfo(const DiskStateInfo& info) = 0;
  virtual ulo::ResultCode GetTestBootFlags(std::uint32_t& flags) = 0;
  virtual ulo::ResultCode SetTestBootFlags(std::uint32_t flags) = 0;
};

}  // namespace fde::metadata

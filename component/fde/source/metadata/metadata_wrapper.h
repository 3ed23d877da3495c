/*
 * Declares MetadataWrapper, which holds a shared metafile accessor, that accessor's transaction
 * interface (null when read-only) and a per-wrapper owner token. GetData and SetData map a record
 * type to its stream through the type's kStreamId and kSize, so a new fixed record needs only a
 * type with those members and a bytes array. The U32Record aliases bind 32-bit values to their
 * fixed streams.
 */
#pragma once
// The typed layer over an opened metafile accessor: which stream holds which item, the
// fixed-size records and blobs, the unencrypted areas per metadata version, and which items
// are written together in one transaction.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "component/ulo/result/result_code.h"
#include "component/ulo/util/trace/operation.h"
#include "metadata/metadata_records.h"
#include "metadata/metafile_accessor.h"

namespace fde::metadata {

using EncryptionSpacePolicy = U32Record<stream_id::kEncryptionSpacePolicy>;
using TestBootFlags = U32Record<stream_id::kTestBootFlags>;
using DiskAccessLayerVersionInfo = U32Record<stream_id::kDiskAccessLayerVersionInfo>;

// Writable wrappers over one accessor share its single transaction slot. Each wrapper's distinct
// token decides which of them currently holds it.
class MetadataWrapper {
 public:
  // A default-constructed wrapper has no accessor, and calls that reach it fail with
  // kNotInitialized.
  MetadataWrapper() noexcept = default;
  MetadataWrapper(std::shared_ptr<MetafileAccessorBase> accessor, bool read_only) noexcept;

  ulo::ResultCode StartTransaction(TransactionGuard* guard) noexcept;
  ulo::ResultCode GetMetadataVersion(std::uint16_t* version) const noexcept;
  ulo::ResultCode SetInitialState(const InitialState& state, const DiskStateInfo& disk_state,
                                  std::uint32_t test_boot_flags) noexcept;
  ulo::ResultCode GetImmutableState(InitialState* state) const noexcept;
  ulo::ResultCode GetDiskTag(mbr::DiskTag* tag) const noexcept;
  ulo::ResultCode DeriveSecondaryDiskTag(mbr::DiskTag* tag) const noexcept;
  ulo::ResultCode GetUnencryptedAreas(UnencryptedAreas* areas) const noexcept;
  ulo::ResultCode GetDiskAccessLayerVersionInfo(std::uint32_t* version) const noexcept;
  ulo::ResultCode GetEncryptionSpacePolicy(std::uint32_t* policy) const noexcept;
  ulo::ResultCode SetEncryptionSpacePolicy(const std::uint32_t& policy) noexcept;
  ulo::ResultCode SetAuthdata(std::span<const std::uint8_t> data) noexcept;
  ulo::ResultCode SetDiskStateInfo(const DiskStateInfo& info) noexcept;
  ulo::ResultCode SetTestBootFlags(const std::uint32_t& flags) noexcept;
  ulo::ResultCode GetDataEncryptionKeyInfo(std::vector<std::uint8_t>* id, std::vector<std::uint8_t>* hash) const noexcept;
  ulo::ResultCode SetDataEncryptionKeyInfo(std::span<const std::uint8_t> id, std::span<const std::uint8_t> hash) noexcept;

  ulo::ResultCode ReadBlob(std::uint32_t id, std::vector<std::uint8_t>* out) const noexcept;
  ulo::ResultCode WriteBlob(std::uint32_t id, std::span<const std::uint8_t> bytes, const TransactionGuard& guard) noexcept;

  // The record's stream length must equal R::kSize exactly, or the read fails with kInvalidType.
  template <class R>
  ulo::ResultCode GetData(R* record) const noexcept {
    return GetRecord(R::kStreamId, record->bytes.data(), R::kSize);
  }
  template <class R>
  ulo::ResultCode SetData(const R& record, const TransactionGuard& guard) noexcept {
    return SetRecord(R::kStreamId, record.bytes.data(), R::kSize, guard);
  }

  const std::shared_ptr<MetafileAccessorBase>& accessor() const noexcept { return accessor_; }

 private:
  ulo::ResultCode GetRecord(std::uint32_t id, std::uint8_t* out, std::size_t size) const noexcept;
  ulo::ResultCode SetRecord(std::uint32_t id, const std::uint8_t* data, std::size_t size,
                            const TransactionGuard& guard) noexcept;
  ulo::ResultCode GetUnencryptedAreasVersion0301(UnencryptedAreas* areas) const noexcept;
  ulo::ResultCode GetUnencryptedAreasVersion0302(UnencryptedAreas* areas) const noexcept;
  template <class Write>
  ulo::ResultCode RunSingleTransaction(const ulo::trace::Function& fn, const char* text, Write&& write) noexcept;

  std::shared_ptr<MetafileAccessorBase> accessor_;
  // Null for read-only wrappers; StartTransaction uses this to refuse writes.
  ITransaction* transaction_ = nullptr;
  // The owner token of this wrapper's transactions.
  std::uint32_t token_ = 0;
};

}  // namespace fde::metadata

/*
 * MetadataAdapter must be built through Create, because its public constructor neither opens the
 * metafile nor fills the cached items; only Initialize, run by Create, does that. Its per-call
 * methods share one lock_ and one set of windows, so adapters given the same lock never overlap
 * their disk work. ReadOnlyMetadataAdapter has no cache and no lock. Every getter reads through
 * the single wrapper it was given, so the immutable items are also read from the metafile on each
 * call. Every setter of ReadOnlyMetadataAdapter returns kNotSupported without touching the
 * wrapper.
 */
#pragma once
// The IMetadata implementations: MetadataAdapter caches the items that never change and
// opens the metafile afresh for every other call; ReadOnlyMetadataAdapter serves recovery
// over one already opened read-only wrapper and refuses every setter.

#include <memory>

#include "metadata/imetadata.h"
#include "metadata/metadata_disk_lock.h"
#include "metadata/metadata_stream_set.h"
#include "metadata/metadata_wrapper.h"

namespace fde::metadata {

class MetadataAdapter final : public IMetadata {
 public:
  // `lock` is the disk's lock (metadata_disk_lock.h); without one the adapter serialises
  // only its own calls.
  static ulo::ResultCode Create(const MetadataStreamSet& set, bool read_only, std::shared_ptr<IMetadata>* out,
                                std::shared_ptr<MetadataDiskLock> lock = nullptr) noexcept;

  // Copies the three windows out of set and keeps lock as given. A null lock here is used as is,
  // because only Create substitutes a private one.
  MetadataAdapter(const MetadataStreamSet& set, bool read_only, std::shared_ptr<MetadataDiskLock> lock) noexcept;

  ulo::ResultCode GetDiskTag(mbr::DiskTag& tag) override;
  ulo::ResultCode DeriveSecondaryDiskTag(mbr::DiskTag& tag) override;
  ulo::ResultCode GetOriginalMbr(std::vector<std::uint8_t>& mbr) override;
  ulo::ResultCode GetBackupMbr(std::vector<std::uint8_t>& mbr) override;
  ulo::ResultCode GetDiskSizeInfo(DiskSizeInfo& info) override;
  ulo::ResultCode GetUnencryptedAreas(UnencryptedAreas& areas) override;
  ulo::ResultCode GetCreatorInfo(CreatorInfo& info) override;
  ulo::ResultCode GetDiskAccessLayerVersionInfo(std::uint32_t& version) override;
  ulo::ResultCode GetEncryptionSpacePolicy(std::uint32_t& policy) override;
  ulo::ResultCode SetEncryptionSpacePolicy(std::uint32_t policy) override;
  ulo::ResultCode GetAuthdata(std::vector<std::uint8_t>& data) override;
  ulo::ResultCode SetAuthdata(std::span<const std::uint8_t> data) override;
  ulo::ResultCode GetDataEncryptionKeyInfo(std::vector<std::uint8_t>& id, std::vector<std::uint8_t>& hash) override;
  ulo::ResultCode SetDataEncryptionKeyInfo(std::span<const std::uint8_t> id, std::span<const std::uint8_t> hash) override;
  ulo::ResultCode GetDiskStateInfo(DiskStateInfo& info) override;
  ulo::ResultCode SetDiskStateInfo(const DiskStateInfo& info) override;
  ulo::ResultCode GetTestBootFlags(std::uint32_t& flags) override;
  ulo::ResultCode SetTestBootFlags(std::uint32_t flags) override;

 private:
  // Fills immutable_ and disk_tag_ under the lock; called only from Create.
  ulo::ResultCode Initialize() noexcept;
  // Opens a new accessor and wrapper on copies of streams_, using read_only_.
  ulo::ResultCode Open(MetadataWrapper* wrapper) noexcept;
  template <class Call>
  ulo::ResultCode WithWrapper(const char* name, const char* text, Call&& call) noexcept;

  // One byte window per metafile instance, kept for the life of the adapter so that each call can
  // reopen them.
  std::array<std::shared_ptr<streams::IByteStream>, 3> streams_;
  // Held from the open of each call's accessor to the release of its wrapper.
  std::shared_ptr<MetadataDiskLock> lock_;
  // Passed to every accessor open and to every wrapper, so a read-only adapter never opens the
  // metafile for writing.
  bool read_only_;
  // Written only by Initialize; the immutable getters return copies of its fields.
  InitialState immutable_;
  // Cached at Initialize and returned by GetDiskTag.
  mbr::DiskTag disk_tag_;
};

class ReadOnlyMetadataAdapter final : public IMetadata {
 public:
  // Takes ownership of an already opened wrapper. All later calls share it, and no disk lock is
  // taken around them.
  explicit ReadOnlyMetadataAdapter(MetadataWrapper wrapper) noexcept : wrapper_(std::move(wrapper)) {}

  ulo::ResultCode GetDiskTag(mbr::DiskTag& tag) override { return wrapper_.GetDiskTag(&tag); }
  // Forwards to the same wrapper on each call, with no caching.
  ulo::ResultCode DeriveSecondaryDiskTag(mbr::DiskTag& tag) override { return wrapper_.DeriveSecondaryDiskTag(&tag); }
  ulo::ResultCode GetOriginalMbr(std::vector<std::uint8_t>& mbr) override {
    // Reads the blob from the metafile on each call, where MetadataAdapter returns the copy cached
    // at creation.
    return wrapper_.ReadBlob(stream_id::kOriginalMbr, &mbr);
  }
  ulo::ResultCode GetBackupMbr(std::vector<std::uint8_t>& mbr) override {
    return wrapper_.ReadBlob(stream_id::kBackupMbr, &mbr);
  }
  ulo::ResultCode GetDiskSizeInfo(DiskSizeInfo& info) override { return wrapper_.GetData(&info); }
  ulo::ResultCode GetUnencryptedAreas(UnencryptedAreas& areas) override { return wrapper_.GetUnencryptedAreas(&areas); }
  ulo::ResultCode GetCreatorInfo(CreatorInfo& info) override { return wrapper_.GetData(&info); }
  ulo::ResultCode GetDiskAccessLayerVersionInfo(std::uint32_t& version) override {
    return wrapper_.GetDiskAccessLayerVersionInfo(&version);
  }
  ulo::ResultCode GetEncryptionSpacePolicy(std::uint32_t& policy) override {
    return wrapper_.GetEncryptionSpacePolicy(&policy);
  }
  // Every setter below answers kNotSupported, so a recovery or dump view can never change the
  // metadata.
  ulo::ResultCode SetEncryptionSpacePolicy(std::uint32_t) override { return ulo::result::kNotSupported; }
  ulo::ResultCode GetAuthdata(std::vector<std::uint8_t>& data) override {
    return wrapper_.ReadBlob(stream_id::kAuthData, &data);
  }
  ulo::ResultCode SetAuthdata(std::span<const std::uint8_t>) override { return ulo::result::kNotSupported; }
  ulo::ResultCode GetDataEncryptionKeyInfo(std::vector<std::uint8_t>& id, std::vector<std::uint8_t>& hash) override {
    return wrapper_.GetDataEncryptionKeyInfo(&id, &hash);
  }
  ulo::ResultCode SetDataEncryptionKeyInfo(std::span<const std::uint8_t>, std::span<const std::uint8_t>) override {
    return ulo::result::kNotSupported;
  }
  ulo::ResultCode GetDiskStateInfo(DiskStateInfo& info) override { return wrapper_.GetData(&info); }
  ulo::ResultCode SetDiskStateInfo(const DiskStateInfo&) override { return ulo::result::kNotSupported; }
  ulo::ResultCode GetTestBootFlags(std::uint32_t& flags) override {
    TestBootFlags record;
    const ulo::ResultCode rc = wrapper_.GetData(&record);
    // flags is left unchanged when the record cannot be read.
    if (ulo::Succeeded(rc)) flags = record.value();
    return rc;
  }
  ulo::ResultCode SetTestBootFlags(std::uint32_t) override { return ulo::result::kNotSupported; }

 private:
  MetadataWrapper wrapper_;
};

}  // namespace fde::metadata

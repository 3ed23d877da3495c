/*
 * Implements the MetadataAdapter form of IMetadata, which reads the items that never change once
 * at creation and opens the metafile again for every other call. Create builds the adapter and
 * runs Initialize. Initialize holds the disk lock, opens a wrapper through Open, and copies the
 * immutable state and the disk tag into members. From then on, the getters of those items return
 * copies with no disk access. Every other item goes through WithWrapper, which takes the lock,
 * opens a fresh wrapper over the same three stream windows, runs one call on it and lets the
 * wrapper go before the lock is released.
 */
#include "metadata/metadata_adapter.h"

#include "component/ulo/util/trace/operation.h"

namespace fde::metadata {

namespace result = ulo::result;

// Does no disk access, so immutable_ and disk_tag_ hold default values until Initialize runs.
MetadataAdapter::MetadataAdapter(const MetadataStreamSet& set, bool read_only,
                                 std::shared_ptr<MetadataDiskLock> lock) noexcept
    : streams_(set.streams), lock_(std::move(lock)), read_only_(read_only) {}

// The result is assigned to out only when construction and Initialize both succeed; on any failure
// out is left as it was.
ulo::ResultCode MetadataAdapter::Create(const MetadataStreamSet& set, bool read_only, std::shared_ptr<IMetadata>* out,
                                        std::shared_ptr<MetadataDiskLock> lock) noexcept {
  ulo::trace::Operation op("fde::metadata::MetadataAdapter::Create");
  std::shared_ptr<MetadataAdapter> adapter;
  try {
    // With no shared lock, the adapter gets a private mutex of its own, which serialises only this
    // adapter's calls against each other.
    if (!lock) lock = std::make_shared<MetadataDiskLock>();
    adapter = std::make_shared<MetadataAdapter>(set, read_only, std::move(lock));
  } catch (...) {
    // Allocation of the lock or of the adapter threw, and the exception is turned into a result
    // code because the function is noexcept.
    return op.Fail(result::kUnspecifiedError) << "Failed to create MetadataAdapter";
  }
  // Reading the cached items here means an adapter whose metafile cannot be opened or read is
  // never handed out.
  ULO_RETURN_IF_FAILED(op, adapter->Initialize()) << "Failed to initialize metadata adapter";
  *out = std::move(adapter);
  return op.Return(0);
}

// Each call copies the stored windows into a new set and opens a new accessor on them, so every
// wrapper sees the disk as it is at that moment.
ulo::ResultCode MetadataAdapter::Open(MetadataWrapper* wrapper) noexcept {
  const ulo::trace::Function fn("fde::metadata::MetadataAdapter::Open");
  MetadataStreamSet set;
  set.streams = streams_;
  bool non_fatal = false;
  std::shared_ptr<MetafileAccessorBase> accessor;
  ULO_RETURN_IF_FAILED(fn, OpenStreamBasedMetafileAccessor({read_only_, false, &non_fatal}, &accessor, set))
      << "OpenStreamBasedMetafileAccessor() failed.";
  // Non-fatal problems found while loading are only traced, and the open still counts as a
  // success.
  if (non_fatal)
    fn.Note(ulo::trace_level::kWarning) << "metadata has been opened successfully but we detect some non-fatal errors!";
  *wrapper = MetadataWrapper(std::move(accessor), read_only_);
  fn.Failed(0, ulo::trace_level::kInfo) << "Done.";
  return 0;
}

// Runs once, from Create, before the adapter is shared.
ulo::ResultCode MetadataAdapter::Initialize() noexcept {
  ulo::trace::Operation op("fde::metadata::MetadataAdapter::Initialize");
  // The lock is held across the open and both reads, because opening may repair instances and must
  // not overlap another call on the same disk.
  const std::lock_guard disk(*lock_);
  MetadataWrapper wrapper;
  ULO_RETURN_IF_FAILED(op, Open(&wrapper)) << "Failed to open metadata wrapper";
  ULO_RETURN_IF_FAILED(op, wrapper.GetImmutableState(&immutable_)) << "Failed to get immutable state";
  ULO_RETURN_IF_FAILED(op, wrapper.GetDiskTag(&disk_tag_)) << "Failed to get disk tag";
  return op.Return(0);
}

// Shared body of the per-call accessors. The trace operation is named by name, and text is
// appended to the trace when call fails.
template <class Call>
ulo::ResultCode MetadataAdapter::WithWrapper(const char* name, const char* text, Call&& call) noexcept {
  ulo::trace::Operation op(name);
  // The guard is declared before wrapper, so the wrapper is destroyed first and the lock covers
  // the whole life of the accessor.
  const std::lock_guard disk(*lock_);
  MetadataWrapper wrapper;
  ULO_RETURN_IF_FAILED(op, Open(&wrapper)) << "failed to open metadata wrapper";
  // The lambda also receives op, so it can add notes to this call's trace.
  ULO_RETURN_IF_FAILED(op, call(wrapper, op)) << text;
  return op.Return(0);
}

// Served from the copy taken by Initialize, with no disk access and no lock.
ulo::ResultCode MetadataAdapter::GetDiskTag(mbr::DiskTag& tag) {
  tag = disk_tag_;
  return 0;
}

// Unlike GetDiskTag, this opens the metafile on every call and derives the tag from the current
// wrapper.
ulo::ResultCode MetadataAdapter::DeriveSecondaryDiskTag(mbr::DiskTag& tag) {
  ulo::trace::Operation op("fde::metadata::MetadataAdapter::DeriveSecondaryDiskTag");
  const std::lock_guard disk(*lock_);
  MetadataWrapper wrapper;
  ULO_RETURN_IF_FAILED(op, Open(&wrapper)) << "Failed to open metadata wrapper";
  ULO_RETURN_IF_FAILED(op, wrapper.DeriveSecondaryDiskTag(&tag)) << "Failed to get another disk tag";
  return op.Return(0);
}

// Copying the cached vector can throw when allocation fails, which is reported as kOutOfMemory and
// leaves mbr unspecified.
ulo::ResultCode MetadataAdapter::GetOriginalMbr(std::vector<std::uint8_t>& mbr) {
  try {
    mbr = immutable_.originalMbr;
  } catch (...) {
    return ulo::trace::Function("fde::metadata::MetadataAdapter::GetOriginalMbr").Fail(result::kOutOfMemory)
           << "failed to get original MBR";
  }
  return 0;
}

ulo::ResultCode MetadataAdapter::GetBackupMbr(std::vector<std::uint8_t>& mbr) {
  try {
    mbr = immutable_.backupMbr;
  } catch (...) {
    return ulo::trace::Function("fde::metadata::MetadataAdapter::GetBackupMbr").Fail(result::kOutOfMemory)
           << "failed to get backup MBR";
  }
  return 0;
}

// This getter and the three after it return copies of fields cached at Initialize, so they never
// touch the disk.
ulo::ResultCode MetadataAdapter::GetDiskSizeInfo(DiskSizeInfo& info) {
  info = immutable_.diskSizeInfo;
  return 0;
}

ulo::ResultCode MetadataAdapter::GetUnencryptedAreas(UnencryptedAreas& areas) {
  areas = immutable_.unencryptedAreas;
  return 0;
}

ulo::ResultCode MetadataAdapter::GetCreatorInfo(CreatorInfo& info) {
  info = immutable_.creatorInfo;
  return 0;
}

ulo::ResultCode MetadataAdapter::GetDiskAccessLayerVersionInfo(std::uint32_t& version) {
  version = immutable_.diskAccessLayerVersionInfo;
  return 0;
}

ulo::ResultCode MetadataAdapter::GetEncryptionSpacePolicy(std::uint32_t& policy) {
  return WithWrapper("fde::metadata::MetadataAdapter::GetEncryptionSpacePolicy", "failed to get encryption space policy",
                     [&](MetadataWrapper& w, auto&) { return w.GetEncryptionSpacePolicy(&policy); });
}

ulo::ResultCode MetadataAdapter::SetEncryptionSpacePolicy(std::uint32_t policy) {
  return WithWrapper("fde::metadata::MetadataAdapter::SetEncryptionSpacePolicy", "failed to set encryption space policy",
                     [&](MetadataWrapper& w, auto&) { return w.SetEncryptionSpacePolicy(policy); });
}

ulo::ResultCode MetadataAdapter::GetAuthdata(std::vector<std::uint8_t>& data) {
  return WithWrapper("fde::metadata::MetadataAdapter::GetAuthdata", "failed to get auth data",
                     [&](MetadataWrapper& w, ulo::trace::Operation& op) {
                       // Auth data is read as a raw blob of the kAuthData stream, and data is
                       // filled only through that read.
                       const ulo::ResultCode rc = w.ReadBlob(stream_id::kAuthData, &data);
                       // The size is traced only on success, where data holds what was read.
                       if (ulo::Succeeded(rc)) op.Note() << "Authentication Data size:" << data.size();
                       return rc;
                     });
}

ulo::ResultCode MetadataAdapter::SetAuthdata(std::span<const std::uint8_t> data) {
  return WithWrapper("fde::metadata::MetadataAdapter::SetAuthdata", "failed to set auth data",
                     [&](MetadataWrapper& w, ulo::trace::Operation& op) {
                       const ulo::ResultCode rc = w.SetAuthdata(data);
                       if (ulo::Succeeded(rc)) op.Note() << "Raw Authentication Data size:" << data.size();
                       return rc;
                     });
}

ulo::ResultCode MetadataAdapter::GetDataEncryptionKeyInfo(std::vector<std::uint8_t>& id,
                                                          std::vector<std::uint8_t>& hash) {
  return WithWrapper("fde::metadata::MetadataAdapter::GetDataEncryptionKeyInfo", "failed to get DEK info",
                     [&](MetadataWrapper& w, auto&) { return w.GetDataEncryptionKeyInfo(&id, &hash); });
}

ulo::ResultCode MetadataAdapter::SetDataEncryptionKeyInfo(std::span<const std::uint8_t> id,
                                                          std::span<const std::uint8_t> hash) {
  return WithWrapper("fde::metadata::MetadataAdapter::SetDataEncryptionKeyInfo", "failed to set DEK info",
                     [&](MetadataWrapper& w, auto&) { return w.SetDataEncryptionKeyInfo(id, hash); });
}

ulo::ResultCode MetadataAdapter::GetDiskStateInfo(DiskStateInfo& info) {
  return WithWrapper("fde::metadata::MetadataAdapter::GetDiskStateInfo", "failed to get disk state info",
                     [&](MetadataWrapper& w, auto&) { return w.GetData(&info); });
}

ulo::ResultCode MetadataAdapter::SetDiskStateInfo(const DiskStateInfo& info) {
  return WithWrapper("fde::metadata::MetadataAdapter::SetDiskStateInfo", "failed to set disk state info",
                     [&](MetadataWrapper& w, auto&) { return w.SetDiskStateInfo(info); });
}

// flags is written only when reading the record succeeds; on failure it keeps the caller's value.
ulo::ResultCode MetadataAdapter::GetTestBootFlags(std::uint32_t& flags) {
  return WithWrapper("fde::metadata::MetadataAdapter::GetTestBootFlags", "failed to get test boot flags",
                     [&](MetadataWrapper& w, auto&) {
                       TestBootFlags record;
                       // The record is read as its stored bytes, and value() decodes them as a
                       // little-endian u32.
                       const ulo::ResultCode rc = w.GetData(&record);
                       if (ulo::Succeeded(rc)) flags = record.value();
                       return rc;
                     });
}

ulo::ResultCode MetadataAdapter::SetTestBootFlags(std::uint32_t flags) {
  return WithWrapper("fde::metadata::MetadataAdapter::SetTestBootFlags", "failed to set test boot flags",
                     [&](MetadataWrapper& w, auto&) { return w.SetTestBootFlags(flags); });
}

}  // namespace fde::metadata

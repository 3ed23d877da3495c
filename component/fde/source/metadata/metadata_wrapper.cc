/*
 * Gives typed access to the items of one opened metafile accessor. Reads go through GetRecord for
 * fixed-size records, whose stream length must match exactly, and through ReadBlob for
 * variable-length blobs. Writes go through SetRecord and WriteBlob, which resize the stream first
 * and refuse a guard that is not armed. StartTransaction hands out that guard with this wrapper's
 * token. Multi-item writers put every item under one guard and commit once; single-item setters
 * use RunSingleTransaction. Version-dependent getters branch on the header's 16-bit version: 300,
 * 301 and 302 are handled, and any other value fails with kNotSupported.
 */
#include "metadata/metadata_wrapper.h"

#include <atomic>
#include <cstring>

#include "component/ulo/util/trace/operation.h"

namespace fde::metadata {

namespace result = ulo::result;

namespace {

// Owner tokens: one per wrapper, never 0, so that two wrappers over one accessor never
// take each other's transaction for their own.
std::uint32_t NextToken() noexcept {
  // The counter starts at 1 so the first token is nonzero. It is shared by every wrapper in the
  // process, and fetch_add keeps two wrappers constructed at the same moment from getting the same
  // value.
  static std::atomic<std::uint32_t> next{1};
  std::uint32_t token = next.fetch_add(1);
  // After 2^32 calls the counter wraps and hands out 0, so one more value is taken. The accessor's
  // Start refuses token 0, because running_ == 0 means no transaction is running.
  if (token == 0) token = next.fetch_add(1);
  return token;
}

}  // namespace

MetadataWrapper::MetadataWrapper(std::shared_ptr<MetafileAccessorBase> accessor, bool read_only) noexcept
    : accessor_(std::move(accessor)), token_(NextToken()) {
  // Only a writable wrapper with an accessor keeps the transaction interface. A read-only wrapper
  // has transaction_ left null, and StartTransaction turns that into kInvalidState.
  if (!read_only && accessor_) transaction_ = accessor_->GetTransaction();
}

ulo::ResultCode MetadataWrapper::StartTransaction(TransactionGuard* guard) noexcept {
  const ulo::trace::Function fn("fde::metadata::MetadataWrapper::StartTransaction");
  ULO_FAIL_IF(fn, !accessor_, result::kNotInitialized) << "metadata wrapper holds no accessor";
  ULO_FAIL_IF(fn, transaction_ == nullptr, result::kInvalidState) << "cannot start transaction for readonly instance";
  // Start claims the accessor only if no other token holds it. On failure *guard is left as it
  // was.
  ULO_RETURN_IF_FAILED(fn, transaction_->Start(token_)) << "failed to start transaction";
  *guard = TransactionGuard(transaction_, token_);
  return 0;
}

ulo::ResultCode MetadataWrapper::GetMetadataVersion(std::uint16_t* version) const noexcept {
  const ulo::trace::Function fn("fde::metadata::MetadataWrapper::GetMetadataVersion");
  *version = 0;
  ULO_FAIL_IF(fn, !accessor_, result::kNotInitialized) << "metadata wrapper holds no accessor";
  const std::uint8_t* header = accessor_ ? accessor_->GetHeader() : nullptr;
  ULO_FAIL_IF(fn, header == nullptr, result::kInvalidState) << "No valid header is present";
  *version = detail::GetU16(header + metafile::kVersion);
  return 0;
}

// Reads a fixed-size record. If the stream length differs from size, the call fails with
// kInvalidType, so a record type cannot be filled from a stream of another layout. Data is read
// into a temporary buffer, and out is written only after the whole read succeeds.
ulo::ResultCode MetadataWrapper::GetRecord(std::uint32_t id, std::uint8_t* out, std::size_t size) const noexcept {
  const ulo::trace::Function fn("fde::metadata::MetadataWrapper::GetData");
  ULO_FAIL_IF(fn, !accessor_, result::kNotInitialized) << "metadata wrapper holds no accessor";
  std::shared_ptr<streams::IByteStream> stream;
  ULO_RETURN_IF_FAILED(fn, accessor_->OpenStreamAccessor(&stream, id)) << "Failed to open stream for stream " << id;
  // An exact match is required. A 12-byte stream read as an 8-byte record fails here rather than
  // being truncated.
  ULO_FAIL_IF(fn, stream->GetSize() != size, result::kInvalidType) << "incorrect stream capacity for stream " << id;
  std::vector<std::uint8_t> buffer;
  try {
    buffer.resize(size);
  } catch (...) {
    return fn.Fail(result::kInsufficientResources) << "failed to allocate buffer";
  }
  ULO_RETURN_IF_FAILED(fn, stream->Read(0, static_cast<std::uint32_t>(size), buffer.data())) << "failed to read data";
  std::memcpy(out, buffer.data(), size);
  return 0;
}

// The stream is resized to the record size before the write because TransactionalStream::Write
// only accepts ranges inside the current extent. A resize can also move the stream's area, which
// the view picks up through the generation.
ulo::ResultCode MetadataWrapper::SetRecord(std::uint32_t id, const std::uint8_t* data, std::size_t size,
                                           const TransactionGuard& guard) noexcept {
  const ulo::trace::Function fn("fde::metadata::MetadataWrapper::SetData");
  ULO_FAIL_IF(fn, !accessor_, result::kNotInitialized) << "metadata wrapper holds no accessor";
  // The guard must still be armed. After a Commit or Abort the guard is empty and every write is
  // refused.
  ULO_FAIL_IF(fn, !guard.IsArmed(), result::kUnexpected) << "write is attempted outside of transaction";
  std::shared_ptr<streams::IByteStream> stream;
  ULO_RETURN_IF_FAILED(fn, accessor_->OpenStreamAccessorInTransaction(&stream, id, guard.token()))
      << "failed to open stream " << id;
  ULO_RETURN_IF_FAILED(fn, stream->SetSize(size)) << "failed to change capacity for stream " << id;
  ULO_RETURN_IF_FAILED(fn, stream->Write(0, static_cast<std::uint32_t>(size), data))
      << "failed to write data for stream " << id;
  return 0;
}

// Reads a whole stream of any length into out and replaces its contents. Lengths above 0xFFFFFFFF
// are rejected because the stream Read takes a 32-bit count.
ulo::ResultCode MetadataWrapper::ReadBlob(std::uint32_t id, std::vector<std::uint8_t>* out) const noexcept {
  const ulo::trace::Function fn("fde::metadata::MetadataWrapper::ReadBlob");
  ULO_FAIL_IF(fn, !accessor_, result::kNotInitialized) << "metadata wrapper holds no accessor";
  std::shared_ptr<streams::IByteStream> stream;
  ULO_RETURN_IF_FAILED(fn, accessor_->OpenStreamAccessor(&stream, id)) << "Failed to open stream for stream " << id;
  const std::uint64_t size = stream->GetSize();
  ULO_FAIL_IF(fn, size > 0xFFFFFFFFull, result::kInvalidSize)
      << "stream size too big: " << size << " bytes" << ", stream: " << id;
  try {
    out->resize(size);
  } catch (...) {
    return fn.Fail(result::kOutOfMemory) << "failed to allocate buffer";
  }
  // An empty stream yields an empty vector without calling Read.
  if (size != 0) {
    ULO_RETURN_IF_FAILED(fn, stream->Read(0, static_cast<std::uint32_t>(size), out->data())) << "failed to read data";
  }
  return 0;
}

// Sets the stream length to exactly bytes.size(). An empty span therefore truncates the stream to
// zero and skips Write.
ulo::ResultCode MetadataWrapper::WriteBlob(std::uint32_t id, std::span<const std::uint8_t> bytes,
                                           const TransactionGuard& guard) noexcept {
  const ulo::trace::Function fn("fde::metadata::MetadataWrapper::WriteBlob");
  ULO_FAIL_IF(fn, !accessor_, result::kNotInitialized) << "metadata wrapper holds no accessor";
  ULO_FAIL_IF(fn, !guard.IsArmed(), result::kUnexpected) << "write is attempted outside of transaction";
  std::shared_ptr<streams::IByteStream> stream;
  ULO_RETURN_IF_FAILED(fn, accessor_->OpenStreamAccessorInTransaction(&stream, id, guard.token()))
      << "failed to open stream " << id;
  ULO_RETURN_IF_FAILED(fn, stream->SetSize(bytes.size())) << "failed to change capacity for stream " << id;
  if (!bytes.empty()) {
    ULO_RETURN_IF_FAILED(fn, stream->Write(0, static_cast<std::uint32_t>(bytes.size()), bytes.data()))
        << "failed to write data for stream " << id;
  }
  return 0;
}

ulo::ResultCode MetadataWrapper::GetDiskTag(mbr::DiskTag* tag) const noexcept {
  ulo::trace::Operation op("fde::metadata::MetadataWrapper::GetDiskTag");
  ULO_FAIL_IF(op, !accessor_, result::kNotInitialized) << "metadata wrapper holds no accessor";
  ULO_RETURN_IF_FAILED(op, accessor_->GetDiskTag(tag)) << "failed to get disk tag";
  return op.Return(0);
}

// Builds a tag from this metafile's own disk tag. The MetafileLocation::kSize bytes at
// DiskTag::kLocationOffset are replaced by the leading bytes of the DiskStateInfo record. The
// result is returned only if it passes IsValid; on any failure *tag is unchanged.
ulo::ResultCode MetadataWrapper::DeriveSecondaryDiskTag(mbr::DiskTag* tag) const noexcept {
  ulo::trace::Operation op("fde::metadata::MetadataWrapper::DeriveSecondaryDiskTag");
  ULO_FAIL_IF(op, !accessor_, result::kNotInitialized) << "metadata wrapper holds no accessor";
  mbr::DiskTag derived;
  ULO_RETURN_IF_FAILED(op, accessor_->GetDiskTag(&derived)) << "failed to get disk tag";
  DiskStateInfo state;
  ULO_RETURN_IF_FAILED(op, GetData(&state)) << "failed to get disk state info";
  std::memcpy(derived.bytes().data() + mbr::DiskTag::kLocationOffset, state.bytes.data(), mbr::MetafileLocation::kSize);
  ULO_FAIL_IF(op, !derived.IsValid(), result::kInvalidState) << "disk tag is not valid";
  *tag = derived;
  return op.Return(0);
}

ulo::ResultCode MetadataWrapper::GetUnencryptedAreas(UnencryptedAreas* areas) const noexcept {
  const ulo::trace::Function fn("fde::metadata::MetadataWrapper::GetUnencryptedAreas");
  std::uint16_t version = 0;
  ULO_RETURN_IF_FAILED(fn, GetMetadataVersion(&version)) << "Failed to get metadata version";
  // Versions 300 and 301 assemble the areas from several streams, while 302 stores them serialized
  // in one stream. Any other version is refused.
  if (version == 300 || version == 301) return GetUnencryptedAreasVersion0301(areas);
  if (version == 302) return GetUnencryptedAreasVersion0302(areas);
  return fn.Fail(result::kNotSupported) << "unknown version " << ulo::trace::Hex4(version);
}

ulo::ResultCode MetadataWrapper::GetUnencryptedAreasVersion0302(UnencryptedAreas* areas) const noexcept {
  ulo::trace::Operation op("fde::metadata::MetadataWrapper::GetUnencryptedAreasVersion0302");
  std::vector<std::uint8_t> bytes;
  ULO_RETURN_IF_FAILED(op, ReadBlob(stream_id::kUnencryptedAreas, &bytes)) << "failed to read unencrypted areas stream";
  // The areas are deserialized into a local value and copied out only on success, so a failed
  // parse leaves *areas unchanged.
  UnencryptedAreas value;
  ULO_RETURN_IF_FAILED(op, value.Deserialize(bytes)) << "failed to deserialize unencrypted areas";
  *areas = value;
  return op.Return(0);
}

// Recomputes the areas from four sources: the service areas record, the length of the original MBR
// blob, the metafile location carried in the disk tag, and the GPA blob. Every read must succeed
// before anything is deserialized.
ulo::ResultCode MetadataWrapper::GetUnencryptedAreasVersion0301(UnencryptedAreas* areas) const noexcept {
  ulo::trace::Operation op("fde::metadata::MetadataWrapper::GetUnencryptedAreasVersion0301");
  DiskServiceAreasRecord service;
  ULO_RETURN_IF_FAILED(op, GetData(&service)) << "failed to read disk service areas";
  std::vector<std::uint8_t> mbr;
  ULO_RETURN_IF_FAILED(op, ReadBlob(stream_id::kOriginalMbr, &mbr)) << "failed to get mbr data";
  mbr::DiskTag tag;
  ULO_RETURN_IF_FAILED(op, accessor_->GetDiskTag(&tag)) << "failed to get disk tag";
  std::vector<std::uint8_t> gpa;
  ULO_RETURN_IF_FAILED(op, ReadBlob(stream_id::kGpaData, &gpa)) << "failed to read GPA data";
  version_0301::DiskServiceAreas sa;
  sa.bytes = service.bytes;
  UnencryptedAreasList list;
  ULO_RETURN_IF_FAILED(op, version_0301::DeserializeUnencryptedAreas(tag.GetMetafileLocation(), sa, mbr.size(), gpa, &list))
      << "failed to deserialize unencrypted areas";
  UnencryptedAreas value;
  ULO_RETURN_IF_FAILED(op, value.Initialize(list)) << "failed to initialize unencrypted areas";
  *areas = value;
  return op.Return(0);
}

namespace {

// Shared by the two 32-bit getters. Version 300 has no such record and reports 0 with success.
// Versions 301 and 302 call read. Any other version fails with kNotSupported and nothing is read.
template <class Read>
ulo::ResultCode VersionedU32(const MetadataWrapper& wrapper, ulo::trace::Operation& op, const char* text,
                             std::uint32_t* out, Read&& read) noexcept {
  std::uint16_t version = 0;
  ULO_RETURN_IF_FAILED(op, wrapper.GetMetadataVersion(&version)) << "Failed to get metadata version";
  if (version == 300) {
    *out = 0;
    return op.Return(0);
  }
  if (version != 301 && version != 302) {
    op.ResultNote(result::kNotSupported) << "unknown version " << ulo::trace::Hex4(version);
    return op.Return(result::kNotSupported);
  }
  ULO_RETURN_IF_FAILED(op, read()) << text;
  return op.Return(0);
}

}  // namespace

ulo::ResultCode MetadataWrapper::GetDiskAccessLayerVersionInfo(std::uint32_t* version) const noexcept {
  ulo::trace::Operation op("fde::metadata::MetadataWrapper::GetDiskAccessLayerVersionInfo");
  return VersionedU32(*this, op, "failed to get disk access layer version", version, [&] {
    DiskAccessLayerVersionInfo record;
    const ulo::ResultCode rc = GetData(&record);
    // The output is written only when the record read succeeds.
    if (ulo::Succeeded(rc)) *version = record.value();
    return rc;
  });
}

ulo::ResultCode MetadataWrapper::GetEncryptionSpacePolicy(std::uint32_t* policy) const noexcept {
  ulo::trace::Operation op("fde::metadata::MetadataWrapper::GetEncryptionSpacePolicy");
  return VersionedU32(*this, op, "failed to get disk encryption space policy", policy, [&] {
    EncryptionSpacePolicy record;
    const ulo::ResultCode rc = GetData(&record);
    if (ulo::Succeeded(rc)) *policy = record.value();
    return rc;
  });
}

// Fills state item by item and stops at the first failure, so on failure state may be partly
// filled. It reads back the six immutable items that SetInitialState writes, leaving out the disk
// state and the test boot flags.
ulo::ResultCode MetadataWrapper::GetImmutableState(InitialState* state) const noexcept {
  ulo::trace::Operation op("fde::metadata::MetadataWrapper::GetImmutableState");
  ULO_RETURN_IF_FAILED(op, GetData(&state->creatorInfo)) << "Failed to get creator info";
  ULO_RETURN_IF_FAILED(op, GetData(&state->diskSizeInfo)) << "Failed to get disk size info";
  ULO_RETURN_IF_FAILED(op, GetUnencryptedAreas(&state->unencryptedAreas)) << "Failed to get unencrypted areas";
  ULO_RETURN_IF_FAILED(op, GetDiskAccessLayerVersionInfo(&state->diskAccessLayerVersionInfo))
      << "Failed to get disc_access_layer version";
  ULO_RETURN_IF_FAILED(op, ReadBlob(stream_id::kOriginalMbr, &state->originalMbr)) << "Failed to get original MBR";
  ULO_RETURN_IF_FAILED(op, ReadBlob(stream_id::kBackupMbr, &state->backupMbr)) << "Failed to get backup MBR";
  return op.Return(0);
}

ulo::ResultCode MetadataWrapper::SetInitialState(const InitialState& state, const DiskStateInfo& disk_state,
                                                 std::uint32_t test_boot_flags) noexcept {
  ulo::trace::Operation op("fde::metadata::MetadataWrapper::SetInitialState");
  // Rejects a zero creator version, any zero disk or brick size, uninitialized areas or an empty
  // MBR blob before a transaction is started. An incomplete state therefore writes nothing.
  const bool complete = state.creatorInfo.version() != 0 && state.diskSizeInfo.disk_size() != 0 &&
                        state.diskSizeInfo.brick_size() != 0 && state.diskSizeInfo.brick_map_disk_size() != 0 &&
                        state.unencryptedAreas.IsInitialized() && !state.originalMbr.empty() && !state.backupMbr.empty();
  ULO_FAIL_IF(op, !complete, result::kInvalidArgument) << "base state is invalid";
  // All eight items below go under this one guard, and only the final Commit makes them durable
  // together. An early return skips that Commit.
  TransactionGuard guard;
  ULO_RETURN_IF_FAILED(op, StartTransaction(&guard)) << "failed to start transaction";
  ULO_RETURN_IF_FAILED(op, SetData(state.creatorInfo, guard)) << "failed to set creator info";
  ULO_RETURN_IF_FAILED(op, SetData(state.diskSizeInfo, guard)) << "failed to set disk size info";
  std::vector<std::uint8_t> areas;
  ULO_RETURN_IF_FAILED(op, state.unencryptedAreas.Serialize(&areas)) << "failed to serialize unencrypted areas";
  ULO_RETURN_IF_FAILED(op, WriteBlob(stream_id::kUnencryptedAreas, areas, guard)) << "failed to write unencrypted areas";
  // The plain 32-bit value is wrapped in its record type so SetData can find the stream id and
  // size.
  ULO_RETURN_IF_FAILED(op, SetData(DiskAccessLayerVersionInfo(state.diskAccessLayerVersionInfo), guard))
      << "failed to set disk access layer version info";
  ULO_RETURN_IF_FAILED(op, WriteBlob(stream_id::kOriginalMbr, state.originalMbr, guard)) << "failed to set original MBR";
  ULO_RETURN_IF_FAILED(op, WriteBlob(stream_id::kBackupMbr, state.backupMbr, guard)) << "failed to set backup MBR";
  ULO_RETURN_IF_FAILED(op, SetData(disk_state, guard)) << "failed to set disk state";
  ULO_RETURN_IF_FAILED(op, SetData(TestBootFlags(test_boot_flags), guard)) << "failed to set test boot flags";
  ULO_RETURN_IF_FAILED(op, guard.Commit()) << "failed to commit";
  return op.Return(0);
}

// Runs one write callback inside its own transaction. A failed write returns before Commit, so
// nothing from that write is committed.
template <class Write>
ulo::ResultCode MetadataWrapper::RunSingleTransaction(const ulo::trace::Function& fn, const char* text,
                                                      Write&& write) noexcept {
  TransactionGuard guard;
  ULO_RETURN_IF_FAILED(fn, StartTransaction(&guard)) << "failed to start transaction";
  ULO_RETURN_IF_FAILED(fn, write(guard)) << text;
  ULO_RETURN_IF_FAILED(fn, guard.Commit()) << "failed to commit transaction";
  return 0;
}

ulo::ResultCode MetadataWrapper::SetEncryptionSpacePolicy(const std::uint32_t& policy) noexcept {
  ulo::trace::Operation op("fde::metadata::MetadataWrapper::SetEncryptionSpacePolicy");
  return op.Return(RunSingleTransaction(op, "failed to set encryption policy", [&](const TransactionGuard& g) {
    return SetData(EncryptionSpacePolicy(policy), g);
  }));
}

ulo::ResultCode MetadataWrapper::SetAuthdata(std::span<const std::uint8_t> data) noexcept {
  ulo::trace::Operation op("fde::metadata::MetadataWrapper::SetAuthdata");
  return op.Return(RunSingleTransaction(op, "failed to set auth data", [&](const TransactionGuard& g) {
    return WriteBlob(stream_id::kAuthData, data, g);
  }));
}

ulo::ResultCode MetadataWrapper::SetDiskStateInfo(const DiskStateInfo& info) noexcept {
  ulo::trace::Operation op("fde::metadata::MetadataWrapper::SetDiskStateInfo");
  return op.Return(RunSingleTransaction(op, "failed to set disk state info",
                                        [&](const TransactionGuard& g) { return SetData(info, g); }));
}

ulo::ResultCode MetadataWrapper::SetTestBootFlags(const std::uint32_t& flags) noexcept {
  ulo::trace::Operation op("fde::metadata::MetadataWrapper::SetTestBootFlags");
  return op.Return(RunSingleTransaction(op, "failed to set test boot flags", [&](const TransactionGuard& g) {
    return SetData(TestBootFlags(flags), g);
  }));
}

// The id and the hash are written under one transaction, so both change in the same commit.
ulo::ResultCode MetadataWrapper::SetDataEncryptionKeyInfo(std::span<const std::uint8_t> id,
                                                          std::span<const std::uint8_t> hash) noexcept {
  ulo::trace::Operation op("fde::metadata::MetadataWrapper::SetDataEncryptionKeyInfo");
  TransactionGuard guard;
  ULO_RETURN_IF_FAILED(op, StartTransaction(&guard)) << "failed to start transaction";
  ULO_RETURN_IF_FAILED(op, WriteBlob(stream_id::kDekId, id, guard)) << "failed to set DEK id";
  ULO_RETURN_IF_FAILED(op, WriteBlob(stream_id::kDekHash, hash, guard)) << "failed to set DEK hash";
  ULO_RETURN_IF_FAILED(op, guard.Commit()) << "failed to commit transaction";
  return op.Return(0);
}

// Reads without a transaction. *id may already be filled when reading the hash fails.
ulo::ResultCode MetadataWrapper::GetDataEncryptionKeyInfo(std::vector<std::uint8_t>* id,
                                                          std::vector<std::uint8_t>* hash) const noexcept {
  ulo::trace::Operation op("fde::metadata::MetadataWrapper::GetDataEncryptionKeyInfo");
  ULO_RETURN_IF_FAILED(op, ReadBlob(stream_id::kDekId, id)) << "failed to get DEK id";
  ULO_RETURN_IF_FAILED(op, ReadBlob(stream_id::kDekHash, hash)) << "failed to get DEK hash";
  return op.Return(0);
}

}  // namespace fde::metadata

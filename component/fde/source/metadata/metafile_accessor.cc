/*
 * Keeps three replicas of a metafile and layers transactions and per-stream views over them.
 * Loading elects the highest-generation instance that passes the required validation and copies it
 * over the others. A writable open then requires all three digests to agree and names them clean_,
 * second_ and scratch_. Writes go only to the scratch through TransactionalStream. Commit seals
 * the scratch and copies it to second and then clean, while Abort copies clean back. generation_
 * rises on every resize, commit or abort, and each view re-reads its extent when it sees a new
 * value. running_ holds the token of the one transaction allowed at a time.
 */
#include "metadata/metafile_accessor.h"

#include <algorithm>
#include <cstring>

#include "component/ulo/util/trace/operation.h"
#include "metadata/byte_order.h"
#include "metadata/streams_layout.h"
#include "metadata/trace_helpers.h"

namespace fde::metadata {

using detail::RootCause;
using namespace metafile;
namespace result = ulo::result;

namespace {

// Two digest blocks match when the leading 32-bit field, the 16-bit length and up to
// kDigestBytesMax digest bytes all agree. A null digest equals nothing, so a missing instance
// always counts as different.
bool IsDigestEqual(const std::uint8_t* a, const std::uint8_t* b) noexcept {
  if (a == nullptr || b == nullptr) return false;
  const std::uint16_t size_a = detail::GetU16(a + kDigestSize);
  if (detail::GetU32(a) != detail::GetU32(b) || size_a != detail::GetU16(b + kDigestSize)) return false;
  return std::memcmp(a + kDigestBytes, b + kDigestBytes, std::min<std::uint16_t>(size_a, kDigestBytesMax)) == 0;
}

}  // namespace

// ---- Load --------------------------------------------------------------------------------

ulo::ResultCode MetafileAccessorBase::CreateInstances(const MetadataStreamSet& set) noexcept {
  try {
    // There are exactly three slots. A null stream leaves its slot null instead of failing, so a
    // load can continue with fewer replicas.
    for (std::uint32_t i = 0; i < 3; ++i) {
      instances_[i] = set.streams[i] ? std::make_shared<MetafileInstanceAccessorBase>(i, set.streams[i]) : nullptr;
    }
  } catch (...) {
    return result::kUnspecifiedError;
  }
  return 0;
}

// Returns the instance with the largest generation among those that meet every flag set in
// required. On a tie the earlier index wins because the comparison is strict. nullptr means no
// instance qualified.
MetafileInstanceAccessorBase* MetafileAccessorBase::Elect(const ValidationSummary& required) const noexcept {
  MetafileInstanceAccessorBase* best = nullptr;
  for (const auto& instance : instances_) {
    if (!instance) continue;
    const ValidationSummary& s = instance->GetValidationSummary();
    if ((required.validHeaderTag && !s.validHeaderTag) || (required.validVersion && !s.validVersion) ||
        (required.validAllocations && !s.validAllocations) || (required.validSignature && !s.validSignature))
      continue;
    if (best == nullptr || instance->GetGeneration() > best->GetGeneration()) best = instance.get();
  }
  return best;
}

// Copies the elected fully valid instance over each other present instance. It stops at the first
// replication error, possibly after some replicas were already overwritten.
ulo::ResultCode MetafileAccessorBase::Consolidate() noexcept {
  const ulo::trace::Function fn("fde::metadata::MetafileAccessorBase::Consolidate");
  MetafileInstanceAccessorBase* best = Elect(ValidationSummary::All());
  if (best == nullptr) return RootCause(fn, result::kUnexpected, "No valid instance.");
  for (auto& instance : instances_) {
    if (!instance || instance.get() == best) continue;
    ULO_RETURN_IF_FAILED(fn, instance->ReplicateFrom(*best)) << "ReplicateFrom() failed";
  }
  return 0;
}

ulo::ResultCode MetafileAccessorBase::LoadThroughStreams(const MetadataStreamSet& set, bool recovery_mode,
                                                         bool* non_fatal) noexcept {
  ulo::trace::Function fn("fde::metadata::MetafileAccessorBase::LoadThroughStreams");
  // Recovery skips stream-set validation, so a damaged set can still be read.
  if (!recovery_mode) {
    ULO_RETURN_IF_FAILED(fn, ValidateStreamSet(set)) << "Stream set validation failed";
  }
  if (!set.streams[0] && !set.streams[1] && !set.streams[2])
    return RootCause(fn, result::kInvalidArgument, "Arguments: No valid streams.");
  ULO_RETURN_IF_FAILED(fn, CreateInstances(set)) << "Small memory allocation error";
  fn.Note() << "Instances allocated";

  // Recovery passes None as the required validation and a normal load passes All. Results default
  // to kNotFound for slots that are never loaded.
  const ValidationSummary options = recovery_mode ? ValidationSummary::None() : ValidationSummary::All();
  std::array<ulo::ResultCode, 3> results = {result::kNotFound, result::kNotFound, result::kNotFound};
  std::uint32_t failed = 0;
  std::uint32_t loaded = 0;
  bool differ = false;
  const std::uint8_t* reference_tag = nullptr;
  for (std::uint32_t i = 0; i < 3; ++i) {
    MetafileInstanceAccessorBase* instance = instances_[i].get();
    if (instance == nullptr) {
      fn.Note() << "instances[" << i << "] = nullptr, because metadata stream is not valid";
      differ = true;
      continue;
    }
    results[i] = instance->Load(options);
    fn.ResultNote(results[i], ulo::trace_level::kInfo) << "instances[" << i << "]->Load()";
    if (ulo::Failed(results[i])) {
      ++failed;
    } else {
      ++loaded;
    }
    const ValidationSummary& s = instance->GetValidationSummary();
    if (recovery_mode) {
      fn.Note() << "instances[" << i << "].IsHeaderTagValid() = " << int{s.validHeaderTag};
      fn.Note() << "instances[" << i << "].IsSignatureValid() = " << int{s.validSignature};
      fn.Note() << "instances[" << i << "].IsValid()          = " << int{s.IsValid()};
      fn.Note() << "instances[" << i << "].IsVersionValid()   = " << int{s.validVersion};
    }
    // Every instance with a valid signature must carry the same disk tag bytes as the first such
    // instance. A mismatch fails the whole load, even in recovery.
    if (s.validSignature && instance->GetHeader() != nullptr) {
      const std::uint8_t* tag = instance->GetHeader() + kDiskTag;
      if (reference_tag == nullptr) {
        reference_tag = tag;
      } else if (std::memcmp(reference_tag, tag, mbr::DiskTag::kSize) != 0) {
        return RootCause(fn, result::kInvalidState, "Found instances with different tags");
      }
    }
    differ = differ || !s.IsValid();
  }
  // When nothing loaded, the first slot's result is returned. If slot 0 was absent, that result is
  // kNotFound.
  if (loaded == 0) {
    RootCause(fn, 0, "All instances have failed to load");
    return results[0];
  }
  // Consolidation is skipped only when every present instance loaded and was valid, no slot was
  // missing, and the three digests match pairwise. For example, if 0 and 1 match but 2 differs,
  // differ is set and consolidation runs.
  bool consolidate = true;
  if (failed != 0) {
    fn.Note(ulo::trace_level::kError) << "Some instances have failed to load";
  } else if (differ) {
    fn.Note() << "Instances differ (one or more instances are invalid)";
  } else if (IsDigestEqual(instances_[0]->GetDigest(), instances_[1]->GetDigest()) &&
             IsDigestEqual(instances_[0]->GetDigest(), instances_[2]->GetDigest()) &&
             IsDigestEqual(instances_[1]->GetDigest(), instances_[2]->GetDigest())) {
    differ = false;
    consolidate = false;
  } else {
    differ = true;
    fn.Note() << "Instances digest differ";
  }
  // Recovery never writes back; the mismatch is only reported through non_fatal.
  if (consolidate && !recovery_mode) {
    fn.Note() << "Requested consolidation";
    ULO_RETURN_IF_FAILED(fn, Consolidate()) << "Consolidation failed";
    fn.Note() << "Consolidation ok";
  }
  // A read-only open serves everything from the elected instance alone, kept in scratch_. In
  // recovery that instance may be null, and valid_ is then false.
  if (read_only_) {
    MetafileInstanceAccessorBase* best = Elect(ValidationSummary::All());
    if (best == nullptr) {
      if (!recovery_mode) return RootCause(fn, result::kUnexpected, "No valid instance");
      fn.Note() << "No valid instance";
    }
    clean_ = nullptr;
    second_ = nullptr;
    scratch_ = best;
    valid_ = best != nullptr;
  } else {
    // A writable open needs all three instances byte-identical by digest after consolidation. This
    // fixes the roles as slot 0 clean, slot 1 second and slot 2 scratch.
    const auto* d0 = instances_[0]->GetDigest();
    const auto* d1 = instances_[1]->GetDigest();
    const auto* d2 = instances_[2]->GetDigest();
    if (!IsDigestEqual(d0, d1) || !IsDigestEqual(d0, d2) || !IsDigestEqual(d1, d2))
      return RootCause(fn, result::kUnspecifiedError, "Digests differ after the consolidation point.");
    clean_ = instances_[0].get();
    second_ = instances_[1].get();
    scratch_ = instances_[2].get();
    valid_ = true;
  }
  // non_fatal is set when an instance failed, the instances differed or no valid instance exists,
  // even though the call returns success.
  if (non_fatal != nullptr) *non_fatal = failed != 0 || differ || !valid_;
  fn.End(0);
  return 0;
}

// Builds the streams directly from the disk and location and loads them in recovery mode, so
// nothing is validated as a set and nothing is consolidated.
ulo::ResultCode MetafileAccessorBase::LoadViaDiskLevelAccess(const std::shared_ptr<streams::ISectorStream>& disk,
                                                             const mbr::MetafileLocation& location,
                                                             bool* non_fatal) noexcept {
  const ulo::trace::Function fn("fde::metadata::MetafileAccessorBase::LoadViaDiskLevelAccess");
  MetadataStreamSet set;
  ULO_RETURN_IF_FAILED(fn, CreateMetadataStreamSet(disk, location, &set)) << "failed to create metadata stream set";
  ULO_RETURN_IF_FAILED(fn, LoadThroughStreams(set, true, non_fatal)) << "LoadThroughStreams() failed";
  return 0;
}

ulo::ResultCode DiskMetafileAccessor::LoadForRecovery(const mbr::MetafileLocation& location, bool* non_fatal) noexcept {
  const ulo::trace::Function fn("fde::metadata::DiskMetafileAccessor::LoadForRecovery");
  // An accessor that is already valid is not loaded a second time.
  if (valid_) return result::kUnexpected;
  std::shared_ptr<streams::ISectorStream> read_only;
  // The recovery load reads through a read-only wrapper of the disk.
  ULO_RETURN_IF_FAILED(fn, MakeReadOnlySectorStream(disk_, &read_only)) << "Could not wrap stream into read-only stream";
  return LoadViaDiskLevelAccess(read_only, location, non_fatal);
}

// Zeroes location.size bytes in each of the three instances and composes an empty header into the
// third. Consolidate then copies it over slots 0 and 1, and the roles are fixed as in a writable
// load.
ulo::ResultCode StreamMetafileAccessor::Create(const MetadataStreamSet& set, const mbr::DiskTag& tag) noexcept {
  const ulo::trace::Function fn("fde::metadata::StreamMetafileAccessor::Create");
  ULO_FAIL_IF(fn, valid_, result::kUnexpected) << "accessor already initialized";
  ULO_RETURN_IF_FAILED(fn, ValidateStreamSet(set)) << "metadata stream set validation failed";
  if (const ulo::ResultCode rc = CreateInstances(set); ulo::Failed(rc)) return fn.Fail(rc) << "failed to allocate instance: " << 0;
  const mbr::MetafileLocation location = tag.GetMetafileLocation();
  for (std::uint32_t i = 0; i < 3; ++i) {
    ULO_RETURN_IF_FAILED(fn, streams::FillWithValue(*set.streams[i], 0, location.size)) << "failed to wipe instance " << i;
  }
  std::shared_ptr<streams::AlignedBuffer> holder;
  std::uint8_t* alias = nullptr;
  ULO_RETURN_IF_FAILED(fn, MetafileComposeEmptyHeader(tag.GetDiskId(), location, &holder, &alias))
      << "failed to compose empty header";
  // Only the scratch slot receives the header. Consolidate must elect it as the valid instance to
  // replicate it.
  ULO_RETURN_IF_FAILED(fn, instances_[2]->Create(*holder, alias)) << "failed to create image";
  ULO_RETURN_IF_FAILED(fn, Consolidate()) << "failed to consolidate instance";
  clean_ = instances_[0].get();
  second_ = instances_[1].get();
  scratch_ = instances_[2].get();
  valid_ = true;
  return 0;
}

// ---- Queries -----------------------------------------------------------------------------

const std::uint8_t* MetafileAccessorBase::GetHeader() const noexcept {
  // Returns the scratch instance's header. That is the elected instance for a read-only open and
  // the working copy for a writable one. The result is null when there is no scratch or its header
  // tag is invalid.
  const ulo::trace::Function fn("fde::metadata::MetafileAccessorBase::GetHeader");
  if (scratch_ == nullptr) {
    RootCause(fn, 0, "No scratch instance");
    return nullptr;
  }
  if (!scratch_->GetValidationSummary().validHeaderTag) {
    RootCause(fn, 0, "Scratch instance has invalid header tag");
    return nullptr;
  }
  return scratch_->GetHeader();
}

ulo::ResultCode MetafileAccessorBase::GetDiskTag(mbr::DiskTag* tag) const noexcept {
  const ulo::trace::Function fn("fde::metadata::MetafileAccessorBase::GetDiskTag");
  if (!valid_) return RootCause(fn, result::kNotInitialized, "Metafile is invalid");
  const std::uint8_t* header = GetHeader();
  if (header == nullptr) return RootCause(fn, result::kInvalidState, "No valid header");
  *tag = mbr::DiskTag::FromBytes(header + kDiskTag);
  return 0;
}

// An empty extent is returned when the scratch is missing or invalid.
StreamExtent MetafileAccessorBase::LookupStreamExtent(std::uint32_t id) const noexcept {
  if (scratch_ == nullptr || !scratch_->IsValid()) return {};
  return scratch_->FindStream(id);
}

std::shared_ptr<streams::IByteStream> MetafileAccessorBase::GetScratchStream() const noexcept {
  return scratch_ == nullptr ? nullptr : scratch_->GetStream();
}

ulo::ResultCode MetafileAccessorBase::OpenStreamAccessor(std::shared_ptr<streams::IByteStream>* out,
                                                         std::uint32_t id) noexcept {
  const ulo::trace::Function fn("fde::metadata::MetafileAccessorBase::OpenStreamAccessor");
  if (!valid_) return RootCause(fn, result::kNotInitialized, "Metafile is invalid");
  // Read-only views carry token 0, and their extent is taken once at construction.
  try {
    *out = std::make_shared<TransactionalStream>(weak_self_.lock(), true, 0, id);
  } catch (...) {
    return fn.Fail(result::kUnspecifiedError) << "Small memory allocation error";
  }
  return 0;
}

ulo::ResultCode MetafileAccessorBase::OpenStreamAccessorInTransaction(std::shared_ptr<streams::IByteStream>* out,
                                                                      std::uint32_t id, std::uint32_t token) noexcept {
  const ulo::trace::Function fn("fde::metadata::MetafileAccessorBase::OpenStreamAccessorInTransaction");
  if (read_only_) return RootCause(fn, result::kInvalidState, "Metafile is opened for read-only access");
  if (!valid_) return RootCause(fn, result::kNotInitialized, "Metafile is invalid");
  // Once the scratch is invalid, only Abort can restore it from clean.
  if (!scratch_->IsValid())
    return RootCause(fn, result::kInvalidState,
                     "Scratch instance become invalid. Only Abort of the transaction is permitted (and required).");
  // The view keeps token so its SetSize calls can be checked against the running transaction.
  try {
    *out = std::make_shared<TransactionalStream>(weak_self_.lock(), false, token, id);
  } catch (...) {
    return RootCause(fn, result::kUnspecifiedError, "Small memory allocation error");
  }
  return 0;
}

// ---- Transactions ------------------------------------------------------------------------

ulo::ResultCode MetafileAccessorBase::Start(std::uint32_t token) noexcept {
  const ulo::trace::Function fn("fde::metadata::MetafileAccessorBase::Start");
  if (!valid_) return RootCause(fn, result::kUnexpected, "Metafile is invalid");
  if (read_only_) return RootCause(fn, result::kInvalidState, "Metafile is opened for read-only access");
  std::uint32_t expected = 0;
  // The accessor is claimed only if running_ is 0 and the token is nonzero. A second Start while
  // any transaction runs fails, including one with the same token, so starts do not nest.
  if (token != 0 && running_.compare_exchange_strong(expected, token)) return 0;
  return RootCause(fn, result::kUnexpected, "Another transaction is running against the metafile.");
}

ulo::ResultCode MetafileAccessorBase::Commit(std::uint32_t) noexcept {
  const ulo::trace::Function fn("fde::metadata::MetafileAccessorBase::Commit");
  if (read_only_) return RootCause(fn, result::kUnexpected, "Metafile is opened for read-only access");
  if (!valid_) return RootCause(fn, result::kUnexpected, "Metafile is invalid");
  if (!scratch_->IsValid())
    return RootCause(fn, result::kInvalidState,
                     "Scratch instance become invalid. Only Abort of the transaction is permitted (and required).");
  ULO_RETURN_IF_FAILED(fn, scratch_->Seal()) << "Failed to seal the Scratch instance.";
  // From here the new state is durable: the Scratch is sealed with the highest generation.
  if (const ulo::ResultCode rc = second_->ReplicateFrom(*scratch_); ulo::Failed(rc)) {
    // When second cannot take the new state, it is restored from clean. If that also fails the
    // accessor becomes invalid, and the new state survives only in the sealed scratch.
    fn.Failed(rc) << "Failed to replicate upon the Second instance, first chance.";
    if (const ulo::ResultCode back = second_->ReplicateFrom(*clean_); ulo::Failed(back)) {
      fn.Failed(back) << "Failed to replicate upon the Second instance, second chance.";
      valid_ = false;
      generation_ = 0;
      return back;
    }
  }
  // Clean is overwritten last, so until this step one replica still holds the previous state.
  if (const ulo::ResultCode rc = clean_->ReplicateFrom(*scratch_); ulo::Failed(rc)) {
    fn.Failed(rc) << "Failed to replicate upon the Clean instance.";
    // The swap makes clean_ name the replica that was second before the accessor is marked
    // invalid.
    std::swap(clean_, second_);
    valid_ = false;
    generation_ = 0;
    // The new state is sealed in the Scratch (and normally the Second), and the next load
    // elects it; but this accessor could not bring all replicas in line, so the caller is
    // told the commit failed rather than that all is well.
    running_ = 0;
    return rc;
  }
  running_ = 0;
  // Bumping the generation makes every open view re-read its extent after the commit.
  generation_.fetch_add(1);
  return 0;
}

// Restores second, but only if it is invalid, and always restores scratch from clean. Failures
// mark the accessor invalid, yet running_ is still released and the generation still bumped. Only
// the scratch restore's result is returned.
ulo::ResultCode MetafileAccessorBase::Abort(std::uint32_t) noexcept {
  const ulo::trace::Function fn("fde::metadata::MetafileAccessorBase::Abort");
  if (read_only_) return RootCause(fn, result::kUnexpected, "Metafile is opened for read-only access");
  if (clean_ == nullptr || second_ == nullptr || scratch_ == nullptr) {
    running_ = 0;
    return RootCause(fn, result::kUnexpected, "Metafile is invalid");
  }
  if (!second_->IsValid()) {
    if (const ulo::ResultCode rc = second_->ReplicateFrom(*clean_); ulo::Failed(rc)) {
      fn.Failed(rc) << "Failed to replicate upon the Second instance.";
      valid_ = false;
    }
  }
  const ulo::ResultCode rc = scratch_->ReplicateFrom(*clean_);
  if (ulo::Failed(rc)) {
    fn.Failed(rc) << "Failed to replicate upon the Scratch instance.";
    valid_ = false;
  }
  running_ = 0;
  // Streams re-read their extents: the restored Scratch may have another layout.
  generation_.fetch_add(1);
  return rc;
}

ulo::ResultCode MetafileAccessorBase::ResizeStreamAreaExtent(std::uint32_t token, std::uint32_t id,
                                                             std::uint32_t length) noexcept {
  const ulo::trace::Function fn("fde::metadata::MetafileAccessorBase::ResizeStreamAreaExtent");
  if (read_only_) return RootCause(fn, result::kUnexpected, "Metafile is opened for read-only access");
  // Resizes are allowed only under the running transaction's token. A view opened under an earlier
  // transaction gets "Stale transaction".
  if (token != running_.load() || token == 0) return RootCause(fn, result::kUnexpected, "Stale transaction.");
  if (!valid_) return RootCause(fn, result::kNotInitialized, "Metafile is invalid");
  if (!scratch_->IsValid())
    return RootCause(fn, result::kInvalidState,
                     "Scratch instance become invalid. Only Abort of the transaction is permitted (and required).");
  StreamsLayout pre;
  StreamsLayout post;
  // The resize is first projected into pre and post layouts. It is checked against the header
  // region limit, the instance's allocation size and the practical cap before anything changes.
  ULO_RETURN_IF_FAILED(fn, scratch_->ProjectStreamAreaResize(id, length, pre, post)) << "ProjectStreamAreaResize() failed";
  if (post.header_end() > kHeaderRegionLimit) return RootCause(fn, result::kUnspecifiedError, "Header size limit hit.");
  if (post.occupied_end() > scratch_->GetAllocationSize())
    return RootCause(fn, result::kUnspecifiedError, "Metafile allocation exceeded.");
  if (post.occupied_end() > kPracticalSizeLimit)
    return RootCause(fn, result::kUnspecifiedError, "Metafile practical size limit hit.");
  const ulo::ResultCode rc = scratch_->ResizeStreamAreaExtentInternal(pre, post);
  // The generation is bumped even when the resize failed, so every view re-reads its extent.
  generation_.fetch_add(1);
  return rc;
}

// ---- Factories ---------------------------------------------------------------------------

ulo::ResultCode CreateNewMetafileAndOpenStreamBasedMetafileAccessor(const MetadataStreamSet& set,
                                                                    const mbr::DiskTag& tag,
                                                                    std::shared_ptr<MetafileAccessorBase>* out) noexcept {
  const ulo::trace::Function fn("fde::metadata::CreateNewMetafileAndOpenStreamBasedMetafileAccessor");
  std::shared_ptr<StreamMetafileAccessor> accessor;
  try {
    accessor = std::make_shared<StreamMetafileAccessor>(false);
  } catch (...) {
    return fn.Fail(result::kUnspecifiedError) << "failed to create stream-based metafile accessor";
  }
  // Each stream view holds a shared pointer locked from weak_self_, so the weak self must be set
  // before any view is opened.
  accessor->SetWeakSelf(accessor);
  ULO_RETURN_IF_FAILED(fn, accessor->Create(set, tag)) << "failed to create metafiles";
  *out = std::move(accessor);
  return 0;
}

ulo::ResultCode OpenStreamBasedMetafileAccessor(const OpenOptions& options, std::shared_ptr<MetafileAccessorBase>* out,
                                                const MetadataStreamSet& set) noexcept {
  const ulo::trace::Function fn("fde::metadata::OpenStreamBasedMetafileAccessor");
  std::shared_ptr<StreamMetafileAccessor> accessor;
  try {
    accessor = std::make_shared<StreamMetafileAccessor>(options.read_only);
  } catch (...) {
    return fn.Fail(result::kUnspecifiedError) << "failed to create stream-based metafile accessor";
  }
  accessor->SetWeakSelf(accessor);
  fn.Note() << "StreamMetafileAccessor allocated";
  ULO_RETURN_IF_FAILED(fn, accessor->LoadThroughStreams(set, options.recovery_mode, options.non_fatal_errors))
      << "failed to load metafiles";
  fn.Note() << "done";
  *out = std::move(accessor);
  return 0;
}

ulo::ResultCode OpenDiskBasedMetafileAccessorForRecovery(std::shared_ptr<MetafileAccessorBase>* out,
                                                         const mbr::MetafileLocation& location,
                                                         const std::shared_ptr<streams::ISectorStream>& disk,
                                                         bool* non_fatal) noexcept {
  const ulo::trace::Function fn("fde::metadata::OpenDiskBasedMetafileAccessorForRecovery");
  std::shared_ptr<DiskMetafileAccessor> accessor;
  try {
    accessor = std::make_shared<DiskMetafileAccessor>(disk);
  } catch (...) {
    return fn.Fail(result::kUnspecifiedError) << "DiskMetafileAccessor allocation failed";
  }
  accessor->SetWeakSelf(accessor);
  fn.Note() << "DiskMetafileAccessor allocated";
  // On failure *out is left untouched and the new accessor is released.
  if (const ulo::ResultCode rc = accessor->LoadForRecovery(location, non_fatal); ulo::Failed(rc)) return rc;
  fn.Note() << "DiskMetafileAccessor::LoadForRecovery() ok";
  *out = std::move(accessor);
  return 0;
}

// ---- TransactionalStream -------------------------------------------------------------------

TransactionalStream::TransactionalStream(std::shared_ptr<MetafileAccessorBase> accessor, bool read_only,
                                         std::uint32_t token, std::uint32_t id) noexcept
    : accessor_(std::move(accessor)), read_only_(read_only), token_(token), id_(id) {
  // The view targets the scratch stream, and extents are offsets within it.
  target_ = accessor_->GetScratchStream();
  if (read_only_) {
    // Read-only views fix their extent now. Writable views start empty and fetch the extent
    // whenever the accessor's generation differs from the cached one.
    extent_ = accessor_->LookupStreamExtent(id_);
  } else {
    extent_ = StreamExtent{0, 0, false};
    CheckGenerationShift();
  }
}

// Refreshes the extent when the accessor's generation changed. An invalid accessor gets an empty
// extent and a cached generation of ~0u, so the next check against a valid accessor normally
// refreshes.
void TransactionalStream::CheckGenerationShift() const noexcept {
  if (accessor_->IsValid()) {
    const std::uint32_t g = accessor_->GetGeneration();
    if (g != cached_generation_) {
      extent_ = accessor_->LookupStreamExtent(id_);
      cached_generation_ = g;
    }
  } else {
    const ulo::trace::Function fn("fde::metadata::TransactionalStream::CheckGenerationShift");
    RootCause(fn, 0, "The stream was altered and broken from outside.");
    cached_generation_ = ~0u;
    extent_ = StreamExtent{0, 0, false};
  }
}

ulo::ResultCode TransactionalStream::Read(std::uint64_t offset, std::uint32_t count, void* buffer) const noexcept {
  CheckGenerationShift();
  if (!accessor_->IsValid() || !target_) return result::kUnexpected;
  // Rejects a wrapped offset+count and any range past the extent. For example, with extent size
  // 16, offset 10 and count 8 the end is 18 > 16, giving kInvalidArgument.
  if (offset + count < offset || offset + count > extent_.size) return result::kInvalidArgument;
  return target_->Read(extent_.offset + offset, count, buffer);
}

ulo::ResultCode TransactionalStream::Write(std::uint64_t offset, std::uint32_t count, const void* data) noexcept {
  if (read_only_) {
    const ulo::trace::Function fn("fde::metadata::TransactionalStream::Write");
    return RootCause(fn, result::kUnexpected, "Metafile is opened for read-only access");
  }
  // Writes land where the directory says now: another stream's resize may have moved this
  // stream's area since the extent was taken.
  CheckGenerationShift();
  // Unlike Read, Write does not check the accessor's validity. An invalid accessor leaves the
  // extent empty, so any nonzero write fails here.
  if (offset + count < offset || offset + count > extent_.size || !target_) return result::kInvalidArgument;
  return target_->Write(extent_.offset + offset, count, data);
}

std::uint64_t TransactionalStream::GetSize() const noexcept {
  CheckGenerationShift();
  return extent_.size;
}

ulo::ResultCode TransactionalStream::SetSize(std::uint64_t length) noexcept {
  const ulo::trace::Function fn("fde::metadata::TransactionalStream::SetSize");
  if (read_only_) return RootCause(fn, result::kUnexpected, "Metafile is opened for read-only access");
  // Lengths of 0x100000000 bytes or more are refused because the accessor takes a 32-bit length.
  if (length >= 0x100000000ull) return result::kInvalidSize;
  if (const ulo::ResultCode rc = accessor_->ResizeStreamAreaExtent(token_, id_, static_cast<std::uint32_t>(length));
      ulo::Failed(rc))
    return rc;
  // The extent is looked up fresh after the resize. A stream that is not found becomes an empty
  // extent.
  extent_ = accessor_->LookupStreamExtent(id_);
  if (!extent_.found) extent_ = StreamExtent{0, 0, false};
  return 0;
}

// ---- TransactionGuard ----------------------------------------------------------------------

TransactionGuard& TransactionGuard::operator=(TransactionGuard&& other) noexcept {
  if (this != &other) {
    // Takes other's transaction and token and leaves other empty. It then aborts, through a
    // temporary guard, the transaction this guard held before, if there was one.
    ITransaction* previous = std::exchange(transaction_, std::exchange(other.transaction_, nullptr));
    const std::uint32_t previous_token = std::exchange(token_, other.token_);
    if (previous != nullptr) TransactionGuard(previous, previous_token).Abort();
  }
  return *this;
}

// The guard disarms before committing, so a failed commit is followed by exactly one Abort here.
// The guard is empty afterwards either way.
ulo::ResultCode TransactionGuard::Commit() noexcept {
  const ulo::trace::Function fn("fde::metadata::TransactionGuard::Commit");
  if (transaction_ == nullptr) return result::kUnexpected;
  ITransaction* transaction = std::exchange(transaction_, nullptr);
  const ulo::ResultCode rc = transaction->Commit(token_);
  if (ulo::Failed(rc)) {
    const ulo::ResultCode aborted = transaction->Abort(token_);
    fn.ResultNote(aborted) << "abort finished with status";
    fn.Failed(rc) << "commit failed";
  }
  return rc;
}

ulo::ResultCode TransactionGuard::Abort() noexcept {
  const ulo::trace::Function fn("fde::metadata::TransactionGuard::Abort");
  // An empty guard aborts nothing and reports success.
  if (transaction_ == nullptr) return 0;
  ITransaction* transaction = std::exchange(transaction_, nullptr);
  ULO_RETURN_IF_FAILED(fn, transaction->Abort(token_)) << "failed to abort transaction";
  return 0;
}

}  // namespace fde::metadata

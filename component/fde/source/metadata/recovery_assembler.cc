/*
 * Collects metafile instances found at arbitrary disk offsets and turns them into read-only
 * metadata. Each AccumulateInstanceCandidate recognizes a header in bytes the caller already read,
 * opens a window of the disk at that offset with the header's allocation size, and keeps the
 * loaded accessor. Assemble requires one to three candidates whose valid members share their
 * disk-tag bytes. It then lets the base class's Elect choose among them and leaves the base class
 * holding only the winner. Create the object with Make, because Assemble locks the weak
 * self-reference that Make sets.
 */
#include "metadata/recovery_assembler.h"

#include <algorithm>
#include <cstring>

#include "component/ulo/util/trace/operation.h"
#include "metadata/metadata_adapter.h"
#include "metadata/metafile_format.h"
#include "streams/relative_byte_stream.h"

namespace fde::metadata {

namespace result = ulo::result;

// Candidate accessors are released before the disk stream that their windows were made over.
MetadataRecoveryAssembler::~MetadataRecoveryAssembler() {
  candidates_.clear();
  disk_.reset();
}

ulo::ResultCode MetadataRecoveryAssembler::Make(std::shared_ptr<streams::IByteStream> disk,
                                                std::shared_ptr<MetadataRecoveryAssembler>* out) noexcept {
  try {
    auto assembler = std::make_shared<MetadataRecoveryAssembler>(std::move(disk));
    // Assemble wraps the assembler through this weak reference; without it, lock() in Assemble
    // would yield an empty owner for MetadataWrapper.
    assembler->SetWeakSelf(assembler);
    *out = std::move(assembler);
    return 0;
  } catch (...) {
    return result::kUnspecifiedError;
  }
}

bool MetadataRecoveryAssembler::IsMetafileLabel(std::span<const std::uint8_t> range) const noexcept {
  // An empty range matches vacuously; memcmp must not see its null pointer.
  if (range.empty()) return true;
  // A range shorter than the label is compared only over its own length, so a short first read can
  // still match on its prefix.
  const std::size_t n = std::min<std::size_t>(range.size(), metafile::kLabelSize);
  return std::memcmp(range.data(), metafile::Label().data(), n) == 0;
}

ulo::ResultCode MetadataRecoveryAssembler::AccumulateInstanceCandidate(std::uint64_t disk_offset,
                                                                       std::span<const std::uint8_t> first_bytes) noexcept {
  const ulo::trace::Function fn("fde::metadata::MetadataRecoveryAssembler::AccumulateInstanceCandidate");
  ValidationSummary flags{};
  std::uint32_t index = 0;
  std::uint64_t size = 0;
  const std::uint8_t* header = nullptr;
  // Recognition supplies the instance index and the allocation size that bounds the window below;
  // a failure means these bytes hold no recognizable header and nothing is kept.
  ULO_RETURN_IF_FAILED(fn, RecognizeHeader(ValidationSummary::All(), first_bytes, disk_offset, &flags, &index, &size,
                                           &header))
      << "failed to pre-recognize metafile header.";
  using Window = streams::RelativeByteStream<ulo_px::composition::shared_ptr>;
  std::shared_ptr<Window> window;
  try {
    window = std::make_shared<Window>(disk_);
  } catch (...) {
    return fn.Fail(result::kUnspecifiedError) << "failed to create metafile instance supporting stream.";
  }
  ULO_RETURN_IF_FAILED(fn, window->SetRange(Extent{disk_offset, size})) << "failed to set relative stream range";
  std::shared_ptr<MetafileInstanceAccessorBase> instance;
  try {
    instance = std::make_shared<MetafileInstanceAccessorBase>(index, window);
  } catch (...) {
    return fn.Fail(result::kUnspecifiedError) << "failed to create metafile instance accessor.";
  }
  // Only candidates whose Load succeeded are accumulated; Assemble still checks IsValid on each
  // before trusting its header.
  ULO_RETURN_IF_FAILED(fn, instance->Load(ValidationSummary::All())) << "failed to load metafile instance.";
  try {
    candidates_.push_back(std::move(instance));
  } catch (...) {
    return fn.Fail(result::kOutOfMemory) << "failed to accumulate an instance.";
  }
  fn.Note() << "Done";
  return 0;
}

ulo::ResultCode MetadataRecoveryAssembler::Assemble(std::shared_ptr<IMetadata>* out) noexcept {
  ulo::trace::Operation op("fde::metadata::MetadataRecoveryAssembler::Assemble");
  ULO_FAIL_IF(op, candidates_.empty(), result::kNotFound)
      << "No valid metafile instance candidates found. Automatic recovery is impossible.";
  // instances_ has three slots, so more candidates could not be placed in it.
  ULO_FAIL_IF(op, candidates_.size() > 3, result::kUnexpected)
      << "Too many metafile instance candidates found. Automatic recovery is extremely error prone. Manual expert "
         "recovery recommended.";
  const std::uint8_t* reference = nullptr;
  for (const auto& candidate : candidates_) {
    if (!candidate->IsValid()) continue;
    const std::uint8_t* tag = candidate->GetHeader();
    if (reference == nullptr) {
      reference = tag;
    } else {
      // Compares the first DiskTag::kSize bytes of each valid candidate's header with those of the
      // first valid one; invalid candidates take no part.
      ULO_FAIL_IF(op, std::memcmp(reference, tag, mbr::DiskTag::kSize) != 0, result::kUnexpected)
          << "Found metafile instances with different disk tags. Automatic recovery is extremely error prone. Manual "
             "expert recovery recommended.";
    }
  }
  std::array<std::shared_ptr<MetafileInstanceAccessorBase>, 3> slots;
  for (std::size_t i = 0; i < candidates_.size(); ++i) slots[i] = candidates_[i];
  instances_ = slots;
  // Elect sees the candidates through instances_, filled just above in accumulation order with
  // empty slots after them.
  MetafileInstanceAccessorBase* winner = Elect(ValidationSummary::All());
  ULO_FAIL_IF(op, winner == nullptr, result::kNotFound)
      << "No valid metafile instance candidates found. Automatic recovery is impossible.";
  std::shared_ptr<MetafileInstanceAccessorBase> winner_ref;
  for (const auto& slot : slots)
    if (slot.get() == winner) winner_ref = slot;
  // From here the base class knows only the winner: there is no second or clean instance, and the
  // winner also serves as scratch.
  instances_ = {winner_ref, nullptr, nullptr};
  clean_ = nullptr;
  second_ = nullptr;
  scratch_ = winner;
  valid_ = true;
  try {
    *out = std::make_shared<ReadOnlyMetadataAdapter>(MetadataWrapper(weak_self_.lock(), true));
  } catch (...) {
    return op.Fail(result::kUnspecifiedError) << "failed to create metadata adapter";
  }
  return op.Return(0);
}

}  // namespace fde::metadata

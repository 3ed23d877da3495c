/*
 * Implements the metadata subsystem, which recognises the metafile format on a disk and opens or
 * creates metadata on it. Recognition first reads just the header sector of each of the three
 * instances. When that fast path fails, it falls back to fully opening the metafile read-only.
 * Open and Create build the three stream windows, fetch the process-wide lock for the disk's
 * metafile location and hand both to a MetadataAdapter, so every adapter of one disk serialises on
 * the same mutex. The recovery and dump-parser openers take no lock and return read-only adapters
 * over one wrapper. The two recovery openers also put a write-refusing stream between the disk and
 * everything built on it.
 */
#include "metadata/metadata_subsystem.h"

#include "component/ulo/util/trace/operation.h"
#include "metadata/byte_order.h"
#include "metadata/metadata_adapter.h"
#include "metadata/metadata_disk_lock.h"
#include "metadata/metadata_wrapper.h"
#include "metadata/metafile_accessor.h"
#include "metadata/recovery_assembler.h"
#include "streams/sector_based_byte_stream.h"

namespace fde::metadata {

namespace result = ulo::result;

// Finds the metafile location by reading the disk tag through the MBR accessor. location is
// written only on success, and only when the caller asks for it.
ulo::ResultCode CreateMetadataStreamSet(const DiskStream& disk, mbr::IMbrAccessor& accessor,
                                        MetadataStreamSet* set, mbr::MetafileLocation* location) noexcept {
  ulo::trace::Operation op("fde::metadata::CreateMetadataStreamSet");
  ULO_FAIL_IF(op, !disk, result::kInvalidArgument) << "disk stream is not valid";
  mbr::DiskTag tag;
  ULO_RETURN_IF_FAILED(op, accessor.GetDiskTagFromStream(*disk, &tag)) << "failed to get disk tag from stream";
  ULO_RETURN_IF_FAILED(op, CreateMetadataStreamSet(disk, tag.GetMetafileLocation(), set))
      << "failed to create metadata stream set";
  if (location != nullptr) *location = tag.GetMetafileLocation();
  return op.Return(0);
}

namespace {

// Maps a header format number to a verdict. For example, 302 is kCurrent, 300 or 301 is kPrevious,
// 299 is kOlder and 303 is kNewer.
std::uint32_t VerdictOf(std::uint16_t version) noexcept {
  if (version == 302) return recognition::kCurrent;
  if (version == 300 || version == 301) return recognition::kPrevious;
  return version < 300 ? recognition::kOlder : recognition::kNewer;
}

// A read error is returned as a failure. A header that is not recognised is not an error: it
// yields version 0 and kNothing with a success result.
ulo::ResultCode RecognizeMetafileInstanceFast(streams::AlignedBuffer& buffer, const streams::ISectorStream& disk,
                                              std::uint64_t offset, std::uint32_t* version,
                                              std::uint32_t* verdict) noexcept {
  const ulo::trace::Function fn("fde::metadata::RecognizeMetafileInstanceFast");
  const std::uint16_t sector_size = disk.GetSectorSize();
  // Reads the one sector that contains offset. With 512-byte sectors, offset 1536 reads sector 3;
  // with 4096-byte sectors, offset 4608 reads sector 1 at byte 512 within it.
  if (const ulo::ResultCode rc = disk.Read(offset / sector_size, 1, buffer.data()); ulo::Failed(rc)) {
    fn.Note(ulo::trace_level::kCritical)
        << "Root Cause Error: 'ISectorAlignedDiskStream::ReadSectors() for header failed.'.";
    return rc;
  }
  ValidationSummary flags{};
  std::uint32_t index = 0;
  std::uint64_t size = 0;
  const std::uint8_t* header = nullptr;
  // Options passed to RecognizeHeader for this check, which reads only the one sector held in
  // buffer.
  const ValidationSummary options{1, 0, 0, 0};
  // The instance starts where its offset falls inside the sector read, not necessarily at
  // the sector's start (an offset that is a multiple of 512 on a disk of 4096-byte sectors).
  const std::span<const std::uint8_t> sector =
      streams::MakeBufferView(static_cast<const streams::IAlignedBuffer&>(buffer));
  if (const ulo::ResultCode rc =
          RecognizeHeader(options, sector.subspan(static_cast<std::size_t>(offset % sector_size)), offset, &flags, &index,
                          &size, &header);
      ulo::Failed(rc)) {
    fn.ResultNote(rc, ulo::trace_level::kInfo) << "Failed to pre-recognize metafile header.";
    fn.Note() << "Recognized nothing.";
    *version = 0;
    *verdict = recognition::kNothing;
    return 0;
  }
  // Reports the version as the format number divided by 100, so 302 and 301 both report 3, while
  // the verdict is derived from the full number.
  const std::uint16_t format = detail::GetU16(header + metafile::kVersion);
  *version = format / 100;
  *verdict = VerdictOf(format);
  fn.Note() << "Got something.";
  return 0;
}

// One sector buffer is allocated once and reused for all three instances.
ulo::ResultCode RecognizeMetadataFast(const DiskStream& disk, const mbr::MetafileLocation& location,
                                      std::uint32_t* version, std::uint32_t* verdict) noexcept {
  const ulo::trace::Function fn("fde::metadata::RecognizeMetadataFast");
  streams::AlignedBuffer buffer;
  ULO_RETURN_IF_FAILED(fn, streams::ISectorStream::AllocateAlignedBuffer(*disk, buffer, 1)) << "IO buffer allocation error";
  std::uint32_t fixed_version = 0;
  std::uint32_t fixed_verdict = 0;
  for (std::uint32_t i = 0; i < 3; ++i) {
    std::uint32_t v = 0;
    std::uint32_t d = 0;
    ULO_RETURN_IF_FAILED(fn, RecognizeMetafileInstanceFast(buffer, *disk, location.offsets[i], &v, &d))
        << "RecognizeMetafileInstanceFast() failed.";
    // Instances that show nothing are skipped. While the fixed verdict is still kNothing, the
    // first instance with a verdict sets the pair, and every later one must match it exactly. If
    // no instance shows anything, the result is version 0 with verdict 0.
    if (d == recognition::kNothing) continue;
    if (fixed_verdict == recognition::kNothing) {
      fixed_version = v;
      fixed_verdict = d;
    } else if (v != fixed_version || d != fixed_verdict) {
      // Two instances reporting different formats, for example 301 and 302, cannot be settled from
      // headers alone and send the caller to the long path.
      return fn.Fail(result::kUnexpected) << "Instance candidate versions contradict each other.";
    }
  }
  *version = fixed_version;
  *verdict = fixed_verdict;
  fn.Note() << "Done";
  return 0;
}

}  // namespace

// Always returns success once the disk is valid: the outcome is carried in version and verdict,
// not in the result code.
ulo::ResultCode RecognizeMetadataImpl(const DiskStream& disk, const mbr::MetafileLocation& location,
                                      std::uint32_t* version, std::uint32_t* verdict) noexcept {
  ulo::trace::Operation op("fde::metadata::RecognizeMetadataImpl");
  ULO_FAIL_IF(op, !disk, result::kInvalidArgument) << "disk stream is not valid";
  const ulo::ResultCode fast = RecognizeMetadataFast(disk, location, version, verdict);
  // A fast path that succeeds with kNothing is accepted as is; only a failure of the fast path
  // triggers the full open.
  if (ulo::Succeeded(fast)) {
    op.Note() << "Recognized by fast path.";
    return op.Return(0);
  }
  op.ResultNote(fast, ulo::trace_level::kWarning) << "RecognizeMetadataFast() failed.";
  std::shared_ptr<MetafileAccessorBase> accessor;
  bool non_fatal = false;
  // The long path opens the whole metafile on the disk itself. Only an accessor that opens and
  // reports itself valid counts as the current format, version 3.
  const ulo::ResultCode opened = OpenDiskBasedMetafileAccessorForRecovery(&accessor, location, disk, &non_fatal);
  if (ulo::Succeeded(opened) && accessor->IsValid()) {
    *version = 3;
    *verdict = recognition::kCurrent;
    op.Note() << "Recognized as Current format (long path).";
  } else {
    if (ulo::Failed(opened)) op.ResultNote(opened) << "OpenDiskBasedMetafileAccessorForRecovery() not worked out.";
    *version = 0;
    *verdict = recognition::kNothing;
    op.Note() << "Unrecognized.";
  }
  return op.Return(0);
}

namespace impl {

class MetadataSubsystem final : public IMetadataSubsystem {
 public:
  explicit MetadataSubsystem(std::shared_ptr<mbr::IMbrAccessor> mbr) noexcept : mbr_(std::move(mbr)) {}

  ulo::ResultCode RecognizeMetadata(const DiskStream& disk, const mbr::MetafileLocation& location,
                                    std::uint32_t* version, std::uint32_t* verdict) noexcept override {
    return RecognizeMetadataImpl(disk, location, version, verdict);
  }
  ulo::ResultCode OpenReadOnly(const DiskStream& disk, const mbr::MetafileLocation& location,
                               std::shared_ptr<IMetadata>* out) noexcept override {
    return OpenImpl(disk, &location, true, out);
  }
  ulo::ResultCode Open(const DiskStream& disk, const mbr::MetafileLocation& location,
                       std::shared_ptr<IMetadata>* out) noexcept override {
    return OpenImpl(disk, &location, false, out);
  }
  ulo::ResultCode OpenReadOnly(const DiskStream& disk, std::shared_ptr<IMetadata>* out) noexcept override {
    return OpenImpl(disk, nullptr, true, out);
  }
  ulo::ResultCode Open(const DiskStream& disk, std::shared_ptr<IMetadata>* out) noexcept override {
    return OpenImpl(disk, nullptr, false, out);
  }

  // Writes a new metafile and its initial state under the disk lock, then returns a normal
  // writable adapter on the same windows and lock.
  ulo::ResultCode Create(const DiskStream& disk, const mbr::DiskTag& tag, const InitialState& state,
                         std::shared_ptr<IMetadata>* out) noexcept override {
    ulo::trace::Operation op("fde::metadata::impl::MetadataSubsystem::Create");
    ULO_FAIL_IF(op, !disk, result::kInvalidArgument) << "disk stream is not valid";
    MetadataStreamSet set;
    ULO_RETURN_IF_FAILED(op, CreateMetadataStreamSet(disk, tag.GetMetafileLocation(), &set))
        << "failed to create metadata stream set";
    // The lock is looked up by the same location that the windows were built from, so this adapter
    // shares it with any other open of the disk.
    const std::shared_ptr<MetadataDiskLock> lock = GetMetadataDiskLock(tag.GetMetafileLocation());
    ULO_FAIL_IF(op, !lock, result::kOutOfMemory) << "failed to get the disk's metadata lock";
    {
      // The guard is declared before accessor and wrapper, so both are released before the lock at
      // the end of the block.
      const std::lock_guard guard(*lock);
      std::shared_ptr<MetafileAccessorBase> accessor;
      ULO_RETURN_IF_FAILED(op, CreateNewMetafileAndOpenStreamBasedMetafileAccessor(set, tag, &accessor))
          << "failed to create new metadata and a file-based metafile accessor";
      MetadataWrapper wrapper(accessor, false);
      // The initial disk state is a zero-filled DiskStateInfo, and the last argument is 0.
      ULO_RETURN_IF_FAILED(op, wrapper.SetInitialState(state, DiskStateInfo{}, 0)) << "failed to set initial metadata state";
    }
    std::shared_ptr<IMetadata> adapter;
    // Create locks again in Initialize after this block has released the lock, and it reads back
    // what was just written.
    ULO_RETURN_IF_FAILED(op, MetadataAdapter::Create(set, false, &adapter, lock)) << "failed to create IMetadata";
    *out = std::move(adapter);
    return op.Return(0);
  }

  ulo::ResultCode OpenMetadataForRecovery(const DiskStream& disk, const mbr::MetafileLocation& location,
                                          bool* non_fatal, std::shared_ptr<IMetadata>* out) noexcept override {
    ulo::trace::Operation op("fde::metadata::impl::MetadataSubsystem::OpenMetadataForRecovery");
    ULO_FAIL_IF(op, !disk, result::kInvalidArgument) << "disk stream is not valid";
    std::shared_ptr<streams::ISectorStream> read_only;
    // Everything built from here on, including any repair attempted while loading, goes through a
    // stream whose Write answers kAccessDenied.
    ULO_RETURN_IF_FAILED(op, MakeReadOnlySectorStream(disk, &read_only)) << "Could not wrap stream into read-only stream";
    MetadataStreamSet set;
    ULO_RETURN_IF_FAILED(op, CreateMetadataStreamSet(read_only, location, &set)) << "failed to create metadata stream set";
    bool flag = false;
    std::shared_ptr<MetafileAccessorBase> accessor;
    // Opened read-only, and the returned adapter holds this one accessor for its whole life, with
    // no disk lock taken.
    ULO_RETURN_IF_FAILED(op, OpenStreamBasedMetafileAccessor({true, true, &flag}, &accessor, set))
        << "OpenStreamBasedMetafileAccessor() failed.";
    // The non-fatal flag is reported only when the caller supplied somewhere to put it.
    if (non_fatal != nullptr) *non_fatal = flag;
    if (flag)
      op.Note(ulo::trace_level::kWarning) << "metadata has been opened successfully but we detect some non-fatal errors!";
    try {
      *out = std::make_shared<ReadOnlyMetadataAdapter>(MetadataWrapper(accessor, true));
    } catch (...) {
      return op.Fail(result::kUnspecifiedError) << "failed to create metadata adapter";
    }
    return op.Return(0);
  }

  ulo::ResultCode OpenMetadataAssemblerForRecovery(const DiskStream& disk,
                                                   std::shared_ptr<IMetadataRecoveryAssembler>* out) noexcept override {
    ulo::trace::Operation op("fde::metadata::impl::MetadataSubsystem::OpenMetadataAssemblerForRecovery");
    ULO_FAIL_IF(op, !disk, result::kInvalidArgument) << "disk stream is not valid";
    std::shared_ptr<streams::ISectorStream> read_only;
    ULO_RETURN_IF_FAILED(op, MakeReadOnlySectorStream(disk, &read_only)) << "Could not wrap stream into read-only stream";
    std::shared_ptr<streams::IByteStream> whole;
    try {
      // The assembler receives a byte view of the whole read-only disk, not a window limited to
      // any metafile location.
      whole = std::make_shared<streams::SectorBasedByteStream<ulo_px::composition::shared_ptr>>(read_only);
    } catch (...) {
      return op.Fail(result::kUnspecifiedError) << "cannot allocate unconstrained disk stream";
    }
    std::shared_ptr<MetadataRecoveryAssembler> assembler;
    ULO_RETURN_IF_FAILED(op, MetadataRecoveryAssembler::Make(whole, &assembler)) << "failed to create MetadataRecoveryAssembler";
    *out = std::move(assembler);
    return op.Return(0);
  }

  // Uses the caller's stream set as given: it is neither validated nor wrapped read-only here, and
  // no disk lock is taken.
  ulo::ResultCode OpenMetadataForDumpParser(const MetadataStreamSet& set, bool* non_fatal,
                                            std::shared_ptr<IMetadata>* out) noexcept override {
    ulo::trace::Operation op("fde::metadata::impl::MetadataSubsystem::OpenMetadataForDumpParser");
    bool flag = false;
    std::shared_ptr<MetafileAccessorBase> accessor;
    ULO_RETURN_IF_FAILED(op, OpenStreamBasedMetafileAccessor({true, true, &flag}, &accessor, set))
        << "OpenStreamBasedMetafileAccessorForRecovery() failed.";
    if (non_fatal != nullptr) *non_fatal = flag;
    try {
      *out = std::make_shared<ReadOnlyMetadataAdapter>(MetadataWrapper(accessor, true));
    } catch (...) {
      return op.Fail(result::kUnspecifiedError) << "failed to create metadata adapter";
    }
    return op.Return(0);
  }

 private:
  // With location given, the windows are built from it; with null, the location is read from the
  // disk tag and stored in found. The disk lock is keyed by whichever of the two was used.
  ulo::ResultCode OpenImpl(const DiskStream& disk, const mbr::MetafileLocation* location, bool read_only,
                           std::shared_ptr<IMetadata>* out) noexcept {
    ulo::trace::Operation op("fde::metadata::impl::MetadataSubsystem::OpenImpl");
    ULO_FAIL_IF(op, !disk, result::kInvalidArgument) << "disk stream is not valid";
    MetadataStreamSet set;
    mbr::MetafileLocation found;
    const ulo::ResultCode built = location != nullptr ? CreateMetadataStreamSet(disk, *location, &set)
                                                      : CreateMetadataStreamSet(disk, *mbr_, &set, &found);
    ULO_RETURN_IF_FAILED(op, built) << "failed to create metadata stream set";
    // Looked up only after the stream set is built, because found is filled by that step when no
    // location is given.
    const std::shared_ptr<MetadataDiskLock> lock = GetMetadataDiskLock(location != nullptr ? *location : found);
    ULO_FAIL_IF(op, !lock, result::kOutOfMemory) << "failed to get the disk's metadata lock";
    std::shared_ptr<IMetadata> adapter;
    ULO_RETURN_IF_FAILED(op, MetadataAdapter::Create(set, read_only, &adapter, lock)) << "Failed to create IMetadata";
    *out = std::move(adapter);
    return op.Return(0);
  }

  // Used only when Open or OpenReadOnly is called without a location, to read the disk tag.
  std::shared_ptr<mbr::IMbrAccessor> mbr_;
};

}  // namespace impl

// out is assigned only when both the MBR accessor and the subsystem are obtained.
ulo::ResultCode CreateMetadataSubsystem(mbr::IMbrSubsystem& mbr, std::shared_ptr<IMetadataSubsystem>* out) noexcept {
  ulo::trace::Operation op("fde::metadata::CreateMetadataSubsystem");
  std::shared_ptr<mbr::IMbrAccessor> accessor;
  ULO_RETURN_IF_FAILED(op, mbr.GetMbrAccessor(&accessor)) << "Failed to get MBR accessor";
  try {
    *out = std::make_shared<impl::MetadataSubsystem>(std::move(accessor));
  } catch (...) {
    return op.Fail(result::kUnspecifiedError) << "Failed to create metadata subsystem";
  }
  return op.Return(0);
}

}  // namespace fde::metadata

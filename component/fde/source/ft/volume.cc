/*
 * Implements the replica volume: reading, checking and creating the header at the start of a
 * sector stream, and exposing the data area behind it as a separate sector stream. Load and Create
 * end in SetLoaded, which stores the header copy and a data stream built by MakeDataStream. For a
 * WritableVolume, the data stream calls back into MarkDirtySectors on writes; the first such write
 * since the volume was clean puts the dirty flag on disk. Flush writes the clean header with the
 * next sequence. ReplicateVolumes and RestoreFromMaster mark the target dirty, copy sectors, then
 * write the source's clean header. In every writing path the cached header_ changes only after its
 * disk write succeeded.
 */
#include "ft/volume.h"

#include <limits>
#include <new>

#include "component/ulo/util/trace/operation.h"
#include "ft/stream_helper.h"
#include "streams/stream_helpers.h"

namespace fde::ft {
namespace {

// Returned for every rejected header: invalid, dirty, bad data area or an exhausted sequence.
constexpr ulo::ResultCode kInvalidVolumeHeader = static_cast<ulo::ResultCode>(0x80000073u);

// The header's data area must lie behind the header sectors and inside the volume stream, in
// whole sectors: a header that passed its CRC can still come from a damaged or hostile disk,
// and a data area over the header would let data writes destroy it.
bool IsDataAreaInsideStream(const ulo::trace::Function& fn, const VolumeHeader& header,
                            const streams::ISectorStream& stream) noexcept {
  // All values are widened to 64 bits, so the products and differences below cannot wrap.
  const std::uint64_t sector_size = stream.GetSectorSize();
  const std::uint64_t offset = header.GetDataOffset();
  const std::uint64_t size = header.GetDataSize();
  const std::uint64_t total = stream.GetStreamSize();
  // Checking sector_size first prevents division by zero. The offset/total comparison comes before
  // the subtraction, so `total - offset / sector_size` cannot wrap. Example with 16 sectors of
  // 512: offset 512 and size 7680 pass (15 ≤ 16 − 1). Offset 0xFFFFFE00 gives 8388607 > 16 and
  // stops there.
  const bool inside = sector_size != 0 && offset % sector_size == 0 && size % sector_size == 0 && size != 0 &&
                      offset >= streams::BytesToSectorsRoundUp(VolumeHeader::kSize, static_cast<std::uint16_t>(sector_size)) * sector_size &&
                      offset / sector_size <= total && size / sector_size <= total - offset / sector_size;
  if (!inside) {
    // Only the numbers are traced; the caller adds the failure itself.
    fn.Note() << "Bad volume data area! Offset:" << offset << " bytes, Size:" << size << " bytes, Volume stream:"
              << total << " sectors";
  }
  return inside;
}

}  // namespace

template <class P>
BasicVolume<P>::BasicVolume(StreamPointer stream) noexcept : stream_(std::move(stream)) {}

template <class P>
BasicVolume<P>::~BasicVolume() {
  // Detaching makes any copy of the data stream still held elsewhere stop reaching this volume
  // once it is destroyed.
  if (data_stream_) data_stream_->Detach();
}

template <class P>
ulo::ResultCode BasicVolume<P>::MarkDirtySectors(std::uint64_t, std::uint64_t) noexcept {
  // Base volumes, and so ReadonlyVolume, do not track writes.
  return ulo::result::kUnexpected;
}

template <class P>
ulo::ResultCode BasicVolume<P>::MakeDataStream(const VolumeHeader& header, IDirtySectorsMarker* owner,
                                               std::shared_ptr<DataStream>* out) const noexcept {
  // The header's byte offset and size become sector numbers by integer division. Load has already
  // checked that they are whole sectors, and Create builds them that way.
  const std::uint16_t sector_size = stream_->GetSectorSize();
  if (sector_size == 0) return ulo::result::kInvalidArgument;
  try {
    *out = std::make_shared<DataStream>(stream_, header.GetDataOffset() / sector_size,
                                        header.GetDataSize() / sector_size, owner);
  } catch (const std::bad_alloc&) {
    // Allocation failure becomes a result code instead of leaving this noexcept function.
    return ulo::result::kUnspecifiedError;
  }
  return 0;
}

template <class P>
void BasicVolume<P>::SetLoaded(std::shared_ptr<DataStream> data_stream, const VolumeHeader& header) noexcept {
  // The data stream, header and flag are set together, so a failed Load or Create leaves none of
  // them changed.
  data_stream_ = std::move(data_stream);
  header_ = header;
  loaded_ = true;
}

template <class P>
ulo::ResultCode BasicVolume<P>::Load() noexcept {
  ulo::trace::Operation op("fde::ft::BasicVolume<P>::Load");
  ULO_FAIL_IF(op, loaded_, ulo::result::kInvalidState) << "Already loaded";
  // Allocated with nothrow, so running out of memory becomes kOutOfMemory.
  std::unique_ptr<VolumeHeader> header(new (std::nothrow) VolumeHeader());
  ULO_FAIL_IF(op, !header, ulo::result::kOutOfMemory) << "failed to allocate volume header";
  ULO_RETURN_IF_FAILED(op, header->ReadFromStream(*stream_)) << "Failed to read volume header";
  ULO_FAIL_IF(op, !header->IsValid(), kInvalidVolumeHeader) << "Invalid volume header";
  // A dirty header means a write, copy or restore did not finish, so the data area may mix two
  // snapshots.
  ULO_FAIL_IF(op, header->IsDirty(), kInvalidVolumeHeader) << "Instance is dirty";
  ULO_FAIL_IF(op, !IsDataAreaInsideStream(op, *header, *stream_), kInvalidVolumeHeader) << "Invalid volume header";
  // A sequence that cannot advance: no flush of this system ever gets there.
  if (header->GetSnapshotSequence() == std::numeric_limits<std::uint64_t>::max()) {
    op.Note() << "Bad volume snapshot id! Provided:" << header->GetSnapshotSequence();
    return op.Fail(kInvalidVolumeHeader) << "Invalid volume header";
  }
  std::shared_ptr<DataStream> data_stream;
  // `this` is passed as owner, so writes through the data stream reach the virtual
  // MarkDirtySectors, which is WritableVolume's override for writable volumes.
  ULO_RETURN_IF_FAILED(op, MakeDataStream(*header, this, &data_stream)) << "Failed to create data stream";
  SetLoaded(std::move(data_stream), *header);
  return op.Return(0);
}

template <class P>
ulo::ResultCode BasicVolume<P>::Unload() noexcept {
  ulo::trace::Operation op("fde::ft::BasicVolume<P>::Unload");
  // The mounted check comes first, so a mounted volume reports "Volume is mounted" rather than any
  // other state.
  ULO_FAIL_IF(op, mounted_, ulo::result::kInvalidState) << "Volume is mounted";
  ULO_FAIL_IF(op, !loaded_, ulo::result::kInvalidState) << "Not loaded";
  header_ = VolumeHeader::Zeroed();
  // Detach before dropping the pointer, so callers still holding the data stream get kInvalidState
  // instead of reaching an unloaded volume.
  if (data_stream_) data_stream_->Detach();
  data_stream_.reset();
  loaded_ = false;
  return op.Return(0);
}

template <class P>
ulo::ResultCode BasicVolume<P>::Mount() noexcept {
  ulo::trace::Operation op("fde::ft::BasicVolume<P>::Mount");
  ULO_FAIL_IF(op, mounted_, ulo::result::kInvalidState) << "Already mounted";
  // Only the flag changes; WritableVolume::Mount adds the loaded check and the dirty map.
  mounted_ = true;
  return op.Return(0);
}

template <class P>
ulo::ResultCode BasicVolume<P>::Unmount() noexcept {
  ulo::trace::Operation op("fde::ft::BasicVolume<P>::Unmount");
  ULO_FAIL_IF(op, !mounted_, ulo::result::kInvalidState) << "Not mounted";
  mounted_ = false;
  return op.Return(0);
}

// The member templates are defined in this file, so both pointer policies are instantiated here.
template class BasicVolume<ulo_px::composition::shared_ptr>;
template class BasicVolume<ulo_px::composition::const_shared_ptr>;

ulo::ResultCode WritableVolume::Create(const std::uint64_t* required_sectors) noexcept {
  ulo::trace::Operation op("fde::ft::WritableVolume::Create");
  ULO_FAIL_IF(op, loaded_, ulo::result::kInvalidState) << "Already loaded";
  const std::uint64_t total = stream_->GetStreamSize();
  ULO_FAIL_IF(op, total == 0, ulo::result::kInvalidArgument) << "Total sectors is 0";
  const std::uint16_t sector_size = stream_->GetSectorSize();
  ULO_FAIL_IF(op, sector_size == 0, ulo::result::kInvalidArgument) << "Total sectors is 0";
  // For example, with 512-byte sectors the header rounds up to 1 sector.
  const std::uint64_t header_sectors = streams::BytesToSectorsRoundUp(VolumeHeader::kSize, sector_size);
  // At least one data sector must remain; for example, 1 total sector with 1 header sector is
  // refused.
  ULO_FAIL_IF(op, total <= header_sectors, ulo::result::kOutOfSpace)
      << "No space for header! Expected at least:" << header_sectors << " sectors" << ", Provided:" << total
      << " sectors";
  op.Note() << "Header:" << header_sectors << " sectors" << ", Total Size:" << total << " sectors";
  // Cannot wrap: total > header_sectors was checked above.
  const std::uint64_t available = total - header_sectors;
  const std::uint64_t required = required_sectors != nullptr ? *required_sectors : 0;
  ULO_FAIL_IF(op, available < required, ulo::result::kOutOfSpace)
      << "No space for data! Required:" << required << " sectors" << ", Provided: " << available << " sectors";
  // The header's byte fields are 32 bits wide: a larger stream cannot be described, and a
  // truncated size would put the data area somewhere else than the one in use.
  ULO_FAIL_IF(op, total > 0xFFFFFFFFu / sector_size, ulo::result::kInvalidSize)
      << "Volume stream is too large for the volume header! Provided:" << total << " sectors";
  VolumeHeader header;
  // 2048 sectors of 512 give offset 512 and size 1048576 − 512 = 1048064.
  const auto data_offset = static_cast<std::uint32_t>(header_sectors * sector_size);
  header.Initialize(data_offset, static_cast<std::uint32_t>(total * sector_size - data_offset));
  std::shared_ptr<DataStream> data_stream;
  // Built before the header write, so an allocation failure leaves the disk unchanged.
  ULO_RETURN_IF_FAILED(op, MakeDataStream(header, this, &data_stream)) << "Failed to create data stream";
  // A failed write leaves the volume unloaded.
  ULO_RETURN_IF_FAILED(op, header.WriteToStream(*stream_)) << "Failed to write volume header";
  SetLoaded(std::move(data_stream), header);
  return op.Return(0);
}

ulo::ResultCode WritableVolume::Mount() noexcept {
  ulo::trace::Operation op("fde::ft::WritableVolume::Mount");
  ULO_FAIL_IF(op, !loaded_, ulo::result::kInvalidState) << "Not loaded";
  // One map bit per data sector; the Bitmap's bit count is 32 bits wide.
  const std::uint64_t sectors = data_stream_->GetStreamSize();
  Bitmap map;
  ULO_RETURN_IF_FAILED(op, sectors > 0xFFFFFFFFu ? ulo::result::kInvalidArgument
                                                 : map.Assign(static_cast<std::uint32_t>(sectors), nullptr))
      << "Failed to allocate dirty sectors map";
  // The map is built before mounting, so an allocation failure leaves the volume unmounted with
  // its previous map.
  ULO_RETURN_IF_FAILED(op, BasicVolume::Mount()) << "Failed to mount volume";
  // The map from the previous mount lives until here, so it can still be passed to
  // ReplicateVolumes after Unmount.
  dirty_map_ = std::move(map);
  return op.Return(0);
}

ulo::ResultCode WritableVolume::MarkDirtySectors(std::uint64_t first_sector, std::uint64_t sector_count) noexcept {
  // Called for every write: its entry and exit lines sit above the program's threshold.
  ulo::trace::Operation op("fde::ft::WritableVolume::MarkDirtySectors", {}, ulo::trace_level::kPrint);
  // Without a loaded header there is nothing to mark: writing the zeroed copy would destroy
  // the header on disk.
  ULO_FAIL_IF(op, !loaded_, ulo::result::kInvalidState) << "Not loaded";
  Bitmap copy;
  // All changes go to a copy, so if the header write fails, dirty_map_ is left as it was.
  ULO_RETURN_IF_FAILED(op, copy.Assign(dirty_map_.bit_count(), dirty_map_.bytes())) << "failed to copy bitmap";
  // Truncated to 32 bits like the map. An out-of-range result is skipped by the check below.
  const auto first = static_cast<std::uint32_t>(first_sector);
  const auto count = static_cast<std::uint32_t>(sector_count);
  // A map made for another data area (or none, on a volume never mounted) cannot hold the
  // range; the bits are only a copy mask, the dirty flag below is what protects the data.
  if (copy.bit_count() != 0 && first <= copy.bit_count() && count <= copy.bit_count() - first) {
    SetBitRange(copy.bytes(), first, count);
  }
  // Only the first write since the last clean state costs a header write; after that header_ stays
  // dirty until Flush.
  if (!header_.IsDirty()) {
    ULO_RETURN_IF_FAILED(op, MarkDirty()) << "Failed to mark volume as dirty";
  }
  // Reached only once the dirty flag is on disk, so the map never records a write whose header
  // write failed.
  dirty_map_ = std::move(copy);
  return op.Return(0);
}

ulo::ResultCode WritableVolume::WriteHeaderCopy(VolumeHeader header) noexcept {
  // The CRC is recomputed after the flag changes, so Load's validity check accepts the header.
  header.SetDirty(true);
  header.UpdateCrc();
  if (const ulo::ResultCode rc = header.WriteToStream(*stream_); ulo::Failed(rc)) return rc;
  // The cache changes only after a successful write, so header_ never shows a state the disk
  // lacks.
  header_ = header;
  return 0;
}

ulo::ResultCode WritableVolume::MarkDirty() noexcept {
  ulo::trace::Operation op("fde::ft::WritableVolume::MarkDirty");
  ULO_RETURN_IF_FAILED(op, WriteHeaderCopy(header_)) << "Failed to write header";
  return op.Return(0);
}

ulo::ResultCode WritableVolume::Flush() noexcept {
  ulo::trace::Operation op("fde::ft::WritableVolume::Flush");
  ULO_FAIL_IF(op, !loaded_, ulo::result::kInvalidState) << "Not loaded";
  // Works on a copy, so a failed write leaves header_ dirty and the old sequence in place.
  VolumeHeader header = header_;
  // For example, 0 becomes 1 on the first Flush after Create.
  header.IncrementSnapshot();
  header.SetDirty(false);
  header.UpdateCrc();
  ULO_RETURN_IF_FAILED(op, header.WriteToStream(*stream_)) << "Failed to write header";
  header_ = header;
  return op.Return(0);
}

ulo::ResultCode WritableVolume::ReplicateVolumes(const WritableVolume& source, WritableVolume& target,
                                                 const Bitmap* dirty_map) noexcept {
  ulo::trace::Operation op("fde::ft::WritableVolume::ReplicateVolumes");
  // The check order decides which refusal a caller sees when several apply: mounted target, then
  // dirty source, then an unloaded volume.
  ULO_FAIL_IF(op, target.mounted_, ulo::result::kAccessDenied) << "Unable to replicate opened volume";
  ULO_FAIL_IF(op, source.header_.IsDirty(), ulo::result::kInvalidState) << "Source volume is dirty";
  ULO_FAIL_IF(op, !source.loaded_ || !target.loaded_, ulo::result::kInvalidState) << "Not loaded";
  // The target goes dirty before any sector changes, so a copy cut short leaves a target that Load
  // refuses.
  ULO_RETURN_IF_FAILED(op, target.MarkDirty()) << "Failed to mark dirty volume";
  ULO_RETURN_IF_FAILED(op, StreamHelper::CopySectors(*source.data_stream_, *target.data_stream_, dirty_map))
      << "Failed to copy sectors";
  // The source is clean, so this header makes the target clean, with the source's sequence.
  const VolumeHeader header = source.header_;
  ULO_RETURN_IF_FAILED(op, header.WriteToStream(*target.stream_)) << "Failed to update volume header";
  target.header_ = header;
  return op.Return(0);
}

ulo::ResultCode WritableVolume::RestoreFromMaster(const WritableVolume& master) noexcept {
  ulo::trace::Operation op("fde::ft::WritableVolume::RestoreFromMaster");
  // An unloaded target has only a zeroed header_, so it is rebuilt from the master's header alone.
  ULO_FAIL_IF(op, loaded_, ulo::result::kAccessDenied) << "Unable to restore loaded volume";
  ULO_FAIL_IF(op, !master.loaded_, ulo::result::kAccessDenied) << "Source volume is not loaded";
  // The dirty check is applied after the loaded checks.
  ULO_FAIL_IF(op, master.header_.IsDirty(), ulo::result::kAccessDenied) << "Source volume is dirty";
  // The master's header with the dirty flag set goes on disk first, so an interrupted restore
  // leaves a volume Load refuses.
  VolumeHeader dirty = master.header_;
  dirty.SetDirty(true);
  dirty.UpdateCrc();
  ULO_RETURN_IF_FAILED(op, dirty.WriteToStream(*stream_)) << "Failed to write header";
  std::shared_ptr<DataStream> data_stream;
  // Uses the master's data area, since this volume has none loaded. With no owner, the copy's
  // writes are not recorded in any map.
  ULO_RETURN_IF_FAILED(op, MakeDataStream(master.header_, nullptr, &data_stream)) << "Could not create data stream";
  // A null map copies every data sector.
  ULO_RETURN_IF_FAILED(op, StreamHelper::CopySectors(*master.data_stream_, *data_stream, nullptr))
      << "Could not copy sectors from master volume";
  // The master's clean header, written last, makes the restored volume loadable. loaded_ is never
  // set, so the volume stays unloaded.
  ULO_RETURN_IF_FAILED(op, master.header_.WriteToStream(*stream_)) << "Failed to update volume header";
  return op.Return(0);
}

}  // namespace fde::ft

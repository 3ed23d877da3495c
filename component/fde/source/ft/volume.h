#pragma once
// One replica of a fault-tolerant container: a volume stream that begins with a VolumeHeader
// and carries the container's data in the data area the header describes.
//
//   constructed --Load/Create--> loaded --Mount--> mounted --Unmount--> loaded --Unload--> unloaded
//
// On disk a volume is clean (the data area is the snapshot its sequence names) or dirty (a
// change or a copy is under way, and Load refuses it). The first write after a clean state
// puts the dirty flag on disk before any data sector changes; Flush clears it with the next
// sequence; replication and restore mark the target dirty first and end by writing the
// source's clean header to it.

#include <cstdint>
#include <memory>

#include "component/ulo/result/result_code.h"
#include "ft/bitmap.h"
#include "ft/volume_disk_stream.h"
#include "ft/volume_header.h"
#include "streams/composition.h"
#include "streams/sector_stream.h"

namespace fde::ft {

template <class P>
class BasicVolume : public IDirtySectorsMarker {
 public:
  using StreamPointer = typename streams::ParentHolder<P, streams::ISectorStream>::Argument;
  using DataStream = VolumeDiskStream<P>;

  explicit BasicVolume(StreamPointer stream) noexcept;
  BasicVolume(const BasicVolume&) = delete;
  BasicVolume& operator=(const BasicVolume&) = delete;
  ~BasicVolume() override;

  // A volume that does not track writes: 0x80000040.
  ulo::ResultCode MarkDirtySectors(std::uint64_t first_sector, std::uint64_t sector_count) noexcept override;

  // Reads and accepts the header (valid, clean, data area inside the volume stream) and
  // makes the data stream.
  ulo::ResultCode Load() noexcept;
  // Forgets the header and drops the data stream (refused while mounted).
  ulo::ResultCode Unload() noexcept;
  ulo::ResultCode Mount() noexcept;
  ulo::ResultCode Unmount() noexcept;

  bool IsLoaded() const noexcept { return loaded_; }
  bool IsMounted() const noexcept { return mounted_; }
  // The accepted header; all zero while not loaded.
  const VolumeHeader& GetHeader() const noexcept { return header_; }
  std::uint64_t GetSnapshotSequence() const noexcept { return header_.GetSnapshotSequence(); }
  // The data stream (the same object until the volume unloads); empty while not loaded.
  std::shared_ptr<streams::ISectorStream> GetDataStream() const noexcept { return data_stream_; }
  const StreamPointer& GetVolumeStream() const noexcept { return stream_; }

 protected:
  // A data stream over this volume's stream for the data area of `header`.
  ulo::ResultCode MakeDataStream(const VolumeHeader& header, IDirtySectorsMarker* owner,
                                 std::shared_ptr<DataStream>* out) const noexcept;
  // Keeps `data_stream` and `header` as the loaded state.
  void SetLoaded(std::shared_ptr<DataStream> data_stream, const VolumeHeader& header) noexcept;

  bool loaded_ = false;
  bool mounted_ = false;
  VolumeHeader header_ = VolumeHeader::Zeroed();
  StreamPointer stream_;
  std::shared_ptr<DataStream> data_stream_;
};

// A volume over a const stream; it never writes.
class ReadonlyVolume final : public BasicVolume<ulo_px::composition::const_shared_ptr> {
 public:
  using BasicVolume::BasicVolume;
};

class WritableVolume final : public BasicVolume<ulo_px::composition::shared_ptr> {
 public:
  using BasicVolume::BasicVolume;

  // Formats the volume: a fresh header (sequence 0, clean) whose data area spans the whole
  // stream behind the header, at least *required_sectors long (null: no requirement). The
  // data area's contents are not touched. The volume ends loaded.
  ulo::ResultCode Create(const std::uint64_t* required_sectors) noexcept;
  // A zeroed dirty map for the data area, then mounted.
  ulo::ResultCode Mount() noexcept;
  // Records written sectors and, on the first write since the volume was last clean, writes
  // the dirty flag into the header on disk. The map changes only when that succeeded.
  ulo::ResultCode MarkDirtySectors(std::uint64_t first_sector, std::uint64_t sector_count) noexcept override;
  // Writes the header copy with the dirty flag set.
  ulo::ResultCode MarkDirty() noexcept;
  // Writes the header copy with the next snapshot sequence and the dirty flag cleared.
  ulo::ResultCode Flush() noexcept;
  // Rebuilds this unloaded volume as a full copy of the loaded, clean master; it stays
  // unloaded.
  ulo::ResultCode RestoreFromMaster(const WritableVolume& master) noexcept;
  // Copies the sectors set in `dirty_map` (all without one), then the source's header, from
  // the clean source to the unmounted target.
  static ulo::ResultCode ReplicateVolumes(const WritableVolume& source, WritableVolume& target,
                                          const Bitmap* dirty_map) noexcept;

  const Bitmap& GetDirtyMap() const noexcept { return dirty_map_; }

 private:
  // Writes `header` with the dirty flag set; the header copy becomes it.
  ulo::ResultCode WriteHeaderCopy(VolumeHeader header) noexcept;

  Bitmap dirty_map_;
};

}  // namespace fde::ft

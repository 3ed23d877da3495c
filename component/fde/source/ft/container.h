#pragma once
// A fault-tolerant container: one data stream kept in two or more volumes over volume
// streams of equal geometry, in the caller's order. Reads and writes go to the master
// volume's data stream; a flush seals the master with the next snapshot sequence and then
// replicates its changed sectors to the other volumes; a rollback copies the changed
// sectors back from a backup; opening elects the loadable volume with the highest sequence
// (ties keep the earlier one) and, when writable, repairs the others from it. After a power
// loss at any moment the next open finds the state of the last completed flush or, when the
// flush had sealed the master, the new state, never a mixture.
//
//   std::shared_ptr<ISectorStream> streams[2] = {main, backup};
//   WritableContainerHolder container;
//   if (Failed(OpenContainerImpl(streams, 2, &container))) ...
//   std::shared_ptr<ISectorStream> data;
//   GetContainerDataStream(container, &data);   // read and write through `data`
//   CloseContainer(container, /*rollback=*/false);   // flush, unmount, unload

#include <cstdint>
#include <memory>

#include "component/ulo/px/vector.h"
#include "component/ulo/result/result_code.h"
#include "ft/volume.h"
#include "streams/sector_stream.h"

namespace fde::ft {

// V is a shared pointer to ReadonlyVolume or WritableVolume.
template <class V>
class ReadonlyContainerBase {
 public:
  using VolumeList = ulo_px::vector_t<V>;

  ReadonlyContainerBase(std::uint32_t master_index, VolumeList volumes) noexcept
      : master_index_(master_index), volumes_(std::move(volumes)) {}
  ReadonlyContainerBase(const ReadonlyContainerBase&) = delete;
  ReadonlyContainerBase& operator=(const ReadonlyContainerBase&) = delete;

  ulo::ResultCode Mount() noexcept;
  ulo::ResultCode Unmount() noexcept;
  // The master is mounted and no other volume is.
  ulo::ResultCode IsMounted() const noexcept;
  // No volume is mounted.
  ulo::ResultCode IsUnmounted() const noexcept;
  ulo::ResultCode Unload() noexcept;
  ulo::ResultCode GetSnapshotSequence(std::uint64_t* sequence) const noexcept;
  ulo::ResultCode GetDataStream(std::shared_ptr<streams::ISectorStream>* stream) const noexcept;

  std::uint32_t GetMasterIndex() const noexcept { return master_index_; }
  const VolumeList& GetVolumes() const noexcept { return volumes_; }

 protected:
  std::uint32_t master_index_;
  VolumeList volumes_;
};

template <class V>
class WritableContainerBase : public ReadonlyContainerBase<V> {
 public:
  using ReadonlyContainerBase<V>::ReadonlyContainerBase;

  // Seals the master with the next sequence, then replicates it to every other volume.
  ulo::ResultCode Flush() noexcept;
  // The same, telling whether the seal (the commit point) was written: from then on the
  // next open elects the master and finds the changes, even when replicating them failed
  // and the flush reports that failure (that open repairs the other volumes).
  ulo::ResultCode Flush(bool* committed) noexcept;
  // Reverts the master's changes since the last mount from the first other volume.
  ulo::ResultCode Rollback() noexcept;
};

using ReadonlyContainer = ReadonlyContainerBase<std::shared_ptr<ReadonlyVolume>>;
using WritableContainer = WritableContainerBase<std::shared_ptr<WritableVolume>>;
using ReadonlyContainerHolder = std::shared_ptr<ReadonlyContainer>;
using WritableContainerHolder = std::shared_ptr<WritableContainer>;

// What a writable close does with the changes since the last flush.
enum class CloseMode { kFlush, kRollback };

// Formats every volume (sequence 0, clean; data areas are not cleared) and gives a mounted
// writable container with master index 0. One stream is accepted here; the open needs two.
ulo::ResultCode CreateContainerImpl(const std::shared_ptr<streams::ISectorStream>* streams, std::uint32_t count,
                                    const std::uint64_t* required_sectors, WritableContainerHolder* container) noexcept;

// Loads the volumes, elects the master, repairs the other volumes from it.
ulo::ResultCode OpenContainerImpl(const std::shared_ptr<streams::ISectorStream>* streams, std::uint32_t count,
                                  WritableContainerHolder* container) noexcept;
// Loads the volumes and elects the master; writes nothing.
ulo::ResultCode OpenContainerImpl(const std::shared_ptr<const streams::ISectorStream>* streams, std::uint32_t count,
                                  ReadonlyContainerHolder* container) noexcept;

// The master's data stream (the same object while the container stays mounted).
ulo::ResultCode GetContainerDataStreamImpl(const WritableContainerHolder& container,
                                           std::shared_ptr<streams::ISectorStream>* stream) noexcept;
ulo::ResultCode GetContainerDataStreamImpl(const ReadonlyContainerHolder& container,
                                           std::shared_ptr<streams::ISectorStream>* stream) noexcept;
ulo::ResultCode GetContainerDataStream(WritableContainerHolder container,
                                       std::shared_ptr<streams::ISectorStream>* stream) noexcept;

ulo::ResultCode GetContainerSnapshotSequenceImpl(const WritableContainerHolder& container,
                                                 std::uint64_t* sequence) noexcept;
ulo::ResultCode GetContainerSnapshotSequenceImpl(const ReadonlyContainerHolder& container,
                                                 std::uint64_t* sequence) noexcept;

ulo::ResultCode FlushContainer(WritableContainerHolder container) noexcept;
// The same, telling whether the commit point was passed (see WritableContainerBase::Flush).
ulo::ResultCode FlushContainer(WritableContainerHolder container, bool* committed) noexcept;

// Unmount, unload, then the holder is reset; on failure the holder keeps the container.
ulo::ResultCode CloseContainerImpl(ReadonlyContainerHolder& container) noexcept;
// Flush or rollback first.
ulo::ResultCode CloseContainerImpl(WritableContainerHolder& container, CloseMode mode) noexcept;
ulo::ResultCode CloseContainer(WritableContainerHolder& container, bool rollback) noexcept;

}  // namespace fde::ft

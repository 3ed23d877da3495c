/*
 * Opens, creates, flushes and closes fault-tolerant containers built from several volumes, each
 * over one sector stream. Opening loads every volume and elects the loaded one with the highest
 * snapshot sequence as master. For writable containers it then rebuilds each stale or unloaded
 * backup from that master before building the container and mounting it. Mount mounts only the
 * master and requires every backup to stay unmounted. Flush seals the master and copies its dirty
 * sectors to each backup, while Rollback copies them back from a backup. The free functions check
 * holders for null and drive the steps in the order settle changes, unmount, unload.
 */
#include "ft/container.h"

#include <new>
#include <utility>

#include "component/ulo/util/trace/operation.h"
#include "ft/stream_helper.h"

namespace fde::ft {
namespace {

using WritableVolumePtr = std::shared_ptr<WritableVolume>;
using ReadonlyVolumePtr = std::shared_ptr<ReadonlyVolume>;

// Checks that the streams agree in their properties, then wraps each one in a new Volume. The
// built list replaces *volumes only after every volume has been made, so a failure partway leaves
// the caller's list as it was.
template <class Volume, class StreamPointer>
ulo::ResultCode CreateVolumeInstances(const StreamPointer* streams, std::uint32_t count,
                                      ulo_px::vector_t<std::shared_ptr<Volume>>* volumes) noexcept {
  ulo::trace::Operation op("fde::ft::CreateVolumeInstances");
  ULO_FAIL_IF(op, streams == nullptr, ulo::result::kInvalidArgument) << "Invalid volume streams array";
  ULO_FAIL_IF(op, count == 0, ulo::result::kInvalidArgument) << "Invalid volume streams amount";
  ULO_RETURN_IF_FAILED(op, StreamHelper::CheckStreamsHaveSameProperties(streams, streams + count))
      << "Invalid volume streams";
  ulo_px::vector_t<std::shared_ptr<Volume>> list;
  ULO_RETURN_IF_FAILED(op, list.reserve(count)) << "Failed to reserve";
  for (std::uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<Volume> volume;
    try {
      // make_shared can throw; catching bad_alloc keeps the function noexcept and reports
      // kUnspecifiedError.
      volume = std::make_shared<Volume>(streams[i]);
    } catch (const std::bad_alloc&) {
      return op.Fail(ulo::result::kUnspecifiedError) << "Failed to create volume instance";
    }
    ULO_RETURN_IF_FAILED(op, list.append(std::move(volume))) << "Failed to add volume";
  }
  *volumes = std::move(list);
  return op.Return(0);
}

// Every volume loaded and at the master's sequence: the invariant of a writable container.
template <class V>
struct VolumeListValidator {
  static ulo::ResultCode Validate(const V& master, const ulo_px::vector_t<V>& volumes) noexcept {
    ulo::trace::Operation op("fde::ft::VolumeListValidator<V>::Validate");
    // The master is in the list too, so it is compared with its own sequence. A single lagging
    // volume, say at sequence 6 under a master at 7, fails the whole check with kInvalidState.
    const std::uint64_t expected = master->GetSnapshotSequence();
    for (const V& volume : volumes) {
      ULO_FAIL_IF(op, !volume->IsLoaded(), ulo::result::kInvalidState) << "Volume is not loaded";
      ULO_FAIL_IF(op, volume->GetSnapshotSequence() != expected, ulo::result::kInvalidState)
          << "Invalid volume snapshot id! Expected:" << expected << ", Provided:" << volume->GetSnapshotSequence();
      op.Note() << "Volume is OK:" << volume->GetSnapshotSequence();
    }
    return op.Return(0);
  }
};

// True only when both the data offset and the data size equal the master's; a replica at the right
// sequence whose data area has another size still counts as needing a rebuild.
template <class Volume>
bool HasMastersDataArea(const Volume& volume, const Volume& master) noexcept {
  return volume.GetHeader().GetDataOffset() == master.GetHeader().GetDataOffset() &&
         volume.GetHeader().GetDataSize() == master.GetHeader().GetDataSize();
}

// Brings every volume that is stale or did not load to the master's state.
template <class V>
struct VolumeReplicationHandler {
  static ulo::ResultCode HandleVolumes(const V& master, ulo_px::vector_t<V>& volumes) noexcept {
    ulo::trace::Operation op("fde::ft::VolumeReplicationHandler<V>::HandleVolumes");
    // An empty list is refused with kInvalidSize; OpenContainer calls this only after confirming
    // at least two volumes.
    ULO_FAIL_IF(op, volumes.empty(), ulo::result::kInvalidSize) << "No volumes to validate";
    const std::uint64_t sequence = master->GetSnapshotSequence();
    for (V& volume : volumes) {
      // The master itself passes this test and is left alone; volumes that failed to load skip
      // straight to the restore.
      if (volume->IsLoaded()) {
        // Replication copies whole headers, so a good replica's data area is the master's
        // too; one that differs (a damaged or hostile header) is rebuilt like a stale one.
        if (volume->GetSnapshotSequence() == sequence && HasMastersDataArea(*volume, *master)) {
          op.Note() << "Skipped good volume:" << volume->GetSnapshotSequence();
          continue;
        }
        op.Note() << "Found old volume:" << volume->GetSnapshotSequence();
        // A loaded stale volume is unloaded first, so the restore below starts from the same
        // unloaded state as a volume that never loaded.
        ULO_RETURN_IF_FAILED(op, volume->Unload()) << "Failed to unload volume";
      }
      ULO_RETURN_IF_FAILED(op, volume->RestoreFromMaster(*master)) << "Failed to restore volume from master";
      // Reloading is needed because CreateContainerObject's validation later requires every
      // writable volume to be loaded and at the master's sequence.
      ULO_RETURN_IF_FAILED(op, volume->Load()) << "Failed to reload volume";
      op.Note() << "Volume is replicated";
    }
    return op.Return(0);
  }
};

template <class Container, class V>
ulo::ResultCode CreateContainerObject(std::uint32_t master_index, ulo_px::vector_t<V>& volumes,
                                      std::shared_ptr<Container>* holder) noexcept {
  ulo::trace::Operation op("fde::ft::CreateContainerObject");
  // Precondition: master_index is below volumes.size(). OpenContainer passes the elected index and
  // CreateContainerImpl passes 0.
  ULO_FAIL_IF(op, volumes.empty(), ulo::result::kUnspecifiedError) << "No valid volume found";
  // Only writable lists are validated. A read-only container accepts stale or unloaded backups,
  // since its Mount touches only the master.
  if constexpr (std::is_same_v<V, WritableVolumePtr>) {
    ULO_RETURN_IF_FAILED(op, VolumeListValidator<V>::Validate(volumes[master_index], volumes))
        << "Failed to validate volumes";
  }
  std::shared_ptr<Container> container;
  try {
    // volumes is moved into the container, so the caller must not rely on its vector afterwards.
    container = std::make_shared<Container>(master_index, std::move(volumes));
  } catch (const std::bad_alloc&) {
    return op.Fail(ulo::result::kUnspecifiedError) << "Failed to create container";
  }
  // If mounting fails, *holder is left untouched.
  ULO_RETURN_IF_FAILED(op, container->Mount()) << "Failed to mount container";
  *holder = std::move(container);
  return op.Return(0);
}

template <class Container, class StreamPointer>
ulo::ResultCode OpenContainer(const StreamPointer* streams, std::uint32_t count,
                              std::shared_ptr<Container>* holder) noexcept {
  using V = typename Container::VolumeList::value_type;
  using Volume = typename V::element_type;
  // Decided at compile time: only a list of writable volume pointers gets replication and
  // validation.
  constexpr bool kWritable = std::is_same_v<V, WritableVolumePtr>;
  ulo::trace::Operation op("fde::ft::OpenContainerImpl");
  ulo_px::vector_t<V> volumes;
  ULO_RETURN_IF_FAILED(op, (CreateVolumeInstances<Volume>(streams, count, &volumes)))
      << "Failed to create volume instances";

  bool found = false;
  std::uint32_t master = 0;
  // A volume that fails to load is skipped rather than treated as fatal. The first loaded volume
  // becomes master and is replaced only by a strictly higher sequence, so on a tie the earlier
  // index wins: sequences 7, failed, 9, 9 elect index 2.
  for (std::uint32_t i = 0; i < volumes.size(); ++i) {
    if (const ulo::ResultCode rc = volumes[i]->Load(); ulo::Failed(rc)) {
      op.ResultNote(rc) << "Failed to load volume. Skipping...";
      continue;
    }
    const std::uint64_t sequence = volumes[i]->GetSnapshotSequence();
    op.Note() << "Loaded volume. Snapshot ID:" << sequence;
    if (!found) {
      found = true;
      master = i;
    } else if (sequence > volumes[master]->GetSnapshotSequence()) {
      op.Note() << "Master volume is changed from " << volumes[master]->GetSnapshotSequence() << " to " << sequence;
      master = i;
    }
  }
  ULO_FAIL_IF(op, !found, ulo::result::kUnspecifiedError) << "No valid volume found";
  // At least two volumes are required even though only one has to load; in a writable container,
  // one loaded volume out of two is enough, because the other is rebuilt from it.
  ULO_FAIL_IF(op, volumes.size() < 2, ulo::result::kUnspecifiedError)
      << "Invalid volume list size '" << static_cast<std::uint32_t>(volumes.size()) << "'. Minimum value '"
      << std::uint32_t{2} << "'";
  if constexpr (kWritable) {
    ULO_RETURN_IF_FAILED(op, VolumeReplicationHandler<V>::HandleVolumes(volumes[master], volumes))
        << "Failed to handle volumes";
  }
  ULO_RETURN_IF_FAILED(op, CreateContainerObject(master, volumes, holder)) << "Failed to create container";
  return op.Return(0);
}

template <class Holder>
ulo::ResultCode GetDataStreamOf(const Holder& container, std::shared_ptr<streams::ISectorStream>* stream) noexcept {
  ulo::trace::Operation op("fde::ft::GetContainerDataStreamImpl");
  // A null holder is refused before any member call; both getters behave the same way.
  ULO_FAIL_IF(op, !container, ulo::result::kInvalidArgument) << "Container is NULL";
  ULO_RETURN_IF_FAILED(op, container->GetDataStream(stream)) << "Failed to get container data stream";
  return op.Return(0);
}

template <class Holder>
ulo::ResultCode GetSnapshotSequenceOf(const Holder& container, std::uint64_t* sequence) noexcept {
  ulo::trace::Operation op("fde::ft::GetContainerSnapshotSequenceImpl");
  ULO_FAIL_IF(op, !container, ulo::result::kInvalidArgument) << "Container is NULL";
  ULO_RETURN_IF_FAILED(op, container->GetSnapshotSequence(sequence)) << "Failed to get container snapshot id";
  return op.Return(0);
}

}  // namespace

template <class V>
ulo::ResultCode ReadonlyContainerBase<V>::IsUnmounted() const noexcept {
  const ulo::trace::Function fn("fde::ft::ReadonlyContainerBase<V>::IsUnmounted");
  for (const V& volume : volumes_) {
    // A volume that is not loaded is not asked whether it is mounted; any loaded and mounted
    // volume, master or backup, fails the check.
    ULO_FAIL_IF(fn, volume->IsLoaded() && volume->IsMounted(), ulo::result::kInvalidState) << "Volume is mounted";
  }
  return 0;
}

template <class V>
ulo::ResultCode ReadonlyContainerBase<V>::IsMounted() const noexcept {
  const ulo::trace::Function fn("fde::ft::ReadonlyContainerBase<V>::IsMounted");
  for (std::uint32_t i = 0; i < volumes_.size(); ++i) {
    // The master must be mounted, and every backup that is loaded must be unmounted.
    if (i == master_index_) {
      ULO_FAIL_IF(fn, !volumes_[i]->IsMounted(), ulo::result::kInvalidState) << "Main volume is unmounted";
    } else {
      ULO_FAIL_IF(fn, volumes_[i]->IsLoaded() && volumes_[i]->IsMounted(), ulo::result::kInvalidState)
          << "Backup volume is mounted";
    }
  }
  return 0;
}

template <class V>
ulo::ResultCode ReadonlyContainerBase<V>::Mount() noexcept {
  ulo::trace::Operation op("fde::ft::ReadonlyContainerBase<V>::Mount");
  // Checked on both sides: before, nothing may be mounted; after, the container must be in the
  // state IsMounted expects. Only the master's Mount is called, so the backups stay as they are.
  ULO_RETURN_IF_FAILED(op, IsUnmounted()) << "Container is not unmounted";
  ULO_RETURN_IF_FAILED(op, volumes_[master_index_]->Mount());
  ULO_RETURN_IF_FAILED(op, IsMounted()) << "Container is not mounted";
  return op.Return(0);
}

template <class V>
ulo::ResultCode ReadonlyContainerBase<V>::Unmount() noexcept {
  ulo::trace::Operation op("fde::ft::ReadonlyContainerBase<V>::Unmount");
  ULO_RETURN_IF_FAILED(op, IsMounted()) << "Container is not mounted";
  // Only the master is unmounted; the check afterwards confirms that nothing is left mounted.
  ULO_RETURN_IF_FAILED(op, volumes_[master_index_]->Unmount()) << "Failed to unmount main volume";
  ULO_RETURN_IF_FAILED(op, IsUnmounted()) << "Container is not unmounted";
  return op.Return(0);
}

template <class V>
ulo::ResultCode ReadonlyContainerBase<V>::Unload() noexcept {
  ulo::trace::Operation op("fde::ft::ReadonlyContainerBase<V>::Unload");
  // Unload requires an unmounted container. Volumes that never loaded are skipped, and the first
  // failure stops the loop, leaving later volumes loaded.
  ULO_RETURN_IF_FAILED(op, IsUnmounted()) << "Container is not unmounted";
  for (V& volume : volumes_) {
    if (!volume->IsLoaded()) continue;
    ULO_RETURN_IF_FAILED(op, volume->Unload()) << "Failed to unload volume";
  }
  return op.Return(0);
}

template <class V>
ulo::ResultCode ReadonlyContainerBase<V>::GetSnapshotSequence(std::uint64_t* sequence) const noexcept {
  ulo::trace::Operation op("fde::ft::ReadonlyContainerBase<V>::GetSnapshotSequence");
  const V& master = volumes_[master_index_];
  // Both getters read only the master and refuse with kInvalidState unless it is mounted, so they
  // work only between Mount and Unmount.
  ULO_FAIL_IF(op, !master->IsMounted(), ulo::result::kInvalidState) << "Main volume is not mounted";
  *sequence = master->GetSnapshotSequence();
  return op.Return(0);
}

template <class V>
ulo::ResultCode ReadonlyContainerBase<V>::GetDataStream(std::shared_ptr<streams::ISectorStream>* stream) const noexcept {
  ulo::trace::Operation op("fde::ft::ReadonlyContainerBase<V>::GetDataStream");
  const V& master = volumes_[master_index_];
  ULO_FAIL_IF(op, !master->IsMounted(), ulo::result::kInvalidState) << "Main volume is not mounted";
  *stream = master->GetDataStream();
  return op.Return(0);
}

template <class V>
ulo::ResultCode WritableContainerBase<V>::Flush() noexcept {
  // The committed flag is dropped here; call the other overload to learn whether the master was
  // sealed before a failure.
  bool committed = false;
  return Flush(&committed);
}

template <class V>
ulo::ResultCode WritableContainerBase<V>::Flush(bool* committed) noexcept {
  ulo::trace::Operation op("fde::ft::WritableContainerBase<V>::Flush");
  *committed = false;
  ULO_RETURN_IF_FAILED(op, this->Unmount()) << "Failed to unmount volume";
  // The master is sealed before any backup is marked dirty, wherever it stands in the list:
  // from then on a fresh open elects it, and a backup replicated from a master still
  // carrying the dirty flag would be refused anyway.
  const V& master = this->volumes_[this->master_index_];
  ULO_RETURN_IF_FAILED(op, master->Flush()) << "Failed to flush volume";
  *committed = true;
  for (std::uint32_t i = 0; i < this->volumes_.size(); ++i) {
    if (i == this->master_index_) continue;
    // Each backup receives only the sectors marked in the master's dirty map, not the whole data
    // area.
    ULO_RETURN_IF_FAILED(op, WritableVolume::ReplicateVolumes(*master, *this->volumes_[i], &master->GetDirtyMap()))
        << "Failed to replicate main volume to backup volume";
  }
  // Remounting restores the state the container had before Flush; on any earlier failure the
  // container is left unmounted.
  ULO_RETURN_IF_FAILED(op, this->Mount());
  return op.Return(0);
}

template <class V>
ulo::ResultCode WritableContainerBase<V>::Rollback() noexcept {
  ulo::trace::Operation op("fde::ft::WritableContainerBase<V>::Rollback");
  // The source of a rollback is the first volume that is not the master; a container of one
  // volume has nothing to revert from, and keeps its changes (and stays mounted).
  std::uint32_t source = 0;
  while (source < this->volumes_.size() && source == this->master_index_) ++source;
  // source starts at 0 and steps past the master's index once: with master 0 and three volumes it
  // is 1, and with master 1 it is 0.
  ULO_FAIL_IF(op, source >= this->volumes_.size(), ulo::result::kNotSupported) << "Failed to revert volume";
  ULO_RETURN_IF_FAILED(op, this->Unmount()) << "Failed to unmount volume";
  const V& master = this->volumes_[this->master_index_];
  // The direction is the reverse of Flush: the backup is the source and the master is the target,
  // and only the sectors in the master's dirty map are copied back.
  ULO_RETURN_IF_FAILED(op, WritableVolume::ReplicateVolumes(*this->volumes_[source], *master, &master->GetDirtyMap()))
      << "Failed to revert volume";
  // As in Flush, a failure before this line leaves the container unmounted.
  ULO_RETURN_IF_FAILED(op, this->Mount());
  return op.Return(0);
}

// The member templates are defined only in this file, so these instantiations are the volume types
// the containers can be used with.
template class ReadonlyContainerBase<ReadonlyVolumePtr>;
template class ReadonlyContainerBase<WritableVolumePtr>;
template class WritableContainerBase<WritableVolumePtr>;

ulo::ResultCode CreateContainerImpl(const std::shared_ptr<streams::ISectorStream>* streams, std::uint32_t count,
                                    const std::uint64_t* required_sectors, WritableContainerHolder* container) noexcept {
  ulo::trace::Operation op("fde::ft::CreateContainerImpl");
  ulo_px::vector_t<WritableVolumePtr> volumes;
  ULO_RETURN_IF_FAILED(op, CreateVolumeInstances<WritableVolume>(streams, count, &volumes))
      << "Failed to create volume instances";
  // Every volume is created with the same required_sectors. Validation in CreateContainerObject
  // then requires each one to be loaded and at volume 0's sequence, and index 0 becomes the
  // master.
  for (WritableVolumePtr& volume : volumes) {
    ULO_RETURN_IF_FAILED(op, volume->Create(required_sectors)) << "Failed to create volume";
  }
  ULO_RETURN_IF_FAILED(op, CreateContainerObject(0, volumes, container)) << "Failed to create container";
  return op.Return(0);
}

ulo::ResultCode OpenContainerImpl(const std::shared_ptr<streams::ISectorStream>* streams, std::uint32_t count,
                                  WritableContainerHolder* container) noexcept {
  // The holder type selects the volume type: mutable streams give a writable container with
  // replication, const streams a read-only one.
  return OpenContainer(streams, count, container);
}

ulo::ResultCode OpenContainerImpl(const std::shared_ptr<const streams::ISectorStream>* streams, std::uint32_t count,
                                  ReadonlyContainerHolder* container) noexcept {
  return OpenContainer(streams, count, container);
}

ulo::ResultCode GetContainerDataStreamImpl(const WritableContainerHolder& container,
                                           std::shared_ptr<streams::ISectorStream>* stream) noexcept {
  return GetDataStreamOf(container, stream);
}

ulo::ResultCode GetContainerDataStreamImpl(const ReadonlyContainerHolder& container,
                                           std::shared_ptr<streams::ISectorStream>* stream) noexcept {
  return GetDataStreamOf(container, stream);
}

// Taking the holder by value keeps the container alive for the duration of the call.
ulo::ResultCode GetContainerDataStream(WritableContainerHolder container,
                                       std::shared_ptr<streams::ISectorStream>* stream) noexcept {
  return GetContainerDataStreamImpl(container, stream);
}

ulo::ResultCode GetContainerSnapshotSequenceImpl(const WritableContainerHolder& container,
                                                 std::uint64_t* sequence) noexcept {
  return GetSnapshotSequenceOf(container, sequence);
}

ulo::ResultCode GetContainerSnapshotSequenceImpl(const ReadonlyContainerHolder& container,
                                                 std::uint64_t* sequence) noexcept {
  return GetSnapshotSequenceOf(container, sequence);
}

ulo::ResultCode FlushContainer(WritableContainerHolder container) noexcept {
  bool committed = false;
  return FlushContainer(std::move(container), &committed);
}

ulo::ResultCode FlushContainer(WritableContainerHolder container, bool* committed) noexcept {
  ulo::trace::Operation op("fde::ft::FlushContainer");
  *committed = false;
  ULO_FAIL_IF(op, !container, ulo::result::kInvalidArgument) << "Container is NULL";
  ULO_RETURN_IF_FAILED(op, container->Flush(committed)) << "Failed to flush container";
  return op.Return(0);
}

ulo::ResultCode CloseContainerImpl(ReadonlyContainerHolder& container) noexcept {
  ulo::trace::Operation op("fde::ft::CloseContainerImpl");
  ULO_FAIL_IF(op, !container, ulo::result::kInvalidArgument) << "Container is NULL";
  ULO_RETURN_IF_FAILED(op, container->Unmount()) << "Failed to unmount container";
  ULO_RETURN_IF_FAILED(op, container->Unload()) << "Failed to unload container";
  // The holder is reset only after unmounting and unloading both succeed; on failure the caller
  // still holds the container.
  container.reset();
  return op.Return(0);
}

ulo::ResultCode CloseContainerImpl(WritableContainerHolder& container, CloseMode mode) noexcept {
  ulo::trace::Operation op("fde::ft::CloseContainerImpl");
  ULO_FAIL_IF(op, !container, ulo::result::kInvalidArgument) << "Container is NULL";
  // Changes are settled before unmounting. kRollback reverts the master from a backup, and any
  // other mode flushes; on success both leave the container remounted, which the Unmount below
  // requires.
  ULO_RETURN_IF_FAILED(op, mode == CloseMode::kRollback ? container->Rollback() : container->Flush())
      << "Failed to handle changes";
  ULO_RETURN_IF_FAILED(op, container->Unmount()) << "Failed to unmount container";
  ULO_RETURN_IF_FAILED(op, container->Unload()) << "Failed to unload container";
  container.reset();
  return op.Return(0);
}

ulo::ResultCode CloseContainer(WritableContainerHolder& container, bool rollback) noexcept {
  // true maps to kRollback and false to kFlush.
  return CloseContainerImpl(container, rollback ? CloseMode::kRollback : CloseMode::kFlush);
}

}  // namespace fde::ft

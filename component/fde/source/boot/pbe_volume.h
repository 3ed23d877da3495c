#pragma once
// The pre-boot environment's FAT volume, kept inside a fault-tolerant container of two
// volume streams (main and backup) so that an interruption at any moment leaves either the
// old or the new set of files on the disk, never a mixture.
//
//   PbeVolume volume;
//   const std::shared_ptr<ISectorStream> streams[2] = {main, backup};
//   if (Failed(volume.Open(streams))) ...            // repairs a stale or damaged replica
//   ... IVolume operations; release every file stream and enumeration ...
//   volume.Close(/*discard=*/false);                 // save; Close(true) throws the changes away
//
// Destroying a volume that was not closed discards its changes.

#include <memory>

#include "boot/vfs/fatfs_volume.h"
#include "component/ulo/result/result_code.h"
#include "ft/container.h"
#include "streams/sector_stream.h"

namespace fde::boot {

class PbeVolume : public vfs::FatFsVolume {
 public:
  // The main volume stream first, the backup second; equal sector sizes and lengths.
  using VolumeStreams = std::shared_ptr<streams::ISectorStream>[2];

  PbeVolume() noexcept = default;
  ~PbeVolume() override;

  // Formats a new container (taking all the space behind the volume headers) and a new FAT
  // volume in its data stream; both stay open.
  ulo::ResultCode Create(const VolumeStreams& streams) noexcept;
  // Opens the existing container, repairing the other replica from the elected master, and
  // mounts its FAT volume.
  ulo::ResultCode Open(const VolumeStreams& streams) noexcept;
  // Unmounts the FAT volume (refused with 0x8000004D while files or enumerations are open,
  // the container then stays held) and closes the container, saving the changes to both
  // replicas or, with `discard`, restoring the master from the backup.
  ulo::ResultCode Close(bool discard) noexcept;

 private:
  ft::WritableContainerHolder m_container;
};

}  // namespace fde::boot

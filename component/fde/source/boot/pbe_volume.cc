/*
 * Binds the FAT volume base to the data stream of a fault-tolerant container built over two
 * replica streams. Create formats the container, and Open opens an existing one. Each then takes
 * the container's data stream and hands it to FatFsVolume, and keeps the container in m_container
 * only once the file system is up. Close works in the reverse order: file system first, then
 * container. The destructor closes, discarding changes, whatever is still held.
 */
#include "boot/pbe_volume.h"

#include "component/ulo/util/trace/operation.h"

namespace fde::boot {

PbeVolume::~PbeVolume() {
  // A held container means Create or Open succeeded and Close has not run. The discarding close's
  // result is dropped because a destructor has no way to return it.
  if (m_container) static_cast<void>(Close(true));
  m_container.reset();
}

ulo::ResultCode PbeVolume::Create(const VolumeStreams& streams) noexcept {
  const ulo::trace::Function fn("fde::boot::PbeVolume::Create");
  const VolumeStreams volumes = {streams[0], streams[1]};
  // No minimum: the data stream is whatever the volumes hold behind their headers.
  const std::uint64_t required_sectors = 0;
  ft::WritableContainerHolder container;
  ULO_RETURN_IF_FAILED(fn, ft::CreateContainerImpl(volumes, 2, &required_sectors, &container))
      << "Failed to create FT container";

  ulo::ResultCode rc = 0;
  std::shared_ptr<streams::ISectorStream> data;
  if (rc = ft::GetContainerDataStream(container, &data); ulo::Failed(rc)) {
    fn.Failed(rc) << "Failed to get data stream";
  } else if (rc = vfs::FatFsVolume::Create(std::move(data)); ulo::Failed(rc)) {
    fn.Failed(rc) << "Failed to create filesystem";
  } else {
    // The container is kept only on full success, so a failed Create or Open never leaves the
    // destructor a container without a mounted file system.
    m_container = std::move(container);
    return 0;
  }
  // The volumes are formatted already; leave them as a clean, empty container.
  if (const ulo::ResultCode closed = ft::CloseContainer(container, /*rollback=*/false); ulo::Failed(closed)) {
    fn.Failed(closed) << "Failed to close FT container";
  }
  // The returned code is the step that failed; a failing CloseContainer is only traced.
  return rc;
}

ulo::ResultCode PbeVolume::Open(const VolumeStreams& streams) noexcept {
  const ulo::trace::Function fn("fde::boot::PbeVolume::Open");
  const VolumeStreams volumes = {streams[0], streams[1]};
  ft::WritableContainerHolder container;
  ULO_RETURN_IF_FAILED(fn, ft::OpenContainerImpl(volumes, 2, &container)) << "Failed to open FT container";
  std::shared_ptr<streams::ISectorStream> data;
  ULO_RETURN_IF_FAILED(fn, ft::GetContainerDataStream(container, &data)) << "Failed to get data stream";
  ULO_RETURN_IF_FAILED(fn, vfs::FatFsVolume::Open(std::move(data))) << "Failed to open filesystem";
  m_container = std::move(container);
  return 0;
}

ulo::ResultCode PbeVolume::Close(bool discard) noexcept {
  const ulo::trace::Function fn("fde::boot::PbeVolume::Close");
  // The FAT volume is unmounted before the container closes, so it no longer works on the data
  // stream when the container saves or discards it. If the unmount is refused, m_container stays
  // held for a later retry or for the destructor.
  ULO_RETURN_IF_FAILED(fn, vfs::FatFsVolume::Close()) << "Failed to close filesystem";
  ULO_RETURN_IF_FAILED(fn, ft::CloseContainer(m_container, discard)) << "Failed to close FT container";
  return 0;
}

}  // namespace fde::boot

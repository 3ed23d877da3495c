#pragma once
// One protected area during its construction: its volume, the default name of its file and
// the file. It creates the file as one contiguous run at or beyond a minimum offset, moves
// it by way of a contiguous copy, checks it, and reports where it lies on the disk.
//
// A move that fails keeps the first file. When that file cannot stay under the area's name,
// or a file the move made or replaced cannot be deleted, the area closes its file: it is of
// no further use, its checks fail, and its release deletes what it holds.
//
// Every minimum offset given to an area is a byte offset on the disk, the same place the
// area list names. The volume's cluster moves count from the volume's first data cluster
// instead, so the area converts once before it asks for a move.

#include <cstdint>
#include <memory>

#include "component/ulo/result/result_code.h"
#include "deployment_support/path_components.h"
#include "deployment_support/protected_area_file.h"
#include "endpoint/common/extent.h"
#include "system/storage/volume_object.h"

namespace ulo::trace {
class Operation;
}

namespace fde::deployment_support {

class ProtectedArea {
 public:
  ProtectedArea(std::shared_ptr<system::storage::VolumeObject> volume, const String& location, const String& version,
                const String& tag);

  ulo::ResultCode Create(std::uint64_t size, std::uint64_t minDiskOffset);
  ulo::ResultCode Move(std::uint64_t minDiskOffset);
  // fit: one contiguous run that starts at or beyond the offset.
  ulo::ResultCode Verify(bool& fit, std::uint64_t minDiskOffset);
  ulo::ResultCode GetDiskExtent(fde::Extent& extent);
  String GetPath() const { return defaultPath_.ToString(); }

  ProtectedAreaFile& file() noexcept { return file_; }
  const std::shared_ptr<system::storage::VolumeObject>& volume() const noexcept { return volume_; }

 private:
  // The offset counted from the volume's first data cluster that lies at `minDiskOffset` on
  // the disk (0 for any place before that cluster).
  ulo::ResultCode ToClusterAreaOffset(std::uint64_t minDiskOffset, std::uint64_t& offset);
  // The steps of Move up to the swap; on success `copy` holds the first file under its
  // shadow name.
  ulo::ResultCode ReplaceFileByCopy(ulo::trace::Operation& op, ProtectedAreaFile& copy, std::uint64_t minDiskOffset);
  // Deletes the file; one that cannot be deleted becomes the leftover.
  ulo::ResultCode Discard(ProtectedAreaFile& file) noexcept;

  String location_;
  std::shared_ptr<system::storage::VolumeObject> volume_;
  PathComponents defaultPath_;
  ProtectedAreaFile file_;
  // A file a move made or replaced and could not delete; it goes at the area's release. An
  // area that holds one has its file closed, so that the area is of no further use.
  ProtectedAreaFile leftover_;
};

// The disk byte offset of the volume's first data cluster.
ulo::ResultCode GetClusterAreaDiskOffset(system::storage::VolumeObject& volume, std::uint64_t& offset);

}  // namespace fde::deployment_support

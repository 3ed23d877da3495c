// Free-space TRIM of a disk's NTFS volumes without a TRIM command of our own: a temporary
// file that is deleted on close is stretched over nearly all the free space and closed;
// NTFS trims the clusters it frees again.

#include <functional>

#include "component/ulo/io/file.h"
#include "component/ulo/result/win32_mapping.h"
#include "component/ulo/system/file/filesystem.h"
#include "component/ulo/util/trace/operation.h"
#include "platform/error.h"
#include "platform/file.h"
#include "streams/nt_status.h"
#include "component/ulo/util/trace/exception_result.h"
#include "system/storage/disk_object.h"
#include "system/storage/disk_properties.h"

namespace fde::system::storage {

using ulo::trace::DetailedOperation;

namespace {

constexpr char16_t kFolderName[] = u"System Volume Information";
constexpr char16_t kTemporaryFileName[] = u"QVFDE.TRIMFILE.BIN";
// Free space that always stays unallocated.
constexpr std::uint64_t kFreeSpaceMargin = 4000000000ull;

using VolumeAction = ulo::ResultCode (*)(ulo::ITracer*, VolumeObject&) noexcept;

// trimmable is true only when the volume is mounted and its first mount point has a real "System
// Volume Information" directory (not a reparse point). Its file system name must also be exactly
// "NTFS". Volumes that miss one of these are a success with false; only failed queries return a
// negative code.
ulo::ResultCode IsVolumeTrimmable(ulo::ITracer* tracer, VolumeObject& volume, bool& trimmable) noexcept {
  ulo::trace::Operation op("fde::system::storage::`anonymous-namespace'::IsVolumeTrimmable", tracer);
  try {
    // It is cleared first so every early return, including the failure paths, leaves false.
    trimmable = false;
    ulo::types::vector_t<String> mountPoints;
    ULO_RETURN_IF_FAILED(op, volume.GetMountPoints(mountPoints)) << "GetMountPoints failed";
    if (mountPoints.empty()) {
      op.Failed(0, ulo::trace_level::kInfo) << "Volume is not mounted";
      return op.Return(0);
    }
    // Only the first mount point is checked. GetTemporaryFilePathForVolumeTrimming places the file
    // under that same one.
    String folder = mountPoints[0];
    ulo::filesystem::Append(folder, String(kFolderName));
    std::uint32_t attributes = 0;
    // A failed attribute query is returned as an error for the caller, not treated as a volume
    // that is not trimmable.
    ULO_RETURN_IF_FAILED(op, ulo::filesystem::GetAttributes(folder, attributes)) << "IsDirectory failed";
    if ((attributes & platform::FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        (attributes & platform::FILE_ATTRIBUTE_DIRECTORY) == 0) {
      op.Failed(0, ulo::trace_level::kInfo) << "Volume has no " << kFolderName << " folder";
      return op.Return(0);
    }
    String fileSystem;
    ULO_RETURN_IF_FAILED(op, volume.GetFileSystemName(fileSystem)) << "GetFileSystemName failed";
    if (!(fileSystem == u"NTFS")) {
      op.Failed(0, ulo::trace_level::kInfo) << "Volume has FS that doesn't generate TRIM: " << fileSystem;
      return op.Return(0);
    }
    trimmable = true;
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

// Builds "<first mount point>\System Volume Information\QVFDE.TRIMFILE.BIN". An unmounted volume
// fails with kNotFound, and path is written only on success.
ulo::ResultCode GetTemporaryFilePathForVolumeTrimming(ulo::ITracer* tracer, VolumeObject& volume, String& path) noexcept {
  const ulo::trace::Function fn("fde::system::storage::`anonymous-namespace'::GetTemporaryFilePathForVolumeTrimming",
                                tracer);
  try {
    ulo::types::vector_t<String> mountPoints;
    ULO_RETURN_IF_FAILED(fn, volume.GetMountPoints(mountPoints)) << "GetMountPoints failed";
    ULO_FAIL_IF(fn, mountPoints.empty(), ulo::result::kNotFound) << "Volume is not mounted";
    String result = mountPoints[0];
    ulo::filesystem::Append(result, String(kFolderName));
    ulo::filesystem::Append(result, String(kTemporaryFileName));
    path = std::move(result);
    return 0;
  } catch (...) {
    return ulo::trace::ResultFromExceptionInFlight(fn);
  }
}

// The file covers the free space minus kFreeSpaceMargin. With 10,000,000,000 free bytes the file
// is 6,000,000,000 bytes. At exactly 4,000,000,000 free bytes or less the volume is skipped with
// success.
ulo::ResultCode TrimFreeSpaceOnVolume(ulo::ITracer* tracer, VolumeObject& volume) noexcept {
  ulo::trace::Operation op("fde::system::storage::`anonymous-namespace'::TrimFreeSpaceOnVolume", tracer);
  try {
    VolumeInfo info;
    ULO_RETURN_IF_FAILED(op, volume.GetVolumeInfo(info)) << "GetVolumeInfo failed";
    op.Note() << "Free space on volume: " << info.freeSize << " bytes";
    if (info.freeSize <= kFreeSpaceMargin) {
      op.Failed(0, ulo::trace_level::kInfo) << "Skipping volume with not enough free space";
      return op.Return(0);
    }
    const std::uint64_t size = info.freeSize - kFreeSpaceMargin;
    String path;
    ULO_RETURN_IF_FAILED(op, GetTemporaryFilePathForVolumeTrimming(tracer, volume, path))
        << "Could not get path for temporary file";
    op.Note() << "Creating temporary file " << path << " with size " << size;
    ulo::File file;
    // CREATE_ALWAYS replaces a file left at that path. Share mode 0 keeps others from opening it
    // while it exists, and FILE_FLAG_DELETE_ON_CLOSE makes the close delete it.
    ULO_RETURN_IF_FAILED(op, file.CreateRaw(path.c_str(), platform::GENERIC_WRITE, 0, nullptr, platform::CREATE_ALWAYS,
                                            platform::FILE_FLAG_DELETE_ON_CLOSE))
        << "Could not create temporary file";
    ULO_RETURN_IF_FAILED(op, fde::streams::NtSetEndOfFile(file, size)) << "Could not resize temporary file";
    // The success is recorded before the close, so the trace shows the result and an outcome of
    // the close cannot alter it.
    op.Return(0);
    // Closing deletes the file and frees its clusters; a failing close changes nothing.
    file.CloseNoThrow();
    return 0;
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

// Deletes a file left at the trim path by an earlier run. Exists reports a negative code on error
// and 0 when the file is there; any other value leaves nothing to delete.
ulo::ResultCode CleanupStaleTrimFilesOnVolume(ulo::ITracer* tracer, VolumeObject& volume) noexcept {
  ulo::trace::Operation op("fde::system::storage::`anonymous-namespace'::CleanupStaleTrimFilesOnVolume", tracer);
  try {
    String path;
    ULO_RETURN_IF_FAILED(op, GetTemporaryFilePathForVolumeTrimming(tracer, volume, path))
        << "Could not get path for temporary file";
    const ulo::ResultCode exists = ulo::filesystem::Exists(path);
    ULO_FAIL_IF(op, exists < 0, exists) << "IsExists failed for " << path;
    if (exists == 0) {
      op.Note() << "Removing stale temporary file " << path;
      ULO_RETURN_IF_WIN32_BOOL_FALSE(op, platform::DeleteFileW(path.c_str())) << "RemoveFile failed";
    }
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

// Disks without TRIM support are skipped with success. Otherwise every volume is checked and, when
// trimmable, given the action. A failure on one volume does not stop the rest, and the first
// failure's code is returned: volumes failing with -5 and then -7 give -5.
ulo::ResultCode PerformActionForTrimmableVolumes(ulo::ITracer* tracer, DiskObject& disk, VolumeAction action) noexcept {
  ulo::trace::Operation op("fde::system::storage::`anonymous-namespace'::PerformActionForTrimmableVolumes", tracer);
  try {
    std::shared_ptr<DiskProperties> properties;
    ULO_RETURN_IF_FAILED(op, disk.GetDiskProperties(properties)) << "GetDiskProperties failed";
    bool supported = false;
    ULO_RETURN_IF_FAILED(op, properties->IsTrimSupported(supported)) << "IsTrimSupported failed";
    if (!supported) {
      op.Failed(0, ulo::trace_level::kInfo) << "Skipping disk without TRIM support";
      return op.Return(0);
    }
    ulo::ResultCode first = 0;
    for (const auto& volume : disk.GetVolumes()) {
      op.Note() << "Working with volume " << volume->GetName();
      bool trimmable = false;
      // A volume whose check failed is skipped, and its failure only counts toward the returned
      // code.
      if (const ulo::ResultCode rc = IsVolumeTrimmable(tracer, *volume, trimmable); rc < 0) {
        op.ResultNote(rc) << "IsVolumeTrimmable failed";
        if (first == 0) first = rc;
        continue;
      }
      if (!trimmable) continue;
      if (const ulo::ResultCode rc = action(tracer, *volume); rc < 0) {
        op.ResultNote(rc) << "Action on volume failed";
        if (first == 0) first = rc;
      }
    }
    return op.Return(first);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

}  // namespace

// Runs TrimFreeSpaceOnVolume on each volume that passes the TRIM checks.
ulo::ResultCode DiskObject::TrimFreeSpaceIfPossible() noexcept {
  DetailedOperation op("fde::system::storage::DiskObject::TrimFreeSpaceIfPossible", tracer_);
  try {
    op.Begin() << " Attempting to trim disk " << GetName();
    ULO_RETURN_IF_FAILED(op, PerformActionForTrimmableVolumes(tracer_.get(), *this, &TrimFreeSpaceOnVolume))
        << "Could not trim disk";
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

// Uses the same disk and volume checks as the trim, so it visits exactly the volumes a trim would
// have used.
ulo::ResultCode DiskObject::CleanupStaleTrimFilesIfNeeded() noexcept {
  DetailedOperation op("fde::system::storage::DiskObject::CleanupStaleTrimFilesIfNeeded", tracer_);
  try {
    op.Begin() << " Attempting to cleanup disk " << GetName();
    ULO_RETURN_IF_FAILED(op, PerformActionForTrimmableVolumes(tracer_.get(), *this, &CleanupStaleTrimFilesOnVolume))
        << "Could not cleanup disk";
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

}  // namespace fde::system::storage

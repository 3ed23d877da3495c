/*
 * Takes every volume of a disk off line and brings it back by holding handles. Dismount opens each
 * volume for read/write and tries to lock it. A lock failure is only traced. It then dismounts the
 * volume and keeps the open handle in heldHandles_. TryMount, and the destructor if handles
 * remain, close those handles and empty the list, which puts the volumes back on line. Dismount
 * refuses to run while handles are held, so the order is Dismount, then TryMount, before any
 * further Dismount. When Dismount fails partway, it closes the handles it already took, so no
 * volume stays off line.
 */
#include "system/storage/volume_mount_manager.h"

#include "component/ulo/result/win32_mapping.h"
#include "component/ulo/util/trace/operation.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/ioctl.h"
#include "component/ulo/util/trace/exception_result.h"
#include "system/storage/disk_object.h"

namespace fde::system::storage {

namespace {

using HandleList = ulo::types::vector_t<platform::HANDLE>;

// Every handle is closed even after a failure. Only the first failing close's code is kept as the
// result, and the list is cleared in all cases. Closing the held handles is the step that remounts
// the volumes.
ulo::ResultCode TryMountImpl(ulo::ITracer* tracer, HandleList& handles) noexcept {
  ulo::trace::Operation op("fde::system::storage::`anonymous-namespace'::TryMountImpl", tracer);
  ulo::ResultCode kept = 0;
  for (const platform::HANDLE handle : handles) {
    if (platform::CloseHandle(handle)) continue;
    const ulo::ResultCode rc = ulo::ResultFromWin32Error(platform::GetLastError());
    op.ResultNote(rc) << "failed to mount volume, handle [" << ulo::trace::Code(reinterpret_cast<std::uintptr_t>(handle))
                      << "]";
    if (kept == 0) kept = rc;
  }
  handles.clear();
  return op.Return(kept);
}

// handles is cleared first, so it holds only this call's volumes. Volumes are handled in the order
// disk.GetVolumes() gives them, and the first open or dismount failure stops the loop.
ulo::ResultCode DismountImpl(ulo::ITracer* tracer, DiskObject& disk, HandleList& handles) noexcept {
  ulo::trace::Operation op("fde::system::storage::`anonymous-namespace'::DismountImpl", tracer);
  try {
    handles.clear();
    ulo::ResultCode failure = 0;
    for (const auto& volume : disk.GetVolumes()) {
      const String name = volume->GetName();
      const platform::HANDLE handle =
          platform::CreateFileW(name.c_str(), platform::GENERIC_READ | platform::GENERIC_WRITE,
                                platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, nullptr, platform::OPEN_EXISTING,
                                0, nullptr);
      if (handle == platform::INVALID_HANDLE_VALUE) {
        failure = ulo::ResultFromWin32Error(platform::GetLastError());
        op.ResultNote(failure) << "Failed to open volume handle to " << name;
        break;
      }
      std::uint32_t returned = 0;
      // The lock is attempted but not required: a failed FSCTL_LOCK_VOLUME is traced and the
      // dismount is still tried.
      if (!platform::DeviceIoControl(handle, platform::FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr))
        op.ResultNote(ulo::trace::Win32(platform::GetLastError())) << "Failed to FSCTL_LOCK_VOLUME to " << name;
      if (!platform::DeviceIoControl(handle, platform::FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned,
                                     nullptr)) {
        const std::uint32_t error = platform::GetLastError();
        op.ResultNote(ulo::trace::Win32(error)) << "Failed to FSCTL_DISMOUNT_VOLUME to " << name;
        // This handle was never pushed to the list, so it is closed here. TryMountImpl closes only
        // the handles already held.
        platform::CloseHandle(handle);
        failure = ulo::ResultFromWin32Error(error);
        break;
      }
      handles.push_back(handle);
      op.Note() << "volume [" << name << "] dismounted with handle ["
                << ulo::trace::Code(reinterpret_cast<std::uintptr_t>(handle)) << "]";
    }
    if (failure < 0) {
      op.ResultNote(failure) << "dismounting volumes failed, trying to mount...";
      // The volumes dismounted before the failure come back on line. The caller then gets the
      // original failure, not TryMountImpl's.
      TryMountImpl(tracer, handles);
      return op.Fail(failure) << "";
    }
    return op.Return(0);
  } catch (...) {
    const ulo::ResultCode rc = ulo::trace::ResultFromExceptionInFlight(op);
    // An exception midway leaves some volumes dismounted, so they are remounted here as well
    // before the exception's code is returned.
    TryMountImpl(tracer, handles);
    return op.Return(rc);
  }
}

}  // namespace

VolumeMountManager::VolumeMountManager(ulo::ITracer* tracer, std::shared_ptr<DiskObject> disk) noexcept
    : tracer_(tracer), disk_(std::move(disk)) {}

VolumeMountManager::~VolumeMountManager() {
  if (!heldHandles_.empty()) TryMountImpl(tracer_.get(), heldHandles_);
}

ulo::ResultCode VolumeMountManager::Dismount() noexcept {
  ulo::trace::Operation op("fde::system::storage::VolumeMountManager::Dismount", tracer_);
  // A second Dismount would clear heldHandles_ inside DismountImpl while those handles are still
  // open. That is why it is rejected until TryMount has emptied the list.
  ULO_FAIL_IF(op, !heldHandles_.empty(), ulo::result::kInvalidState) << "mount manager already dismounted some volumes";
  ULO_FAIL_IF(op, disk_ == nullptr, ulo::result::kInvalidState) << "Failed to dismount volumes";
  ULO_RETURN_IF_FAILED(op, DismountImpl(tracer_.get(), *disk_, heldHandles_)) << "Failed to dismount volumes";
  return op.Return(0);
}

// If no volumes are held, this closes nothing and returns 0.
ulo::ResultCode VolumeMountManager::TryMount() noexcept { return TryMountImpl(tracer_.get(), heldHandles_); }

}  // namespace fde::system::storage

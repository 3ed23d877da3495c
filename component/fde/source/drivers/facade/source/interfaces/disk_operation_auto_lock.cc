/*
 * Scoped holder for a disk's operation lock. Acquire asks the disk for its lock through
 * IDisk::AcquireOperationLock and keeps the disk only once the lock is granted. Release hands the
 * lock back and drops the disk. The destructor calls Release, so a held lock is returned on every
 * path out of the owner's scope.
 */
#include "drivers/facade/source/interfaces/disk_operation_auto_lock.h"

#include "component/ulo/util/trace/operation.h"

namespace fde::drivers {

DiskOperationAutoLock::DiskOperationAutoLock() noexcept : tracer_(::GetTracer()) {}

// Release is a no-op when nothing is held, so destroying a lock whose Acquire failed calls nothing
// on the disk.
DiskOperationAutoLock::~DiskOperationAutoLock() {
  Release();
  disk_.reset();
  tracer_.reset();
}

ulo::ResultCode DiskOperationAutoLock::Acquire(std::uint32_t operation, std::shared_ptr<IDisk> disk) noexcept {
  ulo::trace::Operation op("fde::drivers::DiskOperationAutoLock::Acquire", tracer_);
  ULO_FAIL_IF(op, disk_ != nullptr, ulo::result::kAlreadyDone) << "Lock already taken";
  ULO_FAIL_IF(op, disk == nullptr, ulo::result::kInvalidArgument) << "Disk is not valid";
  ULO_RETURN_IF_FAILED(op, disk->AcquireOperationLock(kLockTimeoutMs, operation))
      << "Failed to acquire lock with scenario: " << operation;
  // The disk is stored only after the lock is granted, so a refused Acquire leaves disk() null and
  // a later Release does nothing.
  disk_ = std::move(disk);
  return op.Return(0);
}

void DiskOperationAutoLock::Release() noexcept {
  ulo::trace::Operation op("fde::drivers::DiskOperationAutoLock::Release", tracer_);
  if (disk_ == nullptr) return;
  const ulo::ResultCode rc = disk_->ReleaseOperationLock();
  if (rc < 0) op.ResultNote(rc) << "Failed to release lock";
  // The release result becomes the traced end code even though the method returns nothing; a
  // refused release traces "END: 0x80000045" in the test.
  op.result = rc;
  disk_.reset();
}

}  // namespace fde::drivers

#pragma once
// Holds one disk's operation lock for the length of a multi-step operation and gives it back
// when released or destroyed.

#include <cstdint>
#include <memory>

#include "component/ulo/types/interface_ref.h"
#include "component/ulo/util/trace/itracer.h"
#include "drivers/facade/source/interfaces/idisk.h"

namespace fde::drivers {

class DiskOperationAutoLock {
 public:
  static constexpr std::uint32_t kLockTimeoutMs = 30000;

  // The global tracer unless one is given.
  DiskOperationAutoLock() noexcept;
  explicit DiskOperationAutoLock(ulo::ITracer* tracer) noexcept : tracer_(tracer) {}
  DiskOperationAutoLock(const DiskOperationAutoLock&) = delete;
  DiskOperationAutoLock& operator=(const DiskOperationAutoLock&) = delete;
  ~DiskOperationAutoLock();

  // 0x80000067 while a disk is held, 0x80000046 without a disk, else the disk's
  // AcquireOperationLock (30000 ms, `operation`); on success the disk is held.
  ulo::ResultCode Acquire(std::uint32_t operation, std::shared_ptr<IDisk> disk) noexcept;
  // Gives the lock back; a failure is traced and ignored, the disk is dropped in any case.
  void Release() noexcept;

  const std::shared_ptr<IDisk>& disk() const noexcept { return disk_; }

 private:
  ulo::InterfaceRef<ulo::ITracer> tracer_;
  std::shared_ptr<IDisk> disk_;
};

}  // namespace fde::drivers

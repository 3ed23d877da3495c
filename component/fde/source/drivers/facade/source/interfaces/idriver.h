#pragma once
// The driver-wide functions: version, managed boot disk, policies, maintenance flag and
// defragmentation protection. Virtual operations in the driver's slot order.

#include <cstdint>
#include <span>

#include "component/ulo/px/string.h"
#include "component/ulo/result/result_code.h"
#include "drivers/facade/source/interfaces/driver_records.h"

namespace fde::drivers {

// Driver-wide rather than per-disk operations, reached through
// IDriversSubsystem::OpenDriverGlobalFunctions.
class IDriver {
 public:
  virtual ~IDriver() = default;
  virtual ulo::ResultCode GetVersion(std::uint32_t& version) noexcept = 0;
  virtual ulo::ResultCode CheckCurrentVersion() noexcept = 0;
  // result_codes.h defines kManagedBootDiskNotFound for the case where no disk the driver manages
  // is the boot disk.
  virtual ulo::ResultCode GetManagedBootDiskId(DiskId& id) noexcept = 0;
  virtual ulo::ResultCode GetEncryptedDisks(std::uint64_t& disks) noexcept = 0;
  // The password lands in a SecureText16, which driver_records.h describes as wiped before its
  // block is freed.
  virtual ulo::ResultCode GetSsoCredentials(SsoCredentials& credentials) noexcept = 0;
  // The user SID is only borrowed through the span for the length of the call.
  virtual ulo::ResultCode SyncPrebootPasswordWithWindows(std::span<const std::uint8_t> userSid,
                                                         const ulo_px::string16_t& newWindowsPassword) noexcept = 0;
  virtual ulo::ResultCode GetSsoAvailabilityState(std::uint8_t& available) noexcept = 0;
  virtual ulo::ResultCode SetPolicy(const DriverPolicy& policy) noexcept = 0;
  virtual ulo::ResultCode GetPolicy(DriverPolicy& policy) noexcept = 0;
  virtual ulo::ResultCode GetPrebootDiskFilterStats(PrebootDiskFilterStats& stats) noexcept = 0;
  virtual ulo::ResultCode SetMaintenanceFlag(std::uint32_t value) noexcept = 0;
  virtual ulo::ResultCode ClearMaintenanceFlag(std::uint32_t value) noexcept = 0;
  virtual ulo::ResultCode QueryMaintenanceFlag(std::uint8_t& set) noexcept = 0;
  // The kernel file name is UTF-16 text.
  virtual ulo::ResultCode EnableDefragProtection(const ulo_px::string16_t& kernelFileName) noexcept = 0;
  virtual ulo::ResultCode DisableDefragProtection(const ulo_px::string16_t& kernelFileName) noexcept = 0;
  // The answer is the result code.
  virtual ulo::ResultCode QueryDefragProtection() noexcept = 0;
};

}  // namespace fde::drivers

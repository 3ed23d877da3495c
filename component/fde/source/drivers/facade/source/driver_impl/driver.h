#pragma once
// The encryption driver as a whole, through its control device: version, managed boot disk,
// encrypted disks, single sign-on, policy, pre-boot filter statistics, the maintenance flag
// and the defragmentation protection of files. One request per operation; nothing cached.

#include <cstdint>
#include <memory>

#include "component/ulo/io/file.h"
#include "component/ulo/types/interface_ref.h"
#include "component/ulo/util/trace/itracer.h"
#include "drivers/facade/source/interfaces/idriver.h"

namespace fde::drivers {

// Makes a driver object and opens its control device; `out` is untouched on failure.
ulo::ResultCode OpenDriverGlobalFunctions(ulo::ITracer* tracer, std::shared_ptr<IDriver>& out) noexcept;

namespace impl {

inline constexpr std::uint32_t kCompatibleDriverVersion = 6;

enum DefragProtectionOperation : std::uint16_t { kDefragDisable = 0, kDefragEnable = 1, kDefragQuery = 2 };

class Driver final : public IDriver {
 public:
  explicit Driver(ulo::ITracer* tracer) noexcept : tracer_(tracer) {}
  ~Driver() override = default;

  // 0xA0220015 (traced at information level) when no driver is installed.
  ulo::ResultCode Open() noexcept;

  ulo::ResultCode GetVersion(std::uint32_t& version) noexcept override;
  ulo::ResultCode CheckCurrentVersion() noexcept override;
  ulo::ResultCode GetManagedBootDiskId(DiskId& id) noexcept override;
  ulo::ResultCode GetEncryptedDisks(std::uint64_t& disks) noexcept override;
  ulo::ResultCode GetSsoCredentials(SsoCredentials& credentials) noexcept override;
  ulo::ResultCode SyncPrebootPasswordWithWindows(std::span<const std::uint8_t> userSid,
                                                 const ulo_px::string16_t& newWindowsPassword) noexcept override;
  ulo::ResultCode GetSsoAvailabilityState(std::uint8_t& available) noexcept override;
  ulo::ResultCode SetPolicy(const DriverPolicy& policy) noexcept override;
  ulo::ResultCode GetPolicy(DriverPolicy& policy) noexcept override;
  ulo::ResultCode GetPrebootDiskFilterStats(PrebootDiskFilterStats& stats) noexcept override;
  ulo::ResultCode SetMaintenanceFlag(std::uint32_t value) noexcept override;
  ulo::ResultCode ClearMaintenanceFlag(std::uint32_t value) noexcept override;
  ulo::ResultCode QueryMaintenanceFlag(std::uint8_t& set) noexcept override;
  ulo::ResultCode EnableDefragProtection(const ulo_px::string16_t& kernelFileName) noexcept override;
  ulo::ResultCode DisableDefragProtection(const ulo_px::string16_t& kernelFileName) noexcept override;
  ulo::ResultCode QueryDefragProtection() noexcept override;

  ulo::ResultCode DoDefragProtectionIoctl(const ulo_px::string16_t& kernelFileName, std::uint16_t operation) noexcept;

 private:
  ulo::ResultCode SendMaintenanceFlag(std::uint32_t code, std::uint32_t value, std::string_view name,
                                      std::string_view failure) noexcept;

  ulo::InterfaceRef<ulo::ITracer> tracer_;
  ulo::File m_controlDevice;
};

// "disable", "enable", "query"; any other value throws ulo::CheckFailedException.
const char* DefragProtectionOperationName(std::uint16_t operation);

}  // namespace impl
}  // namespace fde::drivers

#pragma once
// The object through which the application reaches the whole disk-encryption stack: it
// holds the other subsystems (the dependencies record), copies the last boot log into the
// trace when it starts, and hands out disk information, the updater, the pre-boot
// customizer and the endpoint policy.

#include <cstdint>
#include <memory>

#include "component/ulo/types/string.h"
#include "drivers/facade/source/interfaces/idrivers_subsystem.h"
#include "endpoint/disk/endpoint_subsystem_dependencies.h"
#include "metadata/unencrypted_areas.h"

namespace fde::endpoint {

namespace update {
class Updater;
}
class PrebootCustomizer;
class IEventLogSubscriber;

// Endpoint policy values; the driver keeps one flag, set for kPolicyFlagSet.
inline constexpr std::uint32_t kPolicyFlagClear = 1;
inline constexpr std::uint32_t kPolicyFlagSet = 2;

class IEndpointSubsystem {
 public:
  virtual ~IEndpointSubsystem() = default;
  virtual const EndpointSubsystemDependencies* GetDependencies() const noexcept = 0;
  virtual ulo::ResultCode GetDisksInfo(ulo_px::vector_t<drivers::DiskPassport>& out) noexcept = 0;
  virtual ulo::ResultCode GetUpdater(std::shared_ptr<update::Updater>& out) noexcept = 0;
  virtual ulo::ResultCode GetPrebootCustomizer(const std::shared_ptr<drivers::IDisk>& disk,
                                               const metadata::UnencryptedAreas& areas,
                                               std::shared_ptr<PrebootCustomizer>& out) noexcept = 0;
  virtual ulo::ResultCode SetEndpointPolicy(std::uint32_t policy) noexcept = 0;
  virtual ulo::ResultCode GetEndpointPolicy(std::uint32_t& policy) noexcept = 0;
  virtual ulo::ResultCode SetEventLogSubscriber(std::shared_ptr<IEventLogSubscriber> subscriber) noexcept = 0;
  virtual ulo::ResultCode ResetEventLogSubscriber() noexcept = 0;
};

class EndpointSubsystem final : public IEndpointSubsystem {
 public:
  explicit EndpointSubsystem(const EndpointSubsystemDependencies& dependencies) : dependencies_(dependencies) {}
  ~EndpointSubsystem() override;
  EndpointSubsystem(const EndpointSubsystem&) = delete;
  EndpointSubsystem& operator=(const EndpointSubsystem&) = delete;

  const EndpointSubsystemDependencies* GetDependencies() const noexcept override { return &dependencies_; }
  ulo::ResultCode GetDisksInfo(ulo_px::vector_t<drivers::DiskPassport>& out) noexcept override;
  ulo::ResultCode GetUpdater(std::shared_ptr<update::Updater>& out) noexcept override;
  ulo::ResultCode GetPrebootCustomizer(const std::shared_ptr<drivers::IDisk>& disk,
                                       const metadata::UnencryptedAreas& areas,
                                       std::shared_ptr<PrebootCustomizer>& out) noexcept override;
  ulo::ResultCode SetEndpointPolicy(std::uint32_t policy) noexcept override;
  ulo::ResultCode GetEndpointPolicy(std::uint32_t& policy) noexcept override;
  ulo::ResultCode SetEventLogSubscriber(std::shared_ptr<IEventLogSubscriber> subscriber) noexcept override;
  ulo::ResultCode ResetEventLogSubscriber() noexcept override;

  ulo::ResultCode Initialize() noexcept;
  ulo::ResultCode GetManagedBootDiskId(drivers::DiskId& id) noexcept;
  ulo::ResultCode StopEventListener() noexcept;
  void CopyBootLogToUloLog() noexcept;
  void CleanupStaleTrimFiles() noexcept;

  // Traces one DWORD under the local machine's hive; nothing is returned.
  static void TraceDwordRegistryKey(const ulo::types::wstring_t& keyPath, const ulo::types::wstring_t& valueName);
  // Traces whether the file-system filter's defragmentation protection is on.
  static void CheckDefragProtectionStatus(drivers::IDriversSubsystem& drivers);

 private:
  EndpointSubsystemDependencies dependencies_;
};

// Creates and initialises the subsystem; `out` is set only on success.
ulo::ResultCode CreateEndpointSubsystem(const EndpointSubsystemDependencies& dependencies,
                                        std::shared_ptr<IEndpointSubsystem>& out) noexcept;

}  // namespace fde::endpoint

#pragma once
// The two-phase updater of every managed disk's on-disk structures: Initiate builds a new
// instance beside the old one, then Complete keeps the new one or Rollback the old one. Each
// phase needs the driver's maintenance flag (the FDE management lock) to be held by the
// caller. The phase objects tell the disk enumeration how one phase treats one disk.

#include <cstdint>
#include <memory>

#include "drivers/facade/source/interfaces/disk_helpers.h"
#include "endpoint/common/result_codes.h"
#include "endpoint/disk/endpoint_subsystem_dependencies.h"
#include "endpoint/update/disk_enumerator.h"
#include "endpoint/update/updater_operation.h"
#include "endpoint/update/update_suitability_checks.h"

namespace fde::endpoint::update {

// The value the maintenance flag is set and cleared with.
inline constexpr std::uint32_t kFdeManagementLockValue = 15000;

// What every phase object carries: the stack it reaches, the target creator information and
// (for Initiate only) whether the boot disk's loaders go through the proxy loader.
class UpdaterOperationBase : public IUpdaterOperation {
 public:
  UpdaterOperationBase(const EndpointSubsystemDependencies& dependencies, const TargetCreatorInfo& target,
                       bool useProxyLoader = false)
      : dependencies_(dependencies), target_(target), useProxyLoader_(useProxyLoader) {}

 protected:
  EndpointSubsystemDependencies dependencies_;
  TargetCreatorInfo target_;
  bool useProxyLoader_;
};

class InitiateOperation final : public UpdaterOperationBase {
 public:
  using UpdaterOperationBase::UpdaterOperationBase;
  bool ShouldProcessBootDiskFirst() noexcept override { return false; }
  ulo::ResultCode IsDiskSuitable(std::uint32_t diskType, const drivers::DiskPassport& passport,
                                 bool& skip) noexcept override;
  ulo::ResultCode ApplyToDisk(std::uint32_t diskType, const drivers::helpers::OpenedDisk& disk,
                              const std::shared_ptr<system::storage::DiskObject>& diskObject) noexcept override;
  std::uint32_t GetKind() noexcept override { return kUpdaterOperationInitiate; }
};

class CompleteOperation final : public UpdaterOperationBase {
 public:
  using UpdaterOperationBase::UpdaterOperationBase;
  bool ShouldProcessBootDiskFirst() noexcept override { return true; }
  ulo::ResultCode IsDiskSuitable(std::uint32_t diskType, const drivers::DiskPassport& passport,
                                 bool& skip) noexcept override;
  ulo::ResultCode ApplyToDisk(std::uint32_t diskType, const drivers::helpers::OpenedDisk& disk,
                              const std::shared_ptr<system::storage::DiskObject>& diskObject) noexcept override;
  std::uint32_t GetKind() noexcept override { return kUpdaterOperationComplete; }
};

class RollbackOperation final : public UpdaterOperationBase {
 public:
  using UpdaterOperationBase::UpdaterOperationBase;
  bool ShouldProcessBootDiskFirst() noexcept override { return true; }
  ulo::ResultCode IsDiskSuitable(std::uint32_t diskType, const drivers::DiskPassport& passport,
                                 bool& skip) noexcept override;
  ulo::ResultCode ApplyToDisk(std::uint32_t diskType, const drivers::helpers::OpenedDisk& disk,
                              const std::shared_ptr<system::storage::DiskObject>& diskObject) noexcept override;
  std::uint32_t GetKind() noexcept override { return kUpdaterOperationRollback; }
};

class IUpdater {
 public:
  virtual ~IUpdater() = default;
  virtual ulo::ResultCode Initiate(bool useProxyLoader, UpdateStatusList& statuses) noexcept = 0;
  virtual ulo::ResultCode GetPrebootCompatibilityStatus(drivers::PrebootCompatibilityStatus& status) noexcept = 0;
  virtual ulo::ResultCode Complete(UpdateStatusList& statuses) noexcept = 0;
  virtual ulo::ResultCode Rollback(UpdateStatusList& statuses) noexcept = 0;
  virtual ulo::ResultCode AcquireFdeManagementLock() noexcept = 0;
  virtual ulo::ResultCode ReleaseFdeManagementLock() noexcept = 0;
  virtual ulo::ResultCode IsFdeManagementLocked(bool& locked) noexcept = 0;
};

class Updater final : public IUpdater {
 public:
  Updater(const EndpointSubsystemDependencies& dependencies, const TargetCreatorInfo& target)
      : dependencies_(dependencies), target_(target) {}

  ulo::ResultCode Initiate(bool useProxyLoader, UpdateStatusList& statuses) noexcept override;
  ulo::ResultCode GetPrebootCompatibilityStatus(drivers::PrebootCompatibilityStatus& status) noexcept override;
  ulo::ResultCode Complete(UpdateStatusList& statuses) noexcept override;
  ulo::ResultCode Rollback(UpdateStatusList& statuses) noexcept override;
  ulo::ResultCode AcquireFdeManagementLock() noexcept override;
  ulo::ResultCode ReleaseFdeManagementLock() noexcept override;
  ulo::ResultCode IsFdeManagementLocked(bool& locked) noexcept override;

  // Runs one phase over every managed disk once the management lock is found held.
  ulo::ResultCode PerformUpdaterOperation(IUpdaterOperation& phase, UpdateStatusList& statuses) noexcept;

  const TargetCreatorInfo& target() const noexcept { return target_; }

 private:
  template <class Phase>
  ulo::ResultCode RunPhase(UpdateStatusList& statuses, bool useProxyLoader) noexcept;

  EndpointSubsystemDependencies dependencies_;
  TargetCreatorInfo target_;
};

}  // namespace fde::endpoint::update

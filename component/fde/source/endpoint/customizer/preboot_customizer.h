#pragma once
// Changes settings of the pre-boot environment of one disk that already carries it: four
// settings of the authentication screen and two start-up switches of the image. Each change
// takes the disk's operation lock, opens the boot stream set and hands the value unchanged
// to the boot subsystem; nothing is cached between changes.
//
//   std::shared_ptr<PrebootCustomizer> customizer;
//   if (PrebootCustomizer::Create(disk, boot, areas, customizer) < 0) ...   // states 0, 8 refused
//   customizer->SetLogUefiHandles(true);

#include <memory>

#include "boot/subsystem/boot_subsystem.h"
#include "component/ulo/result/result_code.h"
#include "drivers/facade/source/interfaces/disk_operation_auto_lock.h"
#include "drivers/facade/source/interfaces/idisk.h"
#include "metadata/boot_stream_set.h"
#include "metadata/unencrypted_areas.h"

namespace fde::endpoint {

// 0 for every base state except 0 (not encrypted) and 8 (update initiated for a secondary
// disk); those give 0xA0220004.
ulo::ResultCode IsDiskStateSuitableForPrebootCustomizations(const drivers::DiskPassport& passport) noexcept;

class PrebootCustomizer {
 public:
  PrebootCustomizer(std::shared_ptr<drivers::IDisk> disk, std::shared_ptr<boot::IBootSubsystem> boot,
                    metadata::UnencryptedAreas areas) noexcept
      : disk_(std::move(disk)), boot_(std::move(boot)), areas_(std::move(areas)) {}
  PrebootCustomizer(const PrebootCustomizer&) = delete;
  PrebootCustomizer& operator=(const PrebootCustomizer&) = delete;
  virtual ~PrebootCustomizer() = default;

  // `out` is replaced only on success.
  static ulo::ResultCode Create(const std::shared_ptr<drivers::IDisk>& disk,
                                const std::shared_ptr<boot::IBootSubsystem>& boot,
                                const metadata::UnencryptedAreas& areas,
                                std::shared_ptr<PrebootCustomizer>& out) noexcept;

  virtual ulo::ResultCode UpdatePbaSaveUserName(bool saveUserName) noexcept;
  virtual ulo::ResultCode UpdatePbaHostName(const ulo::types::wstring_t& hostName) noexcept;
  virtual ulo::ResultCode UpdatePbaHelpMessages(const boot::HelpMessages& messages) noexcept;
  virtual ulo::ResultCode UpdatePbaInputLocales(const boot::InputLocales& locales) noexcept;
  virtual ulo::ResultCode SetUseBiosUsbLegacySupport(bool enabled) noexcept;
  virtual ulo::ResultCode SetLogUefiHandles(bool enabled) noexcept;

 private:
  ulo::ResultCode UpdatePbaSaveUserNameImpl(bool saveUserName, drivers::DiskOperationAutoLock& holder) noexcept;
  ulo::ResultCode UpdatePbaHostNameImpl(const ulo::types::wstring_t& hostName,
                                        drivers::DiskOperationAutoLock& holder) noexcept;
  ulo::ResultCode UpdatePbaHelpMessagesImpl(const boot::HelpMessages& messages,
                                            drivers::DiskOperationAutoLock& holder) noexcept;
  ulo::ResultCode UpdatePbaInputLocalesImpl(const boot::InputLocales& locales,
                                            drivers::DiskOperationAutoLock& holder) noexcept;
  ulo::ResultCode SetUseBiosUsbLegacySupportImpl(bool enabled, drivers::DiskOperationAutoLock& holder) noexcept;
  ulo::ResultCode SetLogUefiHandlesImpl(bool enabled, drivers::DiskOperationAutoLock& holder) noexcept;

  // The lock stays in `holder` on return, whatever the result; its owner releases it.
  ulo::ResultCode LockAndGetBootStreamSet(metadata::BootStreamSet& out,
                                          drivers::DiskOperationAutoLock& holder) noexcept;

  // Runs one worker under a fresh holder and gives the lock back whatever it returned.
  template <class Worker>
  ulo::ResultCode WithLock(Worker&& worker) noexcept;

  std::shared_ptr<drivers::IDisk> disk_;
  std::shared_ptr<boot::IBootSubsystem> boot_;
  metadata::UnencryptedAreas areas_;
};

}  // namespace fde::endpoint

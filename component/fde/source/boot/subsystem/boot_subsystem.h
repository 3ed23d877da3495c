#pragma once
// The one door into the pre-boot environment. The environment creates it once with
// CreateBootSubsystemEx and hands it to the endpoint; every image, settings and boot-log
// operation takes the disk's boot stream set from the caller.
//
//   std::shared_ptr<IBootSubsystem> boot;
//   CreateBootSubsystemEx(u"", boot, 0);                       // platform and folder detected
//   std::uint32_t reason = 0;
//   if (boot->CheckIfDeploymentAllowed(disk, false, reason) != 0) ...   // 1: refused
//   BootGuardOwner guard;
//   boot->StartDeploy(disk, mbr, streams, &parameters, &update, modules, 2, false, guard);
//   ... the driver command that deploys the test ...
//   guard->Finish();                                           // boot manager files replaced

#include <cstdint>
#include <memory>
#include <span>

#include "boot/four_string_record.h"
#include "boot/image/pbe_image_parameters.h"
#include "boot/settings/pba_settings_update.h"
#include "boot/subsystem/boot_guard.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "endpoint/common/aligned_buffer.h"
#include "endpoint/common/extent.h"
#include "metadata/boot_stream_set.h"
#include "streams/sector_stream.h"

namespace fde::boot {

// Reason codes of CheckIfDeploymentAllowed, shared with the disk-support checks.
inline constexpr std::uint32_t kReasonNone = 0;
inline constexpr std::uint32_t kReasonIncompatibleBootLoader = 14;
inline constexpr std::uint32_t kReasonUnsupportedPlatform = 15;

// Restoring the loaders of a disk outside the deployment roads; uses no state of the
// subsystem.
class IBootLoaderRecovery {
 public:
  virtual ~IBootLoaderRecovery() = default;
  virtual ulo::ResultCode GetPrebootImageHeaderAndBootLogForRecovery(const streams::ISectorStream& disk,
                                                                     std::uint64_t& imageFirstSector,
                                                                     streams::AlignedBuffer* header,
                                                                     streams::AlignedBuffer* bootLog,
                                                                     Extent* headerLocation,
                                                                     Extent* bootLogLocation) noexcept = 0;
  virtual ulo::ResultCode GetPrebootImageHeaderAndBootLogForRecovery(const streams::ISectorStream& disk,
                                                                     const Extent& imageLocation,
                                                                     const Extent& bootLogLocation,
                                                                     streams::AlignedBuffer* header,
                                                                     streams::AlignedBuffer* bootLog) noexcept = 0;
  virtual bool IsRestoringWindowsLoaderAvailable(std::uint32_t diskNumber) noexcept = 0;
  virtual bool IsRestoringFdeLoaderAvailable(std::uint32_t diskNumber) noexcept = 0;
  virtual ulo::ResultCode RestoreWindowsLoader(std::uint32_t diskNumber) noexcept = 0;
  virtual ulo::ResultCode RestoreFdeLoader(std::uint32_t diskNumber) noexcept = 0;
};

class IBootSubsystem {
 public:
  using Streams = metadata::BootStreamSet;
  using MbrImage = std::span<const std::uint8_t>;

  virtual ~IBootSubsystem() = default;
  // 0 allowed, 1 refused (reason 14 or 15), negative on failure.
  virtual ulo::ResultCode CheckIfDeploymentAllowed(std::uint32_t diskNumber, bool shouldIgnoreOwnLoaders,
                                                   std::uint32_t& reason) noexcept = 0;
  virtual ulo::ResultCode GetPrebootComponentsPath(ulo::types::wstring_t& path) noexcept = 0;
  virtual ulo::ResultCode CalculatePrebootImageSize(std::uint32_t sectorSize, const PbeImageSizes* sizes,
                                                    std::uint32_t& size) noexcept = 0;
  virtual ulo::ResultCode GetMbrTemplate(streams::IAlignedBuffer& buffer) noexcept = 0;
  virtual ulo::ResultCode StartDeploy(std::uint32_t diskNumber, MbrImage mbrImage, const Streams& streams,
                                      const PbeImageParameters* parameters, const PbaSettingsUpdate* update,
                                      const FourStringRecord& cryptoModulePaths, std::uint8_t operationMode,
                                      bool useProxyLoader, BootGuardOwner& guard) noexcept = 0;
  virtual ulo::ResultCode StartRemove(std::uint32_t diskNumber, const Streams& streams, std::uint32_t partitionStyle,
                                      std::uint32_t diskType, BootGuardOwner& guard) noexcept = 0;
  virtual ulo::ResultCode BeginUpdate(std::uint32_t diskNumber, MbrImage mbrImage, const Streams& oldStreams,
                                      const Streams& newStreams, const PbeImageParameters* parameters,
                                      const FourStringRecord& cryptoModulePaths, bool useProxyLoader) noexcept = 0;
  virtual ulo::ResultCode CommitUpdate(std::uint32_t diskNumber) noexcept = 0;
  virtual ulo::ResultCode RollbackUpdate(std::uint32_t diskNumber) noexcept = 0;
  virtual ulo::ResultCode CollectLastBootLog(const Streams& streams, ulo::types::string_t* text) noexcept = 0;
  virtual ulo::ResultCode ReadBootLog(const Streams& streams, ulo::types::string_t* text) noexcept = 0;
  virtual ulo::ResultCode SetLogSeverity(const Streams& streams, std::uint32_t traceLevel) noexcept = 0;
  virtual ulo::ResultCode UpdatePbaSettings(const Streams& streams, const PbaSettingsUpdate& update) noexcept = 0;
  virtual ulo::ResultCode UpdatePbaSaveUserName(const Streams& streams, bool enabled) noexcept = 0;
  virtual ulo::ResultCode UpdatePbaHostName(const Streams& streams, const ulo::types::wstring_t& hostName) noexcept = 0;
  virtual ulo::ResultCode UpdatePbaHelpMessages(const Streams& streams, const HelpMessages& messages) noexcept = 0;
  virtual ulo::ResultCode UpdatePbaInputLocales(const Streams& streams, const InputLocales& locales) noexcept = 0;
  virtual ulo::ResultCode UpdateUseBiosUsbLegacySupport(const Streams& streams, bool enabled) noexcept = 0;
  virtual ulo::ResultCode UpdateLogUefiHandles(const Streams& streams, bool enabled) noexcept = 0;
  virtual ulo::ResultCode GetUseBiosUsbLegacySupport(const Streams& streams, bool& enabled) noexcept = 0;
  virtual ulo::ResultCode GetExtendedTestBootSettings(const Streams& streams, ExtendedTestBootSettings& out) noexcept = 0;
  // Always 0; an empty pointer once the subsystem is going away.
  virtual ulo::ResultCode GetLoaderRecovery(std::shared_ptr<IBootLoaderRecovery>& recovery) noexcept = 0;
};

// An empty components path means the "pba" folder beside the program; platform override 0
// means the machine's firmware decides.
ulo::ResultCode CreateBootSubsystemEx(const ulo::types::wstring_t& componentsPath,
                                      std::shared_ptr<IBootSubsystem>& subsystem,
                                      std::uint32_t platformOverride) noexcept;

}  // namespace fde::boot

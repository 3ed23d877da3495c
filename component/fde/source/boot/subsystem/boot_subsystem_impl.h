/*
 * Declares the single object behind both IBootSubsystem and IBootLoaderRecovery. It holds only the
 * platform code and the components folder, both set by Initialize. Every method reads these two
 * fields, and no method changes them afterwards. The object must be owned by a shared_ptr, because
 * GetLoaderRecovery derives the recovery pointer from weak_from_this.
 */
#pragma once
// The boot subsystem object: the platform and the components folder, settled once, and the
// two interfaces over them.

#include <memory>

#include "boot/subsystem/boot_subsystem.h"

namespace fde::boot::impl {

// Derives from enable_shared_from_this so that the recovery interface handed out can share
// ownership with this object instead of holding a raw pointer.
class BootSubsystem final : public IBootSubsystem,
                            public IBootLoaderRecovery,
                            public std::enable_shared_from_this<BootSubsystem> {
 public:
  BootSubsystem() noexcept = default;

  // Call exactly once after construction and before any interface method. A nonzero
  // platformOverride or a non-empty componentsPath replaces detection.
  ulo::ResultCode Initialize(std::uint32_t platformOverride, const ulo::types::wstring_t& componentsPath) noexcept;

  // IBootSubsystem
  ulo::ResultCode CheckIfDeploymentAllowed(std::uint32_t diskNumber, bool shouldIgnoreOwnLoaders,
                                           std::uint32_t& reason) noexcept override;
  ulo::ResultCode GetPrebootComponentsPath(ulo::types::wstring_t& path) noexcept override;
  ulo::ResultCode CalculatePrebootImageSize(std::uint32_t sectorSize, const PbeImageSizes* sizes,
                                            std::uint32_t& size) noexcept override;
  ulo::ResultCode GetMbrTemplate(streams::IAlignedBuffer& buffer) noexcept override;
  ulo::ResultCode StartDeploy(std::uint32_t diskNumber, MbrImage mbrImage, const Streams& streams,
                              const PbeImageParameters* parameters, const PbaSettingsUpdate* update,
                              const FourStringRecord& cryptoModulePaths, std::uint8_t operationMode, bool useProxyLoader,
                              BootGuardOwner& guard) noexcept override;
  ulo::ResultCode StartRemove(std::uint32_t diskNumber, const Streams& streams, std::uint32_t partitionStyle,
                              std::uint32_t diskType, BootGuardOwner& guard) noexcept override;
  ulo::ResultCode BeginUpdate(std::uint32_t diskNumber, MbrImage mbrImage, const Streams& oldStreams,
                              const Streams& newStreams, const PbeImageParameters* parameters,
                              const FourStringRecord& cryptoModulePaths, bool useProxyLoader) noexcept override;
  ulo::ResultCode CommitUpdate(std::uint32_t diskNumber) noexcept override;
  ulo::ResultCode RollbackUpdate(std::uint32_t diskNumber) noexcept override;
  ulo::ResultCode CollectLastBootLog(const Streams& streams, ulo::types::string_t* text) noexcept override;
  ulo::ResultCode ReadBootLog(const Streams& streams, ulo::types::string_t* text) noexcept override;
  ulo::ResultCode SetLogSeverity(const Streams& streams, std::uint32_t traceLevel) noexcept override;
  ulo::ResultCode UpdatePbaSettings(const Streams& streams, const PbaSettingsUpdate& update) noexcept override;
  ulo::ResultCode UpdatePbaSaveUserName(const Streams& streams, bool enabled) noexcept override;
  ulo::ResultCode UpdatePbaHostName(const Streams& streams, const ulo::types::wstring_t& hostName) noexcept override;
  ulo::ResultCode UpdatePbaHelpMessages(const Streams& streams, const HelpMessages& messages) noexcept override;
  ulo::ResultCode UpdatePbaInputLocales(const Streams& streams, const InputLocales& locales) noexcept override;
  ulo::ResultCode UpdateUseBiosUsbLegacySupport(const Streams& streams, bool enabled) noexcept override;
  ulo::ResultCode UpdateLogUefiHandles(const Streams& streams, bool enabled) noexcept override;
  ulo::ResultCode GetUseBiosUsbLegacySupport(const Streams& streams, bool& enabled) noexcept override;
  ulo::ResultCode GetExtendedTestBootSettings(const Streams& streams, ExtendedTestBootSettings& out) noexcept override;
  ulo::ResultCode GetLoaderRecovery(std::shared_ptr<IBootLoaderRecovery>& recovery) noexcept override;

  // IBootLoaderRecovery
  ulo::ResultCode GetPrebootImageHeaderAndBootLogForRecovery(const streams::ISectorStream& disk,
                                                             std::uint64_t& imageFirstSector,
                                                             streams::AlignedBuffer* header,
                                                             streams::AlignedBuffer* bootLog, Extent* headerLocation,
                                                             Extent* bootLogLocation) noexcept override;
  ulo::ResultCode GetPrebootImageHeaderAndBootLogForRecovery(const streams::ISectorStream& disk,
                                                             const Extent& imageLocation,
                                                             const Extent& bootLogLocation,
                                                             streams::AlignedBuffer* header,
                                                             streams::AlignedBuffer* bootLog) noexcept override;
  bool IsRestoringWindowsLoaderAvailable(std::uint32_t diskNumber) noexcept override;
  bool IsRestoringFdeLoaderAvailable(std::uint32_t diskNumber) noexcept override;
  ulo::ResultCode RestoreWindowsLoader(std::uint32_t diskNumber) noexcept override;
  ulo::ResultCode RestoreFdeLoader(std::uint32_t diskNumber) noexcept override;

  // Returns the code settled in Initialize, either the override as given or the detected firmware
  // type.
  std::uint32_t platform() const noexcept { return platform_; }

 private:
  // True only for LegacyBios and Efi64; other values are logged at error level.
  bool IsPlatformSupported() const noexcept;
  ulo::ResultCode StartRemoveV5(std::uint32_t diskNumber, std::uint32_t diskType, BootGuardOwner& guard) noexcept;
  ulo::ResultCode StartRemoveLegacy(std::uint32_t diskNumber, BootGuardOwner& guard) noexcept;
  // Shared by the two public availability checks; mode is one of the uefi restore constants.
  bool IsRestoringAvailable(std::uint32_t diskNumber, std::uint32_t mode) noexcept;

  // Stays 0 until Initialize runs; after that it holds the override or the detected firmware type.
  std::uint32_t platform_ = 0;
  // Always ends with a separator when detected, since Initialize appends "\pba\" to the module
  // directory.
  ulo::types::wstring_t componentsPath_;
};

}  // namespace fde::boot::impl

/*
 * Implements the boot subsystem. Initialize settles the platform and the preboot components folder
 * once. Every later request then goes either to the image and settings helpers, which work on the
 * caller's preboot image stream, or to the UEFI loader helpers, which work on the disk's EFI
 * system partition. Deployment and removal build a boot guard and hand it to the caller only after
 * every step has succeeded; the caller then finishes the loader swap. Updates run BeginUpdate and
 * then CommitUpdate or RollbackUpdate, and the loader steps run only on EFI platforms. The same
 * object serves the recovery interface through an aliasing shared pointer.
 */
#include "boot/subsystem/boot_subsystem_impl.h"

#include <new>

#include "boot/image/binary_files.h"
#include "boot/image/boot_log.h"
#include "boot/image/composition/create_preboot_image.h"
#include "boot/image/composition/migrate_preboot_image.h"
#include "boot/image/image_header_operations.h"
#include "boot/image/image_sizing.h"
#include "boot/image/preboot_image_accessor.h"
#include "boot/module_directory.h"
#include "boot/platform.h"
#include "boot/settings/deployed_volume.h"
#include "boot/subsystem/boot_guards.h"
#include "boot/uefi/loader_deployment.h"
#include "boot/uefi/loader_removal.h"
#include "boot/uefi/loader_update.h"
#include "component/ulo/system/file/filesystem.h"
#include "component/ulo/util/trace/operation.h"
#include "system/info/firmware_type.h"
#include "system/storage/esp_location.h"

namespace fde::boot {
namespace impl {
namespace {

// StartRemove accepts only these partition styles and disk types and rejects any other value with
// kInvalidArgument before it touches the disk.
constexpr std::uint32_t kPartitionStyleMbr = 1;
constexpr std::uint32_t kPartitionStyleGpt = 2;
constexpr std::uint32_t kDiskTypeBoot = 2;
constexpr std::uint32_t kDiskTypeOther = 3;

// Whether the disk's EFI system partition holds what this program's deployment lays there:
// the staged copies of the boot managers under the FDE folder, or the FDE loader in place of
// a boot manager. That layout is the one the removal of a version 5 or 6 image takes back.
bool EspHoldsStagedLayout(ulo::trace::Operation& op, std::uint32_t diskNumber) noexcept {
  // Any exception from path building or the filesystem probe counts as no layout, so the caller's
  // failure path stays noexcept.
  try {
    ulo::types::wstring_t esp;
    if (ulo::Failed(uefi::LocateEsp(op, diskNumber, esp))) return false;
    // The copies count as present when Exists returns 0 for the joined path.
    const bool copies = ulo::filesystem::Exists(uefi::JoinPath(esp, uefi::kWinbootFolder)) == 0;
    const bool fdeLoaderLive = uefi::IsFdeLoaderInPlace(esp);
    op.Note() << "Staged boot manager copies: " << static_cast<int>(copies)
              << ", FDE loader in place of a boot manager: " << static_cast<int>(fdeLoaderLive);
    // Either mark is enough. For example, the FDE loader in place with no staged folder still
    // yields true, and the removal then goes ahead.
    return copies || fdeLoaderLive;
  } catch (...) {
    return false;
  }
}

}  // namespace

// Must run once, before any other member is used; CreateBootSubsystemEx does this. A nonzero
// override is stored without a check, so IsPlatformSupported is what later rejects an unknown
// value.
ulo::ResultCode BootSubsystem::Initialize(std::uint32_t platformOverride,
                                          const ulo::types::wstring_t& componentsPath) noexcept {
  const ulo::trace::Function fn("fde::boot::impl::BootSubsystem::Initialize");
  try {
    // Both overrides log at warning level, so a forced platform or folder shows up in traces.
    if (platformOverride != 0) {
      platform_ = platformOverride;
      fn.Note(ulo::trace_level::kWarning) << "Skipped detection of platform, current platform is: " << platform_;
    } else {
      system::FirmwareType type = system::FirmwareType::LegacyBios;
      ULO_RETURN_IF_FAILED(fn, system::DetectFirmwareType(fn.tracer(), type)) << "Unable to detect platform type";
      platform_ = static_cast<std::uint32_t>(type);
    }
    if (!componentsPath.empty()) {
      componentsPath_ = componentsPath;
      fn.Note(ulo::trace_level::kWarning) << "Skipped detection of preboot component path, current path is: "
                                          << componentsPath_;
    } else {
      ulo::types::wstring_t directory;
      ULO_RETURN_IF_FAILED(fn, GetModuleDirectory(directory)) << "Failed to get start directory.";
      // An empty path resolves to the module directory plus "\pba\", with the trailing separator
      // kept so helpers can append file names directly.
      directory.append(u"\\pba\\");
      componentsPath_ = std::move(directory);
    }
    fn.Note() << "Preboot component path [" << componentsPath_ << "]";
    return 0;
  } catch (...) {
    // Only string copies and appends throw here, so every exception is reported as out of memory.
    return fn.Fail(ulo::result::kOutOfMemory) << "Out of memory";
  }
}

bool BootSubsystem::IsPlatformSupported() const noexcept {
  const ulo::trace::Function fn("fde::boot::impl::BootSubsystem::IsPlatformSupported");
  // Only LegacyBios and Efi64 pass. Efi32 is logged as unsupported and any other value as unknown;
  // both return false.
  if (platform_ == LegacyBios || platform_ == Efi64) return true;
  if (platform_ == Efi32) {
    fn.Note(ulo::trace_level::kError) << "Unsupported preboot platform: " << platform_;
  } else {
    fn.Note(ulo::trace_level::kError) << "Unknown preboot platform: " << platform_;
  }
  return false;
}

// Sets reason to kReasonNone on entry, so the caller never sees a stale value. A negative result
// from the UEFI check leaves reason at 0; only the two refusals return 1 with a reason set.
ulo::ResultCode BootSubsystem::CheckIfDeploymentAllowed(std::uint32_t diskNumber, bool shouldIgnoreOwnLoaders,
                                                        std::uint32_t& reason) noexcept {
  ulo::trace::Operation op("fde::boot::impl::BootSubsystem::CheckIfDeploymentAllowed");
  reason = kReasonNone;
  if (!IsPlatformSupported()) {
    reason = kReasonUnsupportedPlatform;
    return op.Fail(1) << "Platform is not supported";
  }
  // Legacy BIOS passes without a look at the disk. Only EFI platforms probe the existing boot
  // loaders.
  if (IsEfiPlatform(platform_)) {
    bool allowed = false;
    ULO_RETURN_IF_FAILED(op, uefi::CheckIfDeploymentAllowed(diskNumber, allowed, shouldIgnoreOwnLoaders))
        << "CheckIfDeploymentAllowed failed";
    if (!allowed) {
      reason = kReasonIncompatibleBootLoader;
      return op.Fail(1) << "Incompatible boot loader detected";
    }
  }
  return op.Return(0);
}

ulo::ResultCode BootSubsystem::GetPrebootComponentsPath(ulo::types::wstring_t& path) noexcept {
  try {
    path = componentsPath_;
    return 0;
  } catch (...) {
    return ulo::result::kOutOfMemory;
  }
}

ulo::ResultCode BootSubsystem::CalculatePrebootImageSize(std::uint32_t sectorSize, const PbeImageSizes* sizes,
                                                         std::uint32_t& size) noexcept {
  if (sizes == nullptr) return ulo::result::kInvalidArgument;
  // The sector size is cast to 16 bits, so values up to 65535 such as 512 or 4096 pass unchanged.
  return boot::CalculatePrebootImageSize(*sizes, componentsPath_, platform_, static_cast<std::uint16_t>(sectorSize),
                                         size);
}

ulo::ResultCode BootSubsystem::GetMbrTemplate(streams::IAlignedBuffer& buffer) noexcept {
  return boot::GetMbrTemplate(componentsPath_, buffer);
}

// The preboot image is written into streams first, then the platform's loader guard is built, then
// the test boot mode and PBA settings go into the image. The caller's guard is assigned only after
// all of these succeed; any failure leaves it unchanged.
ulo::ResultCode BootSubsystem::StartDeploy(std::uint32_t diskNumber, MbrImage mbrImage, const Streams& streams,
                                           const PbeImageParameters* parameters, const PbaSettingsUpdate* update,
                                           const FourStringRecord& cryptoModulePaths, std::uint8_t operationMode,
                                           bool useProxyLoader, BootGuardOwner& guard) noexcept {
  ulo::trace::Operation op("fde::boot::impl::BootSubsystem::StartDeploy");
  // operationMode 0 is refused; any nonzero value is passed on to UpdatePbaTestBootMode as it is.
  ULO_FAIL_IF(op, operationMode == 0, ulo::result::kInvalidArgument) << "Unknown operation mode";
  ULO_FAIL_IF(op, parameters == nullptr || update == nullptr, ulo::result::kInvalidArgument) << "Invalid arguments";

  StartupSettings settings{};
  // Logging is always on, and the legacy USB flag is added only when the update asks for it. For
  // example, useBiosUsbLegacySupport true gives kLogging | kUseBiosUsbLegacySupport.
  settings.flags = update->useBiosUsbLegacySupport ? (startup_flags::kLogging | startup_flags::kUseBiosUsbLegacySupport)
                                                   : startup_flags::kLogging;
  settings.logLevel = 1;
  // Each mouse flag is set on its own. For example, disablePs2Mouse true with disableUsbMouse
  // false yields only kDisablePs2Mouse.
  settings.inputDeviceFlags = (update->disablePs2Mouse ? input_device_flags::kDisablePs2Mouse : 0u) |
                              (update->disableUsbMouse ? input_device_flags::kDisableUsbMouse : 0u);
  ULO_RETURN_IF_FAILED(op, CreatePrebootImage(streams, componentsPath_, platform_, cryptoModulePaths, *parameters,
                                              settings))
      << "Failed to create preboot image";

  BootGuardOwner created;
  if (IsEfiPlatform(platform_)) {
    // Closed here when no guard takes them over.
    ulo::File bootmgfw;
    ulo::File bootx64;
    // The EFI step opens the two boot manager files and fills bootmgfw and bootx64 with them; the
    // guard created next is built from those handles.
    ULO_RETURN_IF_FAILED(op, uefi::StartDeploy(diskNumber, componentsPath_, mbrImage, bootmgfw, bootx64, useProxyLoader))
        << "Failed to start deploy EFI boot loader";
    ULO_RETURN_IF_FAILED(op, CreateBootDeployGuardUefi(diskNumber, bootmgfw, bootx64, created))
        << "Failed to create EFI boot deployment guard";
  } else if (platform_ == LegacyBios) {
    // Legacy BIOS gets a trivial guard, since no loader files on an ESP need to be swapped.
    ULO_RETURN_IF_FAILED(op, CreateTrivialBootGuard(created)) << "Failed to create legacy BIOS boot deployment guard";
  } else {
    return op.Fail(ulo::result::kInvalidType) << "Unsupported platform type: " << platform_;
  }
  // These run after the guard exists, so a failure here drops the local guard and leaves the
  // caller's guard as it was.
  ULO_RETURN_IF_FAILED(op, UpdatePbaTestBootMode(streams.prebootImage, operationMode)) << "Failed to set test boot mode";
  ULO_RETURN_IF_FAILED(op, boot::UpdatePbaSettings(streams.prebootImage, *update)) << "Failed to set PBA settings";
  guard = std::move(created);
  return op.Return(0);
}

// The MBR style always gets a trivial guard. For GPT, the PBE version read from the streams picks
// the removal: 3 or 4 goes to StartRemoveLegacy, 5 or 6 to StartRemoveV5, and any other value, for
// example 7, fails with kNotSupported.
ulo::ResultCode BootSubsystem::StartRemove(std::uint32_t diskNumber, const Streams& streams,
                                           std::uint32_t partitionStyle, std::uint32_t diskType,
                                           BootGuardOwner& guard) noexcept {
  ulo::trace::Operation op("fde::boot::impl::BootSubsystem::StartRemove");
  ULO_FAIL_IF(op, partitionStyle != kPartitionStyleMbr && partitionStyle != kPartitionStyleGpt,
              ulo::result::kInvalidArgument)
      << "Incorrect partition style: " << partitionStyle;
  ULO_FAIL_IF(op, diskType != kDiskTypeBoot && diskType != kDiskTypeOther, ulo::result::kInvalidArgument)
      << "Incorrect disk type: " << diskType;
  BootGuardOwner created;
  if (partitionStyle == kPartitionStyleMbr) {
    ULO_RETURN_IF_FAILED(op, CreateTrivialBootGuard(created)) << "Failed to create legacy BIOS boot remove guard";
  } else {
    std::uint32_t version = 0;
    if (const ulo::ResultCode rc = GetPbeVersion(streams, version); ulo::Failed(rc)) {
      // The version only chooses the loader layout to take back. A damaged image must not
      // keep the test on the disk for good: the ESP tells the layout this program deploys.
      ULO_FAIL_IF(op, !EspHoldsStagedLayout(op, diskNumber), rc)
          << "failed to get PBE version, and the ESP holds no boot loader layout to remove";
      op.ResultNote(rc, ulo::trace_level::kWarning)
          << "failed to get PBE version, removing the boot loader layout found on the ESP";
      // The layout found on the ESP is the one the version 5 and 6 removal handles, so the read
      // failure is treated as version 5.
      version = 5;
    }
    if (version == 3 || version == 4) {
      ULO_RETURN_IF_FAILED(op, StartRemoveLegacy(diskNumber, created)) << "failed to start removal of legacy preboot";
    } else if (version == 5 || version == 6) {
      ULO_RETURN_IF_FAILED(op, StartRemoveV5(diskNumber, diskType, created)) << "failed to start removal of preboot V5";
    } else {
      return op.Fail(ulo::result::kNotSupported) << "cannot remove preboot of version: " << version;
    }
  }
  guard = std::move(created);
  return op.Return(0);
}

// Opens the two boot manager files for removal and wraps them in a V5 remove guard. The guard's
// boot-disk flag is true only for kDiskTypeBoot.
ulo::ResultCode BootSubsystem::StartRemoveV5(std::uint32_t diskNumber, std::uint32_t diskType,
                                             BootGuardOwner& guard) noexcept {
  ulo::trace::Operation op("fde::boot::impl::BootSubsystem::StartRemoveV5");
  ulo::File bootmgfw;
  ulo::File bootx64;
  ULO_RETURN_IF_FAILED(op, uefi::StartRemoveV5(diskNumber, bootmgfw, bootx64)) << "Failed to start remove EFI boot loader";
  ULO_RETURN_IF_FAILED(op, CreateBootRemoveGuardUefiV5(diskNumber, bootmgfw, bootx64, diskType == kDiskTypeBoot, guard))
      << "Failed to create UEFI boot remove guard";
  return op.Return(0);
}

// Takes no streams or disk type; the legacy UEFI remove guard is built from the disk number alone.
ulo::ResultCode BootSubsystem::StartRemoveLegacy(std::uint32_t diskNumber, BootGuardOwner& guard) noexcept {
  ulo::trace::Operation op("fde::boot::impl::BootSubsystem::StartRemoveLegacy");
  ULO_RETURN_IF_FAILED(op, CreateLegacyUefiRemoveGuard(diskNumber, guard))
      << "Failed to create legacy UEFI boot remove guard";
  return op.Return(0);
}

// The old image is migrated into newStreams before any loader work. On EFI the loader update then
// begins, and CommitUpdate or RollbackUpdate on the same disk must follow it. On Legacy BIOS only
// the image migration happens.
ulo::ResultCode BootSubsystem::BeginUpdate(std::uint32_t diskNumber, MbrImage mbrImage, const Streams& oldStreams,
                                           const Streams& newStreams, const PbeImageParameters* parameters,
                                           const FourStringRecord& cryptoModulePaths, bool useProxyLoader) noexcept {
  ulo::trace::Operation op("fde::boot::impl::BootSubsystem::BeginUpdate");
  ULO_FAIL_IF(op, parameters == nullptr, ulo::result::kInvalidArgument) << "Invalid arguments";
  ULO_RETURN_IF_FAILED(op, MigratePrebootImage(oldStreams, newStreams, platform_, componentsPath_, cryptoModulePaths,
                                               *parameters))
      << "Failed to migrate preboot image";
  if (IsEfiPlatform(platform_)) {
    ULO_RETURN_IF_FAILED(op, uefi::BeginUpdate(diskNumber, componentsPath_, platform_, mbrImage, useProxyLoader))
        << "Failed to begin update EFI boot loader";
  }
  return op.Return(0);
}

// On Legacy BIOS this returns 0 without doing anything, matching BeginUpdate, which started no
// loader work there.
ulo::ResultCode BootSubsystem::CommitUpdate(std::uint32_t diskNumber) noexcept {
  ulo::trace::Operation op("fde::boot::impl::BootSubsystem::CommitUpdate");
  if (IsEfiPlatform(platform_)) {
    ULO_RETURN_IF_FAILED(op, uefi::CommitUpdate(diskNumber, platform_)) << "Failed to commit EFI boot loader";
  }
  return op.Return(0);
}

ulo::ResultCode BootSubsystem::RollbackUpdate(std::uint32_t diskNumber) noexcept {
  ulo::trace::Operation op("fde::boot::impl::BootSubsystem::RollbackUpdate");
  if (IsEfiPlatform(platform_)) {
    ULO_RETURN_IF_FAILED(op, uefi::RollbackUpdate(diskNumber, platform_)) << "Failed to rollback EFI boot loader";
  }
  return op.Return(0);
}

// The log and settings methods below hold no state of their own beyond this object. They forward
// to the image helpers, most of them passing only the preboot image stream of the set.
ulo::ResultCode BootSubsystem::CollectLastBootLog(const Streams& streams, ulo::types::string_t* text) noexcept {
  return boot::CollectLastBootLog(streams, text);
}
ulo::ResultCode BootSubsystem::ReadBootLog(const Streams& streams, ulo::types::string_t* text) noexcept {
  return boot::ReadBootLog(streams, text);
}
ulo::ResultCode BootSubsystem::SetLogSeverity(const Streams& streams, std::uint32_t traceLevel) noexcept {
  return boot::SetLogSeverity(streams, traceLevel);
}
ulo::ResultCode BootSubsystem::UpdatePbaSettings(const Streams& streams, const PbaSettingsUpdate& update) noexcept {
  return boot::UpdatePbaSettings(streams.prebootImage, update);
}
ulo::ResultCode BootSubsystem::UpdatePbaSaveUserName(const Streams& streams, bool enabled) noexcept {
  return boot::UpdatePbaSaveUserName(streams.prebootImage, enabled);
}
ulo::ResultCode BootSubsystem::UpdatePbaHostName(const Streams& streams, const ulo::types::wstring_t& hostName) noexcept {
  return boot::UpdatePbaHostName(streams.prebootImage, hostName);
}
ulo::ResultCode BootSubsystem::UpdatePbaHelpMessages(const Streams& streams, const HelpMessages& messages) noexcept {
  return boot::UpdatePbaHelpMessages(streams.prebootImage, messages);
}
ulo::ResultCode BootSubsystem::UpdatePbaInputLocales(const Streams& streams, const InputLocales& locales) noexcept {
  return boot::UpdatePbaInputLocales(streams.prebootImage, locales);
}
ulo::ResultCode BootSubsystem::UpdateUseBiosUsbLegacySupport(const Streams& streams, bool enabled) noexcept {
  return boot::UpdateUseBiosUsbLegacySupport(streams.prebootImage, enabled);
}
ulo::ResultCode BootSubsystem::UpdateLogUefiHandles(const Streams& streams, bool enabled) noexcept {
  return boot::UpdateLogUefiHandles(streams.prebootImage, enabled);
}
ulo::ResultCode BootSubsystem::GetUseBiosUsbLegacySupport(const Streams& streams, bool& enabled) noexcept {
  return boot::GetUseBiosUsbLegacySupport(streams.prebootImage, enabled);
}
ulo::ResultCode BootSubsystem::GetExtendedTestBootSettings(const Streams& streams,
                                                           ExtendedTestBootSettings& out) noexcept {
  return boot::GetExtendedTestBootSettings(streams.prebootImage, out);
}

// Always returns 0. The aliasing constructor shares ownership with the subsystem while pointing at
// its IBootLoaderRecovery base, so the recovery object keeps the subsystem alive. When
// weak_from_this cannot be locked, the result is an empty pointer.
ulo::ResultCode BootSubsystem::GetLoaderRecovery(std::shared_ptr<IBootLoaderRecovery>& recovery) noexcept {
  const std::shared_ptr<BootSubsystem> self = weak_from_this().lock();
  recovery = self ? std::shared_ptr<IBootLoaderRecovery>(self, static_cast<IBootLoaderRecovery*>(this))
                  : std::shared_ptr<IBootLoaderRecovery>();
  return 0;
}

ulo::ResultCode BootSubsystem::GetPrebootImageHeaderAndBootLogForRecovery(
    const streams::ISectorStream& disk, std::uint64_t& imageFirstSector, streams::AlignedBuffer* header,
    streams::AlignedBuffer* bootLog, Extent* headerLocation, Extent* bootLogLocation) noexcept {
  // The same helper is called with the arguments in another order: the image's first sector comes
  // last.
  return boot::GetPrebootImageHeaderAndBootLogForRecovery(disk, header, bootLog, headerLocation, bootLogLocation,
                                                          imageFirstSector);
}

ulo::ResultCode BootSubsystem::GetPrebootImageHeaderAndBootLogForRecovery(const streams::ISectorStream& disk,
                                                                          const Extent& imageLocation,
                                                                          const Extent& bootLogLocation,
                                                                          streams::AlignedBuffer* header,
                                                                          streams::AlignedBuffer* bootLog) noexcept {
  return boot::GetPrebootImageHeaderAndBootLogForRecovery(disk, imageLocation, bootLogLocation, header, bootLog);
}

// mode chooses both the traced function name and the check passed to
// ShouldAllowToRestoreBootloaders. A disk whose ESP cannot be located yields false, logged only at
// info level.
bool BootSubsystem::IsRestoringAvailable(std::uint32_t diskNumber, std::uint32_t mode) noexcept {
  const ulo::trace::Function fn(mode == uefi::kRestoreWindowsLoader
                                    ? "fde::boot::impl::BootSubsystem::IsRestoringWindowsLoaderAvailable"
                                    : "fde::boot::impl::BootSubsystem::IsRestoringFdeLoaderAvailable");
  ulo::types::wstring_t esp;
  if (const ulo::ResultCode rc = system::storage::GetEspPartitionSystemPathOnDisk(fn.tracer(), diskNumber, esp);
      ulo::Failed(rc)) {
    fn.ResultNote(rc, ulo::trace_level::kInfo) << "Failed to locate ESP volume name, " << diskNumber;
    return false;
  }
  return uefi::ShouldAllowToRestoreBootloaders(esp, mode);
}

bool BootSubsystem::IsRestoringWindowsLoaderAvailable(std::uint32_t diskNumber) noexcept {
  return IsRestoringAvailable(diskNumber, uefi::kRestoreWindowsLoader);
}

bool BootSubsystem::IsRestoringFdeLoaderAvailable(std::uint32_t diskNumber) noexcept {
  return IsRestoringAvailable(diskNumber, uefi::kRestoreFdeLoader);
}

// Runs the V5 removal and finishes its guard at once, with no deployment step between them. Disk
// type 3 makes the guard's boot-disk flag false.
ulo::ResultCode BootSubsystem::RestoreWindowsLoader(std::uint32_t diskNumber) noexcept {
  ulo::trace::Operation op("fde::boot::impl::BootSubsystem::RestoreWindowsLoader");
  BootGuardOwner guard;
  // Disk type 3: "PbeBootDiskData" stays.
  ULO_RETURN_IF_FAILED(op, StartRemoveV5(diskNumber, kDiskTypeOther, guard)) << "Failed to start FDE loaders removal";
  ULO_RETURN_IF_FAILED(op, guard->Finish()) << "Failed to finish FDE loaders removal";
  return op.Return(0);
}

ulo::ResultCode BootSubsystem::RestoreFdeLoader(std::uint32_t diskNumber) noexcept {
  ulo::trace::Operation op("fde::boot::impl::BootSubsystem::RestoreFdeLoader");
  // The bootx64 path is written first and bootmgfw second. A failure on the second returns at once
  // and leaves the first target already deployed.
  for (const char16_t* target : {uefi::kBootx64Path, uefi::kBootmgfwPath}) {
    ULO_RETURN_IF_FAILED(op, uefi::DeployBootLoader(diskNumber, target)) << "Failed to deploy fde_boot.efi to " << target;
  }
  return op.Return(0);
}

}  // namespace impl

// make_shared is needed so that weak_from_this in GetLoaderRecovery can lock. subsystem is set
// only when construction and Initialize both succeed; otherwise it is left unchanged.
ulo::ResultCode CreateBootSubsystemEx(const ulo::types::wstring_t& componentsPath,
                                      std::shared_ptr<IBootSubsystem>& subsystem,
                                      std::uint32_t platformOverride) noexcept {
  const ulo::trace::Function fn("fde::boot::CreateBootSubsystemEx");
  std::shared_ptr<impl::BootSubsystem> created;
  try {
    created = std::make_shared<impl::BootSubsystem>();
  } catch (...) {
    return fn.Fail(ulo::result::kUnspecifiedError) << "Failed to create boot subsystem";
  }
  ULO_RETURN_IF_FAILED(fn, created->Initialize(platformOverride, componentsPath)) << "Failed to initialize boot subsystem";
  subsystem = std::move(created);
  return 0;
}

}  // namespace fde::boot

#include "boot/uefi/loader_removal.h"

#include "boot/uefi/caught_exception.h"
#include "boot/uefi/loader_deployment.h"
#include "component/ulo/system/file/filesystem.h"
#include "component/ulo/util/trace/operation.h"
#include "system/file/file_operations.h"
#include "system/file/node_helpers.h"

namespace fde::boot::uefi {
namespace {

using ulo::types::wstring_t;
using FileRemover = system::detail::FsNodeDeleter<system::detail::FileNodeTraits>;

// A staged copy as the removal finds it. The deployment goes ahead only when its own check
// reads each live boot manager file as the Windows boot manager, and it stages exactly those
// files; a copy that is there but that the same check does not read as one (empty, cut short,
// overwritten, a folder, unreadable) was damaged since. A copy whose presence cannot be told
// is read the same way: it is sound only when it reads as the Windows boot manager.
enum class StagedCopy { kMissing, kSound, kDamaged };

StagedCopy JudgeStagedCopy(const wstring_t& copy) {
  if (ulo::filesystem::Exists(copy) == ulo::result::kFalse) return StagedCopy::kMissing;
  return AnalyzeBootloader(copy) == Bootmgfw ? StagedCopy::kSound : StagedCopy::kDamaged;
}

// Judges both staged copies before anything on the ESP changes, so that a refusal leaves the
// ESP as the removal found it. A damaged copy is never put in a boot manager's place, and the
// FDE loader is not taken from the other place beside it either: both would leave the ESP with
// nothing to start. A missing copy reads as "absent at deployment"; but Windows started from
// one of the two boot managers, so a folder with neither copy lost them since, and the removal
// is refused while a boot manager file is the FDE loader. Without the folder, RestoreBootManager
// decides file by file, and refuses to take an FDE loader away there too.
ulo::ResultCode RefuseWithoutSoundCopies(ulo::trace::Operation& op, const wstring_t& esp) {
  const wstring_t winboot = JoinPath(esp, kWinbootFolder);
  const ulo::ResultCode folder = ulo::filesystem::Exists(winboot);
  if (folder == ulo::result::kFalse) return 0;
  ULO_RETURN_IF_FAILED(op, folder) << "Cannot tell whether " << winboot << " is there; nothing on the ESP is changed";
  wstring_t damaged;
  bool anyPresent = false;
  for (const char16_t* relative : {kBootx64CopyPath, kBootmgfwCopyPath}) {
    const wstring_t copy = JoinPath(esp, relative);
    const StagedCopy judged = JudgeStagedCopy(copy);
    anyPresent = anyPresent || judged != StagedCopy::kMissing;
    if (judged != StagedCopy::kDamaged) continue;
    if (!damaged.empty()) damaged.append(u", ");
    damaged.append(copy);
  }
  ULO_FAIL_IF(op, !damaged.empty(), ulo::result::kInvalidState)
      << "Damaged boot manager copy, not read as a Windows boot manager: " << damaged
      << "; nothing on the ESP is changed";
  ULO_FAIL_IF(op, !anyPresent && IsFdeLoaderInPlace(esp), ulo::result::kFileNotFound)
      << "No copy of either Windows boot manager in " << winboot
      << ", the FDE boot loader is kept";
  return 0;
}

}  // namespace

ulo::ResultCode RestoreBootManager(const wstring_t& copy, const wstring_t& temporary, const wstring_t& target,
                                   ulo::File& handle) noexcept {
  ulo::trace::Operation op("fde::boot::uefi::RestoreBootManager");
  FileRemover remover(op.tracer(), temporary);
  ulo::File opened;
  const ulo::ResultCode copied = OpenFileExclusivelyAndCopy(copy, temporary, opened);
  if (ulo::Succeeded(copied)) {
    // What goes in the boot manager's place is what was copied, judged once more: the copy
    // is held from here on, so nothing changes it between the judgement and the rename.
    ULO_FAIL_IF(op, AnalyzeBootloader(temporary) != Bootmgfw, ulo::result::kInvalidState)
        << copy << " is not a Windows boot manager, " << target << " is kept";
    ULO_RETURN_IF_FAILED(op, system::RenameFileGeneric(op.tracer(), temporary, target, true))
        << "Could not replace " << target << " by " << temporary;
    handle = std::move(opened);
    return op.Return(0);
  }
  // Without the staging folder there is no copy either: a deployment that failed before it
  // replaced anything may have taken the folder away.
  ULO_FAIL_IF(op, copied != ulo::result::kFileNotFound && copied != ulo::result::kPathNotFound, copied)
      << "Failed to copy " << copy;
  if (AnalyzeBootloader(target) != FdeBoot) {
    op.Note() << "No copy of " << target << ", and it is not the FDE boot loader: kept";
    return op.Return(0);
  }
  // A missing copy in its folder means the file was absent at deployment; a missing folder
  // tells nothing of what stood there, so the FDE loader is not taken away without it.
  ULO_FAIL_IF(op, copied == ulo::result::kPathNotFound, copied)
      << "No folder holds the copy of " << target << ", the FDE boot loader is kept";
  ULO_RETURN_IF_FAILED(op, system::RemoveNodeIfExists<system::detail::FileNodeTraits>(op.tracer(), target))
      << "Could not remove " << target;
  return op.Return(0);
}

ulo::ResultCode ReplaceLoaders(std::uint32_t diskNumber, ulo::File& bootmgfw, ulo::File& bootx64) noexcept {
  ulo::trace::Operation op("fde::boot::uefi::ReplaceLoaders");
  try {
    wstring_t esp;
    if (const ulo::ResultCode rc = LocateEsp(op, diskNumber, esp); ulo::Failed(rc)) return op.Return(rc);
    if (const ulo::ResultCode rc = RefuseWithoutSoundCopies(op, esp); ulo::Failed(rc)) return op.Return(rc);
    const wstring_t fdeFolder = JoinPath(esp, kFdeFolder);
    ulo::File openedBootx64;
    ULO_RETURN_IF_FAILED(op, RestoreBootManager(JoinPath(esp, kBootx64CopyPath), JoinPath(fdeFolder, kTemporaryName),
                                                JoinPath(esp, kBootx64Path), openedBootx64))
        << "Failed to restore original bootx64.efi";
    ulo::File openedBootmgfw;
    ULO_RETURN_IF_FAILED(op, RestoreBootManager(JoinPath(esp, kBootmgfwCopyPath),
                                                JoinPath(fdeFolder, kSecondTemporaryName), JoinPath(esp, kBootmgfwPath),
                                                openedBootmgfw))
        << "Failed to restore original bootmgfw.efi";
    bootmgfw = std::move(openedBootmgfw);
    bootx64 = std::move(openedBootx64);
    return op.Return(0);
  } catch (...) {
    return FailCaughtException(op);
  }
}

ulo::ResultCode StartRemoveV5(std::uint32_t diskNumber, ulo::File& bootmgfw, ulo::File& bootx64) noexcept {
  ulo::trace::Operation op("fde::boot::uefi::StartRemoveV5");
  ULO_RETURN_IF_FAILED(op, ReplaceLoaders(diskNumber, bootmgfw, bootx64)) << "Failed to replace EFI boot loader";
  return op.Return(0);
}

ulo::ResultCode FinishRemoveV5(std::uint32_t diskNumber, ulo::File& bootmgfw, bool deleteBootDiskData,
                               ulo::File& bootx64) noexcept {
  ulo::trace::Operation op("fde::boot::uefi::FinishRemoveV5");
  if (bootx64.IsOpen()) {
    ULO_RETURN_IF_FAILED(op, bootx64.Close()) << "Failed to close bootx64.efi";
  }
  if (bootmgfw.IsOpen()) {
    ULO_RETURN_IF_FAILED(op, bootmgfw.Close()) << "Failed to close bootmgfw.efi";
  }
  try {
    wstring_t esp;
    if (const ulo::ResultCode rc = LocateEsp(op, diskNumber, esp); ulo::Failed(rc)) return op.Return(rc);
    ULO_RETURN_IF_FAILED(op, CleanupFull(JoinPath(esp, kFdeFolder), deleteBootDiskData)) << "Failed to cleanup";
    return op.Return(0);
  } catch (...) {
    return FailCaughtException(op);
  }
}

ulo::ResultCode FinishRemoveLegacy(std::uint32_t diskNumber) noexcept {
  ulo::trace::Operation op("fde::boot::uefi::FinishRemoveLegacy");
  try {
    wstring_t esp;
    if (const ulo::ResultCode rc = LocateEsp(op, diskNumber, esp); ulo::Failed(rc)) return op.Return(rc);
    ULO_RETURN_IF_FAILED(op, system::RemoveNodeIfExists<system::detail::DirectoryNodeTraits>(
                                 op.tracer(), JoinPath(esp, u"\\EFI\\Quintavel\\FDE\\")))
        << "Failed to cleanup legacy UEFI loaders";
    return op.Return(0);
  } catch (...) {
    return FailCaughtException(op);
  }
}

bool ShouldAllowToRestoreBootloaders(const wstring_t& esp, std::uint32_t mode) noexcept {
  const ulo::trace::Function fn("fde::boot::uefi::ShouldAllowToRestoreBootloaders");
  try {
    const BootloaderType bootmgfwType = AnalyzeBootloader(JoinPath(esp, kBootmgfwPath));
    const BootloaderType bootx64Type = AnalyzeBootloader(JoinPath(esp, kBootx64Path));
    fn.Note() << "bootmgfwType: " << static_cast<std::uint32_t>(bootmgfwType)
              << ", bootx64Type: " << static_cast<std::uint32_t>(bootx64Type);
    if (mode == kRestoreWindowsLoader) {
      const bool bootmgfwCopy = ulo::filesystem::Exists(JoinPath(esp, kBootmgfwCopyPath)) == 0;
      const bool bootx64Copy = ulo::filesystem::Exists(JoinPath(esp, kBootx64CopyPath)) == 0;
      fn.Note() << "isEfiBootmgfwCopyExists: " << static_cast<int>(bootmgfwCopy);
      fn.Note() << "isEfiBootx64CopyExists: " << static_cast<int>(bootx64Copy);
      return (bootmgfwCopy && bootmgfwType == FdeBoot) || (bootx64Copy && bootx64Type == FdeBoot);
    }
    const wstring_t fdeBoot = JoinPath(JoinPath(esp, kFdeFolder), kFdeBootLoaderName);
    const bool copyExists = ulo::filesystem::Exists(fdeBoot) == 0;
    fn.Note() << "isEfiFdeBootCopyExists: " << static_cast<int>(copyExists);
    const bool validCopy = copyExists && AnalyzeBootloader(fdeBoot) == FdeBoot;
    fn.Note() << "isValidCopyOfFdeLoaderExists: " << static_cast<int>(validCopy);
    const bool bothFde = bootmgfwType == FdeBoot && bootx64Type == FdeBoot;
    fn.Note() << "areBothLoadersFde: " << static_cast<int>(bothFde);
    return validCopy && !bothFde;
  } catch (...) {
    return false;
  }
}

}  // namespace fde::boot::uefi

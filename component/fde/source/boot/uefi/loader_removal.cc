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

// The removal reads a missing copy as "absent at deployment". A Windows machine that starts
// from this ESP had at least one of the two boot managers then, so a staging folder with
// neither copy in it lost them since, and taking the FDE loader away would leave the ESP with
// nothing to start: the removal is refused before anything on the ESP changes. Without an
// FDE loader in place of a boot manager nothing is taken away and nothing is refused.
// Without the folder, or with a copy whose presence cannot be told, RestoreBootManager
// decides file by file; it refuses to take an FDE loader away there too.
ulo::ResultCode RefuseWithoutAnyCopy(ulo::trace::Operation& op, const wstring_t& esp) {
  if (ulo::filesystem::Exists(JoinPath(esp, kWinbootFolder)) != 0) return 0;
  const bool copiesLost = ulo::filesystem::Exists(JoinPath(esp, kBootmgfwCopyPath)) == ulo::result::kFalse &&
                          ulo::filesystem::Exists(JoinPath(esp, kBootx64CopyPath)) == ulo::result::kFalse;
  if (!copiesLost) return 0;
  const bool fdeLoaderLive = AnalyzeBootloader(JoinPath(esp, kBootmgfwPath)) == FdeBoot ||
                             AnalyzeBootloader(JoinPath(esp, kBootx64Path)) == FdeBoot;
  ULO_FAIL_IF(op, fdeLoaderLive, ulo::result::kFileNotFound)
      << "No copy of either Windows boot manager in " << JoinPath(esp, kWinbootFolder)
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
    if (const ulo::ResultCode rc = RefuseWithoutAnyCopy(op, esp); ulo::Failed(rc)) return op.Return(rc);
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

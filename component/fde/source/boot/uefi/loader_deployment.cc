/*
 * Installs the FDE boot chain on the EFI system partition and swaps the Windows boot manager files
 * for the FDE loader, in two calls that must run in order. StartDeploy locates the ESP and refuses
 * if a boot manager file already reads as the FDE loader. It then wipes the FDE folder and copies
 * each boot manager into "winboot", keeping the source open without sharing. Finally it stages the
 * version folder and the boot loader and flushes the volume. FinishDeploy takes those same
 * handles, closes them and, through DeployBootLoader, replaces each file that was open by the FDE
 * loader. AnalyzeBootloader classifies a loader only by its version resource.
 */
#include "boot/uefi/loader_deployment.h"

#include "boot/platform.h"
#include "boot/uefi/caught_exception.h"
#include "boot/uefi/text_fold.h"
#include "component/ulo/result/current_exception.h"
#include "component/ulo/util/trace/operation.h"
#include "platform/error.h"
#include "platform/file.h"
#include "system/file/file_operations.h"
#include "system/file/node_helpers.h"
#include "system/file/path_building.h"
#include "system/file_version_info.h"
#include "system/uefi/variables.h"

namespace fde::boot::uefi {
namespace {

using ulo::types::wstring_t;
using DirectoryRemover = system::detail::FsNodeDeleter<system::detail::DirectoryNodeTraits>;
using FileRemover = system::detail::FsNodeDeleter<system::detail::FileNodeTraits>;

// Every file written here goes through with write-through. StartDeploy also flushes the volume, so
// staged files reach the ESP before any boot manager file is replaced.
constexpr system::FileWriteMode kWriteThrough = system::FileWriteMode::WriteThrough;

struct FileNamePair {
  const char16_t* source;
  const char16_t* destination;
};
constexpr FileNamePair kLoaders[] = {{u"fde_ld0.efi", u"fde_ld0.efi"}, {u"fde_ld.efi", u"fde_ld.efi"}};
// In proxy mode the proxy is installed under the name fde_ld.efi and the real fde_ld.efi is kept
// as fde_ld2.efi. fde_ld0.efi is copied unchanged in both lists.
constexpr FileNamePair kProxyLoaders[] = {
    {u"fde_ld0.efi", u"fde_ld0.efi"}, {u"fde_proxy_ld.efi", u"fde_ld.efi"}, {u"fde_ld.efi", u"fde_ld2.efi"}};

}  // namespace

// The source is opened with share mode 0 and stays open through the copy, so nothing can change it
// between the copy and a later replacement. `handle` is assigned only after both steps succeed, so
// on failure the caller's handle is left as it was.
ulo::ResultCode OpenFileExclusivelyAndCopy(const wstring_t& source, const wstring_t& destination,
                                           ulo::File& handle) noexcept {
  ulo::trace::Operation op("fde::boot::uefi::OpenFileExclusivelyAndCopy");
  ulo::File file;
  ULO_RETURN_IF_FAILED(op, file.CreateRaw(source.c_str(), platform::GENERIC_READ, 0, nullptr, platform::OPEN_EXISTING,
                                          platform::FILE_ATTRIBUTE_NORMAL))
      << "Could not open '" << source << "'";
  ULO_RETURN_IF_FAILED(op, system::CopyOpenedFile(op.tracer(), file, destination, kWriteThrough))
      << "Failed to copy '" << source << "' to '" << destination << "'";
  handle = std::move(file);
  return op.Return(0);
}

ulo::ResultCode CleanupVersion(const wstring_t& versionFolder) noexcept {
  ulo::trace::Operation op("fde::boot::uefi::CleanupVersion");
  ULO_RETURN_IF_FAILED(op, system::RemoveNodeIfExists<system::detail::DirectoryNodeTraits>(op.tracer(), versionFolder))
      << "Failed to remove directory: " << versionFolder;
  return op.Return(0);
}

ulo::ResultCode CleanupFull(const wstring_t& fdeFolder, bool deleteBootDiskData) noexcept {
  ulo::trace::Operation op("fde::boot::uefi::CleanupFull");
  if (deleteBootDiskData) {
    // The buffer only tells whether the variable exists; its contents are never used. A read error
    // other than a too-small buffer, such as a missing variable, skips the delete.
    std::uint8_t data[8] = {};
    std::uint32_t size = sizeof(data);
    const ulo::ResultCode read =
        system::uefi::GetFirmwareVariable(op.tracer(), kBootDiskDataNamespace, kBootDiskDataName, size, data);
    // A value larger than the buffer exists too: it goes as well.
    if (ulo::Succeeded(read) || read == ulo::ResultFromWin32Error(platform::ERROR_INSUFFICIENT_BUFFER)) {
      // Setting the variable with a null buffer and size 0 deletes it. A failure is only traced,
      // so the folder is still removed and the call can still return success.
      if (const ulo::ResultCode rc =
              system::uefi::SetFirmwareVariable(op.tracer(), kBootDiskDataNamespace, kBootDiskDataName, nullptr, 0);
          ulo::Failed(rc)) {
        op.ResultNote(rc) << "Could not delete PBE boot disk data variable";
      }
    }
  }
  ULO_RETURN_IF_FAILED(op, system::RemoveNodeIfExists<system::detail::DirectoryNodeTraits>(op.tracer(), fdeFolder))
      << "Failed to remove directory: " << fdeFolder;
  return op.Return(0);
}

ulo::ResultCode DeployVersionSubfolder(const wstring_t& componentsPath, const wstring_t& versionFolder,
                                       std::uint32_t platform, MbrImage mbrImage, bool useProxyLoader) noexcept {
  ulo::trace::Operation op("fde::boot::uefi::DeployVersionSubfolder");
  try {
    wstring_t folder = versionFolder;
    ULO_RETURN_IF_FAILED(op, ulo::filesystem::CreateDirectories(folder))
        << "Could not create EFI version folder: " << versionFolder;
    // From here, any early return or exception deletes the partly filled version folder. Only the
    // Disarm after the last loader copy keeps it.
    DirectoryRemover remover(op.tracer(), versionFolder);
    ULO_RETURN_IF_FAILED(op, system::CreateFileWithData(op.tracer(), JoinPath(versionFolder, u"fde.mbr"), mbrImage,
                                                        kWriteThrough))
        << "Could not create MBR file: " << JoinPath(versionFolder, u"fde.mbr");
    ULO_RETURN_IF_FAILED(op, system::CopyFileGeneric(op.tracer(), JoinPath(componentsPath, u"product.txt"),
                                                     JoinPath(versionFolder, u"product.txt"), kWriteThrough))
        << "Could not copy product name file";
    // The loaders come from the platform's subfolder of componentsPath, while product.txt comes
    // from its root.
    const wstring_t sourceFolder = JoinPath(componentsPath, GetPlatformFolderName(platform));
    if (useProxyLoader) op.Note() << "Proxy loader enabled";
    const std::span<const FileNamePair> pairs = useProxyLoader ? std::span<const FileNamePair>(kProxyLoaders)
                                                               : std::span<const FileNamePair>(kLoaders);
    // Copies run in list order and the first failure ends the loop. The remover then deletes
    // whatever was already copied.
    for (const FileNamePair& pair : pairs) {
      ULO_RETURN_IF_FAILED(op, system::CopyFileGeneric(op.tracer(), JoinPath(sourceFolder, pair.source),
                                                       JoinPath(versionFolder, pair.destination), kWriteThrough))
          << "Could not copy loader to ESP";
    }
    remover.Disarm();
    return op.Return(0);
  } catch (...) {
    return FailCaughtException(op);
  }
}

ulo::ResultCode CopyBootloader(const wstring_t& componentsPath, const wstring_t& fdeFolder,
                               std::uint32_t platform) noexcept {
  ulo::trace::Operation op("fde::boot::uefi::CopyBootloader");
  try {
    // The boot loader lands in the FDE folder root, not in the version folder. DeployBootLoader
    // later copies it from there over each boot manager file.
    const wstring_t source = JoinPath(JoinPath(componentsPath, GetPlatformFolderName(platform)), kFdeBootLoaderName);
    ULO_RETURN_IF_FAILED(op, system::CopyFileGeneric(op.tracer(), source, JoinPath(fdeFolder, kFdeBootLoaderName),
                                                     kWriteThrough))
        << "Could not copy bootloader to ESP";
    return op.Return(0);
  } catch (...) {
    return FailCaughtException(op);
  }
}

BootloaderType AnalyzeBootloader(const wstring_t& path) noexcept {
  const ulo::trace::Function fn("fde::boot::uefi::AnalyzeBootloader");
  fn.Note() << "Analyzing bootloader " << path;
  system::FileVersionInfo info;
  // A missing file, or one without a readable version resource, fails here and reads as Unknown.
  if (const ulo::ResultCode rc = system::ReadFileVersionInfo(fn.tracer(), path.c_str(), info); ulo::Failed(rc)) {
    fn.ResultNote(rc, ulo::trace_level::kInfo) << "Failed to get file version info for " << path;
    return Unknown;
  }
  fn.Note() << "Boot loader '" << path << "': " << "[companyName = '" << info.companyName << "'] "
            << "[productName = '" << info.productName << "'] " << "[productVersion = '" << info.productVersion
            << "'] " << "[fileDescription = '" << info.fileDescription << "']";
  // The description test comes first, so a file that would also pass the vendor test below still
  // reads as FdeBoot.
  if (EqualsIgnoringCase(info.fileDescription, u"PBE EFI bootloader")) {
    fn.Note() << "Boot loader " << path << " is fde_boot";
    return FdeBoot;
  }
  // Both the product name and the company name must contain the text; one alone gives Unknown.
  if (ContainsIgnoringCase(info.productName, u"Microsoft") && ContainsIgnoringCase(info.companyName, u"Microsoft")) {
    fn.Note() << "Boot loader " << path << " is bootmgfw";
    return Bootmgfw;
  }
  fn.Note() << "Boot loader " << path << " is unknown";
  return Unknown;
}

bool IsFdeLoaderInPlace(const wstring_t& esp) {
  // The second file is analysed only when the first is not the FDE loader.
  return AnalyzeBootloader(JoinPath(esp, kBootmgfwPath)) == FdeBoot ||
         AnalyzeBootloader(JoinPath(esp, kBootx64Path)) == FdeBoot;
}

ulo::ResultCode CheckIfDeploymentAllowed(std::uint32_t diskNumber, bool& allowed, bool shouldIgnoreOwnLoaders) noexcept {
  ulo::trace::DetailedOperation op("fde::boot::uefi::CheckIfDeploymentAllowed", {}, [&](ulo::trace::Line& out) {
    out << " shouldIgnoreOwnLoaders: " << static_cast<int>(shouldIgnoreOwnLoaders);
  });
  // Cleared first, so every failure and early return leaves `allowed` false.
  allowed = false;
  try {
    wstring_t esp;
    if (const ulo::ResultCode rc = LocateEsp(op, diskNumber, esp); ulo::Failed(rc)) return op.Return(rc);
    const BootloaderType bootmgfw = AnalyzeBootloader(JoinPath(esp, kBootmgfwPath));
    const BootloaderType bootx64 = AnalyzeBootloader(JoinPath(esp, kBootx64Path));
    // Unknown also covers a missing boot manager file, so deployment needs both files present and
    // recognised. Example: bootmgfw reads Bootmgfw and bootx64 reads FdeBoot; this is refused
    // unless shouldIgnoreOwnLoaders is set.
    if (bootmgfw == Unknown || bootx64 == Unknown) {
      op.EndSuffix() << " Unsupported boot loader detected";
    } else if (shouldIgnoreOwnLoaders || (bootmgfw != FdeBoot && bootx64 != FdeBoot)) {
      allowed = true;
    } else {
      op.EndSuffix() << " FDE boot loader detected";
    }
    return op.Return(0);
  } catch (...) {
    return FailCaughtException(op);
  }
}

ulo::ResultCode StartDeploy(std::uint32_t diskNumber, const wstring_t& componentsPath, MbrImage mbrImage,
                            ulo::File& bootmgfw, ulo::File& bootx64, bool useProxyLoader) noexcept {
  ulo::trace::Operation op("fde::boot::uefi::StartDeploy");
  // Checked before the try, so an empty path returns without looking for the ESP.
  ULO_FAIL_IF(op, componentsPath.empty(), ulo::result::kInvalidArgument) << "Preboot components path is empty";
  try {
    wstring_t esp;
    if (const ulo::ResultCode rc = LocateEsp(op, diskNumber, esp); ulo::Failed(rc)) return op.Return(rc);
    const wstring_t fdeFolder = JoinPath(esp, kFdeFolder);
    const wstring_t bootmgfwPath = JoinPath(esp, kBootmgfwPath);
    const wstring_t bootx64Path = JoinPath(esp, kBootx64Path);
    // The cleanup below deletes "winboot". While a live boot manager file is the FDE loader,
    // those copies may be the only Windows boot manager left on the disk.
    ULO_FAIL_IF(op, IsFdeLoaderInPlace(esp), ulo::result::kInvalidState)
        << "FDE boot loader is installed, the boot manager copies would be lost";
    // With true, the boot disk firmware variable is deleted too, so no boot disk data from an
    // earlier deployment remains.
    ULO_RETURN_IF_FAILED(op, CleanupFull(fdeFolder, true)) << "Failed to cleanup system";

    // Armed only after the cleanup. From here, any failure or exception removes the FDE folder,
    // including the winboot copies made below.
    DirectoryRemover remover(op.tracer(), fdeFolder);
    wstring_t winboot = JoinPath(esp, kWinbootFolder);
    ULO_RETURN_IF_FAILED(op, ulo::filesystem::CreateDirectories(winboot)) << "Failed to create directory: " << winboot;

    ulo::File openedBootmgfw;
    // A missing bootmgfw.efi is accepted and leaves openedBootmgfw closed; FinishDeploy then
    // leaves that path untouched.
    if (const ulo::ResultCode rc =
            OpenFileExclusivelyAndCopy(bootmgfwPath, JoinPath(esp, kBootmgfwCopyPath), openedBootmgfw);
        rc == ulo::result::kFileNotFound) {
      op.Note() << "Original bootmgfw.efi does not exist";
    } else if (ulo::Failed(rc)) {
      return op.Fail(rc) << "Failed to copy bootmgfw.efi";
    }
    ulo::File openedBootx64;
    if (const ulo::ResultCode rc = OpenFileExclusivelyAndCopy(bootx64Path, JoinPath(esp, kBootx64CopyPath), openedBootx64);
        rc == ulo::result::kFileNotFound) {
      op.Note() << "Original bootx64.efi does not exist";
      // At least one boot manager file must exist, otherwise there would be nothing to replace.
      ULO_FAIL_IF(op, !openedBootmgfw.IsOpen(), ulo::result::kFileNotFound)
          << "Both bootmgfw.efi and bootx64.efi do not exist";
    } else if (ulo::Failed(rc)) {
      return op.Fail(rc) << "Failed to copy bootx64.efi";
    }
    // The platform is fixed to Efi64 here, and the version folder goes inside the FDE folder,
    // named by the product version.
    ULO_RETURN_IF_FAILED(op, DeployVersionSubfolder(componentsPath, JoinPath(fdeFolder, ProductVersionText().c_str()),
                                                    Efi64, mbrImage, useProxyLoader))
        << "Could not copy loader files";
    ULO_RETURN_IF_FAILED(op, CopyBootloader(componentsPath, fdeFolder, Efi64)) << "Could not copy bootloader file";
    // Flushing comes before Disarm, so a flush failure still removes the staged folder, and
    // success means the files were flushed.
    ULO_RETURN_IF_FAILED(op, system::FlushVolume(op.tracer(), esp)) << "Failed to flush ESP";
    remover.Disarm();
    // The handles reach the caller only on success, so the boot manager files stay locked until
    // FinishDeploy closes them.
    bootmgfw = std::move(openedBootmgfw);
    bootx64 = std::move(openedBootx64);
    return op.Return(0);
  } catch (...) {
    return FailCaughtException(op);
  }
}

ulo::ResultCode DeployBootLoader(std::uint32_t diskNumber, const char16_t* target) noexcept {
  const ulo::trace::Function fn("fde::boot::uefi::DeployBootLoader");
  try {
    wstring_t esp;
    if (const ulo::ResultCode rc = LocateEsp(fn, diskNumber, esp); ulo::Failed(rc)) return rc;
    const wstring_t fdeFolder = JoinPath(esp, kFdeFolder);
    const wstring_t temporary = JoinPath(fdeFolder, kTemporaryName);
    // If the copy or the rename fails, this deletes the temporary file, so no half-written loader
    // stays in the FDE folder.
    FileRemover remover(fn.tracer(), temporary);
    ULO_RETURN_IF_FAILED(fn, system::CopyFileGeneric(fn.tracer(), JoinPath(fdeFolder, kFdeBootLoaderName), temporary,
                                                     kWriteThrough))
        << "Could not copy bootloader";
    // The loader is staged in the FDE folder and then moved over the target by a replacing rename,
    // rather than written into the target in place.
    ULO_RETURN_IF_FAILED(fn, system::RenameFileGeneric(fn.tracer(), temporary, JoinPath(esp, target), true))
        << "Failed to replace bootloader by fde_boot";
    return 0;
  } catch (...) {
    return FailCaughtException(fn);
  }
}

ulo::ResultCode FinishDeploy(std::uint32_t diskNumber, ulo::File& bootmgfw, ulo::File& bootx64) noexcept {
  ulo::trace::Operation op("fde::boot::uefi::FinishDeploy");
  // IsOpen is read before Close, which clears it; hadBootmgfw keeps the answer for the replacement
  // step below.
  const bool hadBootmgfw = bootmgfw.IsOpen();
  // Both handles are released before their files are replaced, since files held open without
  // sharing cannot be renamed over.
  if (hadBootmgfw) {
    ULO_RETURN_IF_FAILED(op, bootmgfw.Close()) << "Failed to close bootmgfw.efi";
  }
  if (bootx64.IsOpen()) {
    ULO_RETURN_IF_FAILED(op, bootx64.Close()) << "Failed to close bootx64.efi";
    // bootx64.efi is replaced first; if that fails, bootmgfw.efi is still left as it was.
    ULO_RETURN_IF_FAILED(op, DeployBootLoader(diskNumber, kBootx64Path)) << "Failed to replace bootx64.efi by fde_boot";
  }
  // A closed handle means the file was absent at staging, so no loader is created at that path.
  if (hadBootmgfw) {
    ULO_RETURN_IF_FAILED(op, DeployBootLoader(diskNumber, kBootmgfwPath)) << "Failed to replace bootmgfw.efi by fde_boot";
  }
  return op.Return(0);
}

}  // namespace fde::boot::uefi

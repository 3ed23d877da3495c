/*
 * Updates the FDE loaders in place, in two steps keyed by ProductVersionText. BeginUpdate deletes
 * any leftover folder for the running version and stages it afresh through DeployVersionSubfolder,
 * without touching the boot manager files. CompleteUpdate lists the FDE folder, lets
 * FoldersSelector choose directories, and deletes them. CommitUpdate keeps the running version and
 * removes the other version folders; RollbackUpdate removes only the running version's folder.
 */
#include "boot/uefi/loader_update.h"

#include "boot/platform.h"
#include "boot/uefi/caught_exception.h"
#include "boot/uefi/esp_layout.h"
#include "boot/uefi/loader_deployment.h"
#include "component/ulo/util/trace/operation.h"
#include "platform/file.h"
#include "system/file/node_helpers.h"

namespace fde::boot::uefi {
namespace {

using ulo::types::wstring_t;

}  // namespace

// Only collects names and never deletes. A directory is selected when keepCurrent_ equals whether
// its name differs from *currentVersion_. Example with current "5.2" and folders "5.1" and "5.2":
// keepCurrent true selects "5.1", false selects "5.2". Names compare exactly, case included.
// Returning 0 for every entry keeps the enumeration going.
ulo::ResultCode FoldersSelector::operator()(const platform::WIN32_FIND_DATAW& entry) {
  const ulo::trace::Function fn("fde::boot::uefi::FoldersSelector::operator ()");
  const wstring_t name(entry.cFileName);
  if ((entry.dwFileAttributes & platform::FILE_ATTRIBUTE_DIRECTORY) == 0) {
    fn.Failed(0, ulo::trace_level::kInfo) << "Ignore file: " << name;
    return 0;
  }
  // winboot holds the boot manager copies, so it is never selected in either mode.
  if (name == u"." || name == u".." || name == u"winboot") {
    fn.Failed(0, ulo::trace_level::kInfo) << "Ignore folder: " << name;
    return 0;
  }
  const bool differs = !(name == *currentVersion_);
  if (keepCurrent_ == differs) {
    fn.Note() << "Folder should be removed: " << name;
    selected_.push_back(name);
  } else {
    fn.Failed(0, ulo::trace_level::kInfo) << "Ignore folder: " << name;
  }
  return 0;
}

ulo::ResultCode BeginUpdate(std::uint32_t diskNumber, const wstring_t& componentsPath, std::uint32_t platform,
                            std::span<const std::uint8_t> mbrImage, bool useProxyLoader) noexcept {
  ulo::trace::Operation op("fde::boot::uefi::BeginUpdate");
  ULO_FAIL_IF(op, !IsEfiPlatform(platform), ulo::result::kInvalidArgument) << "Invalid platform type, should be EFI flavor";
  ULO_FAIL_IF(op, componentsPath.empty(), ulo::result::kInvalidArgument) << "Preboot components path is empty";
  try {
    wstring_t esp;
    if (const ulo::ResultCode rc = LocateEsp(op, diskNumber, esp); ulo::Failed(rc)) return op.Return(rc);
    // CompleteUpdate matches folder names against the same version text, so this folder is the one
    // it later keeps or removes.
    const wstring_t versionFolder = JoinPath(esp, (wstring_t(kFdeFolder) + ProductVersionText()).c_str());
    // Clearing first lets DeployVersionSubfolder start from an empty folder after an earlier
    // attempt for the same version.
    ULO_RETURN_IF_FAILED(op, CleanupVersion(versionFolder)) << "Failed to cleanup version subfolder";
    ULO_RETURN_IF_FAILED(op, DeployVersionSubfolder(componentsPath, versionFolder, platform, mbrImage, useProxyLoader))
        << "Could not copy loader files";
    return op.Return(0);
  } catch (...) {
    return FailCaughtException(op);
  }
}

ulo::ResultCode CompleteUpdate(std::uint32_t diskNumber, bool keepCurrent, std::uint32_t platform) noexcept {
  ulo::trace::Operation op("fde::boot::uefi::CompleteUpdate");
  ULO_FAIL_IF(op, !IsEfiPlatform(platform), ulo::result::kInvalidArgument) << "Invalid platform type, should be EFI flavor";
  try {
    const wstring_t currentVersion = ProductVersionText();
    op.Note() << "Current version: " << currentVersion;
    wstring_t esp;
    if (const ulo::ResultCode rc = LocateEsp(op, diskNumber, esp); ulo::Failed(rc)) return op.Return(rc);
    const wstring_t fdeFolder = JoinPath(esp, kFdeFolder);
    // The selector keeps a pointer to currentVersion, which must outlive it; both are locals of
    // this call.
    FoldersSelector selector(&currentVersion, keepCurrent);
    ULO_RETURN_IF_FAILED(op, system::EnumerateDirectory(op.tracer(), JoinPath(fdeFolder, u"*"),
                                                        [&](const platform::WIN32_FIND_DATAW& entry) {
                                                          return selector(entry);
                                                        }))
        << "Failed to enumerate directory";
    // Removal starts only after the enumeration has finished, so the folder is not changed while
    // it is being listed. The first failure stops the loop, and folders already removed stay
    // removed.
    for (const wstring_t& name : selector.selected()) {
      const wstring_t path = JoinPath(fdeFolder, name.c_str());
      ULO_RETURN_IF_FAILED(op, system::RemoveNodeIfExists<system::detail::DirectoryNodeTraits>(op.tracer(), path))
          << "Failed to remove directory: " << path;
    }
    return op.Return(0);
  } catch (...) {
    return FailCaughtException(op);
  }
}

ulo::ResultCode CommitUpdate(std::uint32_t diskNumber, std::uint32_t platform) noexcept {
  ulo::trace::Operation op("fde::boot::uefi::CommitUpdate");
  ULO_RETURN_IF_FAILED(op, CompleteUpdate(diskNumber, true, platform)) << "Failed to commit update";
  return op.Return(0);
}

ulo::ResultCode RollbackUpdate(std::uint32_t diskNumber, std::uint32_t platform) noexcept {
  ulo::trace::Operation op("fde::boot::uefi::RollbackUpdate");
  ULO_RETURN_IF_FAILED(op, CompleteUpdate(diskNumber, false, platform)) << "Failed to rollback update";
  return op.Return(0);
}

}  // namespace fde::boot::uefi

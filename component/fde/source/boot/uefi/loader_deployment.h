#pragma once
// Deployment of the FDE loader chain on the EFI system partition, in two steps: StartDeploy
// stages the whole FDE folder while holding the Windows boot manager files open without
// sharing; FinishDeploy, once the caller's disk work is done, closes them and replaces them
// by the FDE boot loader.

#include <cstdint>
#include <span>

#include "boot/uefi/esp_layout.h"
#include "component/ulo/io/file.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"

namespace fde::boot::uefi {

using MbrImage = std::span<const std::uint8_t>;

// Opens the source for reading without sharing and copies it to the destination; the open
// source goes to `handle`. A missing source gives 0x80010102.
ulo::ResultCode OpenFileExclusivelyAndCopy(const ulo::types::wstring_t& source, const ulo::types::wstring_t& destination,
                                           ulo::File& handle) noexcept;
ulo::ResultCode CleanupVersion(const ulo::types::wstring_t& versionFolder) noexcept;
// Removes the FDE folder and, when asked, the firmware variable "PbeBootDiskData".
ulo::ResultCode CleanupFull(const ulo::types::wstring_t& fdeFolder, bool deleteBootDiskData) noexcept;
// The version folder with the MBR image, "product.txt" and the loaders; removed again on
// failure.
ulo::ResultCode DeployVersionSubfolder(const ulo::types::wstring_t& componentsPath,
                                       const ulo::types::wstring_t& versionFolder, std::uint32_t platform,
                                       MbrImage mbrImage, bool useProxyLoader) noexcept;
ulo::ResultCode CopyBootloader(const ulo::types::wstring_t& componentsPath, const ulo::types::wstring_t& fdeFolder,
                               std::uint32_t platform) noexcept;
// What the loader's version resource says it is; Unknown when it cannot be read.
BootloaderType AnalyzeBootloader(const ulo::types::wstring_t& path) noexcept;
// Whether either boot manager file of the ESP (bootmgfw.efi, bootx64.efi) is the FDE loader.
// Throws std::bad_alloc: a check that decides what may be deleted has no "cannot tell" answer.
bool IsFdeLoaderInPlace(const ulo::types::wstring_t& esp);
ulo::ResultCode CheckIfDeploymentAllowed(std::uint32_t diskNumber, bool& allowed, bool shouldIgnoreOwnLoaders) noexcept;
// An invalid (closed) handle means the file did not exist.
ulo::ResultCode StartDeploy(std::uint32_t diskNumber, const ulo::types::wstring_t& componentsPath, MbrImage mbrImage,
                            ulo::File& bootmgfw, ulo::File& bootx64, bool useProxyLoader) noexcept;
// Replaces the boot manager file at `target` (relative to the ESP root) by the FDE boot
// loader, through "tmp.efi" and a replacing rename.
ulo::ResultCode DeployBootLoader(std::uint32_t diskNumber, const char16_t* target) noexcept;
// bootx64.efi first, then bootmgfw.efi; only those whose handle is open.
ulo::ResultCode FinishDeploy(std::uint32_t diskNumber, ulo::File& bootmgfw, ulo::File& bootx64) noexcept;

}  // namespace fde::boot::uefi

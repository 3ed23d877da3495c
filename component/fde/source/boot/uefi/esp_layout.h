#pragma once
// The EFI system partition as the pre-boot environment lays it out. Paths are relative to
// the partition's root and joined with one backslash.
//
//   EFI\Microsoft\Boot\bootmgfw.efi    the Windows boot manager; the FDE boot loader once deployed
//   EFI\Boot\bootx64.efi               the fallback loader; likewise
//   EFI\Quintavel\FDE\                 the FDE folder:
//     winboot\bootmgfw.efi, winboot\bootx64.efi   copies of the boot manager files found
//     fde_boot.efi                                the FDE boot loader
//     <a.b.c.d>\ fde.mbr product.txt fde_ld0.efi fde_ld.efi [fde_ld2.efi]   one product version
//     tmp.efi, tmp2.efi                           while a boot manager file is replaced

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "platform/com.h"

namespace fde::boot::uefi {

inline constexpr const char16_t* kBootmgfwPath = u"EFI\\Microsoft\\Boot\\bootmgfw.efi";
inline constexpr const char16_t* kBootx64Path = u"EFI\\Boot\\bootx64.efi";
inline constexpr const char16_t* kFdeFolder = u"EFI\\Quintavel\\FDE\\";
inline constexpr const char16_t* kWinbootFolder = u"EFI\\Quintavel\\FDE\\winboot\\";
inline constexpr const char16_t* kBootmgfwCopyPath = u"EFI\\Quintavel\\FDE\\winboot\\bootmgfw.efi";
inline constexpr const char16_t* kBootx64CopyPath = u"EFI\\Quintavel\\FDE\\winboot\\bootx64.efi";
inline constexpr const char16_t* kFdeBootLoaderName = u"fde_boot.efi";
inline constexpr const char16_t* kTemporaryName = u"tmp.efi";
inline constexpr const char16_t* kSecondTemporaryName = u"tmp2.efi";

// "PbeBootDiskData" {8665AD1F-2142-4688-8D51-C5E48CB1D3FA}: written by the pre-boot
// programs only; this program only ever deletes it.
inline constexpr const char16_t* kBootDiskDataName = u"PbeBootDiskData";
inline constexpr platform::GUID kBootDiskDataNamespace = {
    0x8665AD1F, 0x2142, 0x4688, {0x8D, 0x51, 0xC5, 0xE4, 0x8C, 0xB1, 0xD3, 0xFA}};

enum BootloaderType : std::uint32_t {
  Unknown = 0,
  Bootmgfw = 1,
  FdeBoot = 2,
};

// Left joined with right: one '\' between them unless left is empty or ends with a
// separator; a leading separator of right is dropped.
ulo::types::wstring_t JoinPath(const ulo::types::wstring_t& left, const char16_t* right);

// The product version as "%u.%u.%u.%u", the name of its version folder.
ulo::types::wstring_t ProductVersionText();

// The ESP of the disk; failures are traced "Failed to locate ESP volume name" under `fn`.
template <class Scope>
ulo::ResultCode LocateEsp(Scope& fn, std::uint32_t diskNumber, ulo::types::wstring_t& esp) noexcept;

}  // namespace fde::boot::uefi

#include "component/ulo/util/trace/operation.h"
#include "system/storage/esp_location.h"

namespace fde::boot::uefi {

template <class Scope>
ulo::ResultCode LocateEsp(Scope& fn, std::uint32_t diskNumber, ulo::types::wstring_t& esp) noexcept {
  ULO_RETURN_IF_FAILED(fn, system::storage::GetEspPartitionSystemPathOnDisk(fn.tracer(), diskNumber, esp))
      << "Failed to locate ESP volume name";
  return 0;
}

}  // namespace fde::boot::uefi

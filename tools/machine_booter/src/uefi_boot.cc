/*
 * Plays the UEFI part of a simulated boot. It finds the EFI system partition, picks bootmgfw.efi
 * or else bootx64.efi, and sorts that file into the FDE loader (go on to the pre-boot) or the
 * Windows boot manager (Windows starts); anything else starts nothing. UefiFirmwareStart fills
 * `esp`, which FollowFdeLoaderChain then takes to make the same pick among the staged winboot
 * copies.
 */
#include "tools/machine_booter/uefi_boot.h"

#include <vector>

#include "boot/uefi/esp_layout.h"
#include "boot/uefi/loader_deployment.h"
#include "component/ulo/io/file.h"
#include "component/ulo/system/file/filesystem.h"
#include "component/ulo/util/trace/operation.h"
#include "tools/machine_booter/made_windows.h"

namespace tools::machine_booter {
namespace {

namespace uefi = fde::boot::uefi;

// Reads a whole file through the machine's volumes; false when it cannot.
bool ReadWholeFile(const ulo::types::wstring_t& path, std::vector<std::uint8_t>& bytes) {
  // Files are capped at 64 MiB, so a bogus size is rejected before any allocation.
  constexpr std::uint64_t kLargest = 64ull << 20;  // far beyond any boot manager
  ulo::File file;
  if (ulo::Failed(file.CreateRaw(path.c_str(), platform::GENERIC_READ, platform::FILE_SHARE_READ, nullptr,
                                 platform::OPEN_EXISTING, platform::FILE_ATTRIBUTE_NORMAL)))
    return false;
  std::uint64_t size = 0;
  if (ulo::Failed(file.GetSize(&size)) || size > kLargest) return false;
  bytes.assign(size, 0);
  std::size_t done = 0;
  while (done < bytes.size()) {
    std::uint32_t count = 0;
    // A zero-byte read counts as failure, so a file shorter than its reported size cannot loop
    // forever.
    if (ulo::Failed(file.Read(bytes.data() + done, static_cast<std::uint32_t>(bytes.size() - done), &count)) ||
        count == 0)
      return false;
    done += count;
  }
  return true;
}

bool IsMadeWindowsBootManagerFile(const ulo::types::wstring_t& path) {
  std::vector<std::uint8_t> bytes;
  return ReadWholeFile(path, bytes) && IsMadeWindowsBootManager(bytes);
}

// The filesystem call returns 0 when the path exists.
bool Exists(const ulo::types::wstring_t& path) { return ulo::filesystem::Exists(path) == 0; }

}  // namespace

Step UefiFirmwareStart(ulo::types::wstring_t& esp) {
  ulo::trace::Function fn("machine_booter::UefiFirmwareStart");
  if (ulo::Failed(uefi::LocateEsp(fn, 0, esp))) return NothingStarts("UEFI: no EFI system partition");
  std::string chosen = "bootmgfw.efi";
  ulo::types::wstring_t loader = uefi::JoinPath(esp, uefi::kBootmgfwPath);
  // The fallback is tried only when bootmgfw.efi is absent, so a damaged bootmgfw.efi is not
  // rescued by a sound bootx64.efi.
  if (!Exists(loader)) {
    chosen = "bootx64.efi";
    loader = uefi::JoinPath(esp, uefi::kBootx64Path);
    if (!Exists(loader)) return NothingStarts("UEFI: neither bootmgfw.efi nor bootx64.efi is there");
  }
  // The FDE loader is checked first and carries no summary of its own, because the pre-boot step
  // writes it.
  if (uefi::AnalyzeBootloader(loader) == uefi::FdeBoot) return {Next::kPreBoot, {}};
  if (IsMadeWindowsBootManagerFile(loader))
    return {Next::kWindows, "UEFI: " + chosen + " is the Windows boot manager; Windows started"};
  return NothingStarts("UEFI: " + chosen + " is neither the FDE loader nor the Windows boot manager");
}

Step FollowFdeLoaderChain(const ulo::types::wstring_t& esp) {
  std::string copy = "winboot\\bootmgfw.efi";
  ulo::types::wstring_t path = uefi::JoinPath(esp, uefi::kBootmgfwCopyPath);
  // Same precedence as the firmware: the bootx64 copy is used only when the bootmgfw copy is
  // missing.
  if (!Exists(path)) {
    copy = "winboot\\bootx64.efi";
    path = uefi::JoinPath(esp, uefi::kBootx64CopyPath);
    if (!Exists(path))
      return NothingStarts("the FDE loader finds neither winboot\\bootmgfw.efi nor winboot\\bootx64.efi");
  }
  if (IsMadeWindowsBootManagerFile(path))
    return {Next::kWindows, "the FDE loader chains to " + copy + ", the Windows boot manager; Windows started"};
  return NothingStarts("the FDE loader chains to " + copy + ", which is not the Windows boot manager");
}

}  // namespace tools::machine_booter

#include "tools/machine_booter/preboot_stand_in.h"

#include <memory>
#include <vector>

#include "boot/image/boot_log_appender.h"
#include "boot/image/preboot_image_accessor.h"
#include "boot/settings/deployed_volume.h"
#include "boot/settings/pba_settings_manager.h"
#include "boot/uefi/esp_layout.h"
#include "boot/uefi/loader_deployment.h"
#include "component/ulo/io/file.h"
#include "component/ulo/system/file/filesystem.h"
#include "component/ulo/util/trace/operation.h"
#include "mbr/mbr_layout.h"
#include "mbr/mbr_subsystem.h"
#include "metadata/metadata_subsystem.h"
#include "platform/machine.h"
#include "streams/create_relative_sector_stream.h"
#include "tools/machine_booter/host_disk_stream.h"
#include "tools/machine_booter/made_windows.h"
#include "tools/machine_booter/preboot_play.h"

namespace tools::machine_booter {
namespace {

using Tree = platform::sim::Description;

std::string Hex(ulo::ResultCode rc) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08x", static_cast<std::uint32_t>(rc));
  return text;
}

struct BootDisk {
  bool uefi = false;
  std::filesystem::path image;
  std::uint16_t sectorSize = 512;
};

std::string ReadMachine(const std::filesystem::path& folder, BootDisk& disk, PreBootPlay& play) {
  auto machine = platform::sim::AcquireMachine();
  if (!machine) return "machine not loaded";
  const Tree& tree = machine->Tree();
  disk.uefi = tree.get<std::string>(Tree::path_type("firmware/type", '/'), "uefi") == "uefi";
  const auto disks = tree.get_child_optional(Tree::path_type("disks", '/'));
  if (!disks || disks->empty()) return "the machine has no disks";
  const Tree& first = disks->begin()->second;
  disk.image = folder / first.get<std::string>(Tree::path_type("image", '/'), "");
  disk.sectorSize = static_cast<std::uint16_t>(first.get<unsigned>(Tree::path_type("logical_sector_size", '/'), 512));
  return ReadPreBootPlay(tree, play);
}

enum class Start { kPreBoot, kWindows, kNothing };

// Reads a whole file through the machine's volumes; false when it cannot.
bool ReadWholeFile(const ulo::types::wstring_t& path, std::vector<std::uint8_t>& bytes) {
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
    if (ulo::Failed(file.Read(bytes.data() + done, static_cast<std::uint32_t>(bytes.size() - done), &count)) ||
        count == 0)
      return false;
    done += count;
  }
  return true;
}

// The firmware's choice on UEFI: the Windows boot manager's place, or the fallback loader
// when that file is missing. The FDE loader runs the pre-boot, the boot manager the machine
// was made with starts Windows, anything else starts nothing.
Start UefiStart(std::string& summary) {
  ulo::trace::Function fn("machine_booter::UefiStart");
  namespace uefi = fde::boot::uefi;
  const std::string noSystem = "; no operating system found";
  ulo::types::wstring_t esp;
  if (ulo::Failed(uefi::LocateEsp(fn, 0, esp))) {
    summary = "UEFI: no EFI system partition" + noSystem;
    return Start::kNothing;
  }
  std::string chosen = "bootmgfw.efi";
  ulo::types::wstring_t loader = uefi::JoinPath(esp, uefi::kBootmgfwPath);
  if (ulo::filesystem::Exists(loader) != 0) {
    chosen = "bootx64.efi";
    loader = uefi::JoinPath(esp, uefi::kBootx64Path);
    if (ulo::filesystem::Exists(loader) != 0) {
      summary = "UEFI: neither bootmgfw.efi nor bootx64.efi is there" + noSystem;
      return Start::kNothing;
    }
  }
  if (uefi::AnalyzeBootloader(loader) == uefi::FdeBoot) return Start::kPreBoot;
  std::vector<std::uint8_t> bytes;
  if (ReadWholeFile(loader, bytes) && IsMadeWindowsBootManager(bytes)) {
    summary = "UEFI: " + chosen + " is the Windows boot manager; Windows started";
    return Start::kWindows;
  }
  summary = "UEFI: " + chosen + " is neither the FDE loader nor the Windows boot manager" + noSystem;
  return Start::kNothing;
}

struct EncryptionMbr {
  bool valid = false;
  fde::mbr::DiskTag tag;
  std::uint64_t imageSector = 0;
};

EncryptionMbr ReadEncryptionMbr(const fde::streams::ISectorStream& disk) {
  EncryptionMbr found;
  fde::streams::AlignedBuffer sector;
  if (ulo::Failed(fde::streams::ISectorStream::AllocateAlignedBuffer(disk, sector, 1))) return found;
  if (ulo::Failed(disk.Read(0, 1, sector.data()))) return found;
  std::unique_ptr<fde::mbr::IMbrRecognitionResult> result;
  if (ulo::Failed(fde::mbr::RecognizeMbr(sector.data(), sector.data() + fde::mbr::kMbrSize, &result)) || !result)
    return found;
  if (result->GetValidity() != fde::mbr::Valid || result->GetVersion() != fde::mbr::kCurrentLayoutVersion)
    return found;
  found.valid = true;
  found.tag = result->GetHeader();
  found.imageSector = result->GetPbeImageLocation();
  return found;
}

// A legacy BIOS runs the MBR's boot code: the pre-boot's behind a valid encryption MBR,
// Windows behind the boot code the machine was made with, else nothing.
Start BiosStart(const fde::streams::ISectorStream& disk, const EncryptionMbr& mbr, std::string& summary) {
  if (mbr.valid) return Start::kPreBoot;
  std::vector<std::uint8_t> sector0;
  fde::streams::AlignedBuffer buffer;
  if (ulo::Succeeded(fde::streams::ISectorStream::AllocateAlignedBuffer(disk, buffer, 1)) &&
      ulo::Succeeded(disk.Read(0, 1, buffer.data())))
    sector0.assign(buffer.data(), buffer.data() + fde::mbr::kMbrSize);
  if (const std::string why = WhyMbrStartsNoWindows(sector0); !why.empty()) {
    summary = "BIOS: " + why + "; no operating system found";
    return Start::kNothing;
  }
  summary = "BIOS: the MBR starts the active partition; Windows started";
  return Start::kWindows;
}

// "pba.jsn" of the image's volume, read only: the volume is closed discarding.
ulo::ResultCode ReadTestSettings(const std::shared_ptr<fde::streams::ISectorStream>& image,
                                 fde::boot::ExtendedTestBootSettings& settings) {
  fde::boot::PbeVolume volume;
  if (const auto rc = fde::boot::OpenPbeVolume(image, volume); ulo::Failed(rc)) return rc;
  ulo::ResultCode rc = 0;
  {
    fde::boot::PbaSettingsManager manager(&volume);
    rc = manager.Load();
    if (ulo::Succeeded(rc)) rc = manager.GetExtendedTestBootSettings(settings);
  }
  const ulo::ResultCode closed = volume.Close(true);
  return ulo::Failed(rc) ? rc : closed;
}

}  // namespace

PreBootResult RunPreBootStandIn(const std::filesystem::path& machineFolder) {
  PreBootResult result;
  BootDisk bootDisk;
  PreBootPlay play;
  if (std::string error = ReadMachine(machineFolder, bootDisk, play); !error.empty()) {
    result.error = error;
    result.summary = "pre-boot: " + error;
    return result;
  }
  std::string error;
  const std::shared_ptr<HostDiskStream> disk = HostDiskStream::Open(bootDisk.image.string(), bootDisk.sectorSize, error);
  if (!disk) {
    result.error = error;
    result.summary = "firmware: " + error;
    return result;
  }
  const EncryptionMbr mbr = ReadEncryptionMbr(*disk);
  const Start start = bootDisk.uefi ? UefiStart(result.summary) : BiosStart(*disk, mbr, result.summary);
  if (start != Start::kPreBoot) {
    result.nothingToStart = start == Start::kNothing;
    return result;
  }
  result.ranPreBoot = true;
  if (play.outcome == Outcome::kNoBoot) {
    result.summary = "pre-boot: outcome noBoot, nothing written";
    return result;
  }
  auto fail = [&result](const std::string& what, ulo::ResultCode rc) {
    result.error = what + " (" + Hex(rc) + ")";
    result.summary = "pre-boot: " + result.error;
    return result;
  };
  if (!mbr.valid) return fail("no valid encryption MBR header to find the image", 0x8000005A);

  // The image header, then the exact image window and the boot log's place.
  std::shared_ptr<fde::streams::ISectorStream> tail;
  if (mbr.imageSector >= disk->GetStreamSize()) return fail("the image lies beyond the disk", 0x80000046);
  if (const auto rc = fde::streams::CreateRelativeSectorStream(
          disk, fde::Extent{mbr.imageSector, disk->GetStreamSize() - mbr.imageSector}, &tail);
      ulo::Failed(rc))
    return fail("cannot reach the image", rc);
  std::shared_ptr<fde::boot::IPrebootImageAccessor> accessor;
  if (const auto rc = fde::boot::CreatePrebootImageAccessor(tail, &accessor); ulo::Failed(rc))
    return fail("no version 6 image header", rc);
  fde::Extent imageSectors;
  fde::Extent logSectors;
  fde::boot::StartupSettings startup;
  if (const auto rc = accessor->GetImageLocation(&imageSectors); ulo::Failed(rc)) return fail("bad image header", rc);
  if (const auto rc = accessor->GetBootLogLocation(&logSectors); ulo::Failed(rc)) return fail("bad boot log place", rc);
  if (const auto rc = accessor->GetStartupSettings(&startup); ulo::Failed(rc)) return fail("bad startup settings", rc);
  std::shared_ptr<fde::streams::ISectorStream> image;
  std::shared_ptr<fde::streams::ISectorStream> log;
  if (const auto rc = fde::streams::CreateRelativeSectorStream(disk, imageSectors, &image); ulo::Failed(rc))
    return fail("the image does not fit the disk", rc);
  if (const auto rc = fde::streams::CreateRelativeSectorStream(disk, logSectors, &log); ulo::Failed(rc))
    return fail("the boot log does not fit the disk", rc);

  fde::boot::ExtendedTestBootSettings settings;
  if (const auto rc = ReadTestSettings(image, settings); ulo::Failed(rc)) return fail("cannot read pba.jsn", rc);
  const EnabledTests tests{settings.shouldTestKeyboard, settings.shouldTestMouse, settings.shouldTestTokens,
                           settings.shouldTestNetwork};
  const bool ownUsbStack = (startup.flags & fde::boot::startup_flags::kUseBiosUsbLegacySupport) == 0;

  // The metadata is opened before anything is written: a pre-boot that cannot reach it stops.
  std::shared_ptr<fde::mbr::IMbrSubsystem> mbrSubsystem;
  std::shared_ptr<fde::metadata::IMetadataSubsystem> metadataSubsystem;
  std::shared_ptr<fde::metadata::IMetadata> metadata;
  if (const auto rc = fde::mbr::CreateMbrSubsystem(&mbrSubsystem); ulo::Failed(rc)) return fail("no MBR subsystem", rc);
  if (const auto rc = fde::metadata::CreateMetadataSubsystem(*mbrSubsystem, &metadataSubsystem); ulo::Failed(rc))
    return fail("no metadata subsystem", rc);
  if (const auto rc = metadataSubsystem->Open(disk, mbr.tag.GetMetafileLocation(), &metadata); ulo::Failed(rc))
    return fail("cannot open the metadata", rc);

  const std::string text = ComposeBootLogText(play, tests, ownUsbStack);
  if (const auto rc = fde::boot::AppendToBootLog(*log, text); ulo::Failed(rc))
    return fail("cannot append to the boot log", rc);
  const std::uint32_t flags = *TestBootFlagsOf(play.outcome);
  if (const auto rc = metadata->SetTestBootFlags(flags); ulo::Failed(rc)) return fail("cannot set the test-boot flags", rc);
  result.wrote = true;
  result.summary = std::string("pre-boot: outcome ") + OutcomeName(play.outcome) + ", " +
                   std::to_string(text.size()) + " log bytes, test-boot flags " + std::to_string(flags);
  return result;
}

}  // namespace tools::machine_booter

/*
 * Plays the machine's boot from its first disk. It reads the firmware type and disk from the
 * loaded machine, opens the disk image, and lets the BIOS or UEFI logic decide whether the
 * pre-boot starts. It then writes what the preboot section asks and follows the loader's chain.
 * RunPreBootStandIn stops at the first stage that fails, recording unreadable, nothingToStart and
 * a summary. PreBootOutcomeOf turns that into the platform's outcome and is the callback main
 * installs. The play's writes and the BIOS chain's reads go through the same HostDiskStream.
 */
#include "tools/machine_booter/preboot_stand_in.h"

#include <memory>
#include <vector>

#include "boot/image/boot_log_appender.h"
#include "boot/image/preboot_image_accessor.h"
#include "boot/settings/deployed_volume.h"
#include "boot/settings/pba_settings_manager.h"
#include "mbr/mbr_subsystem.h"
#include "metadata/metadata_subsystem.h"
#include "platform/firmware.h"
#include "platform/machine.h"
#include "streams/create_relative_sector_stream.h"
#include "tools/machine_booter/bios_boot.h"
#include "tools/machine_booter/deployed_boot_disk.h"
#include "tools/machine_booter/host_disk_stream.h"
#include "tools/machine_booter/preboot_play.h"
#include "tools/machine_booter/uefi_boot.h"

namespace tools::machine_booter {
namespace {

using Tree = platform::sim::Description;

// The first disk of the description: its image path, joined to the machine folder, and its logical
// sector size, 512 when unset. uefi comes from the firmware type, not from the disk.
struct BootDisk {
  bool uefi = false;
  std::filesystem::path image;
  std::uint16_t sectorSize = 512;
};

// Empty when the machine could be read, else why not.
std::string ReadMachine(const std::filesystem::path& folder, BootDisk& disk, PreBootPlay& play) {
  // The firmware type as the machine itself answers it.
  platform::FIRMWARE_TYPE firmware = platform::FirmwareTypeUnknown;
  // Anything but FirmwareTypeUefi boots as BIOS, FirmwareTypeUnknown included.
  if (!platform::GetFirmwareType(&firmware)) return "the firmware's type cannot be read";
  disk.uefi = firmware == platform::FirmwareTypeUefi;
  auto machine = platform::sim::AcquireMachine();
  if (!machine) return "machine not loaded";
  const Tree& tree = machine->Tree();
  const auto disks = tree.get_child_optional(Tree::path_type("disks", '/'));
  if (!disks || disks->empty()) return "the machine has no disks";
  // Only the first entry of "disks" is used.
  const Tree& first = disks->begin()->second;
  disk.image = folder / first.get<std::string>(Tree::path_type("image", '/'), "");
  // The cast keeps the low 16 bits, so a value of 65536 becomes 0, which HostDiskStream::Open
  // refuses.
  disk.sectorSize = static_cast<std::uint16_t>(first.get<unsigned>(Tree::path_type("logical_sector_size", '/'), 512));
  // An error in the preboot section also makes the machine unreadable.
  return ReadPreBootPlay(tree, play);
}

// "pba.jsn" of the image's volume, read only: the volume is closed discarding.
ulo::ResultCode ReadTestSettings(const std::shared_ptr<fde::streams::ISectorStream>& image,
                                 fde::boot::ExtendedTestBootSettings& settings) {
  fde::boot::PbeVolume volume;
  // The manager lives in its own scope, so it is gone before the volume is closed.
  if (const auto rc = fde::boot::OpenPbeVolume(image, volume); ulo::Failed(rc)) return rc;
  ulo::ResultCode rc = 0;
  {
    fde::boot::PbaSettingsManager manager(&volume);
    rc = manager.Load();
    if (ulo::Succeeded(rc)) rc = manager.GetExtendedTestBootSettings(settings);
  }
  // Close runs even when loading failed. A load error is reported in preference to a close error.
  const ulo::ResultCode closed = volume.Close(true);
  return ulo::Failed(rc) ? rc : closed;
}

// The pre-boot's own work: the boot log and the test-boot flags, written as the description's
// section says. A failure stops that work, not the boot: the chain after it decides.
void PlayPreBoot(const std::shared_ptr<HostDiskStream>& disk, const EncryptionMbr& mbr, const PreBootPlay& play,
                 PreBootResult& result) {
  // Set first, so it holds even when the play stops at an error below.
  result.ranPreBoot = true;
  if (play.outcome == Outcome::kNoBoot) {
    result.summary = "pre-boot: outcome noBoot, nothing written";
    return;
  }
  // Each failure records the error and summary and returns. result.wrote stays false, and
  // RunPreBootStandIn still follows the chain.
  auto fail = [&result](const std::string& what, ulo::ResultCode rc) {
    result.error = what + " (" + HexCode(rc) + ")";
    result.summary = "pre-boot: " + result.error;
  };
  if (!mbr.valid) return fail("no valid encryption MBR header to find the image", ulo::result::kInvalidSignature);

  // The image header, then the exact image window and the boot log's place.
  std::shared_ptr<fde::boot::IPrebootImageAccessor> accessor;
  std::string what;
  if (const auto rc = OpenPrebootImage(disk, mbr.imageSector, accessor, what); ulo::Failed(rc)) return fail(what, rc);
  fde::Extent imageSectors;
  fde::Extent logSectors;
  fde::boot::StartupSettings startup;
  // The accessor sits on a window reaching to the disk's end. These reads take the exact image and
  // log extents from its header, so the streams below cover only them.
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
  // When kUseBiosUsbLegacySupport is clear, the pre-boot drives its own USB stack and logs the
  // legacy handoff lines.
  const bool ownUsbStack = (startup.flags & fde::boot::startup_flags::kUseBiosUsbLegacySupport) == 0;

  // The metadata is opened before anything is written: a pre-boot that cannot reach it stops.
  std::shared_ptr<fde::mbr::IMbrSubsystem> mbrSubsystem;
  std::shared_ptr<fde::metadata::IMetadataSubsystem> metadataSubsystem;
  std::shared_ptr<fde::metadata::IMetadata> metadata;
  if (const auto rc = fde::mbr::CreateMbrSubsystem(&mbrSubsystem); ulo::Failed(rc)) return fail("no MBR subsystem", rc);
  if (const auto rc = fde::metadata::CreateMetadataSubsystem(*mbrSubsystem, &metadataSubsystem); ulo::Failed(rc))
    return fail("no metadata subsystem", rc);
  // Opened with Open, not the read-only open of FollowPrebootChain, because the flags are set
  // through it below.
  if (const auto rc = metadataSubsystem->Open(disk, mbr.tag.GetMetafileLocation(), &metadata); ulo::Failed(rc))
    return fail("cannot open the metadata", rc);

  // The log is appended before the flags are set. If setting the flags then fails, the log text
  // stays written and wrote stays false.
  const std::string text = ComposeBootLogText(play, tests, ownUsbStack);
  if (const auto rc = fde::boot::AppendToBootLog(*log, text); ulo::Failed(rc))
    return fail("cannot append to the boot log", rc);
  // noBoot, the only outcome without a flag value, already returned at the top.
  const std::uint32_t flags = *TestBootFlagsOf(play.outcome);
  if (const auto rc = metadata->SetTestBootFlags(flags); ulo::Failed(rc)) return fail("cannot set the test-boot flags", rc);
  result.wrote = true;
  // Example: outcome passed with a 300-byte log gives "pre-boot: outcome passed, 300 log bytes,
  // test-boot flags 3".
  result.summary = std::string("pre-boot: outcome ") + OutcomeName(play.outcome) + ", " +
                   std::to_string(text.size()) + " log bytes, test-boot flags " + std::to_string(flags);
}

}  // namespace

PreBootResult RunPreBootStandIn(const std::filesystem::path& machineFolder) {
  PreBootResult result;
  BootDisk bootDisk;
  PreBootPlay play;
  // A machine the booter cannot read is no machine it can boot.
  if (std::string error = ReadMachine(machineFolder, bootDisk, play); !error.empty()) {
    // In PreBootOutcomeOf, unreadable becomes the outcome's error.
    result.unreadable = error;
    result.summary = "pre-boot: " + error;
    return result;
  }
  std::string error;
  const std::shared_ptr<HostDiskStream> disk = HostDiskStream::Open(bootDisk.image.string(), bootDisk.sectorSize, error);
  if (!disk) {
    result.unreadable = error;
    result.summary = "firmware: " + error;
    return result;
  }
  // An invalid header does not stop the boot here: BiosFirmwareStart still decides, and
  // UefiFirmwareStart does not take it.
  const EncryptionMbr mbr = ReadEncryptionMbr(*disk);
  ulo::types::wstring_t esp;
  // UefiFirmwareStart fills esp for FollowFdeLoaderChain; on BIOS, esp stays empty.
  const Step firmware = bootDisk.uefi ? UefiFirmwareStart(esp) : BiosFirmwareStart(disk, mbr);
  // When the firmware starts Windows directly, no play runs and nothingToStart stays false; only
  // kNothing stops the boot.
  if (firmware.next != Next::kPreBoot) {
    result.summary = firmware.summary;
    result.nothingToStart = firmware.next == Next::kNothing;
    return result;
  }
  PlayPreBoot(disk, mbr, play, result);
  // Whatever the pre-boot did, Windows starts only through the boot code the loader kept.
  const Step chain = bootDisk.uefi ? FollowFdeLoaderChain(esp) : FollowPrebootChain(disk, mbr);
  // Only the chain decides whether Windows starts. A play that failed with result.error still
  // boots when the chain reaches Windows.
  result.nothingToStart = chain.next != Next::kWindows;
  // The summary joins both stages, for example "pre-boot: outcome passed, …; the pre-boot chains
  // to the original sector 0 from the metadata; Windows started".
  result.summary += "; " + chain.summary;
  return result;
}

platform::sim::PreBootOutcome PreBootOutcomeOf(const std::filesystem::path& machineFolder) {
  const PreBootResult result = RunPreBootStandIn(machineFolder);
  platform::sim::PreBootOutcome outcome;
  outcome.summary = result.summary;
  // The error string is set only when the machine was unreadable; a stopped boot shows only as
  // windows_starts false.
  outcome.windows_starts = !result.nothingToStart;
  if (!result.unreadable.empty()) outcome.error = "cannot boot the machine: " + result.unreadable;
  return outcome;
}

}  // namespace tools::machine_booter

/*
 * Decides, for a BIOS machine, whether sector 0 leads to the pre-boot, straight to Windows, or to
 * nothing, and where the pre-boot chains afterwards. BiosFirmwareStart checks the 0x55AA signature
 * and whether sector 0 holds the encryption MBR's boot code. If it does, the header that
 * ReadEncryptionMbr read must be valid, and WhyPrebootCannotLoad must find both the image header
 * and a real-mode loader region matching the deployed one. FollowPrebootChain later reads the
 * original sector 0 saved in the metadata. Both paths judge a plain MBR with WhyMbrStartsNoWindows
 * against the disk's sector count.
 */
#include "tools/machine_booter/bios_boot.h"

#include <vector>

#include "mbr/mbr_subsystem.h"
#include "metadata/metadata_subsystem.h"
#include "tools/machine_booter/made_preboot.h"
#include "tools/machine_booter/made_windows.h"

namespace tools::machine_booter {
namespace {

// Empty when the encryption MBR's code finds the pre-boot whole enough to start it.
std::string WhyPrebootCannotLoad(const std::shared_ptr<fde::streams::ISectorStream>& disk, const EncryptionMbr& mbr) {
  // Each step returns at its first failure, with the result code in hex, so the text names the
  // first check that failed. An empty string means every step passed.
  std::shared_ptr<fde::boot::IPrebootImageAccessor> image;
  std::string what;
  if (const auto rc = OpenPrebootImage(disk, mbr.imageSector, image, what); ulo::Failed(rc))
    return what + " (" + HexCode(rc) + ")";
  std::shared_ptr<fde::streams::ISectorStream> loader;
  if (const auto rc = image->GetRealModeLoaderStream(&loader); ulo::Failed(rc))
    return "no real-mode loader region (" + HexCode(rc) + ")";
  fde::streams::AlignedBuffer bytes;
  // The buffer is sized for the whole loader stream, so the single Read below fetches the region
  // in one call. The whole region is then compared, padding included.
  if (const auto rc = fde::streams::ISectorStream::AllocateAlignedBuffer(*loader, bytes, loader->GetStreamSize());
      ulo::Failed(rc))
    return "the real-mode loader cannot be read (" + HexCode(rc) + ")";
  if (const auto rc = loader->Read(0, loader->GetStreamSize(), bytes.data()); ulo::Failed(rc))
    return "the real-mode loader cannot be read (" + HexCode(rc) + ")";
  if (!IsMadeRealModeLoader(std::span<const std::uint8_t>(bytes.data(), bytes.size())))
    return "the real-mode loader is not the one deployed";
  return {};
}

}  // namespace

Step BiosFirmwareStart(const std::shared_ptr<fde::streams::ISectorStream>& disk, const EncryptionMbr& mbr) {
  // ReadSector0 gives an empty vector when the sector cannot be read. Then signed0 is false, and
  // WhyMbrStartsNoWindows reports "sector 0 cannot be read".
  const std::vector<std::uint8_t> sector0 = ReadSector0(*disk);
  // The firmware itself runs no sector 0 without the signature, whatever code it holds.
  const bool signed0 = sector0.size() == 512 && sector0[510] == 0x55 && sector0[511] == 0xAA;
  if (signed0 && IsEncryptionMbrBootCode(sector0)) {
    // When the encryption MBR code is present but its header is invalid or of another layout
    // version, the boot stops here. The disk is not retried as a plain MBR.
    if (!mbr.valid) return NothingStarts("BIOS: the encryption MBR's code does not trust its header");
    if (const std::string why = WhyPrebootCannotLoad(disk, mbr); !why.empty())
      return NothingStarts("BIOS: the encryption MBR's code cannot load the pre-boot: " + why);
    return {Next::kPreBoot, {}};
  }
  // Any other sector 0 is judged as a plain MBR against the disk's sector count, signed or not.
  if (const std::string why = WhyMbrStartsNoWindows(sector0, disk->GetStreamSize()); !why.empty())
    return NothingStarts("BIOS: " + why);
  return {Next::kWindows, "BIOS: the MBR starts the active partition; Windows started"};
}

Step FollowPrebootChain(const std::shared_ptr<fde::streams::ISectorStream>& disk, const EncryptionMbr& mbr) {
  std::shared_ptr<fde::mbr::IMbrSubsystem> mbrSubsystem;
  std::shared_ptr<fde::metadata::IMetadataSubsystem> metadataSubsystem;
  std::shared_ptr<fde::metadata::IMetadata> metadata;
  std::vector<std::uint8_t> original;
  // Subsystem, metadata and original MBR are chained on one result code. The first failure skips
  // the rest and is the one reported. The metadata is opened with OpenReadOnly here, unlike the
  // pre-boot's own Open.
  ulo::ResultCode rc = fde::mbr::CreateMbrSubsystem(&mbrSubsystem);
  if (ulo::Succeeded(rc)) rc = fde::metadata::CreateMetadataSubsystem(*mbrSubsystem, &metadataSubsystem);
  if (ulo::Succeeded(rc)) rc = metadataSubsystem->OpenReadOnly(disk, mbr.tag.GetMetafileLocation(), &metadata);
  if (ulo::Succeeded(rc)) rc = metadata->GetOriginalMbr(original);
  if (ulo::Failed(rc))
    return NothingStarts("the pre-boot cannot read the original sector 0 from the metadata (" + HexCode(rc) + ")");
  // The saved sector 0 must itself start Windows on this disk. The encryption MBR now on the disk
  // is not consulted again.
  if (const std::string why = WhyMbrStartsNoWindows(original, disk->GetStreamSize()); !why.empty())
    return NothingStarts("the original sector 0 from the metadata: " + why);
  return {Next::kWindows, "the pre-boot chains to the original sector 0 from the metadata; Windows started"};
}

}  // namespace tools::machine_booter

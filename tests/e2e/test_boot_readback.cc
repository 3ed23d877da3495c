/*
 * Reads, from a deployed disk image, what the test boot left behind. OpenDeployedImage opens the
 * image in 512-byte sectors and checks for a valid encryption MBR in sector 0. It then opens the
 * image header at the MBR's image location, which gives the extents of the image and of the boot
 * log. Both public functions start from it. LocateBootLog turns the log extent into a byte offset.
 * ReadTestBootTrace reads the log text and then, through the MBR header's metafile location, the
 * test-boot flags. Each failure returns a short text naming what could not be read.
 */
#include "test_boot_readback.h"

#include <memory>

#include "boot/image/boot_log.h"
#include "boot/image/preboot_image_accessor.h"
#include "mbr/mbr_layout.h"
#include "mbr/mbr_subsystem.h"
#include "metadata/metadata_subsystem.h"
#include "streams/create_relative_sector_stream.h"
#include "tools/machine_booter/host_disk_stream.h"

namespace compat_probe::e2e {

namespace {

// The disk image, its encryption MBR, and the image's and boot log's sectors from the image
// header; empty on success.
std::string OpenDeployedImage(const std::filesystem::path& image,
                              std::shared_ptr<tools::machine_booter::HostDiskStream>& disk,
                              std::unique_ptr<fde::mbr::IMbrRecognitionResult>& mbr, fde::Extent& imageSectors,
                              fde::Extent& logSectors) {
  std::string error;
  // The 512-byte sector size here is the same factor LocateBootLog uses to turn sector offsets
  // into byte offsets.
  disk = tools::machine_booter::HostDiskStream::Open(image.string(), 512, error);
  if (!disk) return error;
  fde::streams::AlignedBuffer sector;
  if (ulo::Failed(fde::streams::ISectorStream::AllocateAlignedBuffer(*disk, sector, 1)) ||
      ulo::Failed(disk->Read(0, 1, sector.data())))
    return "cannot read sector 0";
  if (ulo::Failed(fde::mbr::RecognizeMbr(sector.data(), sector.data() + fde::mbr::kMbrSize, &mbr)) || !mbr ||
      mbr->GetValidity() != fde::mbr::Valid)
    return "sector 0 holds no valid encryption MBR";
  std::shared_ptr<fde::streams::ISectorStream> tail;
  const std::uint64_t imageSector = mbr->GetPbeImageLocation();
  // The header's size is not known yet, so the stream runs from the image sector to the end of the
  // disk. For example, a 1000-sector disk with the image at sector 900 gives {900, 100}. The bound
  // check comes first so that the length cannot wrap around.
  if (imageSector >= disk->GetStreamSize() ||
      ulo::Failed(fde::streams::CreateRelativeSectorStream(
          disk, fde::Extent{imageSector, disk->GetStreamSize() - imageSector}, &tail)))
    return "the image lies beyond the disk";
  std::shared_ptr<fde::boot::IPrebootImageAccessor> accessor;
  if (ulo::Failed(fde::boot::CreatePrebootImageAccessor(tail, &accessor)) ||
      ulo::Failed(accessor->GetImageLocation(&imageSectors)) || ulo::Failed(accessor->GetBootLogLocation(&logSectors)))
    return "no readable image header";
  return "";
}

}  // namespace

std::string LocateBootLog(const std::filesystem::path& image, std::uint64_t& offset) {
  std::shared_ptr<tools::machine_booter::HostDiskStream> disk;
  std::unique_ptr<fde::mbr::IMbrRecognitionResult> mbr;
  fde::Extent imageSectors;
  fde::Extent logSectors;
  const std::string error = OpenDeployedImage(image, disk, mbr, imageSectors, logSectors);
  // The offset is written only on success. For example, a log at sector 2048 becomes byte 1048576.
  if (error.empty()) offset = logSectors.offset * 512;
  return error;
}

TestBootTrace ReadTestBootTrace(const std::filesystem::path& image) {
  TestBootTrace trace;
  // The trace is returned as far as it was filled: a failure before the flags are read leaves them
  // at 0xFFFFFFFF.
  const auto fail = [&trace](const std::string& what) {
    trace.error = what;
    return trace;
  };
  std::shared_ptr<tools::machine_booter::HostDiskStream> disk;
  std::unique_ptr<fde::mbr::IMbrRecognitionResult> mbr;
  fde::Extent imageSectors;
  fde::Extent logSectors;
  if (const std::string error = OpenDeployedImage(image, disk, mbr, imageSectors, logSectors); !error.empty())
    return fail(error);
  fde::metadata::BootStreamSet set;
  // Both streams are built on the whole disk rather than on the tail, so the header's extents are
  // taken as sectors counted from the start of the disk.
  if (ulo::Failed(fde::streams::CreateRelativeSectorStream(disk, imageSectors, &set.prebootImage)) ||
      ulo::Failed(fde::streams::CreateRelativeSectorStream(disk, logSectors, &set.prebootLog)))
    return fail("the image or its log does not fit the disk");
  ulo::types::string_t text;
  if (ulo::Failed(fde::boot::ReadBootLog(set, &text))) return fail("cannot read the boot log");
  trace.bootLog.assign(text.data(), text.size());

  std::shared_ptr<fde::mbr::IMbrSubsystem> mbrSubsystem;
  std::shared_ptr<fde::metadata::IMetadataSubsystem> metadataSubsystem;
  std::shared_ptr<fde::metadata::IMetadata> metadata;
  // The metadata subsystem is built over the MBR subsystem and opened read-only.
  if (ulo::Failed(fde::mbr::CreateMbrSubsystem(&mbrSubsystem)) ||
      ulo::Failed(fde::metadata::CreateMetadataSubsystem(*mbrSubsystem, &metadataSubsystem)) ||
      ulo::Failed(metadataSubsystem->OpenReadOnly(disk, mbr->GetHeader().GetMetafileLocation(), &metadata)) ||
      ulo::Failed(metadata->GetTestBootFlags(trace.flags)))
    return fail("cannot read the test-boot flags");
  return trace;
}

}  // namespace compat_probe::e2e

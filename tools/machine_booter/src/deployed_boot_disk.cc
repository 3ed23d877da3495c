/*
 * Reads the boot disk's first sector and the encryption MBR header it may hold, and opens the
 * pre-boot image that header points at. ReadSector0 feeds ReadEncryptionMbr, whose imageSector
 * then goes to OpenPrebootImage. An unreadable or unrecognized sector yields an EncryptionMbr with
 * valid false rather than an error.
 */
#include "tools/machine_booter/deployed_boot_disk.h"

#include "mbr/mbr_layout.h"
#include "streams/create_relative_sector_stream.h"

namespace tools::machine_booter {

std::vector<std::uint8_t> ReadSector0(const fde::streams::ISectorStream& disk) {
  fde::streams::AlignedBuffer buffer;
  // One whole sector is read, but only the first kMbrSize bytes are kept, so a 4096-byte sector
  // still yields an MBR-sized vector. Any failure yields an empty vector.
  if (ulo::Failed(fde::streams::ISectorStream::AllocateAlignedBuffer(disk, buffer, 1)) ||
      ulo::Failed(disk.Read(0, 1, buffer.data())))
    return {};
  return std::vector<std::uint8_t>(buffer.data(), buffer.data() + fde::mbr::kMbrSize);
}

EncryptionMbr ReadEncryptionMbr(const fde::streams::ISectorStream& disk) {
  EncryptionMbr found;
  const std::vector<std::uint8_t> sector = ReadSector0(disk);
  std::unique_ptr<fde::mbr::IMbrRecognitionResult> result;
  if (sector.empty() || ulo::Failed(fde::mbr::RecognizeMbr(sector.data(), sector.data() + sector.size(), &result)) ||
      !result)
    return found;
  // A header recognized as valid but of another layout version counts as no header: found.valid
  // stays false.
  if (result->GetValidity() != fde::mbr::Valid || result->GetVersion() != fde::mbr::kCurrentLayoutVersion)
    return found;
  found.valid = true;
  found.tag = result->GetHeader();
  found.imageSector = result->GetPbeImageLocation();
  return found;
}

ulo::ResultCode OpenPrebootImage(const std::shared_ptr<fde::streams::ISectorStream>& disk, std::uint64_t imageSector,
                                 std::shared_ptr<fde::boot::IPrebootImageAccessor>& image, std::string& what) {
  // The header tells the image's size: until it is read, the image reaches to the disk's end.
  if (imageSector >= disk->GetStreamSize()) {
    what = "the image lies beyond the disk";
    return ulo::result::kInvalidArgument;
  }
  std::shared_ptr<fde::streams::ISectorStream> tail;
  // Example: on a 1000-sector disk with the image at sector 900, the window covers sectors 900 to
  // 999, 100 sectors, and the accessor reads its header from the window's start.
  if (const auto rc = fde::streams::CreateRelativeSectorStream(
          disk, fde::Extent{imageSector, disk->GetStreamSize() - imageSector}, &tail);
      ulo::Failed(rc)) {
    what = "cannot reach the image";
    return rc;
  }
  if (const auto rc = fde::boot::CreatePrebootImageAccessor(tail, &image); ulo::Failed(rc)) {
    what = "no version 6 image header";
    return rc;
  }
  // Zero means success; `what` is set only on a failure.
  return 0;
}

}  // namespace tools::machine_booter

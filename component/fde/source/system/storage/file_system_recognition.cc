/*
 * Recognises a FAT boot sector and computes where the volume's data area starts, in sectors
 * counted from that boot sector, with 0 meaning not recognised.
 * RecognizeFileSystemAndGetVolumeDataOffset reads one sector from the stream at firstSector and
 * hands it to FatDataOffsetFromBootSector, which only parses bytes and does no I/O.
 */
#include "system/storage/file_system_recognition.h"

#include "component/ulo/util/trace/operation.h"
#include "endpoint/common/aligned_buffer.h"
#include "streams/stream_helpers.h"
#include "streams/trace_text.h"
#include "endpoint/common/little_endian.h"

namespace fde::system::storage::helpers {

namespace {

bool IsOneOf(std::uint32_t value, std::initializer_list<std::uint32_t> allowed) noexcept {
  for (const std::uint32_t a : allowed)
    if (value == a) return true;
  return false;
}

}  // namespace

std::uint64_t FatDataOffsetFromBootSector(const std::uint8_t* s, std::uint32_t size) noexcept {
  // Fields up to byte 43 are read below, so anything under 64 bytes is not treated as FAT.
  if (size < 64) return 0;
  const std::uint8_t jump = s[0];
  const std::uint16_t bytesPerSector = le::Read16(s + 11);
  const std::uint8_t sectorsPerCluster = s[13];
  const std::uint16_t reservedSectors = le::Read16(s + 14);
  const std::uint8_t numberOfFats = s[16];
  const std::uint16_t rootEntries = le::Read16(s + 17);
  const std::uint16_t totalSectors16 = le::Read16(s + 19);
  const std::uint8_t media = s[21];
  const std::uint16_t sectorsPerFat16 = le::Read16(s + 22);
  const std::uint32_t totalSectors32 = le::Read32(s + 32);
  const std::uint32_t sectorsPerFat32 = le::Read32(s + 36);
  const std::uint16_t extendedFlags = le::Read16(s + 40);
  const std::uint16_t fsVersion = le::Read16(s + 42);

  // Every listed field must hold a plausible value. A nonzero 16-bit FAT size marks FAT12 or
  // FAT16, and then root entries must be nonzero. Otherwise the 32-bit FAT size with version 0
  // marks FAT32, and bit 0x80 of the extended flags must be clear.
  const bool isFat = IsOneOf(jump, {0xE9, 0xEB, 0x49}) && IsOneOf(bytesPerSector, {128, 256, 512, 1024, 2048, 4096}) &&
                     IsOneOf(sectorsPerCluster, {1, 2, 4, 8, 16, 32, 64, 128}) && reservedSectors != 0 &&
                     numberOfFats != 0 && (totalSectors16 != 0 || totalSectors32 != 0) &&
                     (sectorsPerFat16 != 0 || (sectorsPerFat32 != 0 && fsVersion == 0)) &&
                     IsOneOf(media, {0xF0, 0xF8, 0xF9, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF}) &&
                     (sectorsPerFat16 != 0 ? rootEntries != 0 : (extendedFlags & 0x80) == 0);
  if (!isFat) return 0;
  // The first data cluster's sector, in 32-bit arithmetic as the FAT boot code computes it.
  const std::uint32_t sectorsPerFat = sectorsPerFat16 != 0 ? sectorsPerFat16 : sectorsPerFat32;
  // Root directory sectors round up. For FAT16 with 512-byte sectors, 512 root entries, 4 reserved
  // sectors and 2 FATs of 245 sectors, rootSectors is (16384 + 511) / 512 = 32 and the offset is 4
  // + 490 + 32 = 526. On FAT32 rootEntries is 0, so rootSectors is 0.
  const std::uint32_t rootSectors = (static_cast<std::uint32_t>(rootEntries) * 32 + bytesPerSector - 1) / bytesPerSector;
  const std::uint32_t offset = static_cast<std::uint32_t>(reservedSectors) + numberOfFats * sectorsPerFat + rootSectors;
  return offset;
}

ulo::ResultCode RecognizeFileSystemAndGetVolumeDataOffset(ulo::ITracer* tracer,
                                                          const fde::streams::ISectorStream& stream,
                                                          std::uint64_t firstSector,
                                                          std::uint64_t& dataOffset) noexcept {
  ulo::trace::Operation op("fde::system::storage::helpers::RecognizeFileSystemAndGetVolumeDataOffset", tracer);
  fde::streams::AlignedBuffer buffer;
  ULO_RETURN_IF_FAILED(op, fde::streams::ISectorStream::AllocateAlignedBuffer(stream, buffer, 1))
      << "Could not allocate BPB buffer";
  ULO_RETURN_IF_FAILED(op, fde::streams::ReadBufferFromSectorStream(stream, buffer, firstSector))
      << "Could not read BPB at sector " << fde::streams::HexText(firstSector, 16);
  // A non-FAT sector still ends with result 0 and dataOffset 0, so callers must treat 0 as
  // unrecognised.
  dataOffset = FatDataOffsetFromBootSector(buffer.data(), buffer.size());
  return op.Return(0);
}

}  // namespace fde::system::storage::helpers

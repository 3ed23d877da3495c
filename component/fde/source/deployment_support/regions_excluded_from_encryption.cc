#include "deployment_support/regions_excluded_from_encryption.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "component/ulo/util/trace/global_tracer.h"
#include "component/ulo/util/trace/operation.h"
#include "deployment_support/result_codes.h"
#include "endpoint/common/aligned_buffer.h"
#include "endpoint/common/little_endian.h"
#include "system/partitions/gpt_parser.h"
#include "system/partitions/mbr_parser.h"
#include "system/storage/disk_properties.h"

namespace fde::deployment_support {
namespace {

constexpr std::uint32_t kMbrStyle = 1;
constexpr std::uint32_t kGptStyle = 2;

// C12A7328-F81F-11D2-BA4B-00A0C93EC93B as stored on disk.
constexpr std::uint8_t kEspTypeGuid[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                           0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
// The bytes of an entry the collector looks at: PartitionTypeGUID, then StartingLBA and
// EndingLBA after the unique GUID.
constexpr std::uint64_t kEntryBytesUsed = 48;
// How much of the partition table is held at once.
constexpr std::uint64_t kTablePieceBytes = 64 * 1024;
// The largest table in whole sectors, as the 32-bit size of one buffer for all of it allowed.
constexpr std::uint64_t kLargestTableBytes = 0xFFFFFFFF;

}  // namespace

ulo::ResultCode AppendExtendedBootRecordAreas(system::storage::IDiskObject& disk, metadata::UnencryptedAreasList& areas,
                                              const char* appendFailureMessage) {
  const ulo::trace::Function fn("fde::deployment_support::AppendExtendedBootRecordAreas");
  std::shared_ptr<fde::streams::ISectorStream> stream;
  ULO_RETURN_IF_FAILED(fn, disk.OpenStream(stream)) << "failed to get disk stream";
  system::storage::mbr::EbrList ebrs;
  system::storage::mbr::PartitionList partitions;
  ULO_RETURN_IF_FAILED(fn, system::storage::mbr::ParseMbrPartitionsAndEbrList(::GetTracer(), *stream, ebrs,
                                                                              partitions, false))
      << "FillMbrPartitionsAndEbrList() failed";
  std::shared_ptr<system::storage::DiskProperties> properties;
  ULO_RETURN_IF_FAILED(fn, disk.GetDiskProperties(properties)) << "failed to get disk properties";
  std::uint16_t sectorSize = 0;
  ULO_RETURN_IF_FAILED(fn, properties->GetSectorSize(sectorSize)) << "failed to get sector size";
  for (std::size_t i = 0; i < ebrs.size(); ++i) {
    const metadata::UnencryptedArea area(fde::Extent{ebrs[i] * sectorSize, sectorSize}, metadata::kCustomAreaType, 1,
                                         0);
    ULO_RETURN_IF_FAILED(fn, areas.append(area)) << appendFailureMessage << areas.size();
  }
  return 0;
}

ulo::ResultCode LocateRegionsExcludedFromEncryption(const fde::Extent& firstVolumeArea,
                                                    system::storage::IDiskObject& disk, std::uint32_t partitionStyle,
                                                    std::uint32_t diskType, metadata::UnencryptedAreasList& areas) {
  ulo::trace::Operation op("fde::deployment_support::LocateRegionsExcludedFromEncryption");
  if (partitionStyle == kMbrStyle) {
    if (diskType == kRemovableDiskType) {
      const char* kind = firstVolumeArea.length == 0   ? "MBR or VBR flash drive not formatted (firstVolumeArea of zero length)"
                         : firstVolumeArea.offset != 0 ? "MBR based flash drive"
                                                       : "VBR based flash drive";
      op.Failed(0, ulo::trace_level::kInfo) << kind;
      return op.Return(0);
    }
    // The helper has traced its own failure.
    return op.Return(AppendExtendedBootRecordAreas(disk, areas, "failed to insert EBR area to vector, vector size: "));
  }
  if (partitionStyle == kGptStyle) {
    if (diskType == kRemovableDiskType) {
      op.Failed(0, ulo::trace_level::kInfo) << "GPT based flash drive";
      return op.Return(0);
    }
    ULO_RETURN_IF_FAILED(op, GptCollectNonEncryptedAreas(disk, areas)) << "GptCollectNonEncryptedAreas failed";
    return op.Return(0);
  }
  return op.Fail(ulo::result::kNotSupported) << "Unsupported partition table style " << partitionStyle;
}

ulo::ResultCode GptCollectNonEncryptedAreas(system::storage::IDiskObject& disk, metadata::UnencryptedAreasList& areas) {
  ulo::trace::Operation op("fde::deployment_support::GptCollectNonEncryptedAreas");
  std::shared_ptr<fde::streams::ISectorStream> stream;
  ULO_RETURN_IF_FAILED(op, disk.OpenStream(stream)) << "failed to get disk stream";
  fde::streams::AlignedBuffer headerBuffer;
  const std::uint8_t* header = nullptr;
  ULO_RETURN_IF_FAILED(op, system::storage::gpt::GptRecognize(::GetTracer(), *stream, headerBuffer, header))
      << "Error trying to recognize GPT disk layout.";
  ULO_FAIL_IF(op, header == nullptr, ulo::result::kNotFound) << "Disk layout is not GPT.";
  const std::uint64_t ss = stream->GetSectorSize();
  const system::storage::gpt::Header fields = system::storage::gpt::DecodeHeader(header);
  const std::uint64_t firstUsableLba = fields.firstUsableLba;
  const std::uint64_t lastUsableLba = fields.lastUsableLba;
  const std::uint64_t diskSectors = stream->GetStreamSize();
  const std::uint64_t diskBytes = diskSectors * ss;
  // Valid checksums do not make the fields sane: a usable range that starts at sector 0 or
  // ends past the disk would give regions that wrap around to about 2^64 bytes.
  ULO_FAIL_IF(op, firstUsableLba > diskSectors || firstUsableLba * ss < 512, codes::kGptLayoutInvalid)
      << "GPT FirstUsableLBA " << firstUsableLba << " leaves no room for the primary GPT on a disk of "
      << diskSectors << " sectors";
  ULO_FAIL_IF(op, lastUsableLba >= diskSectors, codes::kGptLayoutInvalid)
      << "GPT LastUsableLBA " << lastUsableLba << " lies past the end of a disk of " << diskSectors << " sectors";
  // An inverted usable range would make the main and backup areas overlap, up to the
  // whole disk.
  ULO_FAIL_IF(op, firstUsableLba > lastUsableLba, codes::kGptLayoutInvalid)
      << "GPT FirstUsableLBA " << firstUsableLba << " lies above LastUsableLBA " << lastUsableLba;
  const fde::Extent mainArea{512, firstUsableLba * ss - 512};
  const std::uint64_t backupOffset = (lastUsableLba + 1) * ss;
  const fde::Extent backupArea{backupOffset, diskBytes - backupOffset};

  ULO_FAIL_IF(op, fields.numberOfPartitionEntries == 0, codes::kGptLayoutInvalid)
      << "GPT NumberOfPartitionEntries 0 leaves no partition table";
  ULO_FAIL_IF(op, fields.sizeOfPartitionEntry == 0, codes::kGptLayoutInvalid)
      << "GPT SizeOfPartitionEntry 0 leaves no partition table";
  // Both factors come straight from the header: a count and size whose product runs past the
  // end of the disk would otherwise ask for gigabytes before the read could fail. The product
  // of two 32-bit fields cannot overflow 64 bits, and the table's LBA is checked against the
  // disk first, so the room left after it cannot wrap either.
  const std::uint64_t tableBytes = std::uint64_t{fields.numberOfPartitionEntries} * fields.sizeOfPartitionEntry;
  ULO_FAIL_IF(op,
              fields.partitionEntryLba > diskSectors || tableBytes > (diskSectors - fields.partitionEntryLba) * ss,
              codes::kGptLayoutInvalid)
      << "GPT partition table of NumberOfPartitionEntries " << fields.numberOfPartitionEntries
      << " x SizeOfPartitionEntry " << fields.sizeOfPartitionEntry << " bytes at PartitionEntryLBA "
      << fields.partitionEntryLba << " does not fit on a disk of " << diskSectors << " sectors";
  // Read in pieces, a table is walked to its end when it holds no ESP. Tables of 4 GiB and
  // more, which no buffer could ever hold, stay refused, so the walk stays bounded too.
  const std::uint64_t tableSectors = (tableBytes + ss - 1) / ss;
  ULO_FAIL_IF(op, tableSectors * ss > kLargestTableBytes, codes::kGptLayoutInvalid)
      << "GPT partition table of NumberOfPartitionEntries " << fields.numberOfPartitionEntries
      << " x SizeOfPartitionEntry " << fields.sizeOfPartitionEntry << " bytes is 4 GiB or more";
  // The firmware needs the table's sectors as they are: they must lie in the main or the
  // backup GPT area, which stay unencrypted, so neither on the protective MBR, nor on the
  // header, nor in the usable range. The table fits on the disk, so its end cannot wrap.
  const std::uint64_t tableEnd = fields.partitionEntryLba + tableSectors;
  const std::uint64_t headerEnd = 1 + (system::storage::gpt::kMinimumHeaderSize + ss - 1) / ss;
  ULO_FAIL_IF(op, fields.partitionEntryLba == 0, codes::kGptLayoutInvalid)
      << "GPT PartitionEntryLBA 0 puts the partition table on sector 0";
  ULO_FAIL_IF(op, fields.partitionEntryLba < headerEnd, codes::kGptLayoutInvalid)
      << "GPT PartitionEntryLBA " << fields.partitionEntryLba << " puts the partition table on the GPT header";
  ULO_FAIL_IF(op, fields.partitionEntryLba <= lastUsableLba && tableEnd > firstUsableLba, codes::kGptLayoutInvalid)
      << "GPT partition table of " << tableSectors << " sectors at PartitionEntryLBA " << fields.partitionEntryLba
      << " overlaps the usable range FirstUsableLBA " << firstUsableLba << " to LastUsableLBA " << lastUsableLba;
  fde::Extent espArea{0, 0};
  // Entries shorter than a type GUID and the two LBAs after it cannot name an ESP; nothing
  // outside the table is read.
  if (fields.sizeOfPartitionEntry >= kEntryBytesUsed) {
    // The table is read a bounded piece at a time, however large the header claims it is.
    // A piece holds the used bytes of any entry that starts in its first sector.
    const std::uint64_t pieceSectors =
        std::max<std::uint64_t>(kTablePieceBytes / ss, (kEntryBytesUsed + ss - 1) / ss + 1);
    fde::streams::AlignedBuffer piece;
    ULO_RETURN_IF_FAILED(op, fde::streams::ISectorStream::AllocateAlignedBuffer(
                                 *stream, piece, std::min(pieceSectors, tableSectors)))
        << "Could not allocate GPT table buffer";
    std::uint64_t pieceFirst = 0;  // sectors from the start of the table
    std::uint64_t pieceEnd = 0;
    for (std::uint32_t i = 0; i < fields.numberOfPartitionEntries; ++i) {
      const std::uint64_t offset = std::uint64_t{i} * fields.sizeOfPartitionEntry;
      if (offset + kEntryBytesUsed > pieceEnd * ss) {
        pieceFirst = offset / ss;
        pieceEnd = std::min(pieceFirst + pieceSectors, tableSectors);
        ULO_RETURN_IF_FAILED(op, stream->Read(fields.partitionEntryLba + pieceFirst, pieceEnd - pieceFirst, piece.data()))
            << "Could not read GPT partition table";
      }
      const std::uint8_t* entry = piece.data() + (offset - pieceFirst * ss);
      if (std::memcmp(entry, kEspTypeGuid, 16) != 0) continue;
      const std::uint64_t startingLba = le::Read64(entry + 32);
      const std::uint64_t endingLba = le::Read64(entry + 40);
      ULO_FAIL_IF(op, endingLba < startingLba, codes::kGptLayoutInvalid)
          << "GPT ESP entry " << i << " EndingLBA " << endingLba << " lies before its StartingLBA " << startingLba;
      ULO_FAIL_IF(op, endingLba >= diskSectors, codes::kGptLayoutInvalid)
          << "GPT ESP entry " << i << " EndingLBA " << endingLba << " lies past the end of a disk of " << diskSectors
          << " sectors";
      espArea = fde::Extent{startingLba * ss, (endingLba + 1 - startingLba) * ss};
      break;
    }
  }
  metadata::UnencryptedAreasList local;
  ULO_RETURN_IF_FAILED(op, local.append(metadata::UnencryptedArea(mainArea, metadata::kCustomAreaType, 0, 0)))
      << "failed to insert main GPT area, vector size: " << local.size();
  if (espArea.length != 0) {
    ULO_RETURN_IF_FAILED(op, local.append(metadata::UnencryptedArea(espArea, metadata::kCustomAreaType, 0, 0)))
        << "failed to insert ESP area, vector size: " << local.size();
  }
  ULO_RETURN_IF_FAILED(op, local.append(metadata::UnencryptedArea(backupArea, metadata::kCustomAreaType, 0, 0)))
      << "failed to insert backup GPT area, vector size: " << local.size();
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < local.size(); ++i) {
    ULO_FAIL_IF(op, local[i].location.offset < previous, codes::kGptLayoutInvalid)
        << "Resulting GPT extents are not in ascending order";
    previous = local[i].location.offset;
  }
  areas.swap(local);
  return op.Return(0);
}

}  // namespace fde::deployment_support

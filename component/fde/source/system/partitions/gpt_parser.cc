/*
 * Recognizes a GUID partition table from its primary header and turns its entry array into
 * partition records with byte extents. GptRecognizeEx reads the header sectors and checks the
 * signature, the declared size and the header CRC-32. On success it points `header` into the
 * caller's buffer; the other GptRecognize overloads compute the primary extent or report only a
 * flag. ParseGptPartitionsEx decodes that header, bounds and reads the entry array, checks its
 * CRC-32 through CheckPartitionTableChecksum and hands each slot to ParseGptPartition. The header
 * pointer lives inside the AlignedBuffer, so that buffer must outlive every use of it;
 * ParseGptPartitions keeps it in scope while parsing.
 */
#include "system/partitions/gpt_parser.h"

#include <boost/safe_numerics/safe_integer.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "component/ulo/util/trace/operation.h"
#include "ft/crc32.h"
#include "streams/stream_helpers.h"
#include "streams/trace_text.h"
#include "component/ulo/util/trace/exception_result.h"
#include "system/storage/disk_object.h"
#include "system/storage/file_system_recognition.h"
#include "endpoint/common/little_endian.h"

namespace fde::system::storage::gpt {

using ulo::trace::DetailedOperation;

using fde::streams::HexText;

namespace {

// Compared by memcmp against the first eight header bytes. No terminating zero is stored or
// needed.
constexpr char kSignature[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};
// Matches the offset DecodeHeader reads headerCrc32 from. GptRecognizeEx zeroes these four bytes
// in its copy before it computes the CRC.
constexpr std::uint32_t kHeaderCrcOffset = 16;
// The header CRC field must lie inside the bytes the CRC covers.
constexpr std::uint32_t kHeaderCrcEnd = kHeaderCrcOffset + 4;

// "{0x...:0x...}" of an extent.
fde::ExtentText Text(const fde::Extent& extent) noexcept { return fde::ExtentText(extent); }

// The eight bytes as a list: "[0x45, 0x46, ...]".
std::string ByteList(const std::uint8_t* bytes) {
  // Reads exactly eight bytes from `bytes`. Each byte becomes a two-digit HexText, and the bytes
  // are joined with ", ".
  std::string text = "[";
  for (int i = 0; i < 8; ++i) {
    const HexText byte(bytes[i], 2);
    if (i != 0) text += ", ";
    text.append(byte.data(), byte.size());
  }
  return text + "]";
}

}  // namespace

// Reads little-endian fields at fixed offsets with no bounds checks. The last read, the array CRC
// at offset 88, ends at byte 92, which is why callers first make sure kMinimumHeaderSize bytes are
// present.
Header DecodeHeader(const std::uint8_t* bytes) noexcept {
  Header header;
  header.headerSize = le::Read32(bytes + 12);
  header.headerCrc32 = le::Read32(bytes + 16);
  header.firstUsableLba = le::Read64(bytes + 40);
  header.lastUsableLba = le::Read64(bytes + 48);
  header.partitionEntryLba = le::Read64(bytes + 72);
  header.numberOfPartitionEntries = le::Read32(bytes + 80);
  header.sizeOfPartitionEntry = le::Read32(bytes + 84);
  header.partitionEntryArrayCrc32 = le::Read32(bytes + 88);
  return header;
}

ulo::ResultCode CalculateGptHeaderExtent(ulo::ITracer* tracer, fde::Extent& extent, std::uint64_t diskSizeInSectors,
                                         std::uint16_t sectorSize, bool primary) noexcept {
  DetailedOperation op("fde::system::storage::gpt::CalculateGptHeaderExtent", tracer);
  op.Begin() << " diskSize: " << diskSizeInSectors << " sectors" << ", sectorSize: " << sectorSize << " bytes/sector"
             << ", GPT: " << (primary ? "primary" : "backup");
  // A zero sector size would divide by zero in the length computed below.
  ULO_FAIL_IF(op, sectorSize == 0, ulo::result::kInvalidArgument) << "Invalid sectorSize: 0 bytes/sector";
  // The number of sectors that hold the 92 header bytes, rounded up: 512-byte sectors give 1, and
  // 64-byte sectors give 2.
  const std::uint64_t length = (kMinimumHeaderSize + sectorSize - 1) / sectorSize;
  const std::uint64_t required = 1 + length;  // cannot wrap: length is at most 92
  // The primary header starts at LBA 1, after the MBR sector, so the disk needs 1 + length
  // sectors. With 512-byte sectors, any disk shorter than 2 sectors fails here.
  ULO_FAIL_IF(op, diskSizeInSectors < required, ulo::result::kUnexpected)
      << "Invalid disk size: " << diskSizeInSectors << " sectors" << ", expected " << required << " sectors"
      << " at least";
  // The backup header takes the last `length` sectors: a 1000-sector disk with 512-byte sectors
  // gives {999, 1}.
  extent = primary ? fde::Extent{1, length} : fde::Extent{diskSizeInSectors - length, length};
  op.EndSuffix() << " " << Text(extent);
  return op.Return(0);
}

ulo::ResultCode GptRecognizeEx(const RecognizeArgs& args, ulo::ITracer* tracer,
                               const fde::streams::ISectorStream& stream) noexcept {
  DetailedOperation op("fde::system::storage::gpt::GptRecognizeEx", tracer);
  try {
    op.Begin() << " extent: " << Text(args.headerExtent);
    // The outputs are cleared first, so every early return leaves `header` null.
    args.header = nullptr;
    args.buffer = fde::streams::AlignedBuffer();
    ULO_RETURN_IF_FAILED(op, fde::streams::ISectorStream::AllocateAlignedBuffer(stream, args.buffer,
                                                                                args.headerExtent.length))
        << "Could not allocate " << args.headerExtent.length << " sectors" << " for GPT header";
    ULO_RETURN_IF_FAILED(op, fde::streams::ReadBufferFromSectorStream(stream, args.buffer, args.headerExtent.offset))
        << "Could not read GPT header from " << Text(args.headerExtent);
    const std::uint8_t* bytes = args.buffer.data();
    const std::uint32_t size = args.buffer.size();
    // Rejects an extent whose buffer cannot hold the 92 bytes DecodeHeader reads.
    ULO_FAIL_IF(op, size < kMinimumHeaderSize, ulo::result::kInvalidSize)
        << "Invalid length: " << args.headerExtent.length << " sectors" << " (" << size << " bytes)"
        << ", should be >= " << kMinimumHeaderSize << " bytes";
    // A wrong signature is not an error here. The disk is simply not GPT, so the function returns
    // kFalse at info level with `header` still null.
    if (std::memcmp(bytes, kSignature, 8) != 0) {
      op.Failed(ulo::result::kFalse, ulo::trace_level::kInfo)
          << "Invalid GPT header signature: " << ByteList(bytes) << ", should be: "
          << ByteList(reinterpret_cast<const std::uint8_t*>(kSignature));
      return op.Return(ulo::result::kFalse);
    }
    const Header header = DecodeHeader(bytes);
    // The declared size is bounded by the bytes actually read, so the CRC computed below stays
    // inside the buffer.
    if (header.headerSize > size) {
      op.Failed(ulo::result::kFalse, ulo::trace_level::kInfo)
          << "Invalid GPT header size: " << header.headerSize << " bytes" << ", should be <= " << size << " bytes";
      return op.Return(ulo::result::kFalse);
    }
    // A header that ends before its own CRC field cannot be checked; anything shorter than
    // the header's defined fields is not a GPT header either.
    if (header.headerSize < kMinimumHeaderSize) {
      op.Failed(ulo::result::kFalse, ulo::trace_level::kInfo)
          << "Invalid GPT header size: " << header.headerSize << " bytes" << ", should be >= " << kMinimumHeaderSize
          << " bytes";
      return op.Return(ulo::result::kFalse);
    }
    static_assert(kMinimumHeaderSize >= kHeaderCrcEnd);
    // The CRC covers headerSize bytes with its own field zeroed. A copy is zeroed rather than the
    // buffer, because `header` will point into the buffer and must keep the stored CRC.
    std::vector<std::uint8_t> copy(bytes, bytes + header.headerSize);
    std::memset(copy.data() + kHeaderCrcOffset, 0, 4);
    const std::uint32_t computed = fde::ft::Crc32(copy.data(), header.headerSize);
    if (computed != header.headerCrc32) {
      op.Failed(ulo::result::kFalse, ulo::trace_level::kInfo)
          << "Invalid GPT header checksum: " << HexText(header.headerCrc32, 8) << ", but calculated: "
          << HexText(computed, 8);
      return op.Return(ulo::result::kFalse);
    }
    // Points into args.buffer, so the pointer stays valid only while that buffer lives and is not
    // reallocated.
    args.header = bytes;
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

ulo::ResultCode GptRecognize(ulo::ITracer* tracer, const fde::streams::ISectorStream& stream,
                             fde::streams::AlignedBuffer& buffer, const std::uint8_t*& header) noexcept {
  const ulo::trace::Function fn("fde::system::storage::gpt::GptRecognize", tracer);
  fde::Extent extent;
  // Only the primary header is examined. CalculateGptHeaderExtent fails for a disk shorter than 1
  // + length sectors.
  ULO_RETURN_IF_FAILED(fn, CalculateGptHeaderExtent(tracer, extent, stream.GetStreamSize(), stream.GetSectorSize(), true))
      << "Failed to calculate GPT header extent";
  return GptRecognizeEx(RecognizeArgs{buffer, extent, header}, tracer, stream);
}

// Turns three outcomes into a flag. A failure is returned as is. A not-GPT answer leaves header
// null and gives isGpt false with result 0. An accepted header gives true.
ulo::ResultCode GptRecognize(ulo::ITracer* tracer, const fde::streams::ISectorStream& stream, bool& isGpt) noexcept {
  DetailedOperation op("fde::system::storage::gpt::GptRecognize", tracer);
  op.Begin() << " From disk stream";
  isGpt = false;
  fde::streams::AlignedBuffer buffer;
  const std::uint8_t* header = nullptr;
  ULO_RETURN_IF_FAILED(op, GptRecognize(tracer, stream, buffer, header)) << "Error trying to recognize GPT disk layout";
  if (header != nullptr) {
    op.Note() << "Disk layout is truly GPT";
    isGpt = true;
  } else {
    op.Note() << "Disk layout is not GPT";
  }
  return op.Return(0);
}

// Opens the disk stream read-only and defers to the stream overload.
ulo::ResultCode GptRecognize(ulo::ITracer* tracer, DiskObject& disk, bool& isGpt) noexcept {
  DetailedOperation op("fde::system::storage::gpt::GptRecognize", tracer);
  op.Begin() << " From disk object";
  std::shared_ptr<fde::streams::ISectorStream> stream;
  ULO_RETURN_IF_FAILED(op, disk.OpenStream(stream, StreamAccess::ReadOnly)) << "Failed to get disk stream";
  ULO_RETURN_IF_FAILED(op, GptRecognize(tracer, *stream, isGpt)) << "Failed to recognize whether disk has GPT";
  return op.Return(0);
}

ulo::ResultCode ParseGptPartitions(ulo::ITracer* tracer, const fde::streams::ISectorStream& stream,
                                   PartitionList& partitions) noexcept {
  DetailedOperation op("fde::system::storage::gpt::ParseGptPartitions", tracer);
  op.Begin() << " From disk stream";
  fde::streams::AlignedBuffer buffer;
  const std::uint8_t* header = nullptr;
  ULO_RETURN_IF_FAILED(op, GptRecognize(tracer, stream, buffer, header)) << "Error trying to recognize GPT disk layout";
  // Unlike the flag overload, a disk that is not GPT is an error here and returns kNotFound.
  ULO_FAIL_IF(op, header == nullptr, ulo::result::kNotFound) << "Disk layout is not GPT";
  // Passes recoveryMode false, so any bad entry or checksum mismatch fails the whole parse.
  ULO_RETURN_IF_FAILED(op, ParseGptPartitionsEx(tracer, stream, header, partitions, false))
      << "Failed to parse GPT partitions";
  return op.Return(0);
}

ulo::ResultCode ParseGptPartitions(ulo::ITracer* tracer, DiskObject& disk, PartitionList& partitions) noexcept {
  DetailedOperation op("fde::system::storage::gpt::ParseGptPartitions", tracer);
  op.Begin() << " From disk object";
  std::shared_ptr<fde::streams::ISectorStream> stream;
  ULO_RETURN_IF_FAILED(op, disk.OpenStream(stream, StreamAccess::ReadOnly)) << "Failed to get disk stream";
  ULO_RETURN_IF_FAILED(op, ParseGptPartitions(tracer, *stream, partitions)) << "Failed to parse GPT partitions";
  return op.Return(0);
}

ulo::ResultCode ParseGptPartitionsEx(ulo::ITracer* tracer, const fde::streams::ISectorStream& stream,
                                     const std::uint8_t* headerBytes, PartitionList& partitions,
                                     bool recoveryMode) noexcept {
  DetailedOperation op("fde::system::storage::gpt::ParseGptPartitionsEx", tracer);
  try {
    op.Begin();
    // `headerBytes` must hold at least 92 bytes, as it does after GptRecognizeEx. The header CRC
    // is not checked again here.
    const Header header = DecodeHeader(headerBytes);
    // Entries shorter than 128 bytes are refused before any of them is read, since
    // ParseGptPartition reads up to offset 48 of each.
    ULO_FAIL_IF(op, header.sizeOfPartitionEntry < kMinimumEntrySize, ulo::result::kInvalidSize)
        << "Invalid sizeOfPartitionEntry: " << header.sizeOfPartitionEntry << ", expected " << kMinimumEntrySize
        << " at least";
    // An empty array is still checked: the stored CRC is compared with the CRC of no bytes, and a
    // mismatch fails unless recovery mode is on.
    if (header.numberOfPartitionEntries == 0) {
      ULO_RETURN_IF_FAILED(op, CheckPartitionTableChecksum(tracer, header.partitionEntryArrayCrc32, nullptr, nullptr,
                                                           recoveryMode))
          << "Partition table is corrupted";
      op.EndSuffix() << " Empty partition table";
      return op.Return(0);
    }
    using boost::safe_numerics::safe;
    // A checked multiplication: an overflowing product, such as 2^20 entries of 2^13 bytes,
    // throws. The catch below turns the exception into a result code.
    const std::uint32_t total =
        safe<std::uint32_t>(header.numberOfPartitionEntries) * safe<std::uint32_t>(header.sizeOfPartitionEntry);
    const std::uint16_t sectorSize = stream.GetSectorSize();
    ULO_FAIL_IF(op, sectorSize == 0, ulo::result::kInvalidArgument) << "Invalid sectorSize: 0 bytes/sector";
    // Rounds the array up to whole sectors: 128 entries of 128 bytes are 16384 bytes, which is 32
    // sectors of 512 bytes.
    const std::uint64_t alignedSectors = (static_cast<std::uint64_t>(total) + sectorSize - 1) / sectorSize;
    const std::uint64_t alignedSize = alignedSectors * sectorSize;
    ULO_FAIL_IF(op, static_cast<std::uint32_t>(alignedSize) == 0, ulo::result::kInvalidArgument)
        << "Could not allocate " << alignedSize << " bytes";
    // An array that does not lie inside the disk cannot be read; refuse it before its
    // buffer is allocated, since its size comes from the disk as well.
    const std::uint64_t diskSectors = stream.GetStreamSize();
    // Written as a subtraction after checking partitionEntryLba <= diskSectors, so neither side
    // can wrap. On a 100-sector disk, a 32-sector array at LBA 90 fails because 32 > 10.
    ULO_FAIL_IF(op, header.partitionEntryLba > diskSectors || alignedSectors > diskSectors - header.partitionEntryLba,
                ulo::result::kInvalidArgument)
        << "Could not read GPT partition table from " << header.partitionEntryLba << " sectors"
        << ", aligned size: " << alignedSize << " bytes";
    fde::streams::AlignedBuffer array;
    ULO_RETURN_IF_FAILED(op, array.Allocate(stream.GetIoAlignment(), static_cast<std::uint32_t>(alignedSize)))
        << "Could not allocate " << alignedSize << " bytes";
    ULO_RETURN_IF_FAILED(op, fde::streams::ReadBufferFromSectorStream(stream, array, header.partitionEntryLba))
        << "Could not read GPT partition table from " << header.partitionEntryLba << " sectors"
        << ", aligned size: " << alignedSize << " bytes";
    // The CRC covers exactly `total` bytes, not the sector padding read along with them.
    ULO_RETURN_IF_FAILED(op, CheckPartitionTableChecksum(tracer, header.partitionEntryArrayCrc32, array.data(),
                                                         array.data() + total, recoveryMode))
        << "Partition table is corrupted";
    // Slots lie sizeOfPartitionEntry bytes apart. ParseGptPartition reads only the first 48 bytes
    // of each slot, so any bytes past that in a larger entry are not looked at.
    for (std::uint32_t i = 0; i < header.numberOfPartitionEntries; ++i) {
      const std::uint64_t offset = static_cast<std::uint64_t>(i) * header.sizeOfPartitionEntry;
      const ulo::ResultCode rc = ParseGptPartition(tracer, stream, array.data() + offset, recoveryMode, partitions);
      if (rc >= 0) continue;
      op.ResultNote(rc) << "Failed to parse partition #" << i << " at offset " << offset;
      // In recovery mode a failing entry is traced and skipped, and the loop goes on. Otherwise
      // the first failure ends the parse.
      ULO_FAIL_IF(op, !recoveryMode, rc) << "Fail because recovery mode is disabled";
    }
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

ulo::ResultCode ParseGptPartition(ulo::ITracer* tracer, const fde::streams::ISectorStream& stream,
                                  const std::uint8_t* entry, bool shouldIgnoreVolumeOffsetCalculationError,
                                  PartitionList& partitions) noexcept {
  const ulo::trace::Function fn("fde::system::storage::gpt::ParseGptPartition", tracer);
  const std::uint64_t startLba = le::Read64(entry + 32);
  const std::uint64_t lastLba = le::Read64(entry + 40);
  // An all-ones last LBA would make the exclusive end computed below wrap to 0.
  ULO_FAIL_IF(fn, lastLba == ~std::uint64_t{0}, ulo::result::kInvalidSize) << "Invalid lastLba: " << lastLba;
  // The last LBA is inclusive: first 2048 and last 4095 give end 4096 and a length of 2048
  // sectors.
  const std::uint64_t endLba = lastLba + 1;
  // An end equal to the start passes, which gives a zero-length extent when last is one below
  // first.
  ULO_FAIL_IF(fn, endLba < startLba, ulo::result::kInvalidSize)
      << "Could not make extent, partitionEndOffsetLba: " << endLba << ", but partitionStartOffsetLba: " << startLba;
  std::uint64_t dataOffset = 0;
  if (const ulo::ResultCode rc = helpers::RecognizeFileSystemAndGetVolumeDataOffset(tracer, stream, startLba, dataOffset);
      rc < 0) {
    fn.ResultNote(rc) << "GPT: RecognizeFileSystemAndGetVolumeDataOffset() failed for LBA: " << HexText(startLba, 16);
    ULO_FAIL_IF(fn, !shouldIgnoreVolumeOffsetCalculationError, rc)
        << "Fail because shouldIgnoreVolumeOffsetCalculationError is not set";
    // The entry is kept with offset 0 when recognition failures are ignored. Otherwise the failure
    // has already been returned above.
    dataOffset = 0;
  }
  // A sector size of 0 skips the overflow check below and yields an empty extent at 0.
  const std::uint64_t sectorSize = stream.GetSectorSize();
  const std::uint64_t length = endLba - startLba;
  // Byte extents of LBAs the disk cannot hold would wrap around 2^64.
  ULO_FAIL_IF(fn, sectorSize != 0 && (startLba > ~std::uint64_t{0} / sectorSize || length > ~std::uint64_t{0} / sectorSize),
              ulo::result::kInvalidSize)
      << "Could not make extent, partitionEndOffsetLba: " << endLba << ", but partitionStartOffsetLba: " << startLba;
  Partition record;
  // The type GUID is the entry's first 16 bytes, copied raw as stored on disk.
  std::memcpy(record.typeGuid.data(), entry, 16);
  // Converts LBAs to bytes: a start of 2048 with 512-byte sectors gives offset 1048576.
  record.extent = fde::Extent{startLba * sectorSize, length * sectorSize};
  record.volumeDataOffset = dataOffset;
  ULO_RETURN_IF_FAILED(fn, partitions.append(record)) << "Failed to append partition info";
  return 0;
}

ulo::ResultCode CheckPartitionTableChecksum(ulo::ITracer* tracer, std::uint32_t expected, const std::uint8_t* begin,
                                            const std::uint8_t* end, bool recoveryMode) noexcept {
  const ulo::trace::Function fn("fde::system::storage::gpt::CheckPartitionTableChecksum", tracer);
  // A null begin means no bytes, as for an empty array. Otherwise the length is end - begin,
  // narrowed to 32 bits; the checked 32-bit product of the caller keeps it in range.
  const std::uint32_t length = begin == nullptr ? 0 : static_cast<std::uint32_t>(end - begin);
  const std::uint32_t computed = fde::ft::Crc32(begin, length);
  if (computed == expected) return 0;
  fn.Note(ulo::trace_level::kError) << "Invalid partition table checksum: " << HexText(expected, 8)
                                    << ", but calculated: " << HexText(computed, 8);
  // In recovery mode a mismatch is logged at error level but still accepted.
  if (recoveryMode) return 0;
  return fn.Fail(ulo::result::kInvalidSignature) << "Fail because recovery mode is disabled";
}

}  // namespace fde::system::storage::gpt

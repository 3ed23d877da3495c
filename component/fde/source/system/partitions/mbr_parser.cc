/*
 * Parses an MBR partition table, and the EBR chains it links to, into partition records with byte
 * extents, plus the list of EBR sector numbers. The four 16-byte entries at offset 446 of a sector
 * are copied out after the 0x55AA marker check. Primary data entries become records directly, each
 * with a volume data offset from file system recognition. An extended entry starts ParseEbr, which
 * walks its chain with an explicit stack of EbrFrame objects and a set of visited LBAs.
 * recoveryMode turns most bad markers, types and recognition failures into traced notes, and
 * parsing goes on.
 */
#include "system/partitions/mbr_parser.h"

#include <array>
#include <memory>
#include <set>
#include <vector>

#include "component/ulo/result/win32_mapping.h"
#include "component/ulo/util/trace/operation.h"
#include "platform/error.h"
#include "platform/file.h"
#include "streams/stream_helpers.h"
#include "streams/trace_text.h"
#include "component/ulo/util/trace/exception_result.h"
#include "system/storage/disk_object.h"
#include "system/storage/file_system_recognition.h"
#include "endpoint/common/little_endian.h"

namespace fde::system::storage::mbr {

using ulo::trace::DetailedOperation;

using fde::streams::HexText;
using ulo::trace::HexByte;

namespace {

// A sector buffer must hold these 512 bytes before the marker at bytes 510 and 511 can be read.
constexpr std::uint32_t kMbrSize = 512;
constexpr std::uint32_t kTableOffset = 446;
constexpr std::uint32_t kTableSize = 64;
constexpr std::uint8_t kTypeEmpty = 0x00;
constexpr std::uint8_t kTypeExtended = 0x05;
constexpr std::uint8_t kTypeExtendedLba = 0x0F;
constexpr std::uint8_t kTypeGptProtective = 0xEE;
constexpr std::uint8_t kTypeDynamicDisk = 0x42;
constexpr std::uint8_t kActive = 0x80;

using Records = std::array<std::uint8_t, kTableSize>;

// The fields this code uses from a 16-byte table entry. Bytes 1-3 and 5-7 are not decoded.
struct Entry {
  std::uint8_t bootIndicator;
  std::uint8_t type;
  std::uint32_t startLba;
  std::uint32_t sectorCount;
};

// `index` runs from 0 to 3. The fields sit at bytes 0, 4, 8 and 12 of that entry, and the two
// numbers are read little-endian.
Entry DecodeEntry(const Records& records, int index) noexcept {
  const std::uint8_t* p = records.data() + 16 * index;
  return Entry{p[0], p[4], le::Read32(p + 8), le::Read32(p + 12)};
}

// Both the 0x05 and the 0x0F type link to an EBR chain.
bool IsExtended(std::uint8_t type) noexcept { return type == kTypeExtended || type == kTypeExtendedLba; }

// Both factors are below 2^32 and 2^16: the products fit 64 bits.
fde::Extent MakeExtent(std::uint64_t lba, std::uint32_t sectors, std::uint16_t sectorSize) noexcept {
  return fde::Extent{lba * sectorSize, static_cast<std::uint64_t>(sectors) * sectorSize};
}

}  // namespace

static ulo::ResultCode GetMbrPartitionRecords(ulo::ITracer* tracer, Records& output, const std::uint8_t* begin,
                                              const std::uint8_t* end, bool recoveryMode) noexcept {
  const ulo::trace::Function fn("fde::system::storage::mbr::GetMbrPartitionRecords", tracer);
  // A reversed or empty range counts as size 0 and so fails the check below.
  const std::uint64_t size = end > begin ? static_cast<std::uint64_t>(end - begin) : 0;
  ULO_FAIL_IF(fn, size < kMbrSize, ulo::result::kInvalidSize)
      << "Invalid MBR buffer, size: " << size << " bytes, but expected: " << kMbrSize << " bytes at least";
  // Without recovery, a missing marker returns kNotFound, which EnterEbr treats as the quiet end
  // of a chain. In recovery mode the table is copied anyway.
  if (begin[510] != 0x55 || begin[511] != 0xAA) {
    fn.Note(ulo::trace_level::kError) << "Invalid MBR record: no end of MBR marker, octets: [" << HexByte(begin[510])
                                      << ", " << HexByte(begin[511]) << "]";
    ULO_FAIL_IF(fn, !recoveryMode, ulo::result::kNotFound) << "Fail because recovery mode is disabled";
  }
  std::copy(begin + kTableOffset, begin + kTableOffset + kTableSize, output.begin());
  return 0;
}

static ulo::ResultCode ReadMbrPartitionRecords(ulo::ITracer* tracer, const fde::streams::ISectorStream& stream,
                                               std::uint64_t lba, Records& output, bool recoveryMode) noexcept {
  const ulo::trace::Function fn("fde::system::storage::mbr::ReadMbrPartitionRecords", tracer);
  fde::streams::AlignedBuffer buffer;
  // Only one sector is read at `lba`, so sectors of 64 or 128 bytes cannot pass the 512-byte size
  // check.
  ULO_RETURN_IF_FAILED(fn, fde::streams::ISectorStream::AllocateAlignedBuffer(stream, buffer, 1))
      << "Failed to allocate buffer for MBR";
  ULO_RETURN_IF_FAILED(fn, fde::streams::ReadBufferFromSectorStream(stream, buffer, lba))
      << "Failed to read MBR from " << HexText(lba, 16);
  ULO_RETURN_IF_FAILED(fn, GetMbrPartitionRecords(tracer, output, buffer.data(), buffer.data() + buffer.size(),
                                                  recoveryMode))
      << "Failed to get partitions record from MBR at " << HexText(lba, 16);
  return 0;
}

namespace {

// One EBR of the chain while it is being parsed. The chain is walked with an explicit
// stack instead of recursion: a table on a disk we do not control may chain thousands of
// EBRs, and the stack of the thread must not be what ends the walk.
struct EbrFrame {
  EbrFrame(ulo::ITracer* tracer, std::uint64_t lba) noexcept
      : op("fde::system::storage::mbr::ParseEbr", tracer), ebrLba(lba) {}
  // The trace of this EBR. unwind sets its result before the frame is popped.
  DetailedOperation op;
  std::uint64_t ebrLba;
  Records records{};
  // Where the table scan resumes after a descent into the linked EBR. A value of 4 means the scan
  // is done.
  int nextEntry = 0;
  // Only one extended link is allowed per EBR. linkEntry and linkStart record that link for
  // unwind's messages.
  bool foundLink = false;
  int linkEntry = -1;
  std::uint32_t linkStart = 0;
};

}  // namespace

// Entering an EBR: appends it to the list and reads its table. `ended` is set when the
// chain ends quietly here (no boot signature).
static ulo::ResultCode EnterEbr(EbrFrame& frame, ulo::ITracer* tracer, const fde::streams::ISectorStream& stream,
                                EbrList& ebrs, bool recoveryMode, bool& ended) noexcept {
  DetailedOperation& op = frame.op;
  op.Begin() << " @ " << HexText(frame.ebrLba, 16);
  op.EndSuffix() << " @ " << HexText(frame.ebrLba, 16);
  ended = false;
  // The EBR is listed before it is read, so an EBR whose read fails, or which ends the chain, is
  // still in `ebrs`.
  ULO_RETURN_IF_FAILED(op, ebrs.append(frame.ebrLba)) << "Failed to add EBR to list";
  op.Note() << "Added EBR sector to the EBR list: LBA " << frame.ebrLba;
  const ulo::ResultCode rc = ReadMbrPartitionRecords(tracer, stream, frame.ebrLba, frame.records, recoveryMode);
  // The quiet end of a chain. A missing 0x55AA marker without recovery yields kNotFound; it is
  // traced at info level, and the walk goes on as a success.
  if (rc == ulo::result::kNotFound) {
    op.Failed(0, ulo::trace_level::kInfo) << "No more embedded partitions in this EBR link.";
    ended = true;
    return 0;
  }
  ULO_RETURN_IF_FAILED(op, rc) << "EBR: ReadMbrPartitionRecords() failed for EBR at LBA: " << frame.ebrLba;
  return 0;
}

// A logical partition of an EBR: relative to the EBR itself.
static ulo::ResultCode AddLogicalPartition(EbrFrame& frame, int i, const Entry& entry, ulo::ITracer* tracer,
                                           const fde::streams::ISectorStream& stream, PartitionList& partitions,
                                           bool recoveryMode) noexcept {
  DetailedOperation& op = frame.op;
  // Logical partitions start relative to their own EBR: an EBR at 10000 with an entry start of 63
  // gives LBA 10063. Both terms stay below 2^34, so the sum cannot wrap.
  const std::uint64_t absoluteLba = frame.ebrLba + entry.startLba;
  std::uint64_t dataOffset = 0;
  if (const ulo::ResultCode rc =
          helpers::RecognizeFileSystemAndGetVolumeDataOffset(tracer, stream, absoluteLba, dataOffset);
      rc < 0) {
    op.ResultNote(rc) << "EBR: RecognizeFileSystemAndGetVolumeDataOffset() failed for LBA: " << absoluteLba;
    ULO_FAIL_IF(op, !recoveryMode, rc) << "Fail because recovery mode is disabled";
    dataOffset = 0;
  }
  // Only 0x00 and 0x80 pass without a warning, and only 0x80 marks the record active.
  if ((entry.bootIndicator & 0x7F) != 0)
    op.Note(ulo::trace_level::kWarning) << "EBR at " << frame.ebrLba << ": partition #" << i
                                        << " has invalid boot indicator: " << HexByte(entry.bootIndicator);
  const Partition record{entry.bootIndicator == kActive, entry.type,
                         MakeExtent(absoluteLba, entry.sectorCount, stream.GetSectorSize()), dataOffset};
  ULO_RETURN_IF_FAILED(op, partitions.append(record)) << "Failed to add partition info";
  return 0;
}

// The chain below one extended entry of the MBR. Links are relative to the first EBR
// (baseLba), logical partitions to their own EBR; records come out depth-first in table
// order, as a recursive walk gives them.
static ulo::ResultCode ParseEbr(std::uint64_t firstEbrLba, std::uint64_t baseLba, EbrList& ebrs,
                                PartitionList& partitions, bool recoveryMode, ulo::ITracer* tracer,
                                const fde::streams::ISectorStream& stream) noexcept {
  // frames is the explicit stack, with the EBR being scanned on top. visited holds every EBR LBA
  // entered so far, including the first.
  std::vector<std::unique_ptr<EbrFrame>> frames;
  std::set<std::uint64_t> visited;
  // Takes the failed frames off the stack; each parent reports the link that led there.
  auto unwind = [&](ulo::ResultCode rc) noexcept {
    // The failing top frame gets the result first. Each parent then fails with a note naming the
    // link that led down, so the trace reads like a recursive failure.
    frames.back()->op.result = rc;
    frames.pop_back();
    while (!frames.empty()) {
      EbrFrame& parent = *frames.back();
      parent.op.Fail(rc) << "EBR: ParseEbr() failed for partition entry " << parent.linkEntry
                         << " at LBA: " << parent.ebrLba << ", target LBA: " << HexText(parent.linkStart, 8);
      frames.pop_back();
    }
    return rc;
  };

  try {
    frames.push_back(std::make_unique<EbrFrame>(tracer, firstEbrLba));
    visited.insert(firstEbrLba);
    // True while the top frame is new and its table has not yet been read.
    bool entering = true;
    while (!frames.empty()) {
      EbrFrame& frame = *frames.back();
      if (entering) {
        entering = false;
        bool ended = false;
        if (const ulo::ResultCode rc = EnterEbr(frame, tracer, stream, ebrs, recoveryMode, ended); rc < 0) return unwind(rc);
        // An EBR that ended quietly has no table to scan, so it is treated as fully scanned and
        // popped.
        if (ended) frame.nextEntry = 4;
      }
      bool descended = false;
      while (frame.nextEntry < 4 && !descended) {
        const int i = frame.nextEntry++;
        const Entry entry = DecodeEntry(frame.records, i);
        // Unused slots, with start 0 or type 0x00, are skipped.
        if (entry.startLba == 0 || entry.type == kTypeEmpty) continue;
        if (IsExtended(entry.type)) {
          // A second extended entry in the same EBR fails the walk, even in recovery mode.
          if (frame.foundLink) {
            frame.op.Fail(ulo::result::kUnspecifiedError)
                << "EBR: " << frame.ebrLba << ": found duplicate EBR entry " << i;
            return unwind(ulo::result::kUnspecifiedError);
          }
          frame.op.Note() << "EBR: " << frame.ebrLba << ": found EBR entry " << i;
          // Links are relative to the first EBR: a base of 2048 and a link start of 4096 give
          // 6144.
          const std::uint64_t target = baseLba + entry.startLba;
          frame.linkEntry = i;
          frame.linkStart = entry.startLba;
          frame.foundLink = true;
          // A link back to an EBR already walked would make the chain endless.
          if (!visited.insert(target).second) {
            frame.op.Fail(ulo::result::kUnspecifiedError)
                << "EBR: " << frame.ebrLba << ": link of entry " << i << " leads back to EBR at LBA: " << target;
            return unwind(ulo::result::kUnspecifiedError);
          }
          // Frames are held by unique_ptr, so the `frame` reference above stays valid while the
          // vector grows.
          frames.push_back(std::make_unique<EbrFrame>(tracer, target));
          entering = true;
          descended = true;
          // This frame pauses at nextEntry. The outer loop enters the new top first, and this
          // frame resumes once the child has been popped.
          break;
        }
        // In recovery mode AddLogicalPartition swallows recognition failures, but a failed append
        // still ends the walk.
        if (const ulo::ResultCode rc =
                AddLogicalPartition(frame, i, entry, tracer, stream, partitions, recoveryMode);
            rc < 0)
          return unwind(rc);
      }
      if (descended) continue;
      frames.pop_back();  // END of this EBR; its parent resumes after the link entry
    }
    return 0;
  } catch (...) {
    // Any exception, such as an allocation failure while pushing a frame, becomes a result code.
    // Every frame left on the stack gets that code, without the per-link notes unwind writes.
    const ulo::trace::Function fn("fde::system::storage::mbr::ParseEbr", tracer);
    const ulo::ResultCode rc = ulo::trace::ResultFromExceptionInFlight(fn);
    while (!frames.empty()) {
      frames.back()->op.result = rc;
      frames.pop_back();
    }
    return rc;
  }
}

ulo::ResultCode ParseMbrPartitionsAndEbrList(ulo::ITracer* tracer, const fde::streams::ISectorStream& stream,
                                             const std::uint8_t* begin, const std::uint8_t* end, EbrList& ebrs,
                                             PartitionList& partitions, bool recoveryMode) noexcept {
  DetailedOperation op("fde::system::storage::mbr::ParseMbrPartitionsAndEbrList", tracer);
  op.Begin() << " From given MBR buffer (disk stream can be used to parse EBR)";
  Records records{};
  ULO_RETURN_IF_FAILED(op, GetMbrPartitionRecords(tracer, records, begin, end, recoveryMode))
      << "Failed to parse MBR partition record";

  bool foundExtended = false;
  // The four primary slots are examined in table order. Each chain's logical partitions are
  // appended at the position of their extended entry.
  for (int i = 0; i < 4; ++i) {
    const Entry entry = DecodeEntry(records, i);
    bool incompatible = false;
    // These types mean the MBR is not the real layout. In strict mode they fail; in recovery mode
    // the entry becomes a data record below.
    if (entry.type == kTypeGptProtective || entry.type == kTypeDynamicDisk) {
      op.Note(ulo::trace_level::kError) << "MBR: just came across incompatible container partition entry " << i
                                        << ", type: " << HexByte(entry.type);
      ULO_FAIL_IF(op, !recoveryMode, ulo::result::kUnspecifiedError) << "Fail because recovery mode is disabled";
      incompatible = true;
    }
    if (!incompatible && entry.type == kTypeEmpty) continue;
    if (!incompatible && IsExtended(entry.type)) {
      // A second extended entry fails in strict mode. In recovery mode its chain is walked too.
      if (foundExtended) {
        op.Note(ulo::trace_level::kError) << "MBR: found duplicate EBR entry " << i;
        ULO_FAIL_IF(op, !recoveryMode, ulo::result::kUnspecifiedError) << "Fail because recovery mode is disabled";
      }
      op.Note() << "MBR: found EBR entry " << i;
      // For a primary extended entry, the first EBR and the link base are both its start LBA.
      if (const ulo::ResultCode rc =
              ParseEbr(entry.startLba, entry.startLba, ebrs, partitions, recoveryMode, tracer, stream);
          rc < 0) {
        op.ResultNote(rc) << "MBR: ParseEbr() failed for partition entry " << i
                          << " at 0, target LBA: " << HexText(entry.startLba, 8);
        // A chain that failed keeps any EBRs and logical partitions it appended before the
        // failure.
        ULO_FAIL_IF(op, !recoveryMode, rc) << "Fail because recovery mode is disabled";
      }
      foundExtended = true;
      continue;
    }
    // A data partition (or, in recovery mode, an incompatible entry taken as one).
    std::uint64_t dataOffset = 0;
    // Recognition reads at the entry's start LBA on the stream. In strict mode its failure fails
    // the parse; in recovery mode the offset is 0.
    if (const ulo::ResultCode rc =
            helpers::RecognizeFileSystemAndGetVolumeDataOffset(tracer, stream, entry.startLba, dataOffset);
        rc < 0) {
      op.ResultNote(rc) << "MBR: RecognizeFileSystemAndGetVolumeDataOffset() failed for LBA: "
                        << HexText(entry.startLba, 16);
      ULO_FAIL_IF(op, !recoveryMode, rc) << "Fail because recovery mode is disabled";
      dataOffset = 0;
    }
    if ((entry.bootIndicator & 0x7F) != 0)
      op.Note(ulo::trace_level::kWarning) << "Partition #" << i
                                          << " has invalid boot indicator: " << HexByte(entry.bootIndicator);
    // The extent in bytes: start 2048 and 409600 sectors of 512 bytes give offset 1048576 and
    // length 209715200.
    const Partition record{entry.bootIndicator == kActive, entry.type,
                           MakeExtent(entry.startLba, entry.sectorCount, stream.GetSectorSize()), dataOffset};
    ULO_RETURN_IF_FAILED(op, partitions.append(record)) << "Failed to add partition info";
  }
  return op.Return(0);
}

ulo::ResultCode ParseMbrPartitionsAndEbrList(ulo::ITracer* tracer, const fde::streams::ISectorStream& stream,
                                             EbrList& ebrs, PartitionList& partitions, bool recoveryMode) noexcept {
  DetailedOperation op("fde::system::storage::mbr::ParseMbrPartitionsAndEbrList", tracer);
  op.Begin() << " From disk stream";
  fde::streams::AlignedBuffer buffer;
  ULO_RETURN_IF_FAILED(op, fde::streams::ISectorStream::AllocateAlignedBuffer(stream, buffer, 1))
      << "Failed to allocate buffer for MBR";
  // The MBR is sector 0. A stream with sectors under 512 bytes fails at the size check.
  ULO_RETURN_IF_FAILED(op, fde::streams::ReadBufferFromSectorStream(stream, buffer, 0))
      << "Failed to read MBR from " << HexText(0, 16);
  ULO_RETURN_IF_FAILED(op, ParseMbrPartitionsAndEbrList(tracer, stream, buffer.data(), buffer.data() + buffer.size(),
                                                        ebrs, partitions, recoveryMode))
      << "Failed to parse MBR partitions and EBR list";
  return op.Return(0);
}

ulo::ResultCode ParseMbrPartitionsAndEbrList(ulo::ITracer* tracer, DiskObject& disk, EbrList& ebrs,
                                             PartitionList& partitions, bool recoveryMode) noexcept {
  DetailedOperation op("fde::system::storage::mbr::ParseMbrPartitionsAndEbrList", tracer);
  op.Begin() << " From disk object";
  std::shared_ptr<fde::streams::ISectorStream> stream;
  // The stream is opened read-only, since the parse only reads.
  ULO_RETURN_IF_FAILED(op, disk.OpenStream(stream, StreamAccess::ReadOnly)) << "Failed to get disk stream";
  ULO_RETURN_IF_FAILED(op, ParseMbrPartitionsAndEbrList(tracer, *stream, ebrs, partitions, recoveryMode))
      << "Failed to parse MBR partitions and EBR list";
  return op.Return(0);
}

}  // namespace fde::system::storage::mbr

namespace fde::system::storage::helpers {

ulo::ResultCode OpenDiskHandleForIoctl(ulo::ITracer* tracer, const ulo::types::wstring_t& devicePath,
                                       ulo::File& file) noexcept {
  const ulo::trace::Function fn("fde::system::storage::helpers::OpenDiskHandleForIoctl", tracer);
  ulo::File opened;
  // Opens an existing device with desired access 0 and shared read and write, so other handles to
  // the disk are not blocked.
  ULO_RETURN_IF_FAILED(fn, opened.CreateRaw(devicePath.c_str(), 0, platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE,
                                            nullptr, platform::OPEN_EXISTING, platform::FILE_ATTRIBUTE_NORMAL))
      << "Could not open disk " << devicePath;
  // The caller's file is replaced only on success. On failure it keeps what it held.
  file = std::move(opened);
  return 0;
}

ulo::types::wstring_t MakeHarddiskPartitionPath(std::uint32_t diskNumber, std::uint32_t partitionNumber) {
  // Builds \\.\Harddisk<disk>Partition<partition>: disk 1 and partition 2 give
  // \\.\Harddisk1Partition2.
  ulo::types::wstring_t path(u"\\\\.\\Harddisk");
  const auto appendNumber = [&path](std::uint32_t value) {
    const std::string digits = std::to_string(value);
    // Each narrow digit from to_string selects the matching char16_t in the digit string, which
    // widens it one character at a time.
    for (const char c : digits) path.append(std::u16string_view(u"0123456789").data() + (c - '0'), 1);
  };
  appendNumber(diskNumber);
  path.append(u"Partition");
  appendNumber(partitionNumber);
  return path;
}

}  // namespace fde::system::storage::helpers

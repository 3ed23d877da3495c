/*
 * Finds the EFI system partition on a disk given by its number. GetEspPartitionSystemPathOnDisk
 * calls GetEspPartitionInfoOnDisk, which opens the disk under its physical-drive name.
 * LocateSystemPartition then reads the drive layout and copies out the first record whose GPT type
 * GUID equals kEspType, and the caller traces that record's name and number. The partition number
 * is then turned into the partition path. Only GPT layouts are searched, and any other style is
 * rejected before the search.
 */
#include "system/storage/esp_location.h"

#include <cstring>
#include <string>

#include "component/ulo/io/file.h"
#include "component/ulo/text/utf16_to_utf8.h"
#include "component/ulo/types/vector.h"
#include "component/ulo/util/trace/operation.h"
#include "platform/ioctl.h"
#include "component/ulo/util/trace/exception_result.h"
#include "system/partitions/mbr_parser.h"
#include "system/storage/disk_object.h"
#include "system/storage/disk_queries.h"
#include "endpoint/common/little_endian.h"

namespace fde::system::storage {

namespace {

// C12A7328-F81F-11D2-BA4B-00A0C93EC93B in GPT storage order.
constexpr std::uint8_t kEspType[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                       0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};

}  // namespace

std::uint32_t PartitionNumberOf(const PartitionInformationEx& record) noexcept { return le::Read32(record.data() + 24); }

namespace helpers {

ulo::ResultCode LocateSystemPartition(ulo::ITracer* tracer, platform::HANDLE disk, PartitionInformationEx& record) noexcept {
  ulo::trace::Operation op("fde::system::storage::helpers::LocateSystemPartition", tracer);
  try {
    ulo::types::vector_t<std::uint8_t> layout;
    ULO_RETURN_IF_FAILED(op, GetDriveLayoutData(tracer, disk, layout)) << "Failed to get drive layout data";
    // A non-GPT layout fails with kInvalidArgument rather than kNotFound, so an MBR disk is
    // reported differently from a GPT disk without an ESP.
    const std::uint32_t style = le::Read32(layout.data());
    ULO_FAIL_IF(op, style != platform::PARTITION_STYLE_GPT, ulo::result::kInvalidArgument)
        << "Partition style is not " << "GPT" << ": " << style << ", but should be " << 1;
    const std::uint32_t count = le::Read32(layout.data() + 4);
    // The claimed count is capped by the records that fit; a 512-byte buffer holds (512 - 48) /
    // 144 = 3.
    const std::uint32_t room = (layout.size() - kDriveLayoutHeaderSize) / kPartitionInformationExSize;
    for (std::uint32_t i = 0; i < count && i < room; ++i) {
      const std::uint8_t* entry = layout.data() + kDriveLayoutHeaderSize + kPartitionInformationExSize * i;
      // The GPT type GUID lies at offset 32 of each record and is compared byte for byte against
      // the storage-order constant.
      if (std::memcmp(entry + 32, kEspType, 16) != 0) continue;
      std::memcpy(record.data(), entry, kPartitionInformationExSize);
      return op.Return(0);
    }
    // No record matched, so the result is kNotFound.
    return op.Fail(ulo::result::kNotFound) << "Could not find system partition";
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

}  // namespace helpers

ulo::ResultCode GetEspPartitionInfoOnDisk(ulo::ITracer* tracer, std::uint32_t diskNumber,
                                          PartitionInformationEx& record) noexcept {
  ulo::trace::Operation op("fde::system::storage::GetEspPartitionInfoOnDisk", tracer);
  try {
    const String name = helpers::MakePhysicalDriveName(diskNumber);
    ulo::File disk;
    ULO_RETURN_IF_FAILED(op, helpers::OpenDiskHandleForIoctl(tracer, name, disk)) << "Failed to open disk handle of " << name;
    // Kept in a local, so record is written only when the whole lookup succeeds.
    PartitionInformationEx found{};
    ULO_RETURN_IF_FAILED(op, helpers::LocateSystemPartition(tracer, disk.handle(), found))
        << "Failed to locate system partition";
    // The GPT name: 36 UTF-16 units at 72, up to its terminator.
    std::u16string gptName;
    for (int i = 0; i < 36; ++i) {
      // Each UTF-16 unit is built little-endian from two bytes; for example, bytes 0x45 and 0x00
      // give u'E'. A name that fills all 36 units has no terminator and is kept whole.
      const char16_t unit = static_cast<char16_t>(found[72 + 2 * i] | (found[73 + 2 * i] << 8));
      if (unit == u'\0') break;
      gptName.push_back(unit);
    }
    std::string utf8;
    // The UTF-8 copy serves only the trace line below.
    ulo::text::AppendUtf16AsUtf8(gptName.data(), gptName.data() + gptName.size(), utf8);
    op.Note() << "Found ESP partition on disk " << name << ", number: " << PartitionNumberOf(found) << ", name: '"
              << utf8 << "'";
    record = found;
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

ulo::ResultCode GetEspPartitionSystemPathOnDisk(ulo::ITracer* tracer, std::uint32_t diskNumber,
                                                ulo::types::wstring_t& path) noexcept {
  ulo::trace::Operation op("fde::system::storage::GetEspPartitionSystemPathOnDisk", tracer);
  try {
    PartitionInformationEx record{};
    ULO_RETURN_IF_FAILED(op, GetEspPartitionInfoOnDisk(tracer, diskNumber, record))
        << "Could not get ESP partition info on disk number " << diskNumber;
    path = helpers::MakeHarddiskPartitionPath(diskNumber, PartitionNumberOf(record));
    op.Note() << "ESP partition path: " << path;
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

}  // namespace fde::system::storage

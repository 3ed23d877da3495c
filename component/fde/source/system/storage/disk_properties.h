#pragma once
// The questions asked about one physical disk, each answered by the device at the time of
// the call (nothing is cached). Ordinary negative answers are result 0 with a line saying
// why, never a failure.

#include <array>
#include <cstdint>
#include <memory>

#include "component/ulo/io/file.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/interface_ref.h"
#include "component/ulo/types/string.h"
#include "component/ulo/util/trace/itracer.h"

namespace fde::system::storage {

class DiskObject;

// Not Windows' PARTITION_STYLE numbering (MBR 0, GPT 1, RAW 2).
enum class PartitioningStyle : std::uint32_t { Unknown = 0, Mbr = 1, Gpt = 2 };

struct KnownPartitionType {
  std::uint8_t mbrType = 0;               // 0: no MBR type given
  std::array<std::uint8_t, 16> gptType{};  // Windows GUID layout; all zero: none given
};

class IDiskProperties {
 public:
  virtual ~IDiskProperties() = default;
  virtual std::uint32_t GetDriveType() noexcept = 0;
  virtual ulo::ResultCode GetBusType(std::uint32_t& busType) noexcept = 0;
  virtual ulo::ResultCode GetSectorSize(std::uint16_t& sectorSize) noexcept = 0;
  virtual ulo::ResultCode GetPartitioningStyle(PartitioningStyle& style) noexcept = 0;
  virtual ulo::ResultCode IsWriteProtected(bool& writeProtected) noexcept = 0;
  virtual ulo::ResultCode HasPartitions(bool& hasPartitions) noexcept = 0;
  virtual ulo::ResultCode HasPartitionsOfType(const KnownPartitionType& type, bool& found) noexcept = 0;
  virtual bool IsRemovable() noexcept = 0;
  virtual ulo::ResultCode HasExtendedPartition(bool& found) noexcept = 0;
  virtual ulo::ResultCode IsSystemDisk(bool& isSystemDisk) noexcept = 0;
  virtual ulo::ResultCode GetDiskSize(std::uint64_t& size) noexcept = 0;
  virtual ulo::ResultCode IsTrimSupported(bool& supported) noexcept = 0;
  virtual ulo::ResultCode GetDiskSerialNumber(ulo::types::wstring_t& serialNumber) noexcept = 0;
  virtual ulo::ResultCode NotifyKernelAboutDiskLayoutChanges() noexcept = 0;
};

class DiskProperties final : public IDiskProperties {
 public:
  explicit DiskProperties(ulo::ITracer* tracer) noexcept;
  ~DiskProperties() override;

  // Opens the disk for device queries only and keeps it alive.
  ulo::ResultCode Open(std::shared_ptr<DiskObject> disk) noexcept;

  std::uint32_t GetDriveType() noexcept override;
  ulo::ResultCode GetBusType(std::uint32_t& busType) noexcept override;
  ulo::ResultCode GetSectorSize(std::uint16_t& sectorSize) noexcept override;
  ulo::ResultCode GetPartitioningStyle(PartitioningStyle& style) noexcept override;
  ulo::ResultCode IsWriteProtected(bool& writeProtected) noexcept override;
  ulo::ResultCode HasPartitions(bool& hasPartitions) noexcept override;
  ulo::ResultCode HasPartitionsOfType(const KnownPartitionType& type, bool& found) noexcept override;
  bool IsRemovable() noexcept override;
  ulo::ResultCode HasExtendedPartition(bool& found) noexcept override;
  ulo::ResultCode IsSystemDisk(bool& isSystemDisk) noexcept override;
  ulo::ResultCode GetDiskSize(std::uint64_t& size) noexcept override;
  ulo::ResultCode IsTrimSupported(bool& supported) noexcept override;
  ulo::ResultCode GetDiskSerialNumber(ulo::types::wstring_t& serialNumber) noexcept override;
  ulo::ResultCode NotifyKernelAboutDiskLayoutChanges() noexcept override;

 private:
  ulo::InterfaceRef<ulo::ITracer> tracer_;
  ulo::File handle_;
  std::shared_ptr<DiskObject> disk_;
};

}  // namespace fde::system::storage

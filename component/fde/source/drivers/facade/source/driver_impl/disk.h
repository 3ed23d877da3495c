/*
 * Declares Disk, the per-disk implementation of IDisk, together with a free helper that reads the
 * system drive layout of a disk device and the cap on the layout buffer. That cap is 4u << 20 = 4
 * × 1,048,576 = 4,194,304 bytes. A Disk holds its own control-device file, and an OpenPrivate
 * overload must bind it before the IDisk calls have a disk to address. GetBasicDiskInfo is static
 * and takes the device as an argument, so it works without a bound object. Its three outputs have
 * the same types as the geometry, alignment and disk-number fields the object keeps.
 */
#pragma once
// One disk as the encryption driver serves it: the object binds its own control-device
// handle to the disk with an open request and then sends one request per IDisk operation.

#include <cstdint>
#include <memory>

#include "component/ulo/io/file.h"
#include "component/ulo/types/interface_ref.h"
#include "component/ulo/util/trace/itracer.h"
#include "drivers/facade/source/interfaces/idisk.h"
#include "platform/handle.h"

namespace fde::drivers::impl {

// The system's drive layout of a disk device (IOCTL_DISK_GET_DRIVE_LAYOUT_EX): style, count
// and the first partition with a length.
ulo::ResultCode GetPartitionTableInfo(ulo::ITracer* tracer, const ulo::File& disk, PartitionTableInfo& out) noexcept;

// The largest drive layout asked for: a layout that still does not fit is refused rather
// than doubled without end.
inline constexpr std::uint32_t kMaxDriveLayoutSize = 4u << 20;

// Final, so no class can override these IDisk methods again. The tracer and the control-device
// file are members held per object.
class Disk final : public IDisk {
 public:
  // Only stores the tracer. The control device stays unopened until an OpenPrivate call, and the
  // geometry, alignment and disk number keep their zero defaults.
  explicit Disk(ulo::ITracer* tracer) noexcept : tracer_(tracer) {}
  ~Disk() override = default;

  // Bind the object to a disk; 0x8000006A when it is bound already.
  ulo::ResultCode OpenPrivate(const DiskId& id) noexcept;
  // Binding overload that takes an already obtained device handle instead of a disk identifier.
  ulo::ResultCode OpenPrivate(platform::HANDLE device) noexcept;
  // Binding overload that takes a 64-bit runtime identifier.
  ulo::ResultCode OpenPrivate(std::uint64_t runtimeId) noexcept;

  // Static, so it reads from the device passed in rather than from m_controlDevice. It reports the
  // memory alignment as one byte and the disk number as 32 bits, the same widths as the fields
  // below.
  static ulo::ResultCode GetBasicDiskInfo(ulo::ITracer* tracer, const ulo::File& device, DiskGeometry& geometry,
                                          std::uint8_t& memoryAlignment, std::uint32_t& diskNumber) noexcept;

  ulo::ResultCode GetDiskPassport(DiskPassport& passport) noexcept override;
  ulo::ResultCode GetDiskBrickMap(std::shared_ptr<disk_access_layer::IBrickMap>& map) noexcept override;
  ulo::ResultCode GetDiskNumber(std::uint32_t& number) noexcept override;
  ulo::ResultCode GetDiskGeometry(DiskGeometry& geometry) noexcept override;
  ulo::ResultCode GetDiskPartitionTableInfo(PartitionTableInfo& info) noexcept override;
  ulo::ResultCode GetMemoryAlignment(std::uint8_t& exponent) noexcept override;
  ulo::ResultCode GetDiskMasterKeyInfo(DiskMasterKeyInfo& info) noexcept override;
  // A sector range is given as a first index and a count, both 64-bit, the same pair that
  // SectorRange takes.
  ulo::ResultCode ReadSectors(std::uint64_t first, std::uint64_t count, void* buffer) noexcept override;
  ulo::ResultCode WriteSectors(std::uint64_t first, std::uint64_t count, const void* buffer) noexcept override;
  // The timeout is in milliseconds and the operation is a 32-bit code. The three methods named
  // AndReleaseOplock below pair with this lock by name, as ReleaseOperationLock does.
  ulo::ResultCode AcquireOperationLock(std::uint32_t timeoutMs, std::uint32_t operation) noexcept override;
  ulo::ResultCode ReleaseOperationLock() noexcept override;
  ulo::ResultCode RevertToBaseState() noexcept override;
  ulo::ResultCode SetPrimaryUnencryptedAreas(const metadata::UnencryptedAreas& areas,
                                             const AreaInfoList& files) noexcept override;
  ulo::ResultCode SetSecondaryUnencryptedAreas(const metadata::UnencryptedAreas& areas,
                                               const AreaInfoList& files) noexcept override;
  ulo::ResultCode CollectUsedSpaceMap(const UsedSpaceMapCollectionParams& params) noexcept override;
  ulo::ResultCode MergeUsedSpaceMap(const disk_access_layer::IBrickMap& usedSpace) noexcept override;
  ulo::ResultCode StartEncryptionAndReleaseOplock(const DiskEncryptionParams& params) noexcept override;
  ulo::ResultCode StartDecryptionAndReleaseOplock(const DiskDecryptionParams& params) noexcept override;
  ulo::ResultCode UnlockAndReleaseOplock(const DiskUnlockParams& params) noexcept override;
  ulo::ResultCode DeployPrebootTest(const MbrUpdateRequest& request) noexcept override;
  ulo::ResultCode ConvertDiskToUnmanagedState(const MbrUpdateRequest& request) noexcept override;
  ulo::ResultCode RecoveryUnlock(const RecoveryUnlockParams& params) noexcept override;
  ulo::ResultCode RecoveryUnlock2(const RecoveryUnlock2Params& params) noexcept override;
  ulo::ResultCode InitiateFormatUpdate() noexcept override;
  ulo::ResultCode CommitFormatUpdate() noexcept override;
  ulo::ResultCode RollbackFormatUpdate() noexcept override;

 private:
  // Templated on the description callable, so each binding overload can pass its own request bytes
  // and its own trace text without a shared callback type.
  template <class Describe>
  ulo::ResultCode OpenWithRequest(std::uint32_t code, const std::uint8_t* request, std::uint32_t size,
                                  Describe&& describe) noexcept;
  // Shared senders: each takes the request code plus the trace name and failure text. Public
  // methods that differ only in code and message can then forward to one body.
  ulo::ResultCode SendSimple(std::uint32_t code, std::string_view name, std::string_view failure) noexcept;
  ulo::ResultCode SendAreas(std::uint32_t code, const metadata::UnencryptedAreas& areas, std::string_view name,
                            std::string_view failure) noexcept;
  ulo::ResultCode SendMbrUpdate(std::uint32_t code, const MbrUpdateRequest& request, std::string_view name,
                                std::string_view failure) noexcept;
  // The output is a reference to exactly 20 bytes, so a buffer of any other size does not compile.
  // The used length comes back separately, and const means the object's fields are only read.
  ulo::ResultCode SectorRange(std::uint64_t first, std::uint64_t count, std::uint8_t (&range)[20],
                              std::uint32_t& length) const noexcept;

  // Tracer given at construction, kept through InterfaceRef for every request's trace operation.
  ulo::InterfaceRef<ulo::ITracer> tracer_;
  // Held by value, one per Disk, with the same type and name as the Driver object's control
  // device.
  ulo::File m_controlDevice;
  // Value-initialized to all zero; stays so until something fills it.
  DiskGeometry geometry_{};
  // Zero by default, like the geometry.
  std::uint8_t memoryAlignment_ = 0;
  // Zero by default; it has the same type as GetBasicDiskInfo's diskNumber output.
  std::uint32_t diskNumber_ = 0;
};

}  // namespace fde::drivers::impl

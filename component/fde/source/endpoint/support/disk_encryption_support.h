#pragma once
// Can this disk be encrypted with pre-boot authentication, and if not, why not. Every call
// asks the machine afresh; the object keeps only the boot subsystem it was given.

#include <cstdint>
#include <memory>

#include "boot/subsystem/boot_subsystem.h"
#include "component/ulo/result/result_code.h"
#include "system/storage/disk_object.h"
#include "system/system.h"

namespace fde::endpoint {

// Reject-encryption reasons: why IsDiskEncryptionSupported answered 1.
namespace reject_reason {
inline constexpr std::uint32_t kNone = 0;
inline constexpr std::uint32_t kDriveType = 1;
inline constexpr std::uint32_t kBusType = 2;
inline constexpr std::uint32_t kMultimediaCard = 3;
inline constexpr std::uint32_t kSectorSize = 4;
inline constexpr std::uint32_t kPartitionStyle = 5;
inline constexpr std::uint32_t kMbrLayout = 6;
inline constexpr std::uint32_t kNoPartitionsOrVolumes = 7;
inline constexpr std::uint32_t kTooManyEbrs = 8;
inline constexpr std::uint32_t kDynamicDisk = 9;
inline constexpr std::uint32_t kStorageSpaces = 10;
inline constexpr std::uint32_t kRapidStart = 11;
inline constexpr std::uint32_t kExpressCache = 12;
inline constexpr std::uint32_t kWriteProtected = 13;
inline constexpr std::uint32_t kIncompatibleBootLoader = boot::kReasonIncompatibleBootLoader;
inline constexpr std::uint32_t kUnsupportedPlatform = boot::kReasonUnsupportedPlatform;
}  // namespace reject_reason

// The disk type that makes the boot subsystem's deployment check run.
inline constexpr std::uint32_t kBootDiskType = 2;

class IDiskEncryptionSupport {
 public:
  virtual ~IDiskEncryptionSupport() = default;
  // 0 supported (reason 0); 1 not supported (reason 1 to 15); negative: a query failed,
  // its code unchanged, reason 0. Disks of every type but 2 never reach the boot subsystem.
  virtual ulo::ResultCode IsDiskEncryptionSupported(std::uint32_t diskType,
                                                    const std::shared_ptr<system::storage::DiskObject>& disk,
                                                    const std::shared_ptr<system::storage::IStorage>& storage,
                                                    bool allowFileBackedVirtualDisk,
                                                    std::uint32_t& reason) noexcept = 0;
};

// 0 with the new object in `support` (what it held is released afterwards); 0x8000004B
// when the allocation fails, `support` untouched.
ulo::ResultCode CreateDiskEncryptionSupport(std::shared_ptr<boot::IBootSubsystem> boot,
                                            std::shared_ptr<IDiskEncryptionSupport>& support) noexcept;

}  // namespace fde::endpoint

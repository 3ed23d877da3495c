/*
 * Judges a stored copy of sector 0 against the sector just read, in order: sector 0 long enough,
 * then equal sizes, then bytes 440 to 509, then bytes 510 and 511. The first mismatch fails with
 * kDiskStateDoesNotAllow and its own traced reason.
 */
#include "endpoint/deployment/stored_boot_sector.h"

#include <algorithm>

#include "component/ulo/util/trace/operation.h"
#include "endpoint/common/result_codes.h"

namespace fde::endpoint {
namespace {

// Only bytes 440 to 511 are compared, so boot code before 440 may differ, and on a sector larger
// than 512 bytes the tail is not compared; equal size is still required.
constexpr std::size_t kMbrBytes = 512;
// Disk signature and partition table of an MBR sector, then its boot signature.
constexpr std::size_t kDiskIdentityFrom = 440;
constexpr std::size_t kBootSignatureFrom = 510;

}  // namespace

ulo::ResultCode CheckStoredSector0BelongsToDisk(std::span<const std::uint8_t> stored,
                                                std::span<const std::uint8_t> sector0) noexcept {
  ulo::trace::Operation op("fde::endpoint::CheckStoredSector0BelongsToDisk");
  ULO_FAIL_IF(op, sector0.size() < kMbrBytes, kDiskStateDoesNotAllow) << "Sector 0 is too short";
  ULO_FAIL_IF(op, stored.size() != sector0.size(), kDiskStateDoesNotAllow)
      << "Stored original MBR is not one sector: " << static_cast<std::uint64_t>(stored.size()) << " bytes";
  // These ranges stay within both buffers only because sector0 was checked to hold at least 512
  // bytes and stored to match its size, so those two checks must stay ahead of these.
  ULO_FAIL_IF(op,
              !std::equal(stored.begin() + kDiskIdentityFrom, stored.begin() + kBootSignatureFrom,
                          sector0.begin() + kDiskIdentityFrom),
              kDiskStateDoesNotAllow)
      << "Stored original MBR does not carry the disk's partition table, it is not restored";
  ULO_FAIL_IF(op,
              !std::equal(stored.begin() + kBootSignatureFrom, stored.begin() + kMbrBytes,
                          sector0.begin() + kBootSignatureFrom),
              kDiskStateDoesNotAllow)
      << "Stored original MBR does not carry the disk's boot signature, it is not restored";
  return op.Return(0);
}

}  // namespace fde::endpoint

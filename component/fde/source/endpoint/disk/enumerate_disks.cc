/*
 * Lists the drivers' disks by runtime id, opens each one and collects its passport into a local
 * list. That list replaces the caller's only after every disk is done. A disk that reports exactly
 * kEncryptedDiskNotFound on opening is traced and skipped. Any other failure to open a disk, read
 * its passport or append it ends the call with that code.
 */
#include "endpoint/disk/enumerate_disks.h"

#include "component/ulo/util/trace/operation.h"
#include "drivers/facade/source/interfaces/result_codes.h"

namespace fde::drivers::helpers {

ulo::ResultCode EnumerateDisks(IDriversSubsystem& drivers, ulo_px::vector_t<DiskPassport>& out) noexcept {
  ulo::trace::Operation op("fde::drivers::helpers::EnumerateDisks");
  ulo_px::vector_t<std::uint64_t> runtimeIds;
  ULO_RETURN_IF_FAILED(op, drivers.EnumerateDisks(runtimeIds)) << "failed to get disk list";
  op.Note() << "found " << static_cast<std::uint64_t>(runtimeIds.size()) << "disks";
  ulo_px::vector_t<DiskPassport> passports;
  for (const std::uint64_t runtimeId : runtimeIds) {
    std::shared_ptr<IDisk> disk;
    const ulo::ResultCode opened = drivers.OpenDisk(runtimeId, disk);
    // Only this one code is skipped; any other open failure falls through to the check below and
    // aborts.
    if (opened == kEncryptedDiskNotFound) {  // removed since the list was taken
      if (auto line = op.Note(); line) {
        line << "Disk ";
        PrintDiskRuntimeId(line.record(), runtimeId);
        line << " was removed, skipping";
      }
      continue;
    }
    ULO_RETURN_IF_FAILED(op, opened) << "failed to open disk " << runtimeId;
    DiskPassport passport;
    ULO_RETURN_IF_FAILED(op, disk->GetDiskPassport(passport)) << "failed to get disk passport";
    // Appending can fail, and that failure aborts the call like the others.
    ULO_RETURN_IF_FAILED(op, passports.append(std::move(passport))) << "failed to add disk passport to list";
  }
  // The move happens only on this success path, so an early return leaves the caller's list
  // unchanged.
  out = std::move(passports);
  return op.Return(0);
}

}  // namespace fde::drivers::helpers

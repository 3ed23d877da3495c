/*
 * Finds the disk that holds the system volume by the system's storage helpers rather than the
 * drivers. BootDiskCarriesPrecheckTest reads that disk's sector 0 raw and decides whether it is a
 * valid MBR whose tag holds the pre-check disk id. LocateBootDisk wraps BootDiskNumber for callers
 * that carry on without it.
 */
#include "endpoint/deployment/boot_disk.h"

#include "component/ulo/util/trace/exception_result.h"
#include "component/ulo/util/trace/operation.h"
#include "drivers/facade/source/interfaces/disk_id.h"
#include "endpoint/common/aligned_buffer.h"
#include "mbr/mbr_accessor.h"
#include "system/storage/disk_object.h"

namespace fde::endpoint {

// `name` is filled first. If that fails, `number` is untouched. If only the number lookup fails,
// `name` may already be set.
ulo::ResultCode BootDiskNumber(ulo::ITracer* tracer, ulo::types::wstring_t& name, std::uint32_t& number) {
  if (const ulo::ResultCode rc = fde::system::storage::GetSystemDiskName(tracer, name); ulo::Failed(rc)) return rc;
  return fde::system::storage::helpers::GetDiskNumberFromName(name, tracer, number);
}

bool LocateBootDisk(const ulo::trace::Operation& op, ulo::types::wstring_t& name, std::uint32_t& number) {
  // A failure is only noted on `op`, not made its result, so the caller decides whether to go on.
  if (const ulo::ResultCode rc = BootDiskNumber(op.tracer(), name, number); ulo::Failed(rc)) {
    op.ResultNote(rc) << "Could not locate the boot disk";
    return false;
  }
  return true;
}

ulo::ResultCode BootDiskCarriesPrecheckTest(bool& carries) {
  ulo::trace::Operation op("BootDiskCarriesPrecheckTest");
  try {
    ulo::types::wstring_t name;
    std::uint32_t number = 0;
    ULO_RETURN_IF_FAILED(op, BootDiskNumber(op.tracer(), name, number)) << "Could not locate the boot disk";
    // The raw disk, as the firmware reads it: the drivers' own open needs the metadata.
    std::shared_ptr<fde::system::storage::DiskObject> disk;
    ULO_RETURN_IF_FAILED(op, fde::system::storage::helpers::OpenDisk(op.tracer(), name, disk)) << "Could not open disk " << name;
    std::shared_ptr<fde::streams::ISectorStream> stream;
    ULO_RETURN_IF_FAILED(op, disk->OpenStream(stream)) << "Could not open the disk's stream";
    fde::streams::AlignedBuffer sector;
    ULO_RETURN_IF_FAILED(op, fde::mbr::ReadMbr(*stream, sector)) << "Failed to read sector 0";
    fde::mbr::DiskTag tag;
    // An MBR that does not validate gives false, not an error. The && keeps the tag from being
    // read unless validation succeeded.
    carries = ulo::Succeeded(fde::mbr::ValidateMbr(fde::streams::MakeBufferView(std::as_const(sector)), &tag)) &&
              fde::drivers::IsSameDiskId(tag.GetDiskId(), fde::drivers::PrecheckBootDiskId);
    op.Note() << "Sector 0 of " << name << (carries ? " carries" : " does not carry") << " the preboot test";
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

}  // namespace fde::endpoint

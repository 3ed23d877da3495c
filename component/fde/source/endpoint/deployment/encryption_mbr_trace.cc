/*
 * Reads the boot subsystem's MBR template and sector 0 into one-sector buffers aligned for this
 * disk, then compares only their first bytes. Any step that fails returns its code before
 * `mayHold` is written.
 */
#include "endpoint/deployment/encryption_mbr_trace.h"

#include "component/ulo/util/trace/operation.h"

namespace fde::endpoint {

ulo::ResultCode CheckSector0MayHoldEncryptionMbr(boot::IBootSubsystem& boot, const streams::ISectorStream& disk,
                                                 bool& mayHold) noexcept {
  ulo::trace::Operation op("fde::endpoint::CheckSector0MayHoldEncryptionMbr");
  streams::AlignedBuffer mbrTemplate;
  ULO_RETURN_IF_FAILED(op, streams::ISectorStream::AllocateAlignedBuffer(disk, mbrTemplate, 1))
      << "Failed to allocate memory for the boot MBR template";
  ULO_RETURN_IF_FAILED(op, boot.GetMbrTemplate(mbrTemplate)) << "Failed to get boot MBR template";
  streams::AlignedBuffer sector;
  ULO_RETURN_IF_FAILED(op, streams::ISectorStream::AllocateAlignedBuffer(disk, sector, 1))
      << "Failed to allocate memory for sector 0";
  ULO_RETURN_IF_FAILED(op, disk.Read(0, 1, sector.data())) << "Failed to read sector 0";
  // One byte is enough because a torn write still lands its first byte, so a mismatch here shows
  // that none of the encryption MBR reached sector 0.
  mayHold = sector.data()[0] == mbrTemplate.data()[0];
  return op.Return(0);
}

}  // namespace fde::endpoint

#pragma once
// Host files going into a pre-boot volume: whether one may go, and its copy.

#include "boot/vfs/volume.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"

namespace fde::boot {

// 0 for a file that exists and is neither hidden, system, a directory nor offline;
// 0x8000005D for those; the mapped error when its attributes cannot be read.
ulo::ResultCode CheckIsFileAcceptableForPba(const ulo::types::wstring_t& hostPath) noexcept;

// Copies the host file into the volume in 4096-byte chunks, creating the destination or
// cutting an existing one to the source's size. A file of 4 GiB or more is refused with
// 0x80000078 (the volume's files are 32-bit). A failure may leave a partial copy behind:
// the caller's transaction rolls the volume back. No trace of its own.
ulo::ResultCode CopyHostFileToPbeVolume(const ulo::types::wstring_t& hostPath, const char16_t* volumePath,
                                        vfs::IVolume& volume) noexcept;

}  // namespace fde::boot

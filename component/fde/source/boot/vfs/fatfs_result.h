#pragma once
// The FAT kit's result numbers in the system's result codes. Every operation of the FAT
// volume layer reports a kit failure through this one table.

#include "component/ulo/result/result_code.h"
#include "platform/fatfs/result.h"

namespace fde::boot::vfs {

// 0 for FR_OK; a fixed code for each kit number; 0x80000040 for a number outside the table.
ulo::ResultCode MapFatFsResult(platform::fatfs::FRESULT result) noexcept;

}  // namespace fde::boot::vfs

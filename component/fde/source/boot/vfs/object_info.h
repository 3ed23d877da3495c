#pragma once
// What the volume layer reports of one file or directory.

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "platform/fatfs/fat_kit.h"

namespace fde::boot::vfs {

struct ObjectInfo {
  bool isDirectory = false;
  // File size in bytes; 0 for a directory.
  std::uint32_t size = 0;
  // The short name ("NAME.EXT", no dot without an extension), NUL-terminated.
  char16_t name[82] = {};
};

// Fills `info` (zeroed first) from the kit's entry. A short name with a byte above 0x7F
// cannot come from a sound volume: 0x80000071.
ulo::ResultCode CollectObjectInfo(const platform::fatfs::FILINFO& entry, ObjectInfo& info) noexcept;

}  // namespace fde::boot::vfs

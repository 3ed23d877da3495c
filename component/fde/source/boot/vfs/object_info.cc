/*
 * Turns one of the kit's directory entries into an ObjectInfo. The directory flag comes from the
 * attribute bits, a size is kept only for files, and the short name is widened from ASCII to
 * UTF-16.
 */
#include "boot/vfs/object_info.h"

#include <cstring>

#include "boot/vfs/text_conversion.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::boot::vfs {

ulo::ResultCode CollectObjectInfo(const platform::fatfs::FILINFO& entry, ObjectInfo& info) noexcept {
  const ulo::trace::Function fn("fde::boot::vfs::CollectObjectInfo");
  info = ObjectInfo{};
  info.isDirectory = (entry.fattrib & platform::fatfs::AM_DIR) != 0;
  info.size = info.isDirectory ? 0 : entry.fsize;
  // The short name field is 13 bytes; a missing terminator is cut there.
  const std::size_t length = strnlen(entry.altname, sizeof(entry.altname));
  // Every byte is checked before converting, so the UTF-8 decoder below sees only single-byte
  // sequences and each byte becomes one UTF-16 unit. The at most 13 units fit easily in the
  // 80-unit name.
  for (std::size_t i = 0; i < length; ++i) {
    ULO_FAIL_IF(fn, static_cast<unsigned char>(entry.altname[i]) >= 0x80, ulo::result::kInvalidResult)
        << "FAT short file name is corrupted: non-ascii characters has been found";
  }
  BoundedBuffer<char16_t> name(info.name, kPathBufferCapacity);
  ULO_RETURN_IF_FAILED(fn, ConvertUtf8ToUtf16(entry.altname, entry.altname + length, name))
      << "Could not convert ascii file name to utf-16";
  return 0;
}

}  // namespace fde::boot::vfs

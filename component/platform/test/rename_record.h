/*
 * Builds a FILE_RENAME_INFO block as one byte vector: the header fields up to FileName, then the
 * name's UTF-16 units. The vector's zero fill supplies the trailing terminator, which
 * FileNameLength, counted in bytes, leaves out. For example, "ab" gives the header, then 6 bytes,
 * with FileNameLength 4.
 */
#pragma once
// The record a caller builds for a rename through the handle (SetFileInformationByHandle).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file.h"

namespace platform::testing {

inline std::vector<std::uint8_t> RenameRecord(const std::u16string& name, bool replace) {
  std::vector<std::uint8_t> block(offsetof(FILE_RENAME_INFO, FileName) + (name.size() + 1) * 2);
  FILE_RENAME_INFO header{};
  header.ReplaceIfExists = replace ? 1 : 0;
  header.FileNameLength = static_cast<std::uint32_t>(name.size() * 2);
  std::memcpy(block.data(), &header, offsetof(FILE_RENAME_INFO, FileName));
  std::memcpy(block.data() + offsetof(FILE_RENAME_INFO, FileName), name.data(), name.size() * 2);
  return block;
}

}  // namespace platform::testing

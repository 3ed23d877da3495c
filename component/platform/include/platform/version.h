#pragma once
// Version resources of executable files, shaped like the Windows version API. The file is
// read through the seam's file calls; its PE headers, section table and resource tree are
// checked against the file's bounds before anything is used, so a truncated or corrupt
// file fails cleanly (ERROR_BAD_EXE_FORMAT) and never leads to a read outside it.
//
// Errors: the open's error for a file that cannot be read, ERROR_BAD_EXE_FORMAT for a file
// that is not a well-formed PE image, ERROR_RESOURCE_TYPE_NOT_FOUND when it has no version
// resource, ERROR_RESOURCE_DATA_NOT_FOUND when it has one without data.

#include <cstdint>

#include "platform/error.h"

namespace platform {

// The byte size of the file's version block (VS_VERSIONINFO), or 0 with the last error.
// `handle` (optional) is set to 0.
std::uint32_t GetFileVersionInfoSizeExW(std::uint32_t flags, const char16_t* file_name, std::uint32_t* handle);
// Copies the version block into `data`, which holds `length` bytes (at least the size the
// size call reported, else ERROR_INSUFFICIENT_BUFFER).
bool GetFileVersionInfoExW(std::uint32_t flags, const char16_t* file_name, std::uint32_t handle,
                           std::uint32_t length, void* data);
// Looks up "\" (VS_FIXEDFILEINFO), "\VarFileInfo\Translation" or
// "\StringFileInfo\<lang><cp>\<Key>" in a block that GetFileVersionInfoExW filled; names
// compare without case. *buffer points into the block; *length is in bytes for binary
// values and in characters (terminator included) for texts. false when not found. The walk
// stays inside the lengths the block records, which GetFileVersionInfoExW checked.
bool VerQueryValueW(const void* block, const char16_t* sub_block, void** buffer, std::uint32_t* length);

}  // namespace platform

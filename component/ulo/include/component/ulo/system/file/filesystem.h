#pragma once
// Paths over the Win32 file API: existence, joining, the current directory, the absolute
// and lexically normal form with the long-path prefix "\\?\", and removal of a whole tree.
// Both '\' and '/' separate elements; what these functions write uses '\'. Every
// operation returns a result code; only GetCurrentDirectory throws.

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"

namespace ulo::filesystem {

// GetFileAttributesW; INVALID_FILE_ATTRIBUTES gives the mapped last error.
ResultCode GetAttributes(const types::wstring_t& path, std::uint32_t& attributes) noexcept;

// 0 when the attributes can be read; 1 (a negative answer, not a failure) when the path
// or its folder is missing; any other failure code unchanged.
ResultCode Exists(const types::wstring_t& path) noexcept;

// DeleteFileW and RemoveDirectoryW: 0 or the mapped last error.
ResultCode RemoveFile(const types::wstring_t& path) noexcept;
ResultCode RemoveDirectory(const types::wstring_t& path) noexcept;

// Appends `right` to `left` with one '\' between them, unless `right` is empty, `left` is
// empty or `left` already ends with a separator. Throws what the string throws.
void Append(types::wstring_t& left, const types::wstring_t& right);

// The process's current directory into `out` (replaced only on success); returns 0.
// Throws ResultCodeException with the failure's code.
ResultCode GetCurrentDirectory(types::wstring_t& out);

// The absolute, lexically normal form of `path` with the prefix "\\?\". A path that starts
// with two separators (UNC, device) is returned as it is.
ResultCode Absolute(const types::wstring_t& path, types::wstring_t& out) noexcept;

// Removes the tree at `path` (made absolute first). Reparse points (junctions, links) are
// removed themselves and never followed. A plain file is not removed: the directory search
// fails. The result is that of removing the top directory, so a tree that could not be
// emptied reports why its root stayed.
ResultCode RemoveAll(const types::wstring_t& path) noexcept;

}  // namespace ulo::filesystem

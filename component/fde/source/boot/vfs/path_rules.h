#pragma once
// Paths of the pre-boot volume: UTF-16, components separated by '\' or '/', each an 8.3
// short name. Leading, repeated and trailing separators carry no meaning; a path of
// separators only (or an empty one) names the root.

#include <cstddef>

#include "boot/vfs/text_conversion.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"

namespace fde::boot::vfs {

constexpr bool IsPathSeparator(char16_t unit) noexcept { return unit == u'\\' || unit == u'/'; }

// Walks the components of a NUL-terminated path:
//   PathTokenizer tokenizer(path);
//   if (!tokenizer.IsEmpty()) do { tokenizer.Current(name); ... } while (tokenizer.Next());
class PathTokenizer {
 public:
  explicit PathTokenizer(const char16_t* path) noexcept { Reset(path); }

  // Starts over at the first component; a null path counts as empty.
  void Reset(const char16_t* path) noexcept;
  // No component left (or none at all).
  bool IsEmpty() const noexcept { return cursor_ == nullptr || *cursor_ == 0; }
  // Copies the current component into `out` (zeroed first), at most 80 units.
  void Current(char16_t (&out)[kPathBufferCapacity]) const noexcept;
  // The current component's first unit, inside the path.
  const char16_t* CurrentPointer() const noexcept { return cursor_; }
  // Skips the current component and the separators behind it; true when another follows.
  bool Next() noexcept;

 private:
  const char16_t* cursor_ = nullptr;
};

// Units of the component starting at `component` (up to a separator or the end), or with
// `whole` clear the units before its first '.'.
std::size_t GetComponentLength(const char16_t* component, bool whole) noexcept;

// Every component is an 8.3 name: at most 8 units before its first '.', at most 3 after
// that dot (further dots counted), and it does not begin with '.'. False for a null path.
bool IsPathConforming(const char16_t* path) noexcept;

// A null path, an empty one, or separators only.
bool IsPathEmpty(const char16_t* path) noexcept;

// The directory entries "." and "..".
bool IsDotOrDotDot(const char16_t* name) noexcept;

// Appends the NUL-terminated text before the string's terminator: 0, or the code of a
// failed growth (0x80000041, or 0x8000005C beyond the largest size).
ulo::ResultCode AppendWideCString(ulo::types::wstring_t& target, const char16_t* text) noexcept;

// `out` becomes parent + '\' + name; on failure (traced "Could not append to string") it is
// left as it was.
ulo::ResultCode AppendPathNode(const char16_t* parent, const char16_t* name, ulo::types::wstring_t& out) noexcept;

}  // namespace fde::boot::vfs

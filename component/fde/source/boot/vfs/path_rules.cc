/*
 * Splits paths into components, checks each component against the 8.3 rules, and builds child
 * paths. PathTokenizer keeps only a cursor into the caller's path, so that path must outlive it.
 * Reset, Current and Next measure components through GetComponentLength. IsPathConforming reuses
 * the same function to split each name at its first dot.
 */
#include "boot/vfs/path_rules.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "component/ulo/util/trace/operation.h"

namespace fde::boot::vfs {

namespace {

constexpr std::size_t kMaxBaseNameUnits = 8;
constexpr std::size_t kMaxExtensionUnits = 3;

// Both ranges hold the same units in the same order.
bool IsEqualWideRange(const char16_t* begin1, const char16_t* end1, const char16_t* begin2,
                      const char16_t* end2) noexcept {
  return (end1 - begin1) == (end2 - begin2) && std::equal(begin1, end1, begin2);
}

const char16_t* EndOf(const char16_t* text) noexcept {
  while (*text != 0) ++text;
  return text;
}

}  // namespace

void PathTokenizer::Reset(const char16_t* path) noexcept {
  cursor_ = path;
  if (cursor_ == nullptr) return;
  while (IsPathSeparator(*cursor_)) ++cursor_;
}

void PathTokenizer::Current(char16_t (&out)[kPathBufferCapacity]) const noexcept {
  std::fill(std::begin(out), std::end(out), char16_t{0});
  if (IsEmpty()) return;
  // A component longer than 80 units is cut to 80. For example, of 100 units only 80 are copied,
  // and the NUL left by the fill above still ends the result.
  const std::size_t length = std::min(GetComponentLength(cursor_, true), kPathBufferCapacity - 1);
  std::copy(cursor_, cursor_ + length, out);
}

bool PathTokenizer::Next() noexcept {
  if (IsEmpty()) return false;
  // After the last component only trailing separators or the terminator remain, so the cursor
  // lands on the NUL, this returns false and IsEmpty turns true.
  cursor_ += GetComponentLength(cursor_, true);
  while (IsPathSeparator(*cursor_)) ++cursor_;
  return *cursor_ != 0;
}

std::size_t GetComponentLength(const char16_t* component, bool whole) noexcept {
  std::size_t length = 0;
  for (; component[length] != 0 && !IsPathSeparator(component[length]); ++length) {
    if (!whole && component[length] == u'.') break;
  }
  return length;
}

bool IsPathConforming(const char16_t* path) noexcept {
  if (path == nullptr) return false;
  PathTokenizer tokenizer(path);
  // An empty path or one of separators only names the root, which always conforms.
  if (tokenizer.IsEmpty()) return true;
  do {
    const char16_t* component = tokenizer.CurrentPointer();
    const std::size_t whole = GetComponentLength(component, true);
    const std::size_t base = GetComponentLength(component, false);
    // A zero base with a nonzero whole length means the first unit is '.', so "." and ".." are
    // refused as path components.
    if (base == 0 && whole != 0) return false;  // begins with '.'
    if (base > kMaxBaseNameUnits) return false;
    // The units behind the first dot, later dots included.
    if (whole > base && whole - base - 1 > kMaxExtensionUnits) return false;
  } while (tokenizer.Next());
  return true;
}

bool IsPathEmpty(const char16_t* path) noexcept { return PathTokenizer(path).IsEmpty(); }

bool IsDotOrDotDot(const char16_t* name) noexcept {
  static constexpr char16_t kDot[] = u".";
  static constexpr char16_t kDotDot[] = u"..";
  const char16_t* const end = EndOf(name);
  // The ends kDot + 1 and kDotDot + 2 leave out the literals' terminators, so only the exact texts
  // match.
  return IsEqualWideRange(name, end, kDot, kDot + 1) || IsEqualWideRange(name, end, kDotDot, kDotDot + 2);
}

ulo::ResultCode AppendWideCString(ulo::types::wstring_t& target, const char16_t* text) noexcept {
  try {
    // A growing string can throw, and inside a noexcept function that would end the program, so
    // each exception is turned into a result code.
    target.append(text);
    return 0;
  } catch (const std::bad_alloc&) {
    return ulo::result::kOutOfMemory;
  } catch (const std::length_error&) {
    return ulo::result::kInvalidSize;
  } catch (...) {
    return ulo::result::kUnexpected;
  }
}

ulo::ResultCode AppendPathNode(const char16_t* parent, const char16_t* name, ulo::types::wstring_t& out) noexcept {
  const ulo::trace::Function fn("fde::boot::vfs::AppendPathNode");
  ulo::types::wstring_t path;
  ULO_RETURN_IF_FAILED(fn, AppendWideCString(path, parent)) << "Could not append to string";
  ULO_RETURN_IF_FAILED(fn, AppendWideCString(path, u"\\")) << "Could not append to string";
  ULO_RETURN_IF_FAILED(fn, AppendWideCString(path, name)) << "Could not append to string";
  out = std::move(path);
  return 0;
}

}  // namespace fde::boot::vfs

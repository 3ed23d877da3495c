/*
 * Widens 8-bit text byte by byte into the framework string. The noexcept forms report a failed
 * allocation as kOutOfMemory, and the throwing forms turn a failure code into a standard
 * exception.
 */
#include "component/ulo/text/narrow_to_utf16.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <typeinfo>

namespace ulo::text {
namespace {

// Only kOutOfMemory becomes std::bad_alloc; any other code is thrown as std::bad_cast.
[[noreturn]] void ThrowForResult(ResultCode rc) {
  if (rc == result::kOutOfMemory) throw std::bad_alloc();
  throw std::bad_cast();
}

}  // namespace

ResultCode NarrowToUtf16(const char* first, const char* last, types::wstring_t& out) noexcept {
  // One unit per byte, so the count pass is the length of the range.
  const std::size_t count = last > first ? static_cast<std::size_t>(last - first) : 0;
  try {
    // Sizing happens before any unit is written, and both a bad_alloc and a length_error from the
    // resize are reported as kOutOfMemory.
    out.resize(count, u'\0');
  } catch (const std::bad_alloc&) {
    return result::kOutOfMemory;
  } catch (const std::length_error&) {
    return result::kOutOfMemory;
  }
  for (std::size_t i = 0; i < count; ++i) {
    // Going through unsigned char keeps bytes 0x80-0xFF as units 0x80-0xFF instead of
    // sign-extending them.
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(first[i]));
  }
  return result::kNoError;
}

ResultCode NarrowToUtf16(const char* text, types::wstring_t& out) noexcept {
  // A null text becomes the empty range [null, null), which resizes out to zero units.
  if (text == nullptr) return NarrowToUtf16(text, text, out);
  return NarrowToUtf16(text, text + std::strlen(text), out);
}

types::wstring_t NarrowToUtf16String(const char* text) {
  types::wstring_t converted;
  if (const ResultCode rc = NarrowToUtf16(text, converted); Failed(rc)) ThrowForResult(rc);
  return converted;
}

types::wstring_t FromStdWString(const std::u16string& text) {
  types::wstring_t converted;
  try {
    converted.assign(text.data(), text.size());
  } catch (const std::bad_alloc&) {
    ThrowForResult(result::kOutOfMemory);
  } catch (const std::length_error&) {
    ThrowForResult(result::kOutOfMemory);
  }
  return converted;
}

}  // namespace ulo::text

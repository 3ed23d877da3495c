/*
 * Emulates part of the COM runtime: per-thread initialization counting, one process-wide security
 * setup, task memory, GUID text conversion and VARIANT type conversion. Initialization state is
 * thread_local, while the security flag is shared by all threads behind a mutex.
 * CoInitializeSecurity requires the calling thread to have called CoInitializeEx first.
 * VariantChangeType turns each numeric or text source into a sign-and-magnitude Number and checks
 * it against the target type's range with Fits before writing the destination.
 */
#include "platform/com.h"

#include "sim/text.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>

namespace platform {
namespace {

// Nesting depth and apartment model of COM on the current thread. The model is fixed by the
// CoInitializeEx call made while the count is zero.
thread_local int t_com_count = 0;
thread_local std::uint32_t t_com_model = 0;
std::mutex g_security_mutex;
bool g_security_initialized = false;

// Sign plus magnitude holds the full range of both int64 and uint64 in one value, e.g.
// -9223372036854775808 and 18446744073709551615.
struct Number {
  bool negative = false;
  std::uint64_t magnitude = 0;
};

// VT_BOOL counts as signed because its value is read from the integer field.
bool IsSigned(VARTYPE vt) {
  return vt == VT_I1 || vt == VT_I2 || vt == VT_I4 || vt == VT_I8 || vt == VT_INT || vt == VT_BOOL;
}
bool IsUnsigned(VARTYPE vt) {
  return vt == VT_UI1 || vt == VT_UI2 || vt == VT_UI4 || vt == VT_UI8 || vt == VT_UINT;
}

// Accepts optional blanks, an optional sign and decimal digits only. Empty text, a lone sign or
// any other character gives nullopt.
std::optional<Number> ParseNumberText(std::u16string_view text) {
  std::string narrow = sim::ToUtf8(text);
  std::size_t begin = narrow.find_first_not_of(" \t");
  std::size_t end = narrow.find_last_not_of(" \t");
  if (begin == std::string::npos) return std::nullopt;
  narrow = narrow.substr(begin, end - begin + 1);
  Number number;
  std::string_view digits(narrow);
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    number.negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  auto magnitude = sim::ParseUnsigned(digits);
  // When ParseUnsigned yields nothing, the magnitude becomes the largest uint64 and the sign is
  // kept.
  if (!magnitude) return Number{number.negative, std::numeric_limits<std::uint64_t>::max()};
  number.magnitude = *magnitude;
  // -0 becomes plain 0, so it fits unsigned types.
  if (number.magnitude == 0) number.negative = false;
  return number;
}

// The range of each integer type, as (min magnitude if negative, max).
bool Fits(const Number& n, VARTYPE vt) {
  std::uint64_t max_positive, max_negative;
  switch (vt) {
    case VT_I1: max_positive = 127, max_negative = 128; break;
    case VT_I2: max_positive = 32767, max_negative = 32768; break;
    case VT_I4:
    case VT_INT: max_positive = 0x7FFFFFFF, max_negative = 0x80000000; break;
    case VT_I8: max_positive = 0x7FFFFFFFFFFFFFFF, max_negative = 0x8000000000000000; break;
    case VT_UI1: max_positive = 0xFF, max_negative = 0; break;
    case VT_UI2: max_positive = 0xFFFF, max_negative = 0; break;
    case VT_UI4:
    case VT_UINT: max_positive = 0xFFFFFFFF, max_negative = 0; break;
    case VT_UI8: max_positive = ~std::uint64_t{0}, max_negative = 0; break;
    default: return false;
  }
  // Example: -128 fits VT_I1 (128 <= 128) but +128 does not (128 > 127). Unsigned types accept no
  // negative magnitude above 0.
  return n.negative ? n.magnitude <= max_negative : n.magnitude <= max_positive;
}

}  // namespace

HResult CoInitializeEx(void* reserved, std::uint32_t coinit) {
  if (reserved != nullptr) return E_INVALIDARG;
  // Only the apartment-threaded bit decides the model; all other flags are ignored.
  const std::uint32_t model = coinit & COINIT_APARTMENTTHREADED;
  if (t_com_count == 0) {
    t_com_model = model;
    t_com_count = 1;
    return S_OK;
  }
  // A different model is refused without raising the count, so that call needs no matching
  // CoUninitialize.
  if (t_com_model != model) return RPC_E_CHANGED_MODE;
  ++t_com_count;
  return S_FALSE;
}

void CoUninitialize() {
  // Extra calls at zero are ignored, so the count never goes negative.
  if (t_com_count > 0) --t_com_count;
}

bool IsComInitializedOnThisThread() { return t_com_count > 0; }

HResult CoInitializeSecurity(const void*, std::int32_t, const void*, void*, std::uint32_t,
                             std::uint32_t, void*, std::uint32_t, void*) {
  if (!IsComInitializedOnThisThread()) return CO_E_NOTINITIALIZED;
  std::lock_guard lock(g_security_mutex);
  // Succeeds once per process; later calls from any thread get RPC_E_TOO_LATE.
  if (g_security_initialized) return RPC_E_TOO_LATE;
  g_security_initialized = true;
  return S_OK;
}

// A zero-byte request allocates one byte, so the result does not depend on how malloc treats size
// 0.
void* CoTaskMemAlloc(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }
void CoTaskMemFree(void* memory) { std::free(memory); }

int StringFromGUID2(const GUID& guid, char16_t* buffer, int capacity) {
  // The buffer needs room for 38 characters plus the terminator. A smaller buffer returns 0 and
  // nothing is written.
  if (buffer == nullptr || capacity < 39) return 0;
  char text[40];
  std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  // The copy includes the NUL that snprintf wrote, so the result is terminated.
  for (int i = 0; i < 39; ++i) buffer[i] = static_cast<char16_t>(text[i]);
  return 39;
}

bool GuidFromString(const std::u16string& text, GUID& guid) {
  // Expects the braced form, e.g. {00112233-4455-6677-8899-AABBCCDDEEFF}: 38 characters with
  // dashes at indexes 9, 14, 19 and 24.
  if (text.size() != 38 || text.front() != u'{' || text.back() != u'}') return false;
  static const int kDashes[] = {9, 14, 19, 24};
  std::string hex;
  for (int i = 1; i < 37; ++i) {
    const bool dash_position = i == kDashes[0] || i == kDashes[1] || i == kDashes[2] || i == kDashes[3];
    if (dash_position) {
      if (text[i] != u'-') return false;
      continue;
    }
    // Characters above ASCII are rejected before they are narrowed to char.
    if (text[i] > 0x7F) return false;
    hex += static_cast<char>(text[i]);
  }
  auto bytes = sim::HexDecode(hex);
  if (!bytes || bytes->size() != 16 || hex.find(' ') != std::string::npos) return false;
  const auto& b = *bytes;
  // Data1 to Data3 are read big-endian from the text. The example gives Data1 0x00112233, Data2
  // 0x4455, Data3 0x6677 and Data4 88 99 AA BB CC DD EE FF.
  guid.Data1 = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
  guid.Data2 = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
  guid.Data3 = static_cast<std::uint16_t>((b[6] << 8) | b[7]);
  for (int i = 0; i < 8; ++i) guid.Data4[i] = b[8 + i];
  return true;
}

void VariantInit(VARIANT* variant) {
  // Both functions reset the VARIANT to a value-initialized one and ignore a null pointer.
  if (variant != nullptr) *variant = VARIANT{};
}

HResult VariantClear(VARIANT* variant) {
  if (variant != nullptr) *variant = VARIANT{};
  return S_OK;
}

// The flags argument is ignored, and the destination is written only on success.
HResult VariantChangeType(VARIANT* destination, const VARIANT* source, std::uint16_t,
                          VARTYPE type) {
  if (destination == nullptr || source == nullptr) return E_INVALIDARG;
  // The same type is a plain copy, even for types this function cannot otherwise convert.
  if (source->vt == type) {
    *destination = *source;
    return S_OK;
  }
  if ((source->vt & VT_ARRAY) != 0 || (type & VT_ARRAY) != 0) return DISP_E_TYPEMISMATCH;
  if (source->vt == VT_NULL) return DISP_E_TYPEMISMATCH;

  Number number;
  if (source->vt == VT_EMPTY) {
    number = {};
  } else if (IsSigned(source->vt)) {
    number.negative = source->integer < 0;
    // Negating in unsigned arithmetic keeps INT64_MIN exact: its magnitude is 0x8000000000000000.
    number.magnitude = number.negative ? 0 - static_cast<std::uint64_t>(source->integer)
                                       : static_cast<std::uint64_t>(source->integer);
  } else if (IsUnsigned(source->vt)) {
    number.magnitude = source->unsigned_integer;
  } else if (source->vt == VT_BSTR) {
    if (type == VT_BSTR) {
      *destination = *source;
      return S_OK;
    }
    // Text is tried as a number first. The words true and false, in any letter case, are accepted
    // only when the target is VT_BOOL.
    if (auto parsed = ParseNumberText(source->text)) {
      number = *parsed;
    } else if (type == VT_BOOL && sim::EqualsNoCase(source->text, u"true")) {
      number.magnitude = 1;
    } else if (type == VT_BOOL && sim::EqualsNoCase(source->text, u"false")) {
      number.magnitude = 0;
    } else {
      return DISP_E_TYPEMISMATCH;
    }
  } else {
    return DISP_E_BADVARTYPE;
  }

  VARIANT result;
  result.vt = type;
  if (type == VT_BOOL) {
    // Any non-zero magnitude, negatives included, becomes VARIANT_TRUE.
    result.integer = number.magnitude != 0 ? VARIANT_TRUE : VARIANT_FALSE;
  } else if (type == VT_BSTR) {
    // A boolean source becomes True or False. Other numbers are printed in decimal, e.g. -42 as
    // "-42".
    if (source->vt == VT_BOOL) {
      result.text = source->integer != 0 ? u"True" : u"False";
    } else {
      result.text = sim::ToUtf16((number.negative ? "-" : "") + std::to_string(number.magnitude));
    }
  } else if (IsSigned(type) || IsUnsigned(type)) {
    // Out-of-range values return DISP_E_OVERFLOW, e.g. the text "300" converted to VT_UI1.
    if (!Fits(number, type)) return DISP_E_OVERFLOW;
    if (IsSigned(type)) {
      result.integer = number.negative ? static_cast<std::int64_t>(0 - number.magnitude)
                                       : static_cast<std::int64_t>(number.magnitude);
    } else {
      result.unsigned_integer = number.magnitude;
    }
  } else {
    return DISP_E_BADVARTYPE;
  }
  *destination = std::move(result);
  return S_OK;
}

}  // namespace platform

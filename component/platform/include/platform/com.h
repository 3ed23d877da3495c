#pragma once
// COM basics the program uses: per-thread initialisation, process security, task memory,
// GUID text, and the VARIANT through which WMI hands out property values.

#include "platform/error.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
  friend bool operator==(const GUID&, const GUID&) = default;
};

inline constexpr HResult RPC_E_CHANGED_MODE = static_cast<HResult>(0x80010106u);
inline constexpr HResult RPC_E_TOO_LATE = static_cast<HResult>(0x80010119u);
inline constexpr HResult CO_E_NOTINITIALIZED = static_cast<HResult>(0x800401F0u);
inline constexpr HResult DISP_E_TYPEMISMATCH = static_cast<HResult>(0x80020005u);
inline constexpr HResult DISP_E_OVERFLOW = static_cast<HResult>(0x8002000Au);
inline constexpr HResult DISP_E_BADVARTYPE = static_cast<HResult>(0x80020008u);

inline constexpr std::uint32_t COINIT_MULTITHREADED = 0x0;
inline constexpr std::uint32_t COINIT_APARTMENTTHREADED = 0x2;

// Per-thread count: S_OK for the first call on a thread, S_FALSE for each further call with
// the same model (each still needs its CoUninitialize), RPC_E_CHANGED_MODE for another model.
HResult CoInitializeEx(void* reserved, std::uint32_t coinit);
void CoUninitialize();
// Once per process; a second call gives RPC_E_TOO_LATE. Arguments are accepted as given.
HResult CoInitializeSecurity(const void* security_descriptor, std::int32_t auth_services,
                             const void* auth_service_list, void* reserved1,
                             std::uint32_t authn_level, std::uint32_t imp_level,
                             void* auth_list, std::uint32_t capabilities, void* reserved3);
bool IsComInitializedOnThisThread();

void* CoTaskMemAlloc(std::size_t size);
void CoTaskMemFree(void* memory);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case; returns the characters written
// including the terminator, or 0 when the buffer holds fewer than 39.
int StringFromGUID2(const GUID& guid, char16_t* buffer, int capacity);
// Parses the braced form; false for anything else.
bool GuidFromString(const std::u16string& text, GUID& guid);

// VARIANT types by their Windows numbers.
using VARTYPE = std::uint16_t;
inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_NULL = 1;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_I1 = 16;
inline constexpr VARTYPE VT_UI1 = 17;
inline constexpr VARTYPE VT_UI2 = 18;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_I8 = 20;
inline constexpr VARTYPE VT_UI8 = 21;
inline constexpr VARTYPE VT_INT = 22;
inline constexpr VARTYPE VT_UINT = 23;
inline constexpr VARTYPE VT_ARRAY = 0x2000;
inline constexpr std::int16_t VARIANT_TRUE = -1;
inline constexpr std::int16_t VARIANT_FALSE = 0;

// A VARIANT as value type. Numbers live in `integer` (signed types, VT_BOOL as -1/0) or
// `unsigned_integer` (unsigned types); text in `text`; VT_ARRAY | VT_BSTR in `texts` with its
// dimension count in `dimensions` (WMI hands out one dimension).
struct VARIANT {
  VARTYPE vt = VT_EMPTY;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  std::u16string text;
  std::vector<std::u16string> texts;
  std::uint32_t dimensions = 1;
};

void VariantInit(VARIANT* variant);
HResult VariantClear(VARIANT* variant);
// As VariantChangeType: numbers between the integer types (DISP_E_OVERFLOW when out of range),
// text to number (DISP_E_TYPEMISMATCH when not a number), number to text, anything to VT_BOOL
// (non-zero is VARIANT_TRUE; the texts "true"/"false" too). VT_NULL converts to nothing
// (DISP_E_TYPEMISMATCH); arrays only to themselves.
HResult VariantChangeType(VARIANT* destination, const VARIANT* source, std::uint16_t flags,
                          VARTYPE type);

}  // namespace platform

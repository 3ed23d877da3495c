#pragma once
// Read-only access to one registry key. Every failure is traced through the key's own
// tracer and returned; a missing key or value is an expected answer (0x80010102, traced at
// the information level only). Outputs are written only on success.

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/interface_ref.h"
#include "component/ulo/types/string.h"
#include "component/ulo/types/vector.h"
#include "component/ulo/util/trace/itracer.h"
#include "platform/registry.h"

namespace fde::system::registry {

// What the callers open keys with: the user-mode tests read the 64-bit view of the registry
// (this program stands for a 32-bit process), the driver parameters the default view.
inline constexpr platform::REGSAM kReadAccess64 = platform::KEY_READ | platform::KEY_WOW64_64KEY;  // 0x20119
inline constexpr platform::REGSAM kReadAccess = platform::KEY_READ;                                // 0x20019

class Key {
 public:
  explicit Key(ulo::ITracer* tracer) noexcept;
  ~Key();
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  ulo::ResultCode Open(platform::HKEY root, const char16_t* subKey, platform::REGSAM access) noexcept;
  // Closes the key when open; the key is closed afterwards in every case.
  ulo::ResultCode Close() noexcept;
  bool IsOpen() const noexcept { return key_ != nullptr; }

  ulo::ResultCode GetDwordValue(const char16_t* valueName, std::uint32_t& value) noexcept;
  // The value's bytes followed by two zero bytes, so that a string value always ends in a
  // UTF-16 terminator even when it was stored without one.
  ulo::ResultCode GetValueAsBlob(const char16_t* valueName, ulo::types::vector_t<std::uint8_t>& data,
                                 std::uint32_t& type) noexcept;
  ulo::ResultCode GetStringValue(const char16_t* valueName, ulo::types::wstring_t& value) noexcept;
  // REG_SZ or REG_EXPAND_SZ; the text is handed out unexpanded.
  ulo::ResultCode GetStringOrExpandStringValue(const char16_t* valueName, ulo::types::wstring_t& value,
                                               bool& needsExpansion) noexcept;
  ulo::ResultCode EnumerateSubKeys(ulo::types::vector_t<ulo::types::wstring_t>& names) noexcept;

 private:
  ulo::ResultCode ReadString(const char* functionName, const char16_t* valueName, ulo::types::wstring_t& value,
                             bool acceptExpand, bool& needsExpansion) noexcept;

  ulo::InterfaceRef<ulo::ITracer> tracer_;
  platform::HKEY key_ = nullptr;
};

}  // namespace fde::system::registry

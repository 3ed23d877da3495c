#include "compat_probe/source/autorun.h"

#include <utility>

#include "component/ulo/util/trace/exception_result.h"
#include "compat_probe/source/executable_path.h"
#include "component/ulo/types/string.h"
#include "component/ulo/util/trace/operation.h"
#include "platform/registry.h"

namespace {

constexpr const char16_t* kRunOnceKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr const char16_t* kAutorunValueName = u"Compat_Probe";

// An open registry key, closed on every path. Without a view flag: a 32-bit program on a
// 64-bit Windows writes the 32-bit view of the key, as Windows does for it.
class RunOnceKey {
 public:
  RunOnceKey() = default;
  RunOnceKey(const RunOnceKey&) = delete;
  RunOnceKey& operator=(const RunOnceKey&) = delete;
  ~RunOnceKey() {
    if (key_ != nullptr) platform::RegCloseKey(key_);
  }
  platform::Win32Error Open() {
    return platform::RegOpenKeyExW(platform::HKEY_LOCAL_MACHINE, kRunOnceKey, 0, platform::KEY_SET_VALUE, &key_);
  }
  platform::HKEY get() const noexcept { return key_; }

 private:
  platform::HKEY key_ = nullptr;
};

}  // namespace

ulo::ResultCode AddToAutorun() {
  ulo::trace::Operation op("AddToAutorun");
  ulo::types::wstring_t data;
  try {
    ulo::types::wstring_t path;
    ULO_RETURN_IF_FAILED(op, GetExecutableFilePath(path)) << "GetExecutableFilePath failed";
    // Quoted, so that a path with blanks starts the right file.
    data.append(u"\"");
    data.append(path);
    data.append(u"\"");
  } catch (...) {
    return op.Fail(ulo::trace::ResultFromExceptionInFlight(op)) << "GetExecutableFilePath failed";
  }

  RunOnceKey key;
  ULO_RETURN_IF_WIN32_ERROR(op, key.Open()) << "RegOpenKeyExW failed";
  // The size counts the terminating NUL.
  const auto bytes = static_cast<std::uint32_t>((data.size() + 1) * sizeof(char16_t));
  ULO_RETURN_IF_WIN32_ERROR(op, platform::RegSetValueExW(key.get(), kAutorunValueName, 0, platform::REG_SZ,
                                                         reinterpret_cast<const std::uint8_t*>(data.c_str()), bytes))
      << "RegSetValueExW failed";
  return op.Return(0);
}

ulo::ResultCode RemoveFromAutorun() {
  ulo::trace::Operation op("RemoveFromAutorun");
  RunOnceKey key;
  ULO_RETURN_IF_WIN32_ERROR(op, key.Open()) << "RegOpenKeyExW failed";
  const platform::Win32Error error = platform::RegDeleteValueW(key.get(), kAutorunValueName);
  if (error == platform::ERROR_FILE_NOT_FOUND) {
    op.Note() << "Autorun value was not set";
    return op.Return(0);
  }
  ULO_RETURN_IF_WIN32_ERROR(op, error) << "RegDeleteValueW failed";
  return op.Return(0);
}

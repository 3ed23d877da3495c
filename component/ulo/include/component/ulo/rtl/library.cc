#include "component/ulo/rtl/library.h"

#include <utility>

#include "component/ulo/result/win32_mapping.h"
#include "platform/error.h"

namespace ulo {

Library::Library(Library&& other) noexcept : module_(std::exchange(other.module_, nullptr)) {}

Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    if (module_ != nullptr) platform::FreeLibrary(module_);
    module_ = std::exchange(other.module_, nullptr);
  }
  return *this;
}

Library::~Library() {
  if (module_ != nullptr) platform::FreeLibrary(module_);
}

std::uint32_t Library::Load(const char16_t* path) noexcept {
  platform::SetLastError(platform::ERROR_SUCCESS);
  const platform::HMODULE loaded = platform::LoadLibraryW(path);
  if (loaded != nullptr) {
    // The module held before is let go once the new one is in: an owner that overwrote
    // it would keep that library loaded for the life of the process.
    const platform::HMODULE previous = std::exchange(module_, loaded);
    if (previous != nullptr) platform::FreeLibrary(previous);
    return 0;
  }
  const platform::Win32Error error = platform::GetLastError();
  if (error != platform::ERROR_SUCCESS) return error;
  // A failure without an error code still leaves this object holding no module; the one it
  // held is let go rather than forgotten with its load count raised.
  const platform::HMODULE previous = std::exchange(module_, nullptr);
  if (previous != nullptr) platform::FreeLibrary(previous);
  return 0;
}

ResultCode Library::Free() noexcept {
  if (module_ == nullptr) return 0;
  const platform::HMODULE freeing = std::exchange(module_, nullptr);
  if (!platform::FreeLibrary(freeing)) return ResultFromWin32Error(platform::GetLastError());
  return 0;
}

platform::FARPROC Library::GetProcAddress(const char* name) const noexcept {
  return platform::GetProcAddress(module_, name);
}

}  // namespace ulo

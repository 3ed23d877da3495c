#pragma once
// Where the system's search order finds a file, and environment-variable expansion.

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/interface_ref.h"
#include "component/ulo/types/string.h"
#include "component/ulo/util/trace/itracer.h"

namespace fde::system {

// Turns off WOW64 file-system redirection for the calling thread while it lives, so that a
// 32-bit process sees the real system folders; reverts only what it changed.
class Wow64FsRedirectionGuard {
 public:
  explicit Wow64FsRedirectionGuard(ulo::ITracer* tracer) noexcept;
  ~Wow64FsRedirectionGuard();
  Wow64FsRedirectionGuard(const Wow64FsRedirectionGuard&) = delete;
  Wow64FsRedirectionGuard& operator=(const Wow64FsRedirectionGuard&) = delete;

  ulo::ResultCode DisableRedirection() noexcept;

 private:
  ulo::InterfaceRef<ulo::ITracer> tracer_;
  bool disabled_ = false;
  void* savedState_ = nullptr;
};

// The full path of `fileName` as SearchPathW finds it (at most MAX_PATH - 1 units).
ulo::ResultCode GetFullPathByFileName(ulo::ITracer* tracer, const char16_t* fileName,
                                      ulo::types::wstring_t& fullPath) noexcept;

// %NAME% references replaced by the environment's values.
ulo::ResultCode ExpandEnvironmentStringsHelper(ulo::ITracer* tracer, const char16_t* source,
                                               ulo::types::wstring_t& expanded) noexcept;

}  // namespace fde::system

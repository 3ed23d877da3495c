#pragma once
// One function exported by a system library, loaded and resolved on request and freed with
// the holder; and the kernel-status conversion that uses it.

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/interface_ref.h"
#include "component/ulo/util/trace/itracer.h"
#include "platform/library.h"

namespace fde::system {

class ExportedSymbolBase {
 public:
  ExportedSymbolBase(ulo::ITracer* tracer, const char16_t* moduleName, const char* symbolName) noexcept;
  ~ExportedSymbolBase();
  ExportedSymbolBase(const ExportedSymbolBase&) = delete;
  ExportedSymbolBase& operator=(const ExportedSymbolBase&) = delete;

  // Loads the module and resolves the symbol; 0x80000067 when both are held already.
  ulo::ResultCode Initialize() noexcept;

 protected:
  platform::FARPROC address() const noexcept { return address_; }

 private:
  ulo::InterfaceRef<ulo::ITracer> tracer_;
  const char16_t* moduleName_;
  const char* symbolName_;
  platform::HMODULE module_ = nullptr;
  platform::FARPROC address_ = nullptr;
};

template <class F>
class ExportedSymbol : public ExportedSymbolBase {
 public:
  using ExportedSymbolBase::ExportedSymbolBase;
  // Null until Initialize succeeded.
  F get() const noexcept { return reinterpret_cast<F>(address()); }
};

// The Win32 error of a kernel status through "ntdll.dll"'s RtlNtStatusToDosError, loaded
// and freed for this one call; 317 (ERROR_MR_MID_NOT_FOUND) when it cannot be resolved.
std::uint32_t NtStatusToWin32Error(ulo::ITracer* tracer, std::int32_t status) noexcept;

}  // namespace fde::system

/*
 * Loads a system library by name, resolves one exported function from it, and keeps both until the
 * holder is destroyed. The kernel-status converter builds one such holder for each call, so the
 * library is loaded and freed around every conversion.
 */
#include "drivers/facade/source/driver_impl/exported_symbol.h"

#include "component/ulo/util/trace/operation.h"
#include "platform/ntdll.h"

namespace fde::system {

ExportedSymbolBase::ExportedSymbolBase(ulo::ITracer* tracer, const char16_t* moduleName,
                                       const char* symbolName) noexcept
    : tracer_(tracer), moduleName_(moduleName), symbolName_(symbolName) {}

ExportedSymbolBase::~ExportedSymbolBase() {
  if (module_ != nullptr) platform::FreeLibrary(module_);
}

ulo::ResultCode ExportedSymbolBase::Initialize() noexcept {
  const ulo::trace::Function fn("fde::system::ExportedSymbol::Initialize", tracer_);
  fn.Begin(ulo::trace_level::kPrint);
  fn.Note(ulo::trace_level::kPrint) << "Module: '" << moduleName_ << "', symbol: '" << symbolName_ << "'";
  // A second Initialize after a success fails with kAlreadyDone instead of loading the module
  // again.
  ULO_FAIL_IF(fn, module_ != nullptr && address_ != nullptr, ulo::result::kAlreadyDone) << "Already initialized";
  platform::HMODULE module = platform::LoadLibraryW(moduleName_);
  if (module == nullptr)
    return fn.Fail(ulo::trace::Win32(platform::GetLastError())) << "Failed to open '" << moduleName_ << "'";
  platform::FARPROC address = platform::GetProcAddress(module, symbolName_);
  if (address == nullptr) {
    // The error code is captured before FreeLibrary, which may overwrite the thread's last error.
    const platform::Win32Error error = platform::GetLastError();
    platform::FreeLibrary(module);
    return fn.Fail(ulo::trace::Win32(error))
           << "Failed to get symbol '" << symbolName_ << "' from module '" << moduleName_ << "'";
  }
  // Any module held earlier is freed before the new one replaces it. This keeps at most one module
  // reference per holder, which the destructor releases.
  if (module_ != nullptr) platform::FreeLibrary(module_);
  module_ = module;
  address_ = address;
  fn.End(0, ulo::trace_level::kPrint);
  return 0;
}

std::uint32_t NtStatusToWin32Error(ulo::ITracer* tracer, std::int32_t status) noexcept {
  ExportedSymbol<platform::RtlNtStatusToDosErrorFunction> convert(tracer, u"ntdll.dll", "RtlNtStatusToDosError");
  // A negative result means the library or symbol could not be resolved. The status is then
  // reported as 317 instead of being converted.
  if (convert.Initialize() < 0) return platform::ERROR_MR_MID_NOT_FOUND;
  return convert.get()(status);
}

}  // namespace fde::system

/*
 * Starts COM in multithreaded mode on the calling thread, with a heap-allocated guard that undoes
 * it when destroyed. InitializeCom allocates the guard and calls Initialize. It hands the guard to
 * the caller only if initialisation succeeded. The guard records whether its own CoInitializeEx
 * call succeeded, and its destructor calls CoUninitialize only in that case.
 */
#include "system/com_initialization_guard.h"

#include <new>

#include "component/ulo/util/trace/operation.h"
#include "platform/com.h"

namespace fde::system {

ComInitializationGuardImpl::ComInitializationGuardImpl(ulo::ITracer* tracer) noexcept : tracer_(tracer) {}

ComInitializationGuardImpl::~ComInitializationGuardImpl() {
  // CoUninitialize is called only when Initialize succeeded, so a guard that failed leaves COM as
  // it was.
  if (initialized_) platform::CoUninitialize();
  tracer_.reset();
}

ulo::ResultCode ComInitializationGuardImpl::Initialize() noexcept {
  const ulo::trace::Function fn("fde::system::ComInitializationGuardImpl::Initialize", tracer_);
  const platform::HResult hr = platform::CoInitializeEx(nullptr, platform::COINIT_MULTITHREADED);
  // S_FALSE means COM was already initialised on this thread. It is reported as kAlreadyDone and
  // initialized_ stays false, so the destructor will not call CoUninitialize.
  ULO_FAIL_IF(fn, hr == platform::S_FALSE, ulo::result::kAlreadyDone) << "COM already initialized in this thread";
  // The HRESULT prints as a Win32 error value: its mapped code, then the HRESULT itself.
  ULO_FAIL_IF(fn, hr < 0, ulo::trace::Win32(static_cast<std::uint32_t>(hr))) << "Failed to initialize COM library";
  initialized_ = true;
  return 0;
}

ulo::ResultCode InitializeCom(ulo::ITracer* tracer, ComGuardPtr& guard) noexcept {
  const ulo::trace::Function fn("fde::system::InitializeCom", tracer);
  // A nothrow allocation keeps the function from throwing. A null result is checked on the next
  // line.
  std::unique_ptr<ComInitializationGuardImpl> fresh(new (std::nothrow) ComInitializationGuardImpl(tracer));
  ULO_FAIL_IF(fn, fresh == nullptr, ulo::result::kOutOfMemory) << "Could not allocate COM initialization guard";
  ULO_RETURN_IF_FAILED(fn, fresh->Initialize()) << "Could not initialize COM";
  // The caller's guard changes only on success. On failure the new guard is destroyed with
  // initialized_ false.
  guard = std::move(fresh);
  return 0;
}

}  // namespace fde::system

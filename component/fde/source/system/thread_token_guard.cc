/*
 * Opens the calling thread's token for privilege adjustment and keeps it in a guard. If the thread
 * already has a token it is used as is. If the thread has none, the guard impersonates the process
 * first and keeps that impersonation alive in `impersonation_` while the token is held. `Reset`
 * and the destructor close the token, then revert any impersonation this guard began.
 */
#include "system/thread_token_guard.h"

#include <utility>

#include "component/ulo/util/trace/operation.h"
#include "platform/security.h"

namespace fde::system {
namespace {

// Enough access to query and adjust privileges on the token.
constexpr std::uint32_t kTokenAccess = platform::TOKEN_ADJUST_PRIVILEGES | platform::TOKEN_QUERY;

}  // namespace

ThreadTokenGuard::ThreadTokenGuard(ulo::ITracer* tracer) noexcept : tracer_(tracer), impersonation_(tracer) {}

ThreadTokenGuard::~ThreadTokenGuard() { Reset(); }

ThreadTokenGuard::ThreadTokenGuard(ThreadTokenGuard&& other) noexcept
    : tracer_(std::move(other.tracer_)),
      impersonation_(std::move(other.impersonation_)),
      token_(std::move(other.token_)) {}

ThreadTokenGuard& ThreadTokenGuard::operator=(ThreadTokenGuard&& other) noexcept {
  if (this != &other) {
    Reset();
    tracer_ = std::move(other.tracer_);
    impersonation_ = std::move(other.impersonation_);
    token_ = std::move(other.token_);
  }
  return *this;
}

ulo::ResultCode ThreadTokenGuard::Initialize() noexcept {
  const ulo::trace::Function fn("fde::system::ThreadTokenGuard::Initialize", tracer_);
  // A second `Initialize` on a guard that already holds a token fails with `kAlreadyDone`.
  ULO_FAIL_IF(fn, static_cast<bool>(token_), ulo::result::kAlreadyDone) << "Already initialized";
  platform::HANDLE token = nullptr;
  if (platform::OpenThreadToken(nullptr, kTokenAccess, false, &token)) {
    fn.Note() << "Obtained thread token, thread was already impersonated";
    token_ = ulo::Handle(token);
    return 0;
  }
  const platform::Win32Error error = platform::GetLastError();
  // Only `ERROR_NO_TOKEN` leads on to impersonation; any other error ends `Initialize`.
  ULO_FAIL_IF(fn, error != platform::ERROR_NO_TOKEN, ulo::trace::Win32(error)) << "OpenThreadToken failed (first)";

  fn.Note() << "Thread has no token, do impersonation";
  // A local guard is used so that a failed second open leaves the thread unimpersonated.
  ThreadImpersonationGuard impersonation(tracer_.get());
  ULO_RETURN_IF_FAILED(fn, impersonation.Impersonate()) << "Could not impersonate as current process";
  if (!platform::OpenThreadToken(nullptr, kTokenAccess, false, &token)) {
    const platform::Win32Error second = platform::GetLastError();
    const ulo::ResultCode rc = fn.Fail(ulo::trace::Win32(second)) << "OpenThreadToken failed (second)";
    impersonation.Reset();
    return rc;
  }
  // The impersonation moves into the member only once the token is open, so it lasts as long as
  // the token.
  impersonation_ = std::move(impersonation);
  fn.Note() << "Obtained thread token after impersonation";
  token_ = ulo::Handle(token);
  return 0;
}

void ThreadTokenGuard::Reset() noexcept {
  // The token is closed before the impersonation that produced it is reverted.
  token_.Close();
  impersonation_.Reset();
}

}  // namespace fde::system

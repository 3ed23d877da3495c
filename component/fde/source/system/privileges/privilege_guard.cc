/*
 * Enables a named privilege on the thread token and later disables it, tracking whether this guard
 * made the change. EnablePrivilege obtains a ThreadTokenGuard and enables the privilege. Only if
 * the token reports a change does it keep that token guard and the privilege's LUID in members,
 * which Reset then uses to disable the privilege and release the token. The destructor and
 * move-assignment call Reset, and moves clear the source's flag so a change is undone by one guard
 * only.
 */
#include "system/privileges/privilege_guard.h"

#include <utility>

#include "component/ulo/util/trace/operation.h"

namespace fde::system::privileges {

PrivilegeGuard::PrivilegeGuard(ulo::ITracer* tracer) noexcept : tracer_(tracer), tokenGuard_(tracer) {}

PrivilegeGuard::~PrivilegeGuard() { Reset(); }

PrivilegeGuard::PrivilegeGuard(PrivilegeGuard&& other) noexcept
    : tracer_(std::move(other.tracer_)),
      tokenGuard_(std::move(other.tokenGuard_)),
      enabled_(std::exchange(other.enabled_, false)),
      privilege_(other.privilege_) {}

PrivilegeGuard& PrivilegeGuard::operator=(PrivilegeGuard&& other) noexcept {
  if (this != &other) {
    // Undoes this guard's own change before taking over the other's.
    Reset();
    tracer_ = std::move(other.tracer_);
    tokenGuard_ = std::move(other.tokenGuard_);
    enabled_ = std::exchange(other.enabled_, false);
    privilege_ = other.privilege_;
  }
  return *this;
}

ulo::ResultCode PrivilegeGuard::EnablePrivilege(const char16_t* privilegeName) noexcept {
  ulo::trace::DetailedOperation op("fde::system::privileges::PrivilegeGuard::EnablePrivilege", tracer_);
  // Refused before the entry line, so without an exit line either.
  ULO_FAIL_IF(op, enabled_, ulo::result::kAlreadyDone) << "Privilege was already enabled";
  op.Begin() << " Enabling privilege: " << privilegeName;

  // The steps' failures write their failed-call lines and no exit line.
  const ulo::trace::Function& fn = op;
  const ulo::ResultCode rc = [&]() -> ulo::ResultCode {
    // Stays local until a change is confirmed; if nothing changed it goes out of scope at the end
    // of the lambda and the token is released.
    ThreadTokenGuard tokenGuard(tracer_.get());
    ULO_RETURN_IF_FAILED(fn, tokenGuard.Initialize()) << "Could not obtain thread token";

    platform::LUID luid{};
    ULO_RETURN_IF_WIN32_BOOL_FALSE(fn, platform::LookupPrivilegeValueW(nullptr, privilegeName, &luid))
        << "LookupPrivilegeValue failed" << privilegeName;

    platform::TOKEN_PRIVILEGES newState{};
    newState.PrivilegeCount = 1;
    newState.Privileges[0].Luid = luid;
    newState.Privileges[0].Attributes = platform::SE_PRIVILEGE_ENABLED;
    platform::TOKEN_PRIVILEGES previousState{};
    std::uint32_t returnedLength = 0;
    ULO_RETURN_IF_WIN32_BOOL_FALSE(fn, platform::AdjustTokenPrivileges(tokenGuard.Token(), false, &newState,
                                                                       sizeof(previousState), &previousState,
                                                                       &returnedLength))
        << "AdjustTokenPrivileges failed for " << privilegeName;

    // AdjustTokenPrivileges lists previous state only for privileges it actually changed. A count
    // of zero therefore means the privilege was already enabled, or that the token lacks it and
    // the call still returned success.
    if (previousState.PrivilegeCount != 0) {
      // The privilege was off: this guard turned it on and keeps the token (and any
      // impersonation) until it turns it off again.
      privilege_ = luid;
      enabled_ = true;
      tokenGuard_ = std::move(tokenGuard);
      fn.Note() << "Privilege successfully enabled";
    } else {
      fn.Note() << "Privilege was already enabled by someone else";
    }
    return 0;
  }();
  return ulo::Failed(rc) ? op.ReturnWithoutEnd(rc) : op.Return(0);
}

void PrivilegeGuard::Reset() noexcept {
  if (!enabled_) return;
  const ulo::trace::Function fn("fde::system::privileges::PrivilegeGuard::Reset", tracer_);
  fn.Note() << "Disabling privilege";
  platform::TOKEN_PRIVILEGES state{};
  state.PrivilegeCount = 1;
  state.Privileges[0].Luid = privilege_;
  state.Privileges[0].Attributes = 0;
  // Attributes of zero disable the privilege; no previous state is requested because nothing is
  // restored afterwards.
  if (!platform::AdjustTokenPrivileges(tokenGuard_.Token(), false, &state, 0, nullptr, nullptr)) {
    fn.ResultNote(ulo::trace::Win32(platform::GetLastError())) << "AdjustTokenPrivileges failed";
  }
  tokenGuard_.Reset();
  // Cleared even after a failed adjust, so a second Reset or the destructor does nothing.
  enabled_ = false;
}

}  // namespace fde::system::privileges

/*
 * Hands out the subsystem's three dependencies by copying each stored reference into the caller's
 * output, after checking that it is set.
 */
#include "component/ulo/util/trace/operation.h"
#include "deployment_support/deployment_support_subsystem.h"

namespace fde::deployment_support {
namespace {


}  // namespace

ulo::ResultCode DeploymentSupportDependencies::GetDriverSubsystemPtr(
    std::shared_ptr<drivers::IDriversSubsystem>& out) const {
  const ulo::trace::Function fn("fde::deployment_support::DeploymentSupportDependencies::GetDriverSubsystemPtr");
  // An empty member fails the call with kInvalidState and returns before the assignment, so `out`
  // keeps whatever it held.
  ULO_FAIL_IF(fn, !driversSubsystem_, ulo::result::kInvalidState) << "Driver subsystem is not available";
  out = driversSubsystem_;
  return 0;
}

ulo::ResultCode DeploymentSupportDependencies::GetQvifDefragProtection(ulo::InterfaceRef<IFdeProtection>& out) const {
  const ulo::trace::Function fn("fde::deployment_support::DeploymentSupportDependencies::GetQvifDefragProtection");
  // Same rule as the drivers subsystem getter: an empty protection reference fails with
  // kInvalidState and leaves `out` untouched.
  ULO_FAIL_IF(fn, !protection_, ulo::result::kInvalidState) << "Qvif defrag protection is not available";
  out = protection_;
  return 0;
}

ulo::ResultCode DeploymentSupportDependencies::GetFileNameMapper(ulo::InterfaceRef<IFileNameMapper>& out) const {
  const ulo::trace::Function fn("fde::deployment_support::DeploymentSupportDependencies::GetFileNameMapper");
  ULO_FAIL_IF(fn, !mapper_, ulo::result::kInvalidState) << "filname mappert is not available";
  out = mapper_;
  return 0;
}

}  // namespace fde::deployment_support

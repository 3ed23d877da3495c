#include "compat_probe/source/preboot_deployment.h"

#include "component/ulo/util/trace/operation.h"

ulo::ResultCode PrepareMachineForPrebootTests(State& state, const PrebootSettings& settings, bool logUefiHandles,
                                              const fde::system::ComInitializationGuard& comGuard,
                                              std::shared_ptr<fde::endpoint::IEndpointSubsystem> endpoint) {
  ulo::trace::Operation op("PrepareMachineForPrebootTests");
  static_cast<void>(state);
  static_cast<void>(settings);
  static_cast<void>(logUefiHandles);
  static_cast<void>(comGuard);
  static_cast<void>(endpoint);
  return op.Fail(ulo::result::kNotImplemented) << "Not implemented";
}

ulo::ResultCode CleanupMachineAfterPrebootTests(State& state, const ulo::types::wstring_t& dataFolder,
                                                std::shared_ptr<fde::endpoint::IEndpointSubsystem> endpoint) {
  ulo::trace::Operation op("CleanupMachineAfterPrebootTests");
  static_cast<void>(state);
  static_cast<void>(dataFolder);
  static_cast<void>(endpoint);
  return op.Fail(ulo::result::kNotImplemented) << "Not implemented";
}

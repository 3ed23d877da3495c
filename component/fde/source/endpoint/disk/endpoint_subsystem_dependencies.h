#pragma once
// The record through which every endpoint object reaches the other subsystems. Copies share
// the subsystems; the members are released last first (the MBR subsystem first, the drivers
// subsystem last), which the declaration order gives.

#include <cstdint>
#include <memory>

#include "audit/iaudit_subsystem.h"
#include "boot/subsystem/boot_subsystem.h"
#include "crypto/module_initializer/simple_crypto_module_initializer.h"
#include "deployment_support/deployment_support_subsystem.h"
#include "disk_access_layer/disk_access_layer_subsystem.h"
#include "drivers/facade/source/interfaces/idrivers_subsystem.h"
#include "mbr/mbr_subsystem.h"
#include "metadata/metadata_subsystem.h"
#include "system/system.h"

namespace fde::auth::facade {
class IAuthenticationSubsystem;
}
namespace fde::endpoint {
class IDiskEncryptionSupport;

// Operation modes: 0 invalid, 2 precheck.
inline constexpr std::uint8_t kOperationModeInvalid = 0;
inline constexpr std::uint8_t kOperationModePrecheck = 2;

struct EndpointSubsystemDependencies {
  std::shared_ptr<drivers::IDriversSubsystem> driversSubsystem;
  std::shared_ptr<boot::IBootSubsystem> bootSubsystem;
  std::shared_ptr<crypto::test::SimpleCryptoModuleInitializer> cryptoModuleInitializer;
  std::shared_ptr<deployment_support::IDeploymentSupportSubsystem> deploymentSupportSubsystem;
  std::shared_ptr<metadata::IMetadataSubsystem> metadataSubsystem;
  std::shared_ptr<audit::IAuditSubsystem> auditSubsystem;
  std::shared_ptr<auth::facade::IAuthenticationSubsystem> authenticationSubsystem;
  std::shared_ptr<system::System> systemSubsystem;
  std::shared_ptr<disk_access_layer::IDiskAccessLayerSubsystem> diskAccessLayerSubsystem;
  std::shared_ptr<IDiskEncryptionSupport> diskEncryptionSupport;
  std::shared_ptr<mbr::IMbrSubsystem> mbrSubsystem;
  std::uint8_t operationMode = kOperationModeInvalid;
};

}  // namespace fde::endpoint

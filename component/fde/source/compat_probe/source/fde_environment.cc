/*
 * Builds the pre-check's disk-encryption stack. Initialize starts COM and then calls
 * CreateSubsystems, which creates each subsystem in dependency order, feeds earlier ones into
 * later ones and hands them all to the endpoint subsystem. The environment keeps the COM guard,
 * the endpoint and the disk access layer. The destructor drops the stack before the guard, so
 * nothing of it outlives COM. Any step's failure returns at once with that step's code, leaving
 * the members as far as they got.
 */
#include "compat_probe/source/fde_environment.h"

#include <new>

#include "audit/iaudit_subsystem.h"
#include "auth/core/common/system_utils.h"
#include "auth/facade/subsystem/authentication_subsystem.h"
#include "boot/subsystem/boot_subsystem.h"
#include "compat_probe/source/fde_protection_stub.h"
#include "compat_probe/source/file_name_mapper_stub.h"
#include "component/ulo/util/trace/exception_result.h"
#include "component/ulo/util/trace/global_tracer.h"
#include "component/ulo/util/trace/operation.h"
#include "crypto/module_initializer/simple_crypto_module_initializer.h"
#include "deployment_support/deployment_support_subsystem.h"
#include "drivers/facade/source/precheck/precheck_drivers_subsystem.h"
#include "endpoint/support/disk_encryption_support.h"
#include "mbr/mbr_subsystem.h"
#include "metadata/metadata_subsystem.h"
#include "system/datetime_provider.h"
#include "system/system.h"

namespace {

// Relative to the current directory, which is the program's folder.
FourStringRecord CryptoModulePaths() {
  // Two module names, each listed plainly and under x64; the initializer receives all four paths.
  return FourStringRecord{u"aes256\\tesvor.dll", u"aes256\\x64\\tesvor.dll", u"aes256\\mildane.dll",
                          u"aes256\\x64\\mildane.dll"};
}

}  // namespace

// The disk access layer and the endpoint are released before the COM guard, so the stack is gone
// before COM is released.
FdeEnvironment::~FdeEnvironment() {
  diskAccessLayer_.reset();
  endpoint_.reset();
  comGuard_.reset();
}

ulo::ResultCode FdeEnvironment::Initialize(const ulo::types::wstring_t& data_folder) {
  ulo::trace::Operation op("FdeEnvironment::Initialize");
  try {
    // COM comes first: every subsystem below is created while it is initialised, and a failure
    // here leaves the stack uncreated.
    ULO_RETURN_IF_FAILED(op, fde::system::InitializeCom(op.tracer(), comGuard_)) << "Failed to initialize COM library";
    // Writes straight into the members, so a later step's failure can leave diskAccessLayer_ set;
    // the destructor still releases it before COM.
    ULO_RETURN_IF_FAILED(op, CreateSubsystems(data_folder, endpoint_, diskAccessLayer_))
        << "failed to create subsystems";
  } catch (...) {
    // Any exception that escapes the steps becomes a result code with one error record.
    const ulo::ResultCode rc = ulo::trace::ResultFromExceptionInFlight(op);
    return op.Fail(rc) << "GetInterface failed";
  }
  return op.Return(0);
}

ulo::ResultCode FdeEnvironment::CreateSubsystems(
    const ulo::types::wstring_t& data_folder, std::shared_ptr<fde::endpoint::IEndpointSubsystem>& endpoint,
    std::shared_ptr<fde::disk_access_layer::IDiskAccessLayerSubsystem>& diskAccessLayer) {
  using namespace fde;  // NOLINT: every subsystem is named here
  ulo::trace::Operation op("FdeEnvironment::CreateSubsystems");

  std::shared_ptr<mbr::IMbrSubsystem> mbrSubsystem;
  // The MBR subsystem is used twice: it supplies the accessor for the drivers, and it goes itself
  // to the metadata and endpoint subsystems.
  ULO_RETURN_IF_FAILED(op, mbr::CreateMbrSubsystem(&mbrSubsystem)) << "Failed to create MBR subsystem";
  std::shared_ptr<mbr::IMbrAccessor> mbrAccessor;
  ULO_RETURN_IF_FAILED(op, mbrSubsystem->GetMbrAccessor(&mbrAccessor)) << "Failed to get MBR accessor";
  std::shared_ptr<metadata::IMetadataSubsystem> metadataSubsystem;
  ULO_RETURN_IF_FAILED(op, metadata::CreateMetadataSubsystem(*mbrSubsystem, &metadataSubsystem))
      << "Failed to create metadata subsystem";
  ULO_RETURN_IF_FAILED(op, disk_access_layer::CreateDiskAccessLayerSubsystem(diskAccessLayer))
      << "Failed to create disk_access_layer subsystem";
  std::shared_ptr<system::System> systemSubsystem;
  ULO_RETURN_IF_FAILED(op, system::CreateSystemSubsystem(op.tracer(), systemSubsystem))
      << "Could not create system subsystem";

  std::shared_ptr<drivers::IDriversSubsystem> driversSubsystem;
  {
    // The storage object is needed only to build the drivers; the block scope drops this local
    // reference once they exist.
    std::shared_ptr<system::storage::IStorage> storage;
    systemSubsystem->GetStorage(storage);
    ULO_RETURN_IF_FAILED(op, drivers::CreateDriversSubsystemForPrecheck(metadataSubsystem, storage, diskAccessLayer,
                                                                         mbrAccessor, data_folder, driversSubsystem))
        << "Failed to create drivers subsystem";
  }

  // Each stub is handed over with the one reference it was made with.
  auto mapper = ulo::InterfaceRef<deployment_support::IFileNameMapper>::Adopt(new tests::FileNameMapperBase());
  auto protection = ulo::InterfaceRef<deployment_support::IFdeProtection>::Adopt(new tests::FdeProtectionBase());
  std::shared_ptr<deployment_support::IDeploymentSupportSubsystem> deploymentSupport;
  // Deployment support gets the pre-check drivers plus the two stubs, so protection and name
  // mapping only trace and never touch the machine.
  ULO_RETURN_IF_FAILED(op, deployment_support::CreateDeploymentSupportSubsystemForPrecheck(
                               deployment_support::DeploymentSupportDependencies(driversSubsystem, protection, mapper),
                               data_folder, deploymentSupport))
      << "Failed to create deployment_support subsystem";

  std::shared_ptr<boot::IBootSubsystem> bootSubsystem;
  ULO_RETURN_IF_FAILED(op, boot::CreateBootSubsystemEx(ulo::types::wstring_t(), bootSubsystem, 0))
      << "Failed to create boot subsystem";

  std::shared_ptr<crypto::test::SimpleCryptoModuleInitializer> cryptoModuleInitializer;
  // Only bad_alloc is turned into a code here; any other exception from the constructor leaves
  // this function and, when called from Initialize, reaches its catch-all.
  try {
    cryptoModuleInitializer = std::make_shared<crypto::test::SimpleCryptoModuleInitializer>(CryptoModulePaths());
  } catch (const std::bad_alloc&) {
    return op.Fail(ulo::result::kUnspecifiedError) << "Failed to create crypto module initializer";
  }
  // The endpoint receives the initializer only after Init has succeeded.
  ULO_RETURN_IF_FAILED(op, cryptoModuleInitializer->Init()) << "Failed to initialize crypto module";

  std::shared_ptr<system::DatetimeProvider> datetimeProvider;
  ULO_RETURN_IF_FAILED(op, system::CreateDatetimeProvider(datetimeProvider)) << "Failed to create datetime provider";
  std::shared_ptr<audit::IAuditSubsystem> auditSubsystem;
  ULO_RETURN_IF_FAILED(op, audit::CreateAuditSubsystem(datetimeProvider, &auditSubsystem))
      << "Failed to create audit subsystem";
  std::shared_ptr<auth::facade::IAuthenticationSubsystem> authenticationSubsystem;
  {
    std::shared_ptr<auth::facade::ISystemUtils> systemUtils;
    ulo::ResultCode rc = auth::facade::CreateSystemUtils(datetimeProvider, systemUtils);
    // The auth subsystem is attempted only when the system utils were created; either failure is
    // reported by the one check below with its own code.
    if (rc >= 0) rc = auth::facade::CreateAuthenticationSubsystem(systemUtils, authenticationSubsystem);
    ULO_RETURN_IF_FAILED(op, rc) << "Failed to create auth subsystem";
  }
  std::shared_ptr<endpoint::IDiskEncryptionSupport> diskEncryptionSupport;
  ULO_RETURN_IF_FAILED(op, endpoint::CreateDiskEncryptionSupport(bootSubsystem, diskEncryptionSupport))
      << "Failed to create disk encryption support";

  endpoint::EndpointSubsystemDependencies dependencies;
  dependencies.driversSubsystem = driversSubsystem;
  dependencies.bootSubsystem = bootSubsystem;
  dependencies.cryptoModuleInitializer = cryptoModuleInitializer;
  dependencies.deploymentSupportSubsystem = deploymentSupport;
  dependencies.metadataSubsystem = metadataSubsystem;
  dependencies.auditSubsystem = auditSubsystem;
  dependencies.authenticationSubsystem = authenticationSubsystem;
  dependencies.systemSubsystem = systemSubsystem;
  dependencies.diskAccessLayerSubsystem = diskAccessLayer;
  dependencies.diskEncryptionSupport = diskEncryptionSupport;
  dependencies.mbrSubsystem = mbrSubsystem;
  // Pre-check mode; every other field is a subsystem created above, and none is left empty on this
  // path.
  dependencies.operationMode = endpoint::kOperationModePrecheck;
  // Only this last step writes `endpoint`; every earlier failure returns with it untouched.
  ULO_RETURN_IF_FAILED(op, endpoint::CreateEndpointSubsystem(dependencies, endpoint))
      << "Failed to create endpoint subsystem";
  return op.Return(0);
}

/*
 * Implements the data factory by handing each request to a default creator, passing the stored
 * system utilities where the created object needs them. The two insensitive-data methods differ
 * only in the loading type, normal or recovery. Innermost data are assembled here from several
 * parts: a new controller for the normal loading context, ephemeral data derived from the DRBG
 * parameters, and the disk id and master key written through writable wrappers. All of these are
 * then moved into the new innermost data object.
 */
#include "auth/facade/data/data_factory.h"

#include <new>
#include <utility>

#include "auth/core/controllers/sensitive_data_controller.h"
#include "auth/facade/common/creator.h"
#include "auth/facade/data/extended_sensitive_worker.h"
#include "auth/facade/data/innermost_data.h"
#include "auth/facade/data/insensitive_data.h"
#include "auth/facade/data/reformer_factory.h"
#include "auth/facade/drbg/drbg_helpers.h"

namespace fde::auth::facade {

ulo::ResultCode DataFactory::Create(const std::shared_ptr<ISystemUtils>& systemUtils,
                                    std::unique_ptr<DataFactory>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::DataFactory::Create");
  std::unique_ptr<DataFactory> factory;
  // The system utilities are held by shared ownership and passed on to the objects this factory
  // creates.
  ULO_RETURN_IF_FAILED(fn, creation::Allocate(fn, factory));
  factory->systemUtils_ = systemUtils;
  out = std::move(factory);
  return ulo::result::kNoError;
}

ulo::ResultCode DataFactory::GetReformerFactory(std::shared_ptr<IReformerFactory>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::DataFactory::GetReformerFactory");
  ULO_RETURN_IF_FAILED(fn, DefaultReformerFactoryCreator::Create(systemUtils_, out))
      << "Failed to create Reformer Factory!";
  return ulo::result::kNoError;
}

ulo::ResultCode DataFactory::CreateInsensitiveData(const ByteVector& rawData,
                                                   std::shared_ptr<IInsensitiveData>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::DataFactory::CreateInsensitiveData");
  ULO_RETURN_IF_FAILED(fn, DefaultInsensitiveDataCreator::Create(data_loading_type::kNormal, rawData, out))
      << "Failed to create object";
  return ulo::result::kNoError;
}

ulo::ResultCode DataFactory::CreateInsensitiveDataForRecovery(const ByteVector& rawData,
                                                              std::shared_ptr<IInsensitiveData>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::DataFactory::CreateInsensitiveDataForRecovery");
  ULO_RETURN_IF_FAILED(fn, DefaultInsensitiveDataCreator::Create(data_loading_type::kRecovery, rawData, out))
      << "Failed to create object";
  return ulo::result::kNoError;
}

ulo::ResultCode DataFactory::CreateInnermostData(const DiskId& diskId, const MasterKey& masterKey,
                                                 const DrbgParams& drbgParams,
                                                 std::shared_ptr<IInnermostData>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::DataFactory::CreateInnermostData");
  // Until the new object takes them over, the record owns (and on failure wipes) them.
  struct Work {
    std::unique_ptr<core::SensitiveDataController> controller;
    core::sensitive::DeviceEphemeral ephemeral;
    List<Key> externalKeys;
  };
  std::unique_ptr<Work> work(new (std::nothrow) Work);
  ULO_FAIL_IF(fn, work == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  RequiredData required;
  // Loading requirements for the normal type, the same context used when stored data are opened
  // normally.
  ULO_RETURN_IF_FAILED(fn, RequiredDataFor(data_loading_type::kNormal, required));
  work->controller.reset(new (std::nothrow) core::SensitiveDataController(required));
  ULO_FAIL_IF(fn, work->controller == nullptr, ulo::result::kOutOfMemory) << "Failed to create controller!";
  ULO_RETURN_IF_FAILED(fn, helpers::EphemeralData::DeriveEphemeralData(systemUtils_, drbgParams, work->ephemeral))
      << "Failed to derive ephemeral data!";
  // Disk id and master key are written through temporary wrapper views over the controller. The
  // master key wrapper is also given the record's external key list.
  ULO_RETURN_IF_FAILED(fn, impl::WritableSensitiveData(*work->controller).SetDiskId(diskId))
      << "Failed to set disk id!";
  ULO_RETURN_IF_FAILED(
      fn, impl::ExtendedWritableSensitiveData(work->externalKeys, *work->controller).SetMasterKey(masterKey))
      << "Failed to set master key!";
  // Each part is moved out of `work`, so on success the record is left empty, and on any earlier
  // failure it still owns them.
  ULO_RETURN_IF_FAILED(fn,
                       DefaultInnermostDataCreator::Create(std::move(work->externalKeys), std::move(work->controller),
                                                           std::move(work->ephemeral), systemUtils_, out))
      << "Failed to create writable sensitive data";
  return ulo::result::kNoError;
}

ulo::ResultCode DefaultDataFactoryCreator::Create(const std::shared_ptr<ISystemUtils>& systemUtils,
                                                  std::shared_ptr<IDataFactory>& out) noexcept {
  ulo::trace::Function fn("fde::auth::facade::DefaultDataFactoryCreator::Create");
  // The lambda captures systemUtils by reference; it runs inside CreateShared, before this
  // function returns.
  return creation::CreateShared<DataFactory>(
      fn, out, "Failed to create object!",
      [&](std::unique_ptr<DataFactory>& object) noexcept { return DataFactory::Create(systemUtils, object); });
}

}  // namespace fde::auth::facade

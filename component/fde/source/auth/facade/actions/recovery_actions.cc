/*
 * Recovery actions over stored authentication data. Prepare parses the raw blob into the recovery
 * form of the insensitive data. The two authenticate methods then open that data read-only, either
 * with serialized master key material or with a login name and password. Each method asks the
 * factory stored by Init for what it needs, builds fresh common actions where needed, and returns
 * the first failing code of its steps. None of them checks the factory again, so Init must have
 * succeeded first.
 */
#include "auth/facade/actions/recovery_actions.h"

#include "auth/facade/actions/common_actions.h"
#include "auth/facade/common/creator.h"
#include "auth/facade/data/data_factory_interface.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade {

ulo::ResultCode RecoveryActions::Create(std::unique_ptr<RecoveryActions>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::RecoveryActions::Create");
  // Allocate gives `out` an object with no factory yet; Init must run before any action.
  return creation::Allocate(fn, out);
}

ulo::ResultCode RecoveryActions::Init(const AuthenticationFactoryPtr& authenticationFactory) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::RecoveryActions::Init");
  ULO_FAIL_IF(fn, authenticationFactory == nullptr, ulo::result::kInvalidArgument)
      << "Invalid authentication factory object";
  authenticationFactory_ = authenticationFactory;
  return ulo::result::kNoError;
}

RecoveryActions::~RecoveryActions() { authenticationFactory_.reset(); }

// The recovery form hands the core the recovery pair of required data instead of the
// normal one; everything else reads as the normal form does.
ulo::ResultCode RecoveryActions::Prepare(const ByteVector& rawData, std::shared_ptr<IInsensitiveData>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::RecoveryActions::Prepare");
  std::shared_ptr<IDataFactory> dataFactory;
  // The data factory is fetched again on every call; nothing is cached between calls.
  ULO_RETURN_IF_FAILED(op, authenticationFactory_->GetAuthenticationDataFactory(dataFactory))
      << "Failed to obtain data factory";
  // The recovery form is what makes this data openable by the recovery paths below.
  ULO_RETURN_IF_FAILED(op, dataFactory->CreateInsensitiveDataForRecovery(rawData, out))
      << "Failed to create insensitive data object for recovery";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode RecoveryActions::AuthenticateByMasterKeyMaterial(IInsensitiveData& data, ByteView serializedMaterial,
                                                                 std::shared_ptr<IReadonlySensitiveData>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::RecoveryActions::AuthenticateByMasterKeyMaterial");
  impl::UCommonActions common(authenticationFactory_.get());
  SecureByteVector material;
  // The serialized view is decoded into a secure buffer, and the decoded material, not the input
  // view, is what authenticates.
  ULO_RETURN_IF_FAILED(op, common.DesrializeMasterKeyMaterial(serializedMaterial, material))
      << "Failed to de-serialize master key";
  ULO_RETURN_IF_FAILED(op, common.AuthenticateByMasterKeyMaterial(data, material, out))
      << "Failed to get read-only sensitive data";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode RecoveryActions::AuthenticateByPassword(IInsensitiveData& data, const ulo_px::string16_t& loginName,
                                                        const core::SecureText16& password,
                                                        std::shared_ptr<IReadonlySensitiveData>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::RecoveryActions::AuthenticateByPassword");
  impl::UCommonActions common(authenticationFactory_.get());
  // The three trailing arguments are passed as null; only `out` is taken from this call.
  ULO_RETURN_IF_FAILED(op, common.AuthenticateByPassword(loginName, password, data, out, nullptr, nullptr, nullptr))
      << "Failed to get read-only sensitive data";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode DefaultRecoveryActionsCreator::Create(const AuthenticationFactoryPtr& authenticationFactory,
                                                      std::shared_ptr<IRecoveryActions>& out) noexcept {
  ulo::trace::Function fn("fde::auth::facade::DefaultRecoveryActionsCreator::Create");
  // The lambda creates and initialises the object, and returns the first failing code; only a
  // fully initialised object reaches `out`.
  return creation::CreateShared<RecoveryActions>(
      fn, out, "Failed to create object!", [&](std::unique_ptr<RecoveryActions>& object) noexcept {
        if (const ulo::ResultCode rc = RecoveryActions::Create(object); ulo::Failed(rc)) return rc;
        return object->Init(authenticationFactory);
      });
}

}  // namespace fde::auth::facade

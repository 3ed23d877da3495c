/*
 * Serves the system service. Each public action first parses the raw blob into insensitive data,
 * then gives that data to a helper built for this one call. An external-key helper yields the
 * disk's keys, and a password-changing helper receives its own copies of the user id and password.
 * The private prepare methods move the insensitive data into the helper they build. Init must have
 * stored both the authentication factory and the system utils before any action; the creator runs
 * it right after Create.
 */
#include "auth/facade/actions/system_service_actions.h"

#include <new>
#include <utility>

#include "auth/facade/actions/account_helper.h"
#include "auth/facade/actions/common_actions.h"
#include "auth/facade/actions/credential_helper.h"
#include "auth/facade/actions/local/copy_secure_string.h"
#include "auth/facade/common/creator.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade {

ulo::ResultCode SystemServiceActions::Create(std::unique_ptr<SystemServiceActions>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::SystemServiceActions::Create");
  // Allocate gives `out` an object with neither collaborator set; Init must follow.
  return creation::Allocate(fn, out);
}

ulo::ResultCode SystemServiceActions::Init(const std::shared_ptr<IAuthenticationFactory>& authenticationFactory,
                                           const std::shared_ptr<ISystemUtils>& systemUtils) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::SystemServiceActions::Init");
  ULO_FAIL_IF(fn, authenticationFactory == nullptr, ulo::result::kInvalidArgument)
      << "Invalid authentication factory object";
  ULO_FAIL_IF(fn, systemUtils == nullptr, ulo::result::kInvalidArgument) << "Invalid system utils object";
  systemUtils_ = systemUtils;
  authenticationFactory_ = authenticationFactory;
  return ulo::result::kNoError;
}

SystemServiceActions::~SystemServiceActions() {
  authenticationFactory_.reset();
  systemUtils_.reset();
}

ulo::ResultCode SystemServiceActions::LoadInsensitiveDataAndTraceError(
    const ByteVector& rawData, std::shared_ptr<IInsensitiveData>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::SystemServiceActions::LoadInsensitiveDataAndTraceError");
  impl::UCommonActions common(authenticationFactory_.get());
  // Prepartum parses the raw blob into the insensitive data that the helpers work on.
  ULO_RETURN_IF_FAILED(fn, common.Prepartum(rawData, out)) << "Failed to load insensitive data";
  return ulo::result::kNoError;
}

ulo::ResultCode SystemServiceActions::PrepareExternalKeyAuthenticationStuffAndTraceError(
    std::shared_ptr<IInsensitiveData>& insensitiveData,
    std::unique_ptr<ExternalKeyAuthenticationHelper>& out) noexcept {
  const ulo::trace::Function fn(
      "fde::auth::facade::SystemServiceActions::PrepareExternalKeyAuthenticationStuffAndTraceError");
  // With nothrow new a failed allocation yields null instead of throwing, and the check below
  // turns that into kOutOfMemory. The helper shares the factory and takes over the insensitive
  // data.
  out.reset(new (std::nothrow) ExternalKeyAuthenticationHelper(std::move(insensitiveData), authenticationFactory_));
  ULO_FAIL_IF(fn, out == nullptr, ulo::result::kOutOfMemory) << "Failed to create helper object";
  return ulo::result::kNoError;
}

ulo::ResultCode SystemServiceActions::PreparePasswordChangingStuffAndTraceError(
    const ByteVector& userId, const SecureText16& password, MasterKey& masterKey,
    std::shared_ptr<IInsensitiveData>& insensitiveData, std::unique_ptr<PasswordChangingHelper>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::SystemServiceActions::PreparePasswordChangingStuffAndTraceError");
  std::shared_ptr<ICredentialHelper> credentialHelper;
  // The credential helper comes first because the account helper is built on top of it; both also
  // share the system utils.
  ULO_RETURN_IF_FAILED(op,
                       DefaultCredentialHelperCreator::Create(authenticationFactory_, systemUtils_, credentialHelper))
      << "Failed to credential helper";
  std::shared_ptr<IAccountHelper> accountHelper;
  ULO_RETURN_IF_FAILED(
      op, DefaultAccountHelperCreator::Create(authenticationFactory_, credentialHelper, systemUtils_, accountHelper))
      << "Failed to account helper";
  // Both copies are made before the master key is taken, so a failure here leaves the caller's
  // master key untouched.
  ByteVector userIdCopy;
  ULO_RETURN_IF_FAILED(op, core::CopyBytes(userId, userIdCopy)) << "Failed to copy user id";
  SecureText16 passwordCopy;
  ULO_RETURN_IF_FAILED(op, local::CopySecureString(password, passwordCopy)) << "Failed to copy password";
  // From here on the caller's master key is ours, whatever happens next.
  MasterKey ownMasterKey = std::move(masterKey);
  // The helper takes the three owned values and the insensitive data. If allocation fails, `out`
  // stays null, and the key moved into `ownMasterKey` is dropped at scope exit.
  out.reset(new (std::nothrow) PasswordChangingHelper(
      std::move(userIdCopy), std::move(passwordCopy), std::move(ownMasterKey), accountHelper,
      std::move(insensitiveData), credentialHelper, authenticationFactory_));
  ULO_FAIL_IF(op, out == nullptr, ulo::result::kOutOfMemory) << "Failed to create helper object";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode SystemServiceActions::GetDekAndMkByExternalKey(const ByteVector& rawData, const Key& externalKey,
                                                               DataEncryptionKey& dek, MasterKey& masterKey) noexcept {
  ulo::trace::Operation op("fde::auth::facade::SystemServiceActions::GetDekAndMkByExternalKey");
  std::shared_ptr<IInsensitiveData> insensitiveData;
  // Each step's code is passed up unchanged; the steps trace their own errors.
  if (const ulo::ResultCode rc = LoadInsensitiveDataAndTraceError(rawData, insensitiveData); ulo::Failed(rc))
    return op.Return(rc);
  std::unique_ptr<ExternalKeyAuthenticationHelper> helper;
  if (const ulo::ResultCode rc = PrepareExternalKeyAuthenticationStuffAndTraceError(insensitiveData, helper);
      ulo::Failed(rc))
    return op.Return(rc);
  // The helper lives only for this call and is destroyed when it returns.
  return op.Return(helper->AuthenticateByExternalKeyAndGetDekAndMkAndTraceError(externalKey, dek, masterKey));
}

ulo::ResultCode SystemServiceActions::ResetUserPasswordIfSsoEnabledAndPasswordDifferent(const ByteVector& userId,
                                                                                        const SecureText16& password,
                                                                                        MasterKey& masterKey,
                                                                                        ByteVector& rawData,
                                                                                        bool& changed) noexcept {
  ulo::trace::Operation op(
      "fde::auth::facade::SystemServiceActions::ResetUserPasswordIfSsoEnabledAndPasswordDifferent");
  std::shared_ptr<IInsensitiveData> insensitiveData;
  // `rawData` is both the input blob and, after a change, the output. It is parsed here, before
  // the helper can overwrite it.
  if (const ulo::ResultCode rc = LoadInsensitiveDataAndTraceError(rawData, insensitiveData); ulo::Failed(rc))
    return op.Return(rc);
  std::unique_ptr<PasswordChangingHelper> helper;
  if (const ulo::ResultCode rc =
          PreparePasswordChangingStuffAndTraceError(userId, password, masterKey, insensitiveData, helper);
      ulo::Failed(rc))
    return op.Return(rc);
  // When this returns, the helper is destroyed, and the master key it owns goes with it.
  return op.Return(helper->ResetUserPasswordIfSsoEnabledAndPasswordDifferentAndTraceError(changed, rawData));
}

ulo::ResultCode DefaultSystemServiceActionsCreator::Create(
    const std::shared_ptr<IAuthenticationFactory>& authenticationFactory,
    const std::shared_ptr<ISystemUtils>& systemUtils, std::shared_ptr<ISystemServiceActions>& out) noexcept {
  ulo::trace::Function fn("fde::auth::facade::DefaultSystemServiceActionsCreator::Create");
  // The lambda creates the object and initialises it with both collaborators; a null for either
  // one fails Init, and no object is handed out.
  return creation::CreateShared<SystemServiceActions>(
      fn, out, "Failed to create object!", [&](std::unique_ptr<SystemServiceActions>& object) noexcept {
        if (const ulo::ResultCode rc = SystemServiceActions::Create(object); ulo::Failed(rc)) return rc;
        return object->Init(authenticationFactory, systemUtils);
      });
}

}  // namespace fde::auth::facade

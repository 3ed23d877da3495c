/*
 * Proves an external key against the held insensitive data through the common action steps. It
 * then reads the data encryption key and then the master key from the read-only sensitive data
 * that results. The two shared pointers set at construction are the only state, and each call
 * builds its own UCommonActions.
 */
#include "auth/facade/actions/external_key_authentication_helper.h"

#include "auth/facade/actions/common_actions.h"
#include "auth/facade/actions/local/wipe_key_material.h"
#include "auth/facade/data/readonly_sensitive_data_interface.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade {

ExternalKeyAuthenticationHelper::~ExternalKeyAuthenticationHelper() {
  authenticationFactory_.reset();
  insensitiveData_.reset();
}

ulo::ResultCode ExternalKeyAuthenticationHelper::AuthenticateByExternalKeyAndGetDekAndMkAndTraceError(
    const Key& externalKey, DataEncryptionKey& dek, MasterKey& masterKey) noexcept {
  const ulo::trace::Function fn(
      "fde::auth::facade::ExternalKeyAuthenticationHelper::AuthenticateByExternalKeyAndGetDekAndMkAndTraceError");
  // The common actions get only the raw factory pointer; the member keeps the factory alive for
  // the whole call.
  impl::UCommonActions common(authenticationFactory_.get());
  std::shared_ptr<IReadonlySensitiveData> data;
  // The null last argument asks for nothing beyond the sensitive data; `data` is dereferenced
  // below only once this succeeds.
  ULO_RETURN_IF_FAILED(fn, common.AuthenticateByExternalKey(*insensitiveData_, externalKey, data, nullptr))
      << "Failed to authenticate by external key";
  ULO_RETURN_IF_FAILED(fn, data->GetDek(dek)) << "Failed to get DEK";
  if (const ulo::ResultCode rc = data->GetMasterKey(masterKey); ulo::Failed(rc)) {
    local::WipeKeyMaterial(dek);
    return fn.Fail(rc) << "Failed to get MK";
  }
  return ulo::result::kNoError;
}

}  // namespace fde::auth::facade

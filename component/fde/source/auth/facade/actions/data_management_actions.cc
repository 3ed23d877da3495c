/*
 * Implements the management actions over the authentication data, forwarding most work to
 * impl::UCommonActions, to the data objects, and to helpers drawn from the authentication factory.
 * Each action that needs the factory copies the shared pointer into a local, fails with
 * kNotInitialized if it is empty, and builds a UCommonActions around the raw pointer for that one
 * call. Actions that only read or change a data object skip the factory entirely. Results are
 * assembled in locals and moved into the output parameters only after every step succeeded.
 * CreateNew takes the longest path: new innermost data, an optional DEK and an optional
 * external-key mandate.
 */
#include "auth/facade/actions/data_management_actions.h"

#include <utility>

#include "auth/facade/actions/common_actions.h"
#include "auth/facade/actions/mandate_helper.h"
#include "auth/facade/common/creator.h"
#include "auth/facade/data/innermost_data_interface.h"
#include "auth/facade/raw_data/raw_data_helper.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade {

namespace {

// Shared trace message for every kNotInitialized failure below.
constexpr const char kNotInitialized[] = "Not initialized";

// Linear scan with byte-wise comparison; an empty list returns false. For ids {A, B}, looking up B
// returns true on the second comparison, and looking up C returns false after two.
bool Contains(const List<ByteVector>& ids, const ByteVector& id) noexcept {
  for (const ByteVector& candidate : ids) {
    if (core::BytesEqual(candidate, id)) return true;
  }
  return false;
}

}  // namespace

// Only allocates; the factory is set by Init, and until then the factory-based actions fail with
// kNotInitialized.
ulo::ResultCode AuthenticationDataManagementActions::Create(
    std::unique_ptr<AuthenticationDataManagementActions>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::AuthenticationDataManagementActions::Create");
  return creation::Allocate(fn, out);
}

ulo::ResultCode AuthenticationDataManagementActions::Init(
    const std::shared_ptr<IAuthenticationFactory>& authenticationFactory) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::AuthenticationDataManagementActions::Init");
  // The factory is checked before it is stored, so a failed Init leaves the member empty.
  ULO_FAIL_IF(fn, authenticationFactory == nullptr, ulo::result::kInvalidArgument)
      << "Invalid authentication factory object";
  authenticationFactory_ = authenticationFactory;
  return ulo::result::kNoError;
}

AuthenticationDataManagementActions::~AuthenticationDataManagementActions() { authenticationFactory_.reset(); }

// Reads the raw blob, the DEK and the disk id from data, hashes the blob, and lets the raw data
// helper build the DEK information from the disk id and DEK into result.
ulo::ResultCode AuthenticationDataManagementActions::GetRawAuthenticationData(IReadonlySensitiveData& data,
                                                                              RawAuthenticationDataEx& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::AuthenticationDataManagementActions::GetRawAuthenticationData");
  const std::shared_ptr<IAuthenticationFactory> factory = authenticationFactory_;
  ULO_FAIL_IF(op, factory == nullptr, ulo::result::kNotInitialized) << kNotInitialized;
  std::shared_ptr<IRawDataHelper> helper;
  ULO_RETURN_IF_FAILED(op, factory->GetRawDataHelper(helper)) << "Failed to get raw data helper";
  RawAuthenticationDataEx result;
  ULO_RETURN_IF_FAILED(op, data.GetRawData(result.rawData)) << "Failed to get raw data";
  ULO_RETURN_IF_FAILED(op, helper->CalcDataHash(result.rawData, result.rawDataHash)) << "Failed to get raw data hash";
  DataEncryptionKey dek;  // wiped when it goes
  ULO_RETURN_IF_FAILED(op, data.GetDek(dek)) << "Failed to get DEK";
  ULO_RETURN_IF_FAILED(op, data.GetDiskId(result.diskId)) << "Failed to get disk id";
  ULO_RETURN_IF_FAILED(op, helper->BuildDekInfo(result.diskId, dek, result)) << "Failed to get dek info";
  // out is replaced only here, so any failed read leaves the caller's structure as it was.
  out = std::move(result);
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode AuthenticationDataManagementActions::Prepare(const ByteVector& rawData,
                                                             std::shared_ptr<IInsensitiveData>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::AuthenticationDataManagementActions::Prepare");
  const std::shared_ptr<IAuthenticationFactory> factory = authenticationFactory_;
  ULO_FAIL_IF(op, factory == nullptr, ulo::result::kNotInitialized) << kNotInitialized;
  // common holds only the raw pointer from factory.get(), so the local shared copy above is what
  // keeps the factory alive while common runs.
  impl::UCommonActions common(factory.get());
  ULO_RETURN_IF_FAILED(op, common.Prepartum(rawData, out)) << "Failed to create insensitive data object";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode AuthenticationDataManagementActions::AuthenticateByMasterKey(
    IInsensitiveData& data, const MasterKey& masterKey, std::shared_ptr<IReadonlySensitiveData>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::AuthenticationDataManagementActions::AuthenticateByMasterKey");
  const std::shared_ptr<IAuthenticationFactory> factory = authenticationFactory_;
  ULO_FAIL_IF(op, factory == nullptr, ulo::result::kNotInitialized) << kNotInitialized;
  impl::UCommonActions common(factory.get());
  ULO_RETURN_IF_FAILED(op, common.AuthenticateByMasterKey(data, masterKey, out)) << "Failed to authenticate master key";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode AuthenticationDataManagementActions::AuthenticateByExternalKey(
    IInsensitiveData& data, const ByteVector& externalKeyId, ByteView serializedExternalKey,
    std::shared_ptr<IReadonlySensitiveData>& out, IntermediateKey* intermediateKey) noexcept {
  ulo::trace::Operation op("fde::auth::facade::AuthenticationDataManagementActions::AuthenticateByExternalKey");
  const std::shared_ptr<IAuthenticationFactory> factory = authenticationFactory_;
  ULO_FAIL_IF(op, factory == nullptr, ulo::result::kNotInitialized) << kNotInitialized;
  impl::UCommonActions common(factory.get());
  Key externalKey;  // its material is wiped when it goes
  // The external key is de-serialized first; if that fails, no authentication is tried.
  ULO_RETURN_IF_FAILED(op, common.DesrializeExternalKey(externalKeyId, serializedExternalKey, externalKey))
      << "Failed to de-serialize external key";
  ULO_RETURN_IF_FAILED(op, common.AuthenticateByExternalKey(data, externalKey, out, intermediateKey))
      << "Failed to authenticate master key";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode AuthenticationDataManagementActions::AuthenticateByPassword(
    IInsensitiveData& data, const ulo_px::string16_t& loginName, const SecureText16& password,
    std::shared_ptr<IReadonlySensitiveData>& out, IntermediateKey* intermediateKey) noexcept {
  ulo::trace::Operation op("fde::auth::facade::AuthenticationDataManagementActions::AuthenticateByPassword");
  const std::shared_ptr<IAuthenticationFactory> factory = authenticationFactory_;
  ULO_FAIL_IF(op, factory == nullptr, ulo::result::kNotInitialized) << kNotInitialized;
  impl::UCommonActions common(factory.get());
  // The two null arguments are fixed by this entry point; intermediateKey is passed through as
  // given.
  ULO_RETURN_IF_FAILED(op,
                       common.AuthenticateByPassword(loginName, password, data, out, nullptr, nullptr, intermediateKey))
      << "Failed to authenticate by password";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode AuthenticationDataManagementActions::AuthenticateByToken(IInsensitiveData& data, const TokenPtr& token,
                                                                         std::shared_ptr<IReadonlySensitiveData>& out,
                                                                         IntermediateKey* intermediateKey) noexcept {
  ulo::trace::Operation op("fde::auth::facade::AuthenticationDataManagementActions::AuthenticateByToken");
  const std::shared_ptr<IAuthenticationFactory> factory = authenticationFactory_;
  ULO_FAIL_IF(op, factory == nullptr, ulo::result::kNotInitialized) << kNotInitialized;
  impl::UCommonActions common(factory.get());
  ULO_RETURN_IF_FAILED(op, common.AuthenticateByToken(token, data, out, nullptr, nullptr, intermediateKey))
      << "Failed to authenticate by token";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode AuthenticationDataManagementActions::Transform(IReadonlySensitiveData& source,
                                                               SecureByteVector& transformData,
                                                               std::shared_ptr<ISensitiveData>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::AuthenticationDataManagementActions::Transform");
  const std::shared_ptr<IAuthenticationFactory> factory = authenticationFactory_;
  ULO_FAIL_IF(op, factory == nullptr, ulo::result::kNotInitialized) << kNotInitialized;
  impl::UCommonActions common(factory.get());
  ULO_RETURN_IF_FAILED(op, common.Postpartum(source, transformData, out)) << "Failed to get writable sensitive data";
  return op.Return(ulo::result::kNoError);
}

// Forwards straight to the data object with no factory check, so it works even before Init;
// GetUser and UpdateUser below do the same.
ulo::ResultCode AuthenticationDataManagementActions::GetInvolvedEncryptionKeyIds(IReadonlySensitiveData& data,
                                                                                 List<ByteVector>& ids) noexcept {
  ulo::trace::Operation op("fde::auth::facade::AuthenticationDataManagementActions::GetInvolvedEncryptionKeyIds");
  ULO_RETURN_IF_FAILED(op, data.GetInvolvedEncryptionKeyIds(ids)) << "GetInvolvedEncryptionKeyIds failed";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode AuthenticationDataManagementActions::GetInnermostData(ISensitiveData& source,
                                                                      const List<Key>& externalKeys,
                                                                      std::shared_ptr<IInnermostData>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::AuthenticationDataManagementActions::GetInnermostData");
  const std::shared_ptr<IAuthenticationFactory> factory = authenticationFactory_;
  ULO_FAIL_IF(op, factory == nullptr, ulo::result::kNotInitialized) << kNotInitialized;
  impl::UCommonActions common(factory.get());
  ULO_RETURN_IF_FAILED(op, common.Suprapartum(source, externalKeys, out)) << "Failed to get innermost data";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode AuthenticationDataManagementActions::GetUser(IReadonlySensitiveData& data, const ByteVector& userId,
                                                             Account& account) noexcept {
  ulo::trace::Operation op("fde::auth::facade::AuthenticationDataManagementActions::GetUser");
  ULO_RETURN_IF_FAILED(op, data.GetAccount(userId, account)) << "Failed to get user account";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode AuthenticationDataManagementActions::UpdateUser(const Account& account, ISensitiveData& data) noexcept {
  ulo::trace::Operation op("fde::auth::facade::AuthenticationDataManagementActions::UpdateUser");
  ULO_RETURN_IF_FAILED(op, data.UpdateAccount(account)) << "Failed to update user account";
  return op.Return(ulo::result::kNoError);
}

// The caller's params go only to the creation of the innermost data; the external-key mandate uses
// parameters derived from that new innermost data. An empty DEK and an empty external key are both
// accepted and simply skipped.
ulo::ResultCode AuthenticationDataManagementActions::CreateNew(const DiskId& diskId, const DrbgParams& params,
                                                               const MasterKey& masterKey, const Key& externalKey,
                                                               const DataEncryptionKey& dek,
                                                               std::shared_ptr<IInnermostData>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::AuthenticationDataManagementActions::CreateNew");
  ULO_FAIL_IF(op, masterKey.material.size() != 32, ulo::result::kInvalidArgument) << "Invalid master key";
  const std::shared_ptr<IAuthenticationFactory> factory = authenticationFactory_;
  ULO_FAIL_IF(op, factory == nullptr, ulo::result::kNotInitialized) << kNotInitialized;

  // The mandate helper is made before anything else, so a failure here fails CreateNew even when
  // no external key is given.
  std::shared_ptr<IMandateHelper> mandateHelper;
  ULO_RETURN_IF_FAILED(op, DefaultMandateHelperCreator::Create(factory, mandateHelper))
      << "Failed to create mandate helper obj";
  impl::UCommonActions common(factory.get());
  std::shared_ptr<IInnermostData> innermost;
  ULO_RETURN_IF_FAILED(op, common.CreateNew(diskId, masterKey, params, innermost))
      << "Failed to create innermost data object";
  // An empty DEK leaves the innermost data without one.
  if (dek.IsNotEmpty()) {
    ULO_RETURN_IF_FAILED(op, innermost->SetDek(dek)) << "Failed to set DEK";
  }
  if (externalKey.IsNotEmpty()) {
    // A non-empty external key must be valid. The innermost data already exists at this point; it
    // is dropped with the error and out is left untouched.
    ULO_FAIL_IF(op, !externalKey.IsValid(), ulo::result::kInvalidArgument) << "Invalid external key";
    List<Mandate> mandates;
    {
      // The intermediate key and the wrapping's DRBG parameters live only for the wrapping.
      IntermediateKey intermediateKey;
      ULO_RETURN_IF_FAILED(op, common.GenerateIntermediateKey(*innermost, intermediateKey))
          << "Failed to create new intermediate key";
      DrbgParams wrappingParams;
      ULO_RETURN_IF_FAILED(op, impl::UCommonActions::DeriveDrbgParams(*innermost, wrappingParams))
          << "Failed to derive DRBG params";
      Mandate mandate;
      ULO_RETURN_IF_FAILED(op,
                           mandateHelper->CreateByExternalKey(intermediateKey, externalKey, wrappingParams, mandate))
          << "Failed to create new mandate";
      ULO_RETURN_IF_FAILED(op, mandates.append(std::move(mandate))) << "Failed to add new mandate";
    }
    // The list holds exactly one entry, the mandate built in the block above.
    ULO_RETURN_IF_FAILED(op, innermost->SetExternalKeys(mandates)) << "Failed to set mandates";
  }
  // out is set only after every optional step succeeded.
  out = std::move(innermost);
  return op.Return(ulo::result::kNoError);
}

// Reads the stored ids once, then for each given account updates it if its userId is among them
// and adds it otherwise. For stored {A, B} and accounts [B, C], B goes to UpdateAccount and C to
// AddAccount. Because the stored ids are not re-read, a userId that appears twice among new
// accounts reaches AddAccount twice. A failure stops the loop, with the earlier accounts already
// written.
ulo::ResultCode AuthenticationDataManagementActions::SetAccounts(const List<Account>& accounts,
                                                                 ISensitiveData& data) noexcept {
  ulo::trace::Operation op("fde::auth::facade::AuthenticationDataManagementActions::SetAccounts");
  List<ByteVector> existing;
  ULO_RETURN_IF_FAILED(op, data.GetAccountIdentifiers(existing)) << "Failed to get existing account identifiers";
  for (const Account& account : accounts) {
    if (Contains(existing, account.userId)) {
      ULO_RETURN_IF_FAILED(op, data.UpdateAccount(account)) << "Failed to update account";
    } else {
      ULO_RETURN_IF_FAILED(op, data.AddAccount(account)) << "Failed to add account";
    }
  }
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode AuthenticationDataManagementActions::GetAccounts(IReadonlySensitiveData& data,
                                                                 List<Account>& accounts) noexcept {
  ulo::trace::Operation op("fde::auth::facade::AuthenticationDataManagementActions::GetAccounts");
  List<ByteVector> ids;
  ULO_RETURN_IF_FAILED(op, data.GetAccountIdentifiers(ids)) << "Failed to get existing account identifiers";
  List<Account> result;
  // reserve is skipped for zero ids, so an empty store yields an empty list without reserving.
  if (!ids.empty()) {
    ULO_RETURN_IF_FAILED(op, result.reserve(ids.size())) << "Failed to reserve list";
  }
  // For ids {A, B}, result receives A then B in the store's order; a failed lookup stops the loop
  // and leaves accounts unchanged.
  for (const ByteVector& id : ids) {
    Account account;
    ULO_RETURN_IF_FAILED(op, data.GetAccount(id, account)) << "Failed to get user account";
    ULO_RETURN_IF_FAILED(op, result.append(std::move(account))) << "Failed to add account to list";
  }
  accounts = std::move(result);
  return op.Return(ulo::result::kNoError);
}

// Runs Create, then Init, inside the lambda given to creation::CreateShared; a failure from Create
// returns before Init.
ulo::ResultCode DefaultAuthenticationDataManagementActionsCreator::Create(
    const std::shared_ptr<IAuthenticationFactory>& authenticationFactory,
    std::shared_ptr<IAuthenticationDataManagementActions>& out) noexcept {
  ulo::trace::Function fn("fde::auth::facade::DefaultAuthenticationDataManagementActionsCreator::Create");
  return creation::CreateShared<AuthenticationDataManagementActions>(
      fn, out, "Failed to create object!", [&](std::unique_ptr<AuthenticationDataManagementActions>& object) noexcept {
        if (const ulo::ResultCode rc = AuthenticationDataManagementActions::Create(object); ulo::Failed(rc)) return rc;
        return object->Init(authenticationFactory);
      });
}

}  // namespace fde::auth::facade

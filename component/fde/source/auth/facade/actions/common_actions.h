#pragma once
// The steps every action walks one disk's authentication data through: raw data to
// insensitive data, a proven credential to read-only sensitive data, then writable and
// innermost data; new data for a disk; DRBG parameters and fresh keys from the data; and
// serialized key material decoded into secure storage. A holder lives for one call over
// the authentication factory of its action; what a step obtains is released when the step
// returns, in the reverse order of obtaining. An output shared pointer is written only by
// the step's final call.

#include <memory>

#include "auth/core/common/byte_strings.h"
#include "auth/facade/interfaces/action_helpers.h"
#include "auth/facade/interfaces/factories.h"
#include "auth/facade/types/value_types.h"
#include "component/ulo/px/string.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::facade {

class IInsensitiveData;
class IReadonlySensitiveData;
class ISensitiveData;
class IInnermostData;
class IKeyGenerator;
class IMasterKeyAuthenticationReformer;

namespace impl {

class UCommonActions {
 public:
  // Not owned: the caller keeps the factory alive for the holder's life.
  explicit UCommonActions(IAuthenticationFactory* authenticationFactory) noexcept
      : authenticationFactory_(authenticationFactory) {}

  // Data layers.
  ulo::ResultCode Prepartum(const ByteVector& rawData, std::shared_ptr<IInsensitiveData>& out) noexcept;
  // The sensitive-data reformer takes `transformData` over: it is empty afterwards.
  ulo::ResultCode Postpartum(IReadonlySensitiveData& source, SecureByteVector& transformData,
                             std::shared_ptr<ISensitiveData>& out) noexcept;
  // The keys become the innermost data's external keys.
  ulo::ResultCode Suprapartum(ISensitiveData& source, const List<Key>& keys,
                              std::shared_ptr<IInnermostData>& out) noexcept;
  ulo::ResultCode CreateNew(const DiskId& diskId, const MasterKey& masterKey, const DrbgParams& params,
                            std::shared_ptr<IInnermostData>& out) noexcept;

  // Authentication. The optional outputs may be null; the reformer fills those given once
  // the credential is proven.
  ulo::ResultCode AuthenticateByPassword(const ulo_px::string16_t& loginName, const core::SecureText16& password,
                                         IInsensitiveData& data, std::shared_ptr<IReadonlySensitiveData>& out,
                                         ByteVector* userId, ByteVector* credentialId,
                                         IntermediateKey* key) noexcept;
  // Takes the user id and the password over: both are empty afterwards, whatever the result.
  ulo::ResultCode AuthenticateByPassword(IInsensitiveData& data, ByteVector& userId, core::SecureText16& password,
                                         std::shared_ptr<IReadonlySensitiveData>& out) noexcept;
  ulo::ResultCode AuthenticateByToken(const TokenPtr& token, IInsensitiveData& data,
                                      std::shared_ptr<IReadonlySensitiveData>& out, ByteVector* userId,
                                      ByteVector* credentialId, IntermediateKey* key) noexcept;
  ulo::ResultCode AuthenticateByExternalKey(IInsensitiveData& data, const Key& externalKey,
                                            std::shared_ptr<IReadonlySensitiveData>& out,
                                            IntermediateKey* key) noexcept;
  ulo::ResultCode AuthenticateByMasterKeyMaterial(IInsensitiveData& data, const SecureByteVector& material,
                                                  std::shared_ptr<IReadonlySensitiveData>& out) noexcept;
  ulo::ResultCode AuthenticateByMasterKey(IInsensitiveData& data, const MasterKey& masterKey,
                                          std::shared_ptr<IReadonlySensitiveData>& out) noexcept;

  // Keys and DRBG. Innermost data serves as well as writable sensitive data.
  static ulo::ResultCode DeriveDrbgParams(ISensitiveData& data, DrbgParams& out) noexcept;
  ulo::ResultCode CreateKeyGenerator(ISensitiveData& data, std::shared_ptr<IKeyGenerator>& out) noexcept;
  ulo::ResultCode GenerateCredentialKey(ISensitiveData& data, CredentialKey& out) noexcept;
  ulo::ResultCode GenerateIntermediateKey(ISensitiveData& data, IntermediateKey& out) noexcept;

  // Decoding. The output changes only on success.
  ulo::ResultCode DesrializeMasterKeyMaterial(ByteView serialized, SecureByteVector& out) noexcept;
  // An external key's material has the serialized form of master key material.
  ulo::ResultCode DesrializeExternalKey(const ByteVector& externalKeyId, ByteView serialized, Key& out) noexcept;

 private:
  IAuthenticationFactory* authenticationFactory_;
};

// The master-key reformer over a copy of the key; traces only its failures.
ulo::ResultCode CreateAuthenticatorByMasterKey(IAuthenticationFactory* authenticationFactory,
                                               const MasterKey& masterKey,
                                               std::shared_ptr<IMasterKeyAuthenticationReformer>& out) noexcept;

}  // namespace impl
}  // namespace fde::auth::facade

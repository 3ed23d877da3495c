/*
 * Carries a disk's authentication data through factory-built objects. Each UCommonActions method
 * opens a trace under its own name and obtains the data factory from the authentication factory.
 * Where a reformer is needed, it also obtains the reformer factory from the data factory. It then
 * passes its inputs to one factory or reformer call that writes the output. The
 * anonymous-namespace helpers take the caller's trace function, so their failures are recorded
 * under the calling method, and the caller returns their code without adding a line of its own.
 */
#include "auth/facade/actions/common_actions.h"

#include <utility>

#include "auth/facade/actions/local/copy_secure_string.h"
#include "auth/facade/actions/local/copy_string.h"
#include "auth/facade/data/data_factory_interface.h"
#include "auth/facade/data/reformer_interfaces.h"
#include "auth/facade/keys/key_generator.h"
#include "auth/facade/keys/key_material_serializer.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade::impl {

namespace {

// BEGIN on entry; END only for a step that succeeds (a failure has its own line).
ulo::ResultCode Succeeded(const ulo::trace::Function& fn) noexcept {
  // END is written with kNoError and the same code is returned, so every method can finish with
  // `return Succeeded(fn);`.
  fn.End(ulo::result::kNoError);
  return ulo::result::kNoError;
}

// The data factory and its reformer factory, obtained in that order.
ulo::ResultCode ObtainFactories(const ulo::trace::Function& fn, IAuthenticationFactory& authenticationFactory,
                                std::shared_ptr<IDataFactory>& dataFactory,
                                std::shared_ptr<IReformerFactory>& reformerFactory) noexcept {
  // The reformer factory comes from the data factory, so this order is required. Both are written
  // to the caller's variables, which keeps them alive until the caller returns. If the second call
  // fails, the data factory already obtained is released at that point.
  ULO_RETURN_IF_FAILED(fn, authenticationFactory.GetAuthenticationDataFactory(dataFactory))
      << "Failed to obtain data factory";
  ULO_RETURN_IF_FAILED(fn, dataFactory->GetReformerFactory(reformerFactory)) << "Failed to get reformer factory";
  return ulo::result::kNoError;
}

// Serialized key material holds the key: it is read in place and copied only into secure
// storage before the serializer decodes it.
ulo::ResultCode DeserializeMaterial(const ulo::trace::Function& fn, IAuthenticationFactory& authenticationFactory,
                                    ByteView serialized, SecureByteVector& material, const char* failure) noexcept {
  // The serializer is obtained afresh on each call; nothing is cached in the holder.
  std::shared_ptr<IKeyMaterialSerializer> serializer;
  ULO_RETURN_IF_FAILED(fn, authenticationFactory.GetKeyMaterialSerializer(serializer))
      << "Failed to obtain key serializer";
  SecureByteVector secureSerialized;
  // A ByteView does not own its bytes, and the serializer takes a SecureByteVector, so the bytes
  // are copied from the view's start to its end.
  ULO_RETURN_IF_FAILED(fn, fde::crypto::CopyBytes(serialized.data(), serialized.data() + serialized.size(),
                                                  secureSerialized))
      << "Failed to copy serialized key";
  // `failure` is the message traced when decoding fails, which lets each caller name the kind of
  // key it was decoding.
  ULO_RETURN_IF_FAILED(fn, serializer->DeserializeMasterKeyMaterial(secureSerialized, material)) << failure;
  return ulo::result::kNoError;
}

}  // namespace

// Only the data factory is needed here; raw bytes become insensitive data without any reformer.
ulo::ResultCode UCommonActions::Prepartum(const ByteVector& rawData, std::shared_ptr<IInsensitiveData>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::UCommonActions::Prepartum");
  fn.Begin();
  std::shared_ptr<IDataFactory> dataFactory;
  ULO_RETURN_IF_FAILED(fn, authenticationFactory_->GetAuthenticationDataFactory(dataFactory))
      << "Failed to obtain data factory";
  ULO_RETURN_IF_FAILED(fn, dataFactory->CreateInsensitiveData(rawData, out))
      << "Failed to create insensitive data object";
  return Succeeded(fn);
}

ulo::ResultCode UCommonActions::Postpartum(IReadonlySensitiveData& source, SecureByteVector& transformData,
                                           std::shared_ptr<ISensitiveData>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::UCommonActions::Postpartum");
  fn.Begin();
  std::shared_ptr<IDataFactory> dataFactory;
  std::shared_ptr<IReformerFactory> reformerFactory;
  // ObtainFactories has already traced its failure under fn, so its code is returned as is, with
  // no second message.
  if (const ulo::ResultCode rc = ObtainFactories(fn, *authenticationFactory_, dataFactory, reformerFactory);
      ulo::Failed(rc))
    return rc;
  std::shared_ptr<ISensitiveDataReformer> reformer;
  // transformData is moved into the reformer, so the caller's buffer is consumed even if Reform
  // then fails.
  ULO_RETURN_IF_FAILED(fn, reformerFactory->CreateSensitiveDataReformer(std::move(transformData), reformer));
  ULO_RETURN_IF_FAILED(fn, reformer->Reform(source, out)) << "Failed to get writable sensitive data";
  return Succeeded(fn);
}

ulo::ResultCode UCommonActions::Suprapartum(ISensitiveData& source, const List<Key>& keys,
                                            std::shared_ptr<IInnermostData>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::UCommonActions::Suprapartum");
  fn.Begin();
  std::shared_ptr<IDataFactory> dataFactory;
  std::shared_ptr<IReformerFactory> reformerFactory;
  if (const ulo::ResultCode rc = ObtainFactories(fn, *authenticationFactory_, dataFactory, reformerFactory);
      ulo::Failed(rc))
    return rc;
  std::shared_ptr<IInnermostDataReformer> reformer;
  // The keys are passed as a const list; the reformer built from them then turns the writable data
  // into innermost data.
  ULO_RETURN_IF_FAILED(fn, reformerFactory->CreateInnermostDataReformer(keys, reformer))
      << "Failed to create innermost data reformer";
  ULO_RETURN_IF_FAILED(fn, reformer->Reform(source, out)) << "Failed to get innermost data";
  return Succeeded(fn);
}

// A brand-new disk has no prior data to reform, so the data factory builds innermost data directly
// from the disk id, the master key and the DRBG parameters.
ulo::ResultCode UCommonActions::CreateNew(const DiskId& diskId, const MasterKey& masterKey, const DrbgParams& params,
                                          std::shared_ptr<IInnermostData>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::UCommonActions::CreateNew");
  fn.Begin();
  std::shared_ptr<IDataFactory> dataFactory;
  ULO_RETURN_IF_FAILED(fn, authenticationFactory_->GetAuthenticationDataFactory(dataFactory))
      << "Failed to obtain data factory";
  ULO_RETURN_IF_FAILED(fn, dataFactory->CreateInnermostData(diskId, masterKey, params, out))
      << "Failed to create new instance of innermost data";
  return Succeeded(fn);
}

// The reformer takes copies over, so the caller's login name and password stay as they were.
ulo::ResultCode UCommonActions::AuthenticateByPassword(const ulo_px::string16_t& loginName,
                                                       const core::SecureText16& password, IInsensitiveData& data,
                                                       std::shared_ptr<IReadonlySensitiveData>& out,
                                                       ByteVector* userId, ByteVector* credentialId,
                                                       IntermediateKey* key) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::UCommonActions::AuthenticateByPassword");
  fn.Begin();
  // Both copies are made before any factory is obtained, so a failed copy returns before anything
  // else has been acquired.
  core::SecureText16 passwordCopy;
  ULO_RETURN_IF_FAILED(fn, local::CopySecureString(password, passwordCopy)) << "Failed to copy password";
  ulo_px::string16_t loginCopy;
  ULO_RETURN_IF_FAILED(fn, local::CopyString(loginName, loginCopy)) << "Failed to copy login";
  std::shared_ptr<IDataFactory> dataFactory;
  std::shared_ptr<IReformerFactory> reformerFactory;
  if (const ulo::ResultCode rc = ObtainFactories(fn, *authenticationFactory_, dataFactory, reformerFactory);
      ulo::Failed(rc))
    return rc;
  std::shared_ptr<IPasswordAuthenticationReformer> reformer;
  // The password copy is moved into the reformer. The caller's password therefore stays unchanged,
  // and the copy's contents now belong to the reformer.
  ULO_RETURN_IF_FAILED(fn, reformerFactory->CreateAuthenticationReformer(loginCopy, std::move(passwordCopy), reformer));
  ULO_RETURN_IF_FAILED(fn, reformer->Reform(data, userId, credentialId, key, out))
      << "Failed to get read-only sensitive data";
  return Succeeded(fn);
}

// Unlike the login-name overload, this one moves from the caller's user id and password instead of
// copying them.
ulo::ResultCode UCommonActions::AuthenticateByPassword(IInsensitiveData& data, ByteVector& userId,
                                                       core::SecureText16& password,
                                                       std::shared_ptr<IReadonlySensitiveData>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::UCommonActions::AuthenticateByPassword");
  fn.Begin();
  std::shared_ptr<IDataFactory> dataFactory;
  std::shared_ptr<IReformerFactory> reformerFactory;
  if (const ulo::ResultCode rc = ObtainFactories(fn, *authenticationFactory_, dataFactory, reformerFactory);
      ulo::Failed(rc))
    return rc;
  std::shared_ptr<IPasswordAuthenticationReformer> reformer;
  // The ByUserId tag selects the reformer keyed by user id rather than by login name.
  ULO_RETURN_IF_FAILED(fn, reformerFactory->CreateAuthenticationReformer(ByUserId{}, std::move(userId),
                                                                         std::move(password), reformer));
  // All three optional outputs are null. The user id is already known, and this path asks for no
  // credential id or intermediate key.
  ULO_RETURN_IF_FAILED(fn, reformer->Reform(data, nullptr, nullptr, nullptr, out))
      << "Failed to get read-only sensitive data";
  return Succeeded(fn);
}

ulo::ResultCode UCommonActions::AuthenticateByToken(const TokenPtr& token, IInsensitiveData& data,
                                                    std::shared_ptr<IReadonlySensitiveData>& out, ByteVector* userId,
                                                    ByteVector* credentialId, IntermediateKey* key) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::UCommonActions::AuthenticateByToken");
  fn.Begin();
  std::shared_ptr<IDataFactory> dataFactory;
  std::shared_ptr<IReformerFactory> reformerFactory;
  if (const ulo::ResultCode rc = ObtainFactories(fn, *authenticationFactory_, dataFactory, reformerFactory);
      ulo::Failed(rc))
    return rc;
  std::shared_ptr<ITokenAuthenticationReformer> reformer;
  ULO_RETURN_IF_FAILED(fn, reformerFactory->CreateAuthenticationReformer(token, reformer));
  // A token may take long to answer: the factories are not held meanwhile.
  reformerFactory.reset();
  // The data factory is released after the reformer factory, the reverse of the order in which
  // they were obtained. Only the reformer is held while the token answers.
  dataFactory.reset();
  ULO_RETURN_IF_FAILED(fn, reformer->Reform(data, userId, credentialId, key, out))
      << "Failed to get read-only sensitive data";
  return Succeeded(fn);
}

ulo::ResultCode UCommonActions::AuthenticateByExternalKey(IInsensitiveData& data, const Key& externalKey,
                                                          std::shared_ptr<IReadonlySensitiveData>& out,
                                                          IntermediateKey* key) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::UCommonActions::AuthenticateByExternalKey");
  fn.Begin();
  std::shared_ptr<IDataFactory> dataFactory;
  std::shared_ptr<IReformerFactory> reformerFactory;
  if (const ulo::ResultCode rc = ObtainFactories(fn, *authenticationFactory_, dataFactory, reformerFactory);
      ulo::Failed(rc))
    return rc;
  Key keyCopy;
  // assign_copy reports through a result code, so copying the key can fail and is checked like any
  // other step.
  ULO_RETURN_IF_FAILED(fn, keyCopy.assign_copy(externalKey)) << "Failed to copy master key";
  std::shared_ptr<IExternalKeyAuthenticationReformer> reformer;
  ULO_RETURN_IF_FAILED(fn, reformerFactory->CreateAuthenticationReformer(std::move(keyCopy), reformer));
  // Only the intermediate key is asked for; the user id and credential id outputs stay null for an
  // external key.
  ULO_RETURN_IF_FAILED(fn, reformer->Reform(data, nullptr, nullptr, key, out))
      << "Failed to get read-only sensitive data";
  return Succeeded(fn);
}

ulo::ResultCode UCommonActions::AuthenticateByMasterKeyMaterial(IInsensitiveData& data,
                                                                const SecureByteVector& material,
                                                                std::shared_ptr<IReadonlySensitiveData>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::UCommonActions::AuthenticateByMasterKeyMaterial");
  fn.Begin();
  std::shared_ptr<IDataFactory> dataFactory;
  std::shared_ptr<IReformerFactory> reformerFactory;
  if (const ulo::ResultCode rc = ObtainFactories(fn, *authenticationFactory_, dataFactory, reformerFactory);
      ulo::Failed(rc))
    return rc;
  SecureByteVector materialCopy;
  // The caller's material is const, so it is copied into a fresh secure vector, and that copy is
  // what the reformer takes.
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(material, materialCopy)) << "Failed to copy master key material";
  std::shared_ptr<IMasterKeyAuthenticationReformer> reformer;
  ULO_RETURN_IF_FAILED(fn, reformerFactory->CreateAuthenticationReformer(std::move(materialCopy), reformer));
  ULO_RETURN_IF_FAILED(fn, reformer->Reform(data, nullptr, nullptr, nullptr, out))
      << "Failed to get read-only sensitive data";
  return Succeeded(fn);
}

// There is no Begin or End, only failure lines. The factory pointer is dereferenced without a
// check, so the caller must pass a non-null one. The factories are released when this returns,
// while out keeps the reformer.
ulo::ResultCode CreateAuthenticatorByMasterKey(IAuthenticationFactory* authenticationFactory,
                                               const MasterKey& masterKey,
                                               std::shared_ptr<IMasterKeyAuthenticationReformer>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::CreateAuthenticatorByMasterKey");
  std::shared_ptr<IDataFactory> dataFactory;
  std::shared_ptr<IReformerFactory> reformerFactory;
  if (const ulo::ResultCode rc = ObtainFactories(fn, *authenticationFactory, dataFactory, reformerFactory);
      ulo::Failed(rc))
    return rc;
  MasterKey keyCopy;
  ULO_RETURN_IF_FAILED(fn, keyCopy.assign_copy(masterKey)) << "Failed to copy master key";
  // The master-key copy is moved into the reformer, leaving the caller's key untouched.
  ULO_RETURN_IF_FAILED(fn, reformerFactory->CreateAuthenticationReformer(std::move(keyCopy), out));
  return ulo::result::kNoError;
}

// The reformer is built by the free helper from this holder's factory; the step then only runs
// Reform.
ulo::ResultCode UCommonActions::AuthenticateByMasterKey(IInsensitiveData& data, const MasterKey& masterKey,
                                                        std::shared_ptr<IReadonlySensitiveData>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::UCommonActions::AuthenticateByMasterKey");
  fn.Begin();
  std::shared_ptr<IMasterKeyAuthenticationReformer> reformer;
  ULO_RETURN_IF_FAILED(fn, CreateAuthenticatorByMasterKey(authenticationFactory_, masterKey, reformer))
      << "Failed to prepare variables";
  ULO_RETURN_IF_FAILED(fn, reformer->Reform(data, nullptr, nullptr, nullptr, out))
      << "Failed to get read-only sensitive data";
  return Succeeded(fn);
}

// Static, because it needs no factory: the data object derives the parameters itself.
ulo::ResultCode UCommonActions::DeriveDrbgParams(ISensitiveData& data, DrbgParams& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::UCommonActions::DeriveDrbgParams");
  fn.Begin();
  ULO_RETURN_IF_FAILED(fn, data.DeriveDrbgParams(out)) << "Failed to derive drbg params";
  return Succeeded(fn);
}

// Every generator starts from parameters derived afresh, which moves the data's own DRBG
// on: two generators never repeat each other's keys. The parameters are wiped as they go.
ulo::ResultCode UCommonActions::CreateKeyGenerator(ISensitiveData& data, std::shared_ptr<IKeyGenerator>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::UCommonActions::CreateKeyGenerator");
  fn.Begin();
  // A local holds the parameters only until the generator is created, so they go out of scope when
  // this method returns.
  DrbgParams params;
  ULO_RETURN_IF_FAILED(fn, DeriveDrbgParams(data, params)) << "Failed to derive drbg params";
  ULO_RETURN_IF_FAILED(fn, authenticationFactory_->CreateKeyGenerator(params, out)) << "Failed to create generator";
  return Succeeded(fn);
}

// Each call builds its own generator, so two credential keys requested one after the other come
// from separately derived parameters.
ulo::ResultCode UCommonActions::GenerateCredentialKey(ISensitiveData& data, CredentialKey& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::UCommonActions::GenerateCredentialKey");
  fn.Begin();
  std::shared_ptr<IKeyGenerator> generator;
  ULO_RETURN_IF_FAILED(fn, CreateKeyGenerator(data, generator)) << "Failed to create generator";
  ULO_RETURN_IF_FAILED(fn, generator->CreateCredentialKey(out)) << "Failed to create new credential key";
  return Succeeded(fn);
}

// This works the same way as GenerateCredentialKey: a fresh generator per call, asked for an
// intermediate key instead.
ulo::ResultCode UCommonActions::GenerateIntermediateKey(ISensitiveData& data, IntermediateKey& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::UCommonActions::GenerateIntermediateKey");
  fn.Begin();
  std::shared_ptr<IKeyGenerator> generator;
  ULO_RETURN_IF_FAILED(fn, CreateKeyGenerator(data, generator)) << "Failed to create generator";
  ULO_RETURN_IF_FAILED(fn, generator->CreateIntermediateKey(out)) << "Failed to create new intermediate key";
  return Succeeded(fn);
}

ulo::ResultCode UCommonActions::DesrializeMasterKeyMaterial(ByteView serialized, SecureByteVector& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::UCommonActions::DesrializeMasterKeyMaterial");
  fn.Begin();
  // The decoded material is written straight into the caller's `out` by the serializer.
  if (const ulo::ResultCode rc = DeserializeMaterial(fn, *authenticationFactory_, serialized, out,
                                               "Failed to de-serialize master key");
      ulo::Failed(rc))
    return rc;
  return Succeeded(fn);
}

ulo::ResultCode UCommonActions::DesrializeExternalKey(const ByteVector& externalKeyId, ByteView serialized,
                                                      Key& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::UCommonActions::DesrializeExternalKey");
  fn.Begin();
  // The material is decoded into a local, not into `out`, so the key can be assembled before
  // anything is handed back.
  SecureByteVector material;
  if (const ulo::ResultCode rc = DeserializeMaterial(fn, *authenticationFactory_, serialized, material,
                                               "Failed to de-serialize master (external) key");
      ulo::Failed(rc))
    return rc;
  Key key;
  // The material is moved, not copied, into the key, so the local buffer is left empty.
  key.material = std::move(material);
  // The id is copied only after the material has been decoded.
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(externalKeyId, key.id)) << "Failed to copy external key id";
  // `out` is assigned only after both the decoding and the id copy succeeded, so a failure at
  // either step leaves the caller's key as it was.
  out = std::move(key);
  return Succeeded(fn);
}

}  // namespace fde::auth::facade::impl

/*
 * Wraps a disk's intermediate key under an external key to make a mandate. The creator allocates
 * the object and then runs Init, which stores the authentication factory. CreateByExternalKey
 * takes a key encryptor factory from that factory and builds an encryptor from the external key.
 * It encrypts the intermediate key with the caller's DRBG parameters and records the external
 * key's id beside the result. Any step that fails returns its code at once.
 */
#include "auth/facade/actions/mandate_helper.h"

#include <utility>

#include "auth/facade/common/creator.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade {

ulo::ResultCode MandateHelper::Create(std::unique_ptr<MandateHelper>& out) noexcept {
  // Allocate gives `out` a helper with no factory yet; until Init succeeds, CreateByExternalKey
  // fails with kInvalidState.
  const ulo::trace::Function fn("fde::auth::facade::MandateHelper::Create");
  return creation::Allocate(fn, out);
}

ulo::ResultCode MandateHelper::Init(const AuthenticationFactoryPtr& authenticationFactory) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::MandateHelper::Init");
  ULO_FAIL_IF(fn, authenticationFactory == nullptr, ulo::result::kInvalidArgument)
      << "Invalid authentication factory object";
  authenticationFactory_ = authenticationFactory;
  return ulo::result::kNoError;
}

MandateHelper::~MandateHelper() { authenticationFactory_.reset(); }

// The mandate and the spent DRBG parameters are committed together, after the wrapping.
ulo::ResultCode MandateHelper::CreateByExternalKey(const IntermediateKey& intermediateKey, const Key& externalKey,
                                                   DrbgParams& params, Mandate& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::MandateHelper::CreateByExternalKey");
  // A local copy of the shared pointer keeps the factory alive for the whole call, even if the
  // member is released while the call runs.
  const AuthenticationFactoryPtr authenticationFactory = authenticationFactory_;
  ULO_FAIL_IF(op, authenticationFactory == nullptr, ulo::result::kInvalidState) << "Not initialized";
  std::shared_ptr<IKeyEncryptorFactory> encryptorFactory;
  ULO_RETURN_IF_FAILED(op, authenticationFactory->GetKeyEncryptorFactory(encryptorFactory))
      << "Failed to get key encryptor factory";
  KeyEncryptorPtr encryptor;
  // The encryptor is bound to this one external key; a new one is made on every call.
  ULO_RETURN_IF_FAILED(op, encryptorFactory->CreateEncryptor(externalKey, encryptor)) << "Failed to get key encryptor";
  EncryptedKey encryptedKey;
  ULO_RETURN_IF_FAILED(op, encryptor->EncryptKey(params, intermediateKey, encryptedKey)) << "Failed to encrypt key";
  ByteVector externalKeyId;
  ULO_RETURN_IF_FAILED(op, core::CopyBytes(externalKey.id, externalKeyId)) << "Failed to copy key id";
  out.externalKeyId = std::move(externalKeyId);
  out.encryptedIntermediateKey = std::move(encryptedKey);
  // The parameters are reset to a default value once they are used, so the caller is left without
  // a reusable copy of them.
  params = DrbgParams{};
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode DefaultMandateHelperCreator::Create(const AuthenticationFactoryPtr& authenticationFactory,
                                                    std::shared_ptr<IMandateHelper>& out) noexcept {
  ulo::trace::Function fn("fde::auth::facade::DefaultMandateHelperCreator::Create");
  // The lambda creates the object and initialises it, and returns the first failing code;
  // CreateShared then hands the object over as the interface pointer.
  return creation::CreateShared<MandateHelper>(
      fn, out, "Failed to create object!", [&](std::unique_ptr<MandateHelper>& object) noexcept {
        if (const ulo::ResultCode rc = MandateHelper::Create(object); ulo::Failed(rc)) return rc;
        return object->Init(authenticationFactory);
      });
}

}  // namespace fde::auth::facade

/*
 * Implements the authentication factory by handing each product to its Default...Creator, along
 * with the token manager and system utilities that Init stored. The access-recovery generator and
 * client first receive their own copy of the DRBG parameters through CopyDrbgParams. The other
 * creators get the caller's parameters as they are. Getters share one instance per factory through
 * creation::GetCached. A failed build leaves nothing cached, so the next call asks the creator
 * again. SetTokenManager is the only call here that empties a cache, and it empties only the token
 * assistant's.
 */
#include "auth/facade/factories/authentication_factory.h"

#include "auth/facade/access_recovery/access_recovery_objects.h"
#include "auth/facade/assistants/certificate_assistant.h"
#include "auth/facade/assistants/password_assistant.h"
#include "auth/facade/common/creator.h"
#include "auth/facade/data/data_factory.h"
#include "auth/facade/drbg/drbg_deriver.h"
#include "auth/facade/encryptors/key_encryptor_factory.h"
#include "auth/facade/factories/cached_product.h"
#include "auth/facade/keys/key_generator.h"
#include "auth/facade/keys/key_material_serializer.h"
#include "auth/facade/raw_data/raw_data_helper.h"
#include "auth/facade/subsystem/factory_interfaces.h"
#include "auth/facade/token_stuff/token_assistant.h"

namespace fde::auth::facade {

namespace {

// Trace message appended to every failed creation in this file, whichever creator failed.
constexpr const char kCreateFailed[] = "Failed to create object!";

// The access-recovery creators take the DRBG parameters over; the factory's caller keeps
// its own, so they get a copy (secure vectors, wiped when dropped).
ulo::ResultCode CopyDrbgParams(const DrbgParams& from, DrbgParams& to) noexcept {
  // The copy is built in a local so that `to` is assigned only after all three fields are copied;
  // an append failure returns its code and leaves `to` untouched.
  DrbgParams copy;
  // Each pair links a field of `from` to the matching field of the local copy through pointers, so
  // the loop itself copies no vectors.
  for (auto [source, target] : {std::pair{&from.entropy, &copy.entropy}, std::pair{&from.nonce, &copy.nonce},
                                std::pair{&from.personalization, &copy.personalization}}) {
    // Empty fields are skipped; with no personalization in `from`, for example, the copy's
    // personalization stays empty and append is never called for it.
    if (!source->empty()) {
      if (const ulo::ResultCode rc = target->append(source->data(), source->data() + source->size()); ulo::Failed(rc))
        return rc;
    }
  }
  to = std::move(copy);
  return ulo::result::kNoError;
}

}  // namespace

ulo::ResultCode CAuthenticationFactory::Create(std::unique_ptr<CAuthenticationFactory>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::CAuthenticationFactory::Create");
  return creation::Allocate(fn, out);
}

ulo::ResultCode CAuthenticationFactory::Init(const std::shared_ptr<fde::token::ITokenManager>& tokenManager,
                                             const std::shared_ptr<ISystemUtils>& systemUtils) noexcept {
  tokenManager_ = tokenManager;
  systemUtils_ = systemUtils;
  return ulo::result::kNoError;
}

// Releases the members in this written order, system utilities first and token manager last,
// instead of the reverse declaration order the implicit member destruction would follow; each
// reset drops only this factory's reference.
CAuthenticationFactory::~CAuthenticationFactory() {
  systemUtils_.reset();
  rawDataHelper_.reset();
  authenticationDataFactory_.reset();
  keyEncryptorFactory_.reset();
  tokenAssistant_.reset();
  encryptedKeySigner_.reset();
  certificateAssistant_.reset();
  keyMaterialSerializer_.reset();
  tokenManager_.reset();
}

ulo::ResultCode CAuthenticationFactory::CreateAccessRecoveryDataGenerator(
    const DrbgParams& params, std::shared_ptr<IAccessRecoveryDataGenerator>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::CAuthenticationFactory::CreateAccessRecoveryDataGenerator");
  // The creator below receives a private copy, so the caller's params stay usable after this call;
  // a copy failure returns before any generator is made.
  DrbgParams taken;
  ULO_RETURN_IF_FAILED(fn, CopyDrbgParams(params, taken)) << kCreateFailed;
  ULO_RETURN_IF_FAILED(fn, DefaultAccessRecoveryDataGeneratorCreator::Create(taken, out)) << kCreateFailed;
  return ulo::result::kNoError;
}

ulo::ResultCode CAuthenticationFactory::CreateAccessRecoveryServer(
    std::shared_ptr<IAccessRecoveryServer>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::CAuthenticationFactory::CreateAccessRecoveryServer");
  // The server and message converter creators take no inputs; a new object is made on every call.
  ULO_RETURN_IF_FAILED(fn, DefaultAccessRecoveryServerCreator::Create(out)) << kCreateFailed;
  return ulo::result::kNoError;
}

ulo::ResultCode CAuthenticationFactory::CreateAccessRecoveryClient(const DiskId& diskId, const ByteVector& clientData,
                                                                   const DrbgParams& params,
                                                                   std::shared_ptr<IAccessRecoveryClient>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::CAuthenticationFactory::CreateAccessRecoveryClient");
  DrbgParams taken;
  ULO_RETURN_IF_FAILED(fn, CopyDrbgParams(params, taken)) << kCreateFailed;
  ULO_RETURN_IF_FAILED(fn, DefaultAccessRecoveryClientCreator::Create(diskId, clientData, taken, out))
      << kCreateFailed;
  return ulo::result::kNoError;
}

ulo::ResultCode CAuthenticationFactory::CreateAccessRecoveryMessageConverter(
    std::shared_ptr<IAccessRecoveryMessageConverter>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::CAuthenticationFactory::CreateAccessRecoveryMessageConverter");
  ULO_RETURN_IF_FAILED(fn, DefaultAccessRecoveryMessageConverterCreator::Create(out)) << kCreateFailed;
  return ulo::result::kNoError;
}

ulo::ResultCode CAuthenticationFactory::CreateKeyGenerator(const DrbgParams& params,
                                                           std::shared_ptr<IKeyGenerator>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::CAuthenticationFactory::CreateKeyGenerator");
  // Unlike the access-recovery creators, the key generator, password assistant and DRBG deriver
  // creators receive the caller's params directly, together with the stored system utilities.
  ULO_RETURN_IF_FAILED(fn, DefaultKeyGeneratorCreator::Create(params, systemUtils_, out)) << kCreateFailed;
  return ulo::result::kNoError;
}

ulo::ResultCode CAuthenticationFactory::CreatePasswordAssistant(const DrbgParams& params,
                                                                std::shared_ptr<IPasswordAssistant>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::CAuthenticationFactory::CreatePasswordAssistant");
  ULO_RETURN_IF_FAILED(fn, DefaultPasswordAssistantCreator::Create(params, systemUtils_, out)) << kCreateFailed;
  return ulo::result::kNoError;
}

ulo::ResultCode CAuthenticationFactory::GetCertificateAssistant(std::shared_ptr<ICertificateAssistant>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::CAuthenticationFactory::GetCertificateAssistant");
  // The certificate assistant, encrypted key signer, key material serializer and raw data helper
  // creators take no arguments, so their lambdas capture nothing.
  return creation::GetCached(fn, certificateAssistant_, out, kCreateFailed, [](auto& product) noexcept {
    return DefaultCertificateAssistantCreator::Create(product);
  });
}

ulo::ResultCode CAuthenticationFactory::GetEncryptedKeySigner(std::shared_ptr<IEncryptedKeySigner>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::CAuthenticationFactory::GetEncryptedKeySigner");
  return creation::GetCached(fn, encryptedKeySigner_, out, kCreateFailed, [](auto& product) noexcept {
    return DefaultEncryptedKeySignerCreator::Create(product);
  });
}

ulo::ResultCode CAuthenticationFactory::GetTokenAssistant(std::shared_ptr<ITokenAssistant>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::CAuthenticationFactory::GetTokenAssistant");
  // The creator receives this local copy of the manager, while systemUtils_ is read from the
  // member through the by-reference capture.
  const std::shared_ptr<fde::token::ITokenManager> tokenManager = tokenManager_;
  return creation::GetCached(fn, tokenAssistant_, out, kCreateFailed, [&](auto& product) noexcept {
    return DefaultTokenAssistantCreator::Create(tokenManager, product, systemUtils_);
  });
}

ulo::ResultCode CAuthenticationFactory::GetKeyMaterialSerializer(
    std::shared_ptr<IKeyMaterialSerializer>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::CAuthenticationFactory::GetKeyMaterialSerializer");
  return creation::GetCached(fn, keyMaterialSerializer_, out, kCreateFailed, [](auto& product) noexcept {
    return DefaultKeyMaterialSerializerCreator::Create(product);
  });
}

ulo::ResultCode CAuthenticationFactory::CreateDrbgDeriver(const DrbgParams& params,
                                                          std::shared_ptr<IDrbgDeriver>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::CAuthenticationFactory::CreateDrbgDeriver");
  ULO_RETURN_IF_FAILED(fn, DefaultDrbgDeriverCreator::Create(params, systemUtils_, out)) << kCreateFailed;
  return ulo::result::kNoError;
}

ulo::ResultCode CAuthenticationFactory::GetKeyEncryptorFactory(std::shared_ptr<IKeyEncryptorFactory>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::CAuthenticationFactory::GetKeyEncryptorFactory");
  return creation::GetCached(fn, keyEncryptorFactory_, out, kCreateFailed, [&](auto& product) noexcept {
    return DefaultKeyEncryptorFactoryCreator::Create(systemUtils_, product);
  });
}

ulo::ResultCode CAuthenticationFactory::GetAuthenticationDataFactory(std::shared_ptr<IDataFactory>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::CAuthenticationFactory::GetAuthenticationDataFactory");
  return creation::GetCached(fn, authenticationDataFactory_, out, kCreateFailed, [&](auto& product) noexcept {
    // Whatever code DefaultDataFactoryCreator returns is passed back from here; on failure nothing
    // is cached, so the next call asks that creator again.
    return DefaultDataFactoryCreator::Create(systemUtils_, product);
  });
}

ulo::ResultCode CAuthenticationFactory::GetRawDataHelper(std::shared_ptr<IRawDataHelper>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::CAuthenticationFactory::GetRawDataHelper");
  return creation::GetCached(fn, rawDataHelper_, out, kCreateFailed, [](auto& product) noexcept {
    return DefaultRawDataHelperCreator::Create(product);
  });
}

ulo::ResultCode CAuthenticationFactory::GetTokenManager(std::shared_ptr<fde::token::ITokenManager>& out) noexcept {
  // Returns the stored manager as it is, possibly empty; no token assistant is created or checked.
  out = tokenManager_;
  return ulo::result::kNoError;
}

ulo::ResultCode CAuthenticationFactory::SetTokenManager(
    const std::shared_ptr<fde::token::ITokenManager>& tokenManager) noexcept {
  // Only the token assistant cache is emptied: no other product of this factory is made with the
  // token manager, so the other caches are kept.
  tokenManager_ = tokenManager;
  // A token assistant keeps the manager it was made with; holders of the old one keep it.
  tokenAssistant_.reset();
  return ulo::result::kNoError;
}

ulo::ResultCode DefaultAuthenticationFactoryCreator::Create(const std::shared_ptr<fde::token::ITokenManager>& tokenManager,
                                                            const std::shared_ptr<ISystemUtils>& systemUtils,
                                                            std::shared_ptr<IAuthenticationFactory>& out) noexcept {
  ulo::trace::Function fn("fde::auth::facade::DefaultAuthenticationFactoryCreator::Create");
  // Two-step construction: the lambda allocates through CAuthenticationFactory::Create and returns
  // its code on failure, then Init stores the token manager and system utilities; the object is
  // handed to creation::CreateShared for `out`.
  return creation::CreateShared<CAuthenticationFactory>(fn, out, kCreateFailed,
                                                        [&](std::unique_ptr<CAuthenticationFactory>& object) noexcept {
                                                          if (const ulo::ResultCode rc =
                                                                  CAuthenticationFactory::Create(object);
                                                              ulo::Failed(rc))
                                                            return rc;
                                                          return object->Init(tokenManager, systemUtils);
                                                        });
}

}  // namespace fde::auth::facade

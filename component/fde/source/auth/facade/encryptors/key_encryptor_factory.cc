/*
 * KeyEncryptorFactory keeps the system utils object that Init stores. It lends that object to
 * every password, certificate and external-key encryptor it creates, making one new encryptor per
 * CreateEncryptor call. The token overload passes the token instead of the system utils.
 * DefaultKeyEncryptorFactoryCreator runs Create and then Init and hands the factory out through
 * the shared interface.
 */
#include "auth/facade/encryptors/key_encryptor_factory.h"

#include "auth/facade/common/creator.h"
#include "auth/facade/encryptors/key_encryptors.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade {

ulo::ResultCode KeyEncryptorFactory::Create(std::unique_ptr<KeyEncryptorFactory>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::KeyEncryptorFactory::Create");
  // Allocation only; systemUtils_ stays empty until Init.
  return creation::Allocate(fn, out);
}

ulo::ResultCode KeyEncryptorFactory::Init(const std::shared_ptr<ISystemUtils>& systemUtils) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::KeyEncryptorFactory::Init");
  // A null pointer is rejected here, so after a successful Init every encryptor that takes system
  // utils gets a non-null one.
  ULO_FAIL_IF(fn, systemUtils == nullptr, ulo::result::kInvalidArgument) << "Invalid system utils objec";
  systemUtils_ = systemUtils;
  return ulo::result::kNoError;
}

ulo::ResultCode KeyEncryptorFactory::CreateEncryptor(const core::SecureText16& password, KeyEncryptorPtr& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::KeyEncryptorFactory::CreateEncryptor");
  // Each call builds a new PasswordEncryptor, which copies the password in its Init, so later
  // changes to the caller's text do not reach it.
  ULO_RETURN_IF_FAILED(fn, DefaultPasswordEncryptorCreator::Create(password, systemUtils_, out))
      << "Failed to create object!";
  return ulo::result::kNoError;
}

ulo::ResultCode KeyEncryptorFactory::CreateEncryptor(const ByteVector& certificate, KeyEncryptorPtr& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::KeyEncryptorFactory::CreateEncryptor");
  // The certificate is parsed in the encryptor's Init; a certificate whose public key cannot be
  // extracted makes this call fail.
  ULO_RETURN_IF_FAILED(fn, DefaultCertificateEncryptorCreator::Create(certificate, systemUtils_, out))
      << "Failed to create object!";
  return ulo::result::kNoError;
}

ulo::ResultCode KeyEncryptorFactory::CreateEncryptor(const ByteVector& keyIdentifier, const TokenPtr& token,
                                                     KeyEncryptorPtr& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::KeyEncryptorFactory::CreateEncryptor");
  // systemUtils_ is not passed here; the token must already hold an identifier equal to
  // keyIdentifier, or creation fails.
  ULO_RETURN_IF_FAILED(fn, DefaultTokenEncryptorCreator::Create(keyIdentifier, token, out))
      << "Failed to create object!";
  return ulo::result::kNoError;
}

ulo::ResultCode KeyEncryptorFactory::CreateEncryptor(const Key& externalKey, KeyEncryptorPtr& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::KeyEncryptorFactory::CreateEncryptor");
  // The encryptor validates the external key; an invalid key fails with kInvalidArgument.
  ULO_RETURN_IF_FAILED(fn, DefaultExternalKeyEncryptorCreator::Create(externalKey, systemUtils_, out))
      << "Failed to create object!";
  return ulo::result::kNoError;
}

ulo::ResultCode DefaultKeyEncryptorFactoryCreator::Create(const std::shared_ptr<ISystemUtils>& systemUtils,
                                                          std::shared_ptr<IKeyEncryptorFactory>& out) noexcept {
  ulo::trace::Function fn("fde::auth::facade::DefaultKeyEncryptorFactoryCreator::Create");
  // Create and then Init; the lambda returns the first failing code.
  return creation::CreateShared<KeyEncryptorFactory>(fn, out, "Failed to create KeyEncryptorFactory object!",
                                                     [&](std::unique_ptr<KeyEncryptorFactory>& object) noexcept {
                                                       if (const ulo::ResultCode rc = KeyEncryptorFactory::Create(object);
                                                           ulo::Failed(rc))
                                                         return rc;
                                                       return object->Init(systemUtils);
                                                     });
}

}  // namespace fde::auth::facade

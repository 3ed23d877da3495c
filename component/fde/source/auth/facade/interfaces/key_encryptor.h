#pragma once
// Wrapping and unwrapping facade keys under one credential secret.

#include <memory>

#include "auth/core/common/byte_strings.h"
#include "auth/facade/interfaces/token.h"
#include "auth/facade/types/value_types.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::facade {

class IKeyEncryptor {
 public:
  virtual ~IKeyEncryptor() = default;
  // The key must be valid (32 bytes of material); the output is written only on success.
  virtual ulo::ResultCode EncryptKey(const DrbgParams& params, const Key& key, EncryptedKey& encryptedKey) noexcept = 0;
  // The encrypted key needs a non-empty encrypted key id and encrypted key material.
  virtual ulo::ResultCode DecryptKey(const EncryptedKey& encryptedKey, Key& key) noexcept = 0;
};

using KeyEncryptorPtr = std::shared_ptr<IKeyEncryptor>;

// Every call makes a new encryptor.
class IKeyEncryptorFactory {
 public:
  virtual ~IKeyEncryptorFactory() = default;
  virtual ulo::ResultCode CreateEncryptor(const core::SecureText16& password, KeyEncryptorPtr& out) noexcept = 0;
  // A DER certificate.
  virtual ulo::ResultCode CreateEncryptor(const ByteVector& certificate, KeyEncryptorPtr& out) noexcept = 0;
  virtual ulo::ResultCode CreateEncryptor(const ByteVector& keyIdentifier, const TokenPtr& token,
                                          KeyEncryptorPtr& out) noexcept = 0;
  virtual ulo::ResultCode CreateEncryptor(const Key& externalKey, KeyEncryptorPtr& out) noexcept = 0;
};

}  // namespace fde::auth::facade

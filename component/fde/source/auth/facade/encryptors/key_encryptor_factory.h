/*
 * KeyEncryptorFactory is the IKeyEncryptorFactory that its creator builds in two steps, Create and
 * then Init. The system utils object that Init stores is its only state.
 */
#pragma once
// Makes a new key encryptor of the asked kind on every call.

#include <memory>

#include "auth/core/common/system_utils.h"
#include "auth/facade/interfaces/key_encryptor.h"

namespace fde::auth::facade {

class KeyEncryptorFactory final : public IKeyEncryptorFactory {
 public:
  static ulo::ResultCode Create(std::unique_ptr<KeyEncryptorFactory>& out) noexcept;
  // Fails on a null pointer and then leaves the stored object unchanged.
  ulo::ResultCode Init(const std::shared_ptr<ISystemUtils>& systemUtils) noexcept;

  ulo::ResultCode CreateEncryptor(const core::SecureText16& password, KeyEncryptorPtr& out) noexcept override;
  ulo::ResultCode CreateEncryptor(const ByteVector& certificate, KeyEncryptorPtr& out) noexcept override;
  // The facade token brings its own system utils object.
  ulo::ResultCode CreateEncryptor(const ByteVector& keyIdentifier, const TokenPtr& token,
                                  KeyEncryptorPtr& out) noexcept override;
  ulo::ResultCode CreateEncryptor(const Key& externalKey, KeyEncryptorPtr& out) noexcept override;

 private:
  // Set by Init and shared with each encryptor except the token one.
  std::shared_ptr<ISystemUtils> systemUtils_;
};

struct DefaultKeyEncryptorFactoryCreator {
  static ulo::ResultCode Create(const std::shared_ptr<ISystemUtils>& systemUtils,
                                std::shared_ptr<IKeyEncryptorFactory>& out) noexcept;
};

}  // namespace fde::auth::facade

/*
 * Declares the engine built on the crypto module's wrappers, whose only state is the parent
 * generator drbg_. HasDrbg reports whether drbg_ holds a module handle. The methods that need
 * randomness test it first and fail with kInvalidState when it is 0, so whether an engine can
 * generate keys is fixed by the creation function that made it.
 */
#pragma once
// The engine over the crypto module's wrappers.

#include "crypto/access_recovery/access_recovery_crypto_engine.h"
#include "crypto/drbg.h"

namespace fde::access_recovery {

class AccessRecoveryCryptoEngineCm final : public IAccessRecoveryCryptoEngine {
 public:
  AccessRecoveryCryptoEngineCm() noexcept = default;

  // Creates the engine's DRBG; only CreateAccessRecoveryCryptoEngine calls it.
  ulo::ResultCode Initialize(fde::crypto::Drbg::Params& params) noexcept;

  ulo::ResultCode PrebootGenerateKeyPair(std::uint32_t publicKeyFormat, SecureByteVector& privateKey,
                                         ByteVector& publicKey) noexcept override;
  ulo::ResultCode PrebootDeriveSessionKey(std::uint32_t publicKeyFormat, ByteRange ownPrivateKey,
                                          ByteRange peerPublicKey, SecureByteVector& sessionKey) noexcept override;
  ulo::ResultCode PrebootEncryptBlob(ByteRange serializedKey, ByteRange plaintext,
                                     ByteVector& ciphertext) noexcept override;
  ulo::ResultCode PrebootDecryptBlob(ByteRange serializedKey, ByteRange ciphertext,
                                     SecureByteVector& plaintext) noexcept override;
  ulo::ResultCode SerializeSymmetricKey(std::uint32_t algorithm, std::uint32_t mode, ByteRange keyMaterial,
                                        SecureByteVector& serializedKey) noexcept override;
  ulo::ResultCode DeserializeSymmetricKey(ByteRange serializedKey, std::uint32_t& algorithm, std::uint32_t& mode,
                                          SecureByteVector& keyMaterial) noexcept override;
  ulo::ResultCode FdertGenerateKeyPair(SecureByteVector& privateKey, ByteVector& publicKey) noexcept override;
  ulo::ResultCode FdertPublicEncrypt(ByteRange publicKey, ByteRange plaintext,
                                     ByteVector& ciphertext) noexcept override;
  ulo::ResultCode FdertPrivateDecrypt(ByteRange privateKey, ByteRange ciphertext,
                                      SecureByteVector& plaintext) noexcept override;

 private:
  // Read by PrebootGenerateKeyPair, FdertGenerateKeyPair and FdertPublicEncrypt before they derive
  // a child generator from drbg_.
  bool HasDrbg() const noexcept { return drbg_.handle != 0; }

  // Used only as a parent. Each operation derives its own child from it, and no method takes
  // random output from it directly.
  fde::crypto::Drbg drbg_;
};

}  // namespace fde::access_recovery

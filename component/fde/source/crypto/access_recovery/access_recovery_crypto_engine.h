#pragma once
// All cryptography of the access-recovery exchange: the key agreement and session key
// of the challenge and response, the symmetric protection of message blobs, and an
// RSA key pair with its encryption. The engine keeps no key between calls; its one
// piece of state is a DRBG, present or not for its whole life according to the
// creation function that made it. Outputs are written only on success.

#include <cstdint>
#include <memory>

#include "component/ulo/result/result_code.h"
#include "crypto/drbg.h"
#include "crypto/secure_vector.h"

namespace fde::access_recovery {

using fde::crypto::ByteRange;
using fde::crypto::ByteVector;
using fde::crypto::SecureByteVector;

// Public-key formats of the key agreement: 1 = an exported key-agreement context
// (export kind 1), 2 = the bare public context.
inline constexpr std::uint32_t kPublicKeyFormatExportedContext = 1;
inline constexpr std::uint32_t kPublicKeyFormatPublicContext = 2;

class IAccessRecoveryCryptoEngine {
 public:
  virtual ~IAccessRecoveryCryptoEngine() = default;

  virtual ulo::ResultCode PrebootGenerateKeyPair(std::uint32_t publicKeyFormat, SecureByteVector& privateKey,
                                                 ByteVector& publicKey) noexcept = 0;
  virtual ulo::ResultCode PrebootDeriveSessionKey(std::uint32_t publicKeyFormat, ByteRange ownPrivateKey,
                                                  ByteRange peerPublicKey, SecureByteVector& sessionKey) noexcept = 0;
  virtual ulo::ResultCode PrebootEncryptBlob(ByteRange serializedKey, ByteRange plaintext,
                                             ByteVector& ciphertext) noexcept = 0;
  virtual ulo::ResultCode PrebootDecryptBlob(ByteRange serializedKey, ByteRange ciphertext,
                                             SecureByteVector& plaintext) noexcept = 0;
  virtual ulo::ResultCode SerializeSymmetricKey(std::uint32_t algorithm, std::uint32_t mode, ByteRange keyMaterial,
                                                SecureByteVector& serializedKey) noexcept = 0;
  virtual ulo::ResultCode DeserializeSymmetricKey(ByteRange serializedKey, std::uint32_t& algorithm,
                                                  std::uint32_t& mode, SecureByteVector& keyMaterial) noexcept = 0;
  virtual ulo::ResultCode FdertGenerateKeyPair(SecureByteVector& privateKey, ByteVector& publicKey) noexcept = 0;
  virtual ulo::ResultCode FdertPublicEncrypt(ByteRange publicKey, ByteRange plaintext,
                                             ByteVector& ciphertext) noexcept = 0;
  virtual ulo::ResultCode FdertPrivateDecrypt(ByteRange privateKey, ByteRange ciphertext,
                                              SecureByteVector& plaintext) noexcept = 0;
};

// The engine's owner. The object and its reference counts live in one allocation.
using AccessRecoveryCryptoEnginePtr = std::shared_ptr<IAccessRecoveryCryptoEngine>;

// An engine whose DRBG is created from `params` (its vectors are moved in on success).
ulo::ResultCode CreateAccessRecoveryCryptoEngine(fde::crypto::Drbg::Params& params,
                                                 AccessRecoveryCryptoEnginePtr& engine) noexcept;
// An engine without DRBG: key generation and RSA encryption answer 0x8000006A.
ulo::ResultCode CreateAccessRecoveryCryptoEngineWithoutDrbg(AccessRecoveryCryptoEnginePtr& engine) noexcept;

}  // namespace fde::access_recovery

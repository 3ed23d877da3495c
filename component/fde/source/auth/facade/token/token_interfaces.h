#pragma once
// What the system calls of a token manager. Every operation returns a result code,
// negative on failure, unless said otherwise; key data travels in secure byte vectors.
//
// What callers rely on: status 3 means unlocked, and no caller uses a token in another
// status; a key handle from GetKeyList is accepted by ExportKey, Encrypt and Decrypt of
// the same key hive, and callers compare handles byte by byte; Decrypt gives back what
// Encrypt was given, for the same handle and parameter word.

#include <cstdint>
#include <memory>

#include "component/ulo/px/vector.h"
#include "component/ulo/result/result_code.h"
#include "crypto/secure_vector.h"

namespace fde::token {

using ByteVector = fde::crypto::ByteVector;
using SecureByteVector = fde::crypto::SecureByteVector;
// The opaque name of a key inside a key hive.
using KeyHandle = ByteVector;
using KeyHandleList = ulo_px::vector_t<KeyHandle>;

// The status of a token that may be used.
inline constexpr std::uint32_t kTokenStatusUnlocked = 3;
// The parameter word every caller passes to Encrypt and Decrypt.
inline constexpr std::uint32_t kKeyHiveCipherParameter = 2;

// A token's key container.
class IKeyHive {
 public:
  virtual ~IKeyHive() = default;
  // The handles of the token's keys.
  virtual ulo::ResultCode GetKeyList(KeyHandleList& handles) noexcept = 0;
  // The key's RSA public exponent and modulus, most significant byte first.
  virtual ulo::ResultCode ExportKey(const KeyHandle& handle, ByteVector& publicExponent,
                                    ByteVector& modulus) noexcept = 0;
  virtual ulo::ResultCode Encrypt(const KeyHandle& handle, std::uint32_t& parameter, const SecureByteVector& input,
                                  SecureByteVector& output) noexcept = 0;
  virtual ulo::ResultCode Decrypt(const KeyHandle& handle, std::uint32_t& parameter, const SecureByteVector& input,
                                  SecureByteVector& output) noexcept = 0;
};

class IToken {
 public:
  virtual ~IToken() = default;
  // Writes the status into `status` and returns a reference to that same variable.
  virtual std::uint32_t& GetStatus(std::uint32_t& status) noexcept = 0;
  // Never null; valid while the token is held.
  virtual IKeyHive* GetKeyHive() noexcept = 0;
};

class ITokenManager {
 public:
  virtual ~ITokenManager() = default;
  // One handle per connected token.
  virtual ulo::ResultCode GetConnectedTokenHandles(ulo_px::vector_t<std::uint32_t>& handles) noexcept = 0;
  virtual ulo::ResultCode GetTokenByHandle(const std::uint32_t& handle, std::shared_ptr<IToken>& token) noexcept = 0;
};

}  // namespace fde::token

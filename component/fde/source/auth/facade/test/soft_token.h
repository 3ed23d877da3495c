/*
 * Software versions of the token interfaces, for tests. A manager keeps tokens by 32-bit handle.
 * Each token reports a stored status and owns one key hive, and each hive maps string handles to
 * one of two built-in RSA key pairs. Public fields act as switches and counters for tests: failure
 * codes injected before any work, call counts, and the last cipher parameter seen. Encrypt and
 * Decrypt build a fresh crypto context from the handle's private DER on every call, so no key
 * state is kept between calls. All lookups scan in insertion order, and the first match wins.
 */
#pragma once
// A software token manager for tests: tokens with a settable status, each with a key hive
// of RSA-2048 pairs that encrypts and decrypts through the crypto module (RSAES-OAEP,
// scheme 2, for the parameter word 2; every other word is 0x80000042). Switches make
// GetKeyList or GetTokenByHandle fail and give two handles one public key. Needs the
// crypto module connected (fde::crypto::test::RealModuleTest) for Encrypt and Decrypt.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "auth/facade/test/soft_token_keys.h"
#include "auth/facade/token/token_interfaces.h"
#include "crypto/asymmetric_context.h"

namespace fde::token::test {

// Points into static byte arrays; the struct owns none of the bytes. Each size comes from sizeof
// on the array.
struct SoftKeyPair {
  const std::uint8_t* privateDer;
  std::uint32_t privateDerSize;
  const std::uint8_t* modulus;
  std::uint32_t modulusSize;
};

// Index 1 selects pair 1, and any other value, 0 and 3 included, falls through to pair 2.
inline SoftKeyPair SoftTokenKeyPair(int index) {
  if (index == 1)
    return {kSoftTokenKey1PrivateDer, sizeof kSoftTokenKey1PrivateDer, kSoftTokenKey1Modulus,
            sizeof kSoftTokenKey1Modulus};
  return {kSoftTokenKey2PrivateDer, sizeof kSoftTokenKey2PrivateDer, kSoftTokenKey2Modulus,
          sizeof kSoftTokenKey2Modulus};
}

inline ByteVector SoftBytes(const std::uint8_t* data, std::size_t size) {
  ByteVector out;
  // A zero size returns an empty vector without calling append at all.
  if (size != 0) (void)out.append(data, data + size);
  return out;
}

inline ByteVector SoftBytes(const std::string& text) {
  // Copies the string's characters without a terminator, so the handle "soft-key-1" becomes 10
  // bytes.
  return SoftBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

class SoftKeyHive final : public IKeyHive {
 public:

  // Two keys: handle "soft-key-1" on pair 1, "soft-key-2" on pair 2.
  SoftKeyHive() {
    AddKey("soft-key-1", 1);
    AddKey("soft-key-2", 2);
  }

  // Handles are listed in the order they were added.
  void AddKey(const std::string& handle, int pair) { keys_.push_back({handle, pair}); }
  // After this call GetKeyList succeeds with an empty list, and every handle lookup gives
  // kNotFound.
  void ClearKeys() { keys_.clear(); }
  // The second handle uses the first handle's key pair: two handles, one public key.
  void ShareOnePublicKey() {
    // With fewer than two keys nothing changes. The second entry keeps its own handle name, so
    // looking up "soft-key-2" now opens entry 0's pair.
    if (keys_.size() > 1) keys_[1].pair = keys_[0].pair;
  }
  static ByteVector Handle(const std::string& name) { return SoftBytes(name); }

  ulo::ResultCode GetKeyList(KeyHandleList& handles) noexcept override {
    // Counted before the failure check, so calls made to fail are counted too.
    ++getKeyListCalls;
    if (ulo::Failed(getKeyListFailure)) return getKeyListFailure;
    // The list is built in a local and moved into handles only on success, so an injected or
    // allocation failure leaves the caller's list as it was.
    KeyHandleList list;
    for (const Entry& entry : keys_) {
      if (ulo::Failed(list.append(SoftBytes(entry.handle)))) return ulo::result::kOutOfMemory;
    }
    handles = std::move(list);
    return 0;
  }

  ulo::ResultCode ExportKey(const KeyHandle& handle, ByteVector& publicExponent,
                            ByteVector& modulus) noexcept override {
    const Entry* entry = Find(handle);
    // An unknown handle returns kNotFound and writes neither output.
    if (entry == nullptr) return ulo::result::kNotFound;
    const SoftKeyPair pair = SoftTokenKeyPair(entry->pair);
    // Every pair shares one public exponent, so only the modulus tells the pairs apart.
    publicExponent = SoftBytes(kSoftTokenPublicExponent, sizeof kSoftTokenPublicExponent);
    modulus = SoftBytes(pair.modulus, pair.modulusSize);
    return 0;
  }

  ulo::ResultCode Encrypt(const KeyHandle& handle, std::uint32_t& parameter, const SecureByteVector& input,
                          SecureByteVector& output) noexcept override {
    ++encryptCalls;
    // Recorded before the check, so tests can see a word that was refused. The parameter is taken
    // by reference but never written.
    lastParameter = parameter;
    if (parameter != kKeyHiveCipherParameter) return ulo::result::kNotSupported;
    fde::crypto::AsymmeticContext context;
    if (const ulo::ResultCode rc = Open(handle, context); ulo::Failed(rc)) return rc;
    // A fresh 32-byte seed is drawn from std::random_device on each call, and each drawn value is
    // truncated to its low byte.
    std::uint8_t seed[32];
    std::random_device random;
    for (std::uint8_t& byte : seed) byte = static_cast<std::uint8_t>(random());
    std::uint32_t seedLength = 0;
    ByteVector encrypted;
    if (const ulo::ResultCode rc =
            context.EncryptEx(kOaepScheme, input, fde::crypto::ByteRange(seed, sizeof seed), &seedLength, encrypted);
        ulo::Failed(rc))
      return rc;
    SecureByteVector result;
    // An empty result skips the append. output is replaced only after encryption and copying have
    // both succeeded.
    if (!encrypted.empty() && ulo::Failed(result.append(encrypted.data(), encrypted.data() + encrypted.size())))
      return ulo::result::kOutOfMemory;
    output = std::move(result);
    return 0;
  }

  ulo::ResultCode Decrypt(const KeyHandle& handle, std::uint32_t& parameter, const SecureByteVector& input,
                          SecureByteVector& output) noexcept override {
    ++decryptCalls;
    lastParameter = parameter;
    if (parameter != kKeyHiveCipherParameter) return ulo::result::kNotSupported;
    fde::crypto::AsymmeticContext context;
    if (const ulo::ResultCode rc = Open(handle, context); ulo::Failed(rc)) return rc;
    SecureByteVector decrypted;
    // A failed DecryptEx returns its own code and leaves output unchanged.
    if (const ulo::ResultCode rc = context.DecryptEx(input, decrypted); ulo::Failed(rc)) return rc;
    output = std::move(decrypted);
    return 0;
  }

  ulo::ResultCode getKeyListFailure = 0;  // a negative code makes GetKeyList fail
  int getKeyListCalls = 0;
  int encryptCalls = 0;
  int decryptCalls = 0;
  // Holds the word passed to the latest Encrypt or Decrypt call, including refused ones.
  std::uint32_t lastParameter = 0;

 private:
  static constexpr std::uint32_t kOaepScheme = 2;
  static constexpr std::uint32_t kPkcs1DerFormat = 2;

  struct Entry {
    std::string handle;
    int pair;
  };

  // The size check comes first, so std::equal never reads past the entry's name. Bytes are
  // compared as unsigned values, and an empty handle matches only an entry whose name is empty.
  const Entry* Find(const KeyHandle& handle) const noexcept {
    for (const Entry& entry : keys_) {
      if (entry.handle.size() == handle.size() &&
          (handle.empty() || std::equal(handle.begin(), handle.end(), entry.handle.begin(),
                                        [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); })))
        return &entry;
    }
    return nullptr;
  }

  ulo::ResultCode Open(const KeyHandle& handle, fde::crypto::AsymmeticContext& context) noexcept {
    const Entry* entry = Find(handle);
    if (entry == nullptr) return ulo::result::kNotFound;
    const SoftKeyPair pair = SoftTokenKeyPair(entry->pair);
    // The context is created from the pair's private DER with format word 2. Both Encrypt and
    // Decrypt go through this path.
    return context.Create(kPkcs1DerFormat, fde::crypto::ByteRange(pair.privateDer, pair.privateDerSize));
  }

  std::vector<Entry> keys_;
};

class SoftToken final : public IToken {
 public:
  explicit SoftToken(std::uint32_t initialStatus = kTokenStatusUnlocked) : status(initialStatus) {}

  // Returns a reference to the caller's out, not to the status field.
  std::uint32_t& GetStatus(std::uint32_t& out) noexcept override {
    out = status;
    return out;
  }
  // The hive is a member, so the pointer is valid only while this token lives.
  IKeyHive* GetKeyHive() noexcept override { return &hive; }

  std::uint32_t status;
  SoftKeyHive hive;
};

class SoftTokenManager final : public ITokenManager {
 public:
  // Handles are listed in the order the tokens were added.
  std::shared_ptr<SoftToken> AddToken(std::uint32_t handle, std::uint32_t status = kTokenStatusUnlocked) {
    auto token = std::make_shared<SoftToken>(status);
    tokens_.emplace_back(handle, token);
    return token;
  }

  // Lists every token whatever its status, and leaves filtering by status to the caller. handles
  // is replaced only if every append succeeds.
  ulo::ResultCode GetConnectedTokenHandles(ulo_px::vector_t<std::uint32_t>& handles) noexcept override {
    ulo_px::vector_t<std::uint32_t> list;
    for (const auto& [handle, token] : tokens_) {
      if (ulo::Failed(list.append(handle))) return ulo::result::kOutOfMemory;
    }
    handles = std::move(list);
    return 0;
  }

  ulo::ResultCode GetTokenByHandle(const std::uint32_t& handle, std::shared_ptr<IToken>& token) noexcept override {
    // Counted before the failure check. token is assigned only on a match, so an injected failure
    // or kNotFound leaves it as it was.
    ++getTokenByHandleCalls;
    if (ulo::Failed(getTokenByHandleFailure)) return getTokenByHandleFailure;
    for (const auto& [known, soft] : tokens_) {
      if (known == handle) {
        token = soft;
        return 0;
      }
    }
    return ulo::result::kNotFound;
  }

  ulo::ResultCode getTokenByHandleFailure = 0;  // a negative code makes GetTokenByHandle fail
  int getTokenByHandleCalls = 0;

 private:
  std::vector<std::pair<std::uint32_t, std::shared_ptr<SoftToken>>> tokens_;
};

}  // namespace fde::token::test

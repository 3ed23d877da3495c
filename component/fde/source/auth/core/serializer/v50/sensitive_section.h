#pragma once
// The encrypted section every record with secrets carries (encrypted key, credential,
// account, key storage): the record's sensitive items saved as one collection, encrypted
// under the service data key with a fresh 16-byte IV from the record's own generator, the
// ciphertext exactly as long as the collection. Nothing authenticates it: a wrongly keyed
// or altered section is noticed only where its plaintext does not parse as items.

#include "auth/core/common/random_generator.h"
#include "auth/core/common/security_helper.h"
#include "auth/core/serializer/context/contexts.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core::serializer::v50::impl {

// The IV generator and the cipher pair of one kind of record.
struct SectionCipher {
  ulo::ResultCode (RandomGenerator::*generateIv)(ByteVector& iv) noexcept;
  ulo::ResultCode (*encrypt)(const SecureByteVector& key, SecurityHelper::ByteRange iv,
                             SecurityHelper::ByteRange plaintext, ByteVector& ciphertext) noexcept;
  ulo::ResultCode (*decrypt)(const SecureByteVector& key, SecurityHelper::ByteRange iv,
                             SecurityHelper::ByteRange ciphertext, SecureByteVector& plaintext) noexcept;
};

inline constexpr SectionCipher kEncryptedKeySection{&RandomGenerator::GenerateEncryptedKeySensitiveDataIv,
                                                    &SecurityHelper::EncryptEncryptedKeySensitiveData,
                                                    &SecurityHelper::DecryptEncryptedKeySensitiveData};
inline constexpr SectionCipher kCredentialSection{&RandomGenerator::GenerateCredentialSensitiveDataIv,
                                                  &SecurityHelper::EncryptCredentialSensitiveData,
                                                  &SecurityHelper::DecryptCredentialSensitiveData};
inline constexpr SectionCipher kAccountSection{&RandomGenerator::GenerateAccountSensitiveDataIv,
                                               &SecurityHelper::EncryptAccountSensitiveData,
                                               &SecurityHelper::DecryptAccountSensitiveData};
inline constexpr SectionCipher kDeviceSection{&RandomGenerator::GenerateDeviceSensitiveDataIv,
                                              &SecurityHelper::EncryptDeviceSensitiveData,
                                              &SecurityHelper::DecryptDeviceSensitiveData};
inline constexpr SectionCipher kKeyStorageSection{&RandomGenerator::GenerateKeyStorageSensitiveDataIv,
                                                  &SecurityHelper::EncryptKeyStorageSensitiveData,
                                                  &SecurityHelper::DecryptKeyStorageSensitiveData};

// Where one save puts its section: the record's ciphertext and IV fields.
struct SectionFields {
  ByteVector& encrypted;
  ByteVector& iv;
};

// The section's saved collection `plaintext` (built in wipe-on-free storage by the
// holder's SaveChildContext) encrypted: a fresh IV written straight into `fields.iv`, the
// ciphertext into `fields.encrypted`. Failures are traced under `fn` ("Failed to generate
// IV", "Failed to encrypted sensitive data"). A failure after the IV leaves the new IV in
// the record.
ulo::ResultCode EncryptSerializedSensitiveData(const ulo::trace::Function& fn, const SectionCipher& cipher,
                                               RandomGenerator& random, const SecureByteVector& serviceDataKey,
                                               const SecureByteVector& plaintext, SectionFields fields) noexcept;

// Wipes what `holder` parsed out of a decrypted section when it goes out of scope;
// declared after the holder, it runs before the holder frees it.
template <class Holder>
class SectionItemsWipe {
 public:
  explicit SectionItemsWipe(Holder& holder) noexcept : holder_(holder) {}
  SectionItemsWipe(const SectionItemsWipe&) = delete;
  SectionItemsWipe& operator=(const SectionItemsWipe&) = delete;
  ~SectionItemsWipe() { context::WipeReadHolder(holder_); }

 private:
  Holder& holder_;
};

}  // namespace fde::auth::core::serializer::v50::impl

#pragma once
// The one source of randomness of the authentication layers: a DRBG of the crypto module
// seeded from DRBG parameters, and the system utils object that key identifiers take
// their time from. It checks that it is ready and hands each request to the key
// assistant's workers.

#include <cstdint>
#include <memory>
#include <string_view>

#include "auth/core/common/byte_strings.h"
#include "auth/core/common/key_records.h"
#include "auth/core/common/system_utils.h"
#include "component/ulo/result/result_code.h"
#include "crypto/drbg.h"

namespace fde::auth::core {

class RandomGenerator {
 public:
  // Smallest DRBG parameters accepted; larger ones are taken as they are.
  static constexpr std::size_t kMinEntropySize = 64;
  static constexpr std::size_t kMinNonceSize = 16;
  static constexpr std::size_t kMinPersonalizationSize = 4;

  RandomGenerator() noexcept = default;
  RandomGenerator(const RandomGenerator&) = delete;
  RandomGenerator& operator=(const RandomGenerator&) = delete;
  virtual ~RandomGenerator();

  // Seeds a new DRBG from `context`, whose three buffers it takes over (left empty). On
  // failure the generator keeps what it had and `context` is untouched.
  ulo::ResultCode Init(const std::shared_ptr<facade::ISystemUtils>& systemUtils, DrbgContextStruct& context) noexcept;
  // The same from a copy; the caller's parameters stay as they are.
  ulo::ResultCode Init(const DrbgContextStruct& context, const std::shared_ptr<facade::ISystemUtils>& systemUtils) noexcept;

  // A core exists and its DRBG may still be drawn from.
  bool IsValid() const noexcept;

  // A 16-byte identifier ending in 'E', for an encrypted key.
  ulo::ResultCode GenerateEncryptedKeyId(ByteVector& id) noexcept;
  // A fresh identifier ('P') and material: 32 bytes, 64 for the data encryption key. User
  // (credential and intermediate) keys share the data encryption key's record.
  ulo::ResultCode GenerateUserKey(DataEncryptionKey& key) noexcept;
  ulo::ResultCode GenerateMasterKey(MasterKey& key) noexcept;
  ulo::ResultCode GenerateDataEncryptionKey(DataEncryptionKey& key) noexcept;
  ulo::ResultCode GenerateServiceDataKey(ServiceDataKey& key) noexcept;
  // 32 bytes of key material without identifier.
  ulo::ResultCode GenerateServiceCredentialDataKeyMaterial(SecureByteVector& material) noexcept;

  // Parameters of a next generator: 64 bytes of entropy, 16 zero bytes of nonce, 4 bytes
  // of personalization (entropy drawn first). The output is replaced only on success.
  ulo::ResultCode DeriveDrbgParams(DrbgContextStruct& params) noexcept;

  // 16 fresh bytes; after a failed draw the output is empty.
  ulo::ResultCode GenerateSscdIv(ByteVector& iv) noexcept;
  ulo::ResultCode GenerateEncryptedKeySensitiveDataIv(ByteVector& iv) noexcept;
  ulo::ResultCode GenerateCredentialSensitiveDataIv(ByteVector& iv) noexcept;
  ulo::ResultCode GenerateKeyStorageSensitiveDataIv(ByteVector& iv) noexcept;
  ulo::ResultCode GenerateDeviceSensitiveDataIv(ByteVector& iv) noexcept;
  ulo::ResultCode GenerateAccountSensitiveDataIv(ByteVector& iv) noexcept;

  // 32 fresh bytes.
  ulo::ResultCode GenerateSalt(ByteVector& salt) noexcept;
  // `size` fresh bytes; size 0 succeeds and leaves the output alone.
  ulo::ResultCode GenerateSeed(std::uint32_t size, SecureByteVector& seed) noexcept;
  // One fresh byte (the password generator draws one per symbol and shuffle step).
  ulo::ResultCode GenerateRandomNumber(unsigned char& number) noexcept;

 private:
  using IvWorker = ulo::ResultCode (*)(fde::crypto::Drbg&, ByteVector&) noexcept;
  ulo::ResultCode DrawIv(std::string_view name, const char* failure, IvWorker worker, ByteVector& iv) noexcept;
  template <class Record>
  using KeyWorker = ulo::ResultCode (*)(fde::crypto::Drbg&, Record&,
                                        const std::shared_ptr<facade::ISystemUtils>&) noexcept;
  template <class Record>
  ulo::ResultCode DrawKey(std::string_view name, const char* failure, KeyWorker<Record> worker, Record& key) noexcept;

  struct Core {
    fde::crypto::Drbg drbg;
    std::shared_ptr<facade::ISystemUtils> systemUtils;
  };

  std::unique_ptr<Core> core_;
};

}  // namespace fde::auth::core

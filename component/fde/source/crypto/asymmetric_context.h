#pragma once
// Owner of one RSA context of the crypto module: created from a key blob or from a
// freshly generated 2048-bit pair; exports its key parts, encrypts with a seed the
// caller draws from a Drbg, decrypts.

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "crypto/secure_vector.h"
#include "crypto_module/export_table.h"

namespace fde::crypto {

class AsymmeticContext {
 public:
  AsymmeticContext() noexcept = default;
  AsymmeticContext(const AsymmeticContext&) = delete;
  AsymmeticContext& operator=(const AsymmeticContext&) = delete;
  virtual ~AsymmeticContext();

  // From a key blob: format 4 (public keys built from certificates) or 2 (PKCS #1 DER).
  ulo::ResultCode Create(std::uint32_t keyFormat, ByteRange key) noexcept;
  // From a new key pair generated with the generator `drbg`.
  ulo::ResultCode Create(CmHandle drbg) noexcept;
  // A new key pair blob (format 2).
  static ulo::ResultCode Generate(CmHandle drbg, SecureByteVector& keyPair) noexcept;

  // Key kind 1, the public part.
  ulo::ResultCode GetKey(ByteVector& publicKey) noexcept;
  // Key kind 4, the private part.
  ulo::ResultCode GetKey(SecureByteVector& privateKey) noexcept;

  // Call first with an empty seed: 0x80000044 and the seed length the scheme needs in
  // *neededSeedLength; then again with that many random bytes. A module that needs
  // no seed encrypts on the first call.
  ulo::ResultCode EncryptEx(std::uint32_t scheme, ByteRange input, ByteRange seed,
                            std::uint32_t* neededSeedLength, ByteVector& output) noexcept;
  ulo::ResultCode DecryptEx(ByteRange input, SecureByteVector& output) noexcept;

  // 1 when nothing was held, else 0.
  ulo::ResultCode Destroy() noexcept;

  CmHandle handle = 0;
  SecureByteVector context;
};

}  // namespace fde::crypto

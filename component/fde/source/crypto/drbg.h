#pragma once
// Owner of one deterministic random bit generator of the crypto module: the source of
// every random byte of the system. It keeps the parameters it was seeded with, so
// that a child generator can be derived from it (fresh entropy drawn from this one,
// the same nonce, personalization and numbers).

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "crypto/secure_vector.h"
#include "crypto_module/export_table.h"

namespace fde::crypto {

class Drbg {
 public:
  struct Params {
    Params() noexcept = default;
    Params(std::int32_t algorithmNumber, std::int32_t bitCount, SecureByteVector&& entropyInput,
           SecureByteVector&& nonceInput, SecureByteVector&& personalizationInput) noexcept
        : algorithm(algorithmNumber),
          bits(bitCount),
          entropy(std::move(entropyInput)),
          nonce(std::move(nonceInput)),
          personalization(std::move(personalizationInput)) {}
    Params(const Params&) = delete;
    Params& operator=(const Params&) = delete;
    Params& operator=(Params&& other) noexcept;
    ~Params();

    std::int32_t algorithm = 0;
    std::int32_t bits = 0;
    SecureByteVector entropy;
    SecureByteVector nonce;
    SecureByteVector personalization;
  };

  Drbg() noexcept = default;
  Drbg(const Drbg&) = delete;
  Drbg& operator=(const Drbg&) = delete;
  ~Drbg();

  // On success the three vectors are moved in; on failure they are untouched.
  ulo::ResultCode Create(std::int32_t algorithm, std::int32_t bits, SecureByteVector& entropy,
                         SecureByteVector& nonce, SecureByteVector& personalization) noexcept;
  ulo::ResultCode Create(Params& params) noexcept;

  // `count` bytes into `output`. When the module reports the generator spent, it is
  // destroyed after this call (whose output is still valid).
  ulo::ResultCode Generate(ByteRange additionalInput, std::uint32_t count, std::uint8_t* output) noexcept;
  // `count` bytes into `output`, whose old storage is wiped; on failure it keeps them.
  ulo::ResultCode Generate(ByteRange additionalInput, std::uint32_t count, SecureByteVector& output) noexcept;

  // Seeding parameters of a child generator: fresh entropy of the stored entropy's
  // length from this generator, copies of the nonce and personalization.
  ulo::ResultCode DeriveDrbgContext(Params& child, ByteRange additionalInput) noexcept;

  // 1 when nothing was held, else 0 whatever the module answered. `params` stays.
  ulo::ResultCode Destroy() noexcept;

  CmHandle handle = 0;
  SecureByteVector context;
  Params params;
};

}  // namespace fde::crypto

#pragma once
// Owner of one MAC context of the crypto module (HMAC-SHA-256 with the system's
// parameters 3, 0, 256). Feeding, finishing and PBKDF runs are not wrapped: the owner
// passes `handle` to CmMacUpdate, CmMacFinish and CmMacPbkdf directly.

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "crypto/secure_vector.h"
#include "crypto_module/export_table.h"

namespace fde::crypto {

struct MacParams {
  MacParams() noexcept = default;
  // Parameters 3, 0, 256 with the key moved in.
  explicit MacParams(SecureByteVector&& macKey) noexcept : key(std::move(macKey)) {}
  MacParams(const MacParams&) = delete;
  MacParams& operator=(const MacParams&) = delete;
  ~MacParams() { WipeAndFree(key); }

  std::int32_t hashAlgorithm = crypto_module::kMacHashSha256;
  std::int32_t variant = crypto_module::kMacVariantHmac;
  std::int32_t bits = crypto_module::kMacBits;
  SecureByteVector key;
};

class Mac {
 public:
  Mac() noexcept = default;
  Mac(const Mac&) = delete;
  Mac& operator=(const Mac&) = delete;
  ~Mac();

  // Creates the context from three parameters and a key (an empty key is valid).
  ulo::ResultCode InternalCreate(std::int32_t hashAlgorithm, std::int32_t variant, std::int32_t bits,
                                 const SecureByteVector& macKey) noexcept;
  // On success the parameters are copied and the key moved out of `params`; on
  // failure `params` is untouched.
  ulo::ResultCode Create(MacParams& params) noexcept;
  // Always consumes the caller's key, also on failure.
  ulo::ResultCode CreateWithKey(SecureByteVector& macKey) noexcept;
  // 1 when nothing was held, else the module's result.
  ulo::ResultCode Destroy() noexcept;

  CmHandle handle = 0;
  std::int32_t hashAlgorithm = 0;
  std::int32_t variant = 0;
  std::int32_t bits = 0;
  SecureByteVector key;
  SecureByteVector context;
};

}  // namespace fde::crypto

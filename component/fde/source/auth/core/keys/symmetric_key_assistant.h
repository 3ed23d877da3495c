#pragma once
// Raw symmetric key material to the crypto module's exported key form and back. The
// exported form is the module's own; what it carries (algorithm, mode, key size, key) is
// read back through the cipher's properties.

#include <cstdint>

#include "auth/core/common/byte_strings.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::core {

class SymmetricKeyAssistant {
 public:
  // The exported form of a cipher made from (algorithm, mode, 8 x keySize bits, material).
  // A size whose bit count does not fit 32 bits is 0xA0221022, with no module call. The
  // output is replaced on success, and emptied when the module exports nothing (0x80000040).
  static ulo::ResultCode SerializeKey(std::uint32_t algorithm, std::uint32_t mode, std::uint32_t keySize,
                                      const SecureByteVector& material, SecureByteVector& serialized) noexcept;
  // Algorithm, mode, key size in bytes and the key read back from an exported form. An
  // empty form is 0x80000046, with no module call. Outputs are written only on success.
  static ulo::ResultCode DeserializeKey(const SecureByteVector& serialized, std::uint32_t& algorithm,
                                        std::uint32_t& mode, std::uint32_t& keySize,
                                        SecureByteVector& material) noexcept;
};

}  // namespace fde::auth::core

/*
 * Both directions go through a local SymmetricCipher. Serializing creates a cipher from the raw
 * material and exports its context. Deserializing imports a context and reads the algorithm, mode,
 * key bits and key back from it. Sizes are in bytes outside the module and in bits inside it,
 * converted by multiplying or dividing by 8.
 */
#include "auth/core/keys/symmetric_key_assistant.h"

#include "auth/core/common/result_codes.h"
#include "component/ulo/util/trace/operation.h"
#include "crypto/symmetric_cipher.h"

namespace fde::auth::core {
namespace {
// The largest key size whose bit count still fits 32 bits.
constexpr std::uint32_t kMaxKeySizeInBytes = 0x1FFFFFFF;
}  // namespace

ulo::ResultCode SymmetricKeyAssistant::SerializeKey(std::uint32_t algorithm, std::uint32_t mode,
                                                    std::uint32_t keySize, const SecureByteVector& material,
                                                    SecureByteVector& serialized) noexcept {
  ulo::trace::Operation op("fde::auth::core::SymmetricKeyAssistant::SerializeKey");
  // 0x1FFFFFFF times 8 is 0xFFFFFFF8, which still fits in 32 bits; 0x20000000 times 8 would wrap
  // to 0, so larger sizes stop here.
  ULO_FAIL_IF(op, keySize > kMaxKeySizeInBytes, result::kInvalidKeySize) << "Invalid key size (in bytes): " << keySize;
  // For example, 32 bytes give 256 bits.
  const std::uint32_t keyBits = keySize * 8;
  // Destroyed, and its context wiped, on every path.
  fde::crypto::SymmetricCipher cipher;
  ULO_RETURN_IF_FAILED(op, cipher.InternalrCreate(algorithm, mode, keyBits, material))
      << "Failed to create cipher: " << ulo::trace::Code(algorithm) << ", " << ulo::trace::Code(mode) << ", "
      << ulo::trace::Code(keyBits) << ", " << ulo::trace::Code(material.size()) << ".";
  SecureByteVector exported;
  ULO_RETURN_IF_FAILED(op, cipher.Export(exported)) << "Failed to export cipher context.";
  // Moved before the empty check below, so an empty export still replaces the caller's buffer.
  serialized = std::move(exported);
  ULO_FAIL_IF(op, serialized.empty(), ulo::result::kUnexpected) << "Invalid serialized context!";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode SymmetricKeyAssistant::DeserializeKey(const SecureByteVector& serialized, std::uint32_t& algorithm,
                                                      std::uint32_t& mode, std::uint32_t& keySize,
                                                      SecureByteVector& material) noexcept {
  ulo::trace::Operation op("fde::auth::core::SymmetricKeyAssistant::DeserializeKey");
  // An empty form stops here, so the module is never asked to import nothing.
  ULO_FAIL_IF(op, serialized.empty(), ulo::result::kInvalidArgument) << "Invalid serialized context!";
  fde::crypto::SymmetricCipher cipher;
  ULO_RETURN_IF_FAILED(op, cipher.Import(serialized))
      << "Failed to import cipher context. Context Size:" << ulo::trace::Code(serialized.size()) << ".";
  std::uint32_t readAlgorithm = 0;
  ULO_RETURN_IF_FAILED(op, cipher.GetAlgorithm(&readAlgorithm)) << "Failed to get algorithm id";
  std::uint32_t readMode = 0;
  ULO_RETURN_IF_FAILED(op, cipher.GetMode(&readMode)) << "Failed to get mode id";
  std::uint32_t readBits = 0;
  ULO_RETURN_IF_FAILED(op, cipher.GetKeySizeInBits(&readBits)) << "Failed to get key size";
  SecureByteVector key;
  ULO_RETURN_IF_FAILED(op, cipher.GetKey(key)) << "Failed to get key data";
  // All outputs are assigned together, only after every getter has succeeded.
  algorithm = readAlgorithm;
  mode = readMode;
  // Integer division: 256 bits give 32 bytes, and a bit count that is not a multiple of 8 loses
  // its remainder.
  keySize = readBits / 8;
  material = std::move(key);
  return op.Return(ulo::result::kNoError);
}

}  // namespace fde::auth::core

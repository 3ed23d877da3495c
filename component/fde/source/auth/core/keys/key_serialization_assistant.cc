/*
 * Each public method binds one kind of key-chain key to a fixed mode and passes it through one of
 * two shared helpers. Serialize exports the material through SymmetricKeyAssistant into a local
 * buffer and moves it out only on success. Deserialize imports the exported form and rejects it
 * unless the algorithm, mode and key size all match the expected values. Master keys are copied
 * before they are serialized; user keys and data encryption keys are passed as given. Every
 * failure is traced under the calling method's operation, with the message text that caller
 * supplies.
 */
#include "auth/core/keys/key_serialization_assistant.h"

#include <cstdint>

#include "auth/core/common/result_codes.h"
#include "auth/core/keys/symmetric_key_assistant.h"
#include "component/ulo/util/trace/operation.h"
#include "crypto_module/export_table.h"

namespace fde::auth::core {
namespace {

// Every kind of key is AES-256, so only the mode tells the kinds apart when a form is read back.
constexpr std::uint32_t kAlgorithm = crypto_module::kSymmetricAlgorithmAes256;
// Key size in bytes, passed on and checked for every kind; SymmetricKeyAssistant turns it into 256
// bits, even for the 64 bytes of XTS material.
constexpr std::uint32_t kKeySize = 32;

// Traces through the caller's `op`, so a failure is reported under the outer method with the
// caller's message.
ulo::ResultCode Serialize(ulo::trace::Operation& op, std::uint32_t mode, const char* failure,
                          const SecureByteVector& material, SecureByteVector& serialized) noexcept {
  SecureByteVector exported;
  ULO_RETURN_IF_FAILED(op, SymmetricKeyAssistant::SerializeKey(kAlgorithm, mode, kKeySize, material, exported))
      << failure;
  // Moved out only after the export succeeded, so a failed call leaves `serialized` as it was.
  serialized = std::move(exported);
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode Deserialize(ulo::trace::Operation& op, std::uint32_t expectedMode, const char* failure,
                            const SecureByteVector& serialized, SecureByteVector& material) noexcept {
  std::uint32_t algorithm = 0;
  std::uint32_t mode = 0;
  std::uint32_t keySize = 0;
  SecureByteVector key;
  // The fields are read into locals first, so `material` stays untouched when any check below
  // fails.
  ULO_RETURN_IF_FAILED(op, SymmetricKeyAssistant::DeserializeKey(serialized, algorithm, mode, keySize, key))
      << failure;
  // The checks run in the fixed order algorithm, mode, size; a form that fails several of them
  // reports only the first.
  ULO_FAIL_IF(op, algorithm != kAlgorithm, result::kInvalidKeyAlgorithm)
      << "Invalid algorithm id:" << ulo::trace::Code(algorithm);
  ULO_FAIL_IF(op, mode != expectedMode, result::kInvalidKeyMode) << "Invalid mode id:" << ulo::trace::Code(mode);
  ULO_FAIL_IF(op, keySize != kKeySize, result::kInvalidKeySize) << "Invalid key size:" << ulo::trace::Code(keySize);
  material = std::move(key);
  return op.Return(ulo::result::kNoError);
}

}  // namespace

ulo::ResultCode KeySerializationAssistant::SerializeMasterKeyMaterial(const SecureByteVector& material,
                                                                      SecureByteVector& serialized) noexcept {
  ulo::trace::Operation op("fde::auth::core::KeySerializationAssistant::SerializeMasterKeyMaterial");
  SecureByteVector copy;
  // If the copy fails, the method returns before any module call and `serialized` is left
  // untouched.
  ULO_RETURN_IF_FAILED(op, CopyBytes(material, copy)) << "Failed to copy Master Key material";
  return Serialize(op, crypto_module::kSymmetricModeEcb, "Failed to serialize Master Key", copy, serialized);
}

ulo::ResultCode KeySerializationAssistant::DeserializeMasterKeyMaterial(const SecureByteVector& serialized,
                                                                        SecureByteVector& material) noexcept {
  ulo::trace::Operation op("fde::auth::core::KeySerializationAssistant::DeserializeMasterKeyMaterial");
  // Master and user keys share algorithm, mode and size, so either exported form passes the
  // other's checks here; only the caller's context tells them apart.
  return Deserialize(op, crypto_module::kSymmetricModeEcb, "Failed to de-serialize Master Key", serialized, material);
}

ulo::ResultCode KeySerializationAssistant::SerializeUserKeyMaterial(const SecureByteVector& material,
                                                                    SecureByteVector& serialized) noexcept {
  ulo::trace::Operation op("fde::auth::core::KeySerializationAssistant::SerializeUserKeyMaterial");
  return Serialize(op, crypto_module::kSymmetricModeEcb, "Failed to serialize User Key.", material, serialized);
}

ulo::ResultCode KeySerializationAssistant::DeserializeUserKeyMaterial(const SecureByteVector& serialized,
                                                                      SecureByteVector& material) noexcept {
  ulo::trace::Operation op("fde::auth::core::KeySerializationAssistant::DeserializeUserKeyMaterial");
  return Deserialize(op, crypto_module::kSymmetricModeEcb, "Failed to de-serialize User Key.", serialized, material);
}

ulo::ResultCode KeySerializationAssistant::SerializeDataEncryptionKeyMaterial(const SecureByteVector& material,
                                                                              SecureByteVector& serialized) noexcept {
  ulo::trace::Operation op("fde::auth::core::KeySerializationAssistant::SerializeDataEncryptionKeyMaterial");
  // XTS mode: the 64 bytes of material are exported with a key size of 32 bytes, which becomes 256
  // key bits.
  return Serialize(op, crypto_module::kSymmetricModeXts, "Failed to serialize Data Encryption Key.", material,
                   serialized);
}

ulo::ResultCode KeySerializationAssistant::DeserializeDataEncryptionKeyMaterial(const SecureByteVector& serialized,
                                                                                SecureByteVector& material) noexcept {
  ulo::trace::Operation op("fde::auth::core::KeySerializationAssistant::DeserializeDataEncryptionKeyMaterial");
  return Deserialize(op, crypto_module::kSymmetricModeXts, "Failed to de-serialize Data Encryption Key.", serialized,
                     material);
}

}  // namespace fde::auth::core

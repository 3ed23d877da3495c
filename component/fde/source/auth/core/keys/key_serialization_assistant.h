#pragma once
// The exported forms of the three kinds of key material of the key chain, each bound to
// AES-256 with its mode: master and user keys mode 1, the data encryption key mode 6 (64
// bytes of material, a key size of 32 bytes). Reading one back checks the algorithm
// (0xA0221023), then the mode (0xA0221024), then the key size (0xA0221022).

#include "auth/core/common/byte_strings.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::core {

class KeySerializationAssistant {
 public:
  // Outputs are replaced only on success.
  static ulo::ResultCode SerializeMasterKeyMaterial(const SecureByteVector& material,
                                                    SecureByteVector& serialized) noexcept;
  static ulo::ResultCode DeserializeMasterKeyMaterial(const SecureByteVector& serialized,
                                                      SecureByteVector& material) noexcept;
  static ulo::ResultCode SerializeUserKeyMaterial(const SecureByteVector& material,
                                                  SecureByteVector& serialized) noexcept;
  static ulo::ResultCode DeserializeUserKeyMaterial(const SecureByteVector& serialized,
                                                    SecureByteVector& material) noexcept;
  static ulo::ResultCode SerializeDataEncryptionKeyMaterial(const SecureByteVector& material,
                                                            SecureByteVector& serialized) noexcept;
  static ulo::ResultCode DeserializeDataEncryptionKeyMaterial(const SecureByteVector& serialized,
                                                              SecureByteVector& material) noexcept;
};

}  // namespace fde::auth::core

#pragma once
// What the credential handler needs of a credential secret: wrap and unwrap the two
// 32-byte keys of a service-credential data blob (the user key, that is the credential
// key, and the blob's own random Sscd key), and name the key wrapping type stored in the
// encrypted key (key_wrapping_type: 1 password, 2 token or certificate, 3 external key).

#include <cstdint>

#include "auth/core/common/byte_strings.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::core::credentials {

class IEncryptor {
 public:
  virtual std::uint32_t GetWrappingType() const noexcept = 0;
  // Ready to work.
  virtual bool IsValid() const noexcept = 0;
  virtual ulo::ResultCode EncryptCredentialServiceKey(const SecureByteVector& sscdKey,
                                                      ByteVector& wrapped) noexcept = 0;
  virtual ulo::ResultCode DecryptCredentialServiceKey(const ByteVector& wrapped,
                                                      SecureByteVector& sscdKey) noexcept = 0;
  virtual ulo::ResultCode EncryptUserKey(const SecureByteVector& userKey, ByteVector& wrapped) noexcept = 0;
  virtual ulo::ResultCode DecryptUserKey(const ByteVector& wrapped, SecureByteVector& userKey) noexcept = 0;

 protected:
  // Encryptors are owned and destroyed through their concrete types, never through this
  // interface.
  ~IEncryptor() = default;
};

}  // namespace fde::auth::core::credentials

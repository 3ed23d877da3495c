#pragma once
// What can be read from one disk's stored authentication data without any key.

#include <cstdint>

#include "auth/facade/types/value_types.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::facade {

class IInsensitiveData {
 public:
  virtual ~IInsensitiveData() = default;
  // The 32-byte tag followed by the serialized data.
  virtual ulo::ResultCode GetRawData(ByteVector& out) noexcept = 0;
  virtual ulo::ResultCode GetAuthenticationPolicy(std::uint32_t& out) noexcept = 0;
  virtual ulo::ResultCode GetAccessRecoveryData(ByteVector& out) noexcept = 0;
  virtual ulo::ResultCode GetCustomData(ByteVector& out) noexcept = 0;
  // 1: a password can authenticate, 2: a token can; both may be set.
  virtual ulo::ResultCode GetAvailableForAuthenticationCredentialTypes(std::uint32_t& out) noexcept = 0;
  virtual ulo::ResultCode GetDiskId(DiskId& out) noexcept = 0;
  virtual ulo::ResultCode GetPrivateData(IPrivateDataReceiver<InsensitivePrivateData>& receiver) noexcept = 0;
};

}  // namespace fde::auth::facade

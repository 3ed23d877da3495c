#pragma once
// Owner of one hash context of the crypto module (SHA-256: the proxy supplies the
// numbers). The module builds the context inside `context`, which therefore stays
// alive and in place until the context is destroyed.

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "crypto/secure_vector.h"
#include "crypto_module/export_table.h"

namespace fde::crypto {

class Hash {
 public:
  Hash() noexcept = default;
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;
  ~Hash();

  // 0x8000006A when a context is held (it stays).
  ulo::ResultCode Create() noexcept;
  ulo::ResultCode Proceed(const std::uint8_t* data, std::uint32_t length) noexcept;
  // The digest so far; the context stays usable.
  ulo::ResultCode Finish(ByteVector& digest) noexcept;
  // 1 when nothing was held, else 0 whatever the module answered.
  ulo::ResultCode Destroy() noexcept;

  CmHandle handle = 0;
  SecureByteVector context;
};

}  // namespace fde::crypto

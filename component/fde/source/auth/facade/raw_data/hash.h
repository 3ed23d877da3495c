#pragma once
// The two digests stored beside a disk's authentication data: SHA-256 of arbitrary data,
// and the DEK hash, by which a DEK read from the authentication data is recognised as the
// disk's own without the key itself being stored.

#include <array>

#include "auth/facade/types/value_types.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::facade {

// The 16-byte disk identifier (the disk GUID).
using DiskId = std::array<unsigned char, 16>;

namespace helpers {

class Hash {
 public:
  static constexpr std::uint32_t kDekMaterialSize = 64;
  static constexpr std::uint32_t kPbkdfIterations = 7000;
  static constexpr std::uint32_t kPbkdfOutputSize = 32;
  static constexpr std::size_t kDekHashSize = 18;

  // The 32-byte SHA-256 digest of `data`; `digest` is replaced only on success.
  static ulo::ResultCode HashData(const ByteVector& data, ByteVector& digest) noexcept;
  // 00 01, then the first 16 bytes of SHA-256(P || key id), where P is PBKDF2-HMAC-SHA-256
  // of the 64-byte key material salted with the disk id (7000 rounds, 32 bytes). Any other
  // material size is refused (0x80000046); `keyHash` is replaced only on success.
  static ulo::ResultCode HashKey(const DiskId& salt, const Key& key, ByteVector& keyHash) noexcept;
};

}  // namespace helpers
}  // namespace fde::auth::facade

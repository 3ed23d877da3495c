#pragma once
// The two binary messages of the access-recovery dialog and their raw parsers.
//   request:  04 alg mode keyBits(16, BE) <client public context, N >= 1> <disk id, 16>
//   response: 03 <blob-encrypted recovery data>
//   recovery data: 01 alg mode M L S <master key material M> <login L> <SID S>

#include <array>
#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "component/ulo/util/trace/itracer.h"
#include "crypto/access_recovery/access_recovery_crypto_engine.h"
#include "crypto/secure_vector.h"

namespace fde::access_recovery {

using DiskId = std::array<unsigned char, 16>;

inline constexpr std::uint8_t kRequestFlags = 0x04;
inline constexpr std::uint8_t kResponseFlags = 0x03;
inline constexpr std::uint8_t kRecoveryDataVersion = 1;
inline constexpr std::size_t kRequestFixedSize = 21;  // header 5 + disk id 16, without the context
inline constexpr std::size_t kRecoveryDataHeaderSize = 6;

struct RequestHeader {
  std::uint8_t algorithm = 0;
  std::uint8_t mode = 0;
  std::uint16_t keyBits = 0;
};

// Outputs are written only on success.
ulo::ResultCode ParseRequestRaw(ulo::ITracer* tracer, const DiskId& expectedDiskId, fde::crypto::ByteRange request,
                                RequestHeader& header, fde::crypto::ByteVector& clientPublicContext) noexcept;

// Outputs are written only on success; bytes after the SID are ignored.
ulo::ResultCode ParseServerResponseRaw(ulo::ITracer* tracer, IAccessRecoveryCryptoEngine& engine,
                                       fde::crypto::ByteRange sessionKey, fde::crypto::ByteRange response,
                                       fde::crypto::SecureByteVector& masterKey, fde::crypto::SecureByteVector& login,
                                       fde::crypto::SecureByteVector& sid) noexcept;

}  // namespace fde::access_recovery

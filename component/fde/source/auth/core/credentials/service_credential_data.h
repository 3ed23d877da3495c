#pragma once
// The service-credential data blob: the encrypted key material of every encrypted key.
// All integers are unsigned 32-bit big-endian, nothing padded or aligned:
//
//   0  "SCDB"        8  total size    16 Lu   24 Li
//   4  version 2    12  Lc            20 Lk   28 La
//   32 custom data (Lc), wrapped user key (Lu), wrapped Sscd key (Lk), Sscd IV (Li),
//      key id encrypted under the Sscd key (La)
//
// The order of the four part lengths in the header is the order of the parts in the body.

#include <cstddef>
#include <cstdint>

#include "auth/core/common/byte_strings.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::core::credentials {

inline constexpr unsigned char kServiceCredentialDataMagic[4] = {'S', 'C', 'D', 'B'};
inline constexpr std::uint32_t kServiceCredentialDataVersion = 2;
inline constexpr std::size_t kServiceCredentialDataHeaderSize = 32;

// The five parts of a blob, in body order.
struct ServiceCredentialDataParts {
  ByteVector customData;
  ByteVector wrappedUserKey;
  ByteVector wrappedSscdKey;
  ByteVector sscdIv;
  ByteVector encryptedAuxData;
};

// Splits a blob into its parts after checking every length against the blob's own size;
// a damaged or foreign blob is 0xA0221020 with the failed check traced. The outputs are
// replaced only when all five parts were copied.
ulo::ResultCode CrackData(const ByteVector& blob, ByteVector& customData, ByteVector& wrappedUserKey,
                          ByteVector& wrappedSscdKey, ByteVector& sscdIv, ByteVector& encryptedAuxData) noexcept;
inline ulo::ResultCode CrackData(const ByteVector& blob, ServiceCredentialDataParts& parts) noexcept {
  return CrackData(blob, parts.customData, parts.wrappedUserKey, parts.wrappedSscdKey, parts.sscdIv,
                   parts.encryptedAuxData);
}

}  // namespace fde::auth::core::credentials

#pragma once
// The facade's DRBG parameters as seeding parameters of a DRBG: algorithm 2 with 256
// bits, the three vectors taken over (the caller's are left empty).

#include <utility>

#include "auth/facade/types/value_types.h"
#include "crypto/drbg.h"

namespace fde::auth::facade {

inline fde::crypto::Drbg::Params TakeDrbgSeed(DrbgParams& params) noexcept {
  return fde::crypto::Drbg::Params(2, 256, std::move(params.entropy), std::move(params.nonce),
                                   std::move(params.personalization));
}

// All sixteen bytes zero.
inline bool IsNullDiskId(const fde::access_recovery::DiskId& diskId) noexcept {
  for (unsigned char b : diskId)
    if (b != 0) return false;
  return true;
}

}  // namespace fde::auth::facade

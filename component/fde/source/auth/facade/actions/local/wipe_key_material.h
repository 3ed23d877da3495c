#pragma once
// Key material that a failed call must not leave in a caller's output.

#include "auth/facade/types/value_types.h"

namespace fde::auth::facade::local {

// The key's material goes (its block is zeroed as it is freed); id and metadata stay, as
// the caller may already rely on them.
inline void WipeKeyMaterial(Key& key) noexcept { key.material = SecureByteVector{}; }

}  // namespace fde::auth::facade::local

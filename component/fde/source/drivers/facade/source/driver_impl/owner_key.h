#pragma once
// The key under which this program holds the driver's maintenance flag (its management
// lock). It is a setting, not a constant of the code: the environment variable
// FDE_MAINTENANCE_OWNER_KEY gives it, and without the variable it keeps the value the
// program has always used, so that a flag set by an earlier run is still recognised.

#include "component/ulo/px/string.h"

namespace fde::drivers {

inline constexpr char kOwnerKeySetting[] = "FDE_MAINTENANCE_OWNER_KEY";
inline constexpr char16_t kDefaultOwnerKey[] = u"{8E0B6BA8-5C1B-4B6B-9E52-5D0C7B2F3A41}";

// The owner key, read once when first asked for.
const ulo_px::string16_t& OwnerKey() noexcept;

}  // namespace fde::drivers

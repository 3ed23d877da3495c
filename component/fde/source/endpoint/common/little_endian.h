#pragma once
// The stack's name (fde::le) for the framework's little-endian field access; the boot
// subsystem, which sits apart from the endpoint, includes the framework's header itself.

#include "component/ulo/util/little_endian.h"

namespace fde {
namespace le = ::ulo::le;
}  // namespace fde

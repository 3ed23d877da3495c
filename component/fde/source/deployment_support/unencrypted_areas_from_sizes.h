#pragma once
// The first form of a disk's unencrypted-area list: one area per type 0..11 in type order,
// lengths from the protected-area sizes, every offset 0 (the constructor places them).

#include "component/ulo/result/result_code.h"
#include "deployment_support/area_records/protected_areas_sizes.h"
#include "metadata/unencrypted_area/unencrypted_area.h"

namespace fde::metadata {

// Invalid sizes: 0x80000046 and `out` untouched.
ulo::ResultCode BuildUnencryptedAreasListFromProtectedAreasSizes(
    ulo::ITracer* tracer, const deployment_support::ProtectedAreasSizes& sizes, UnencryptedAreasList& out);

}  // namespace fde::metadata

#pragma once
// The record of a disk's state outside the driver: (conversion state, operation, operation
// state), the first two as the metadata's disk state information holds them. One triple per
// base state.

#include <cstdint>

#include "component/ulo/result/result_code.h"

namespace fde::drivers {

struct DiskStateTriple {
  std::uint32_t conversionState = 0;
  std::uint32_t operation = 0;
  std::uint32_t operationState = 0;
  friend constexpr bool operator==(const DiskStateTriple&, const DiskStateTriple&) = default;
};

// 0x8000006a, `base` untouched, for a triple of no base state.
ulo::ResultCode ConvertDiskStateToBaseState(const DiskStateTriple& triple, std::uint32_t& base) noexcept;
// (0, 0, 0) for a value above 12.
void ConvertBaseStateToDiskState(DiskStateTriple& triple, std::uint32_t base) noexcept;

}  // namespace fde::drivers

// A system utils object with a clock the test sets, counting how often it is read.
#pragma once

#include "auth/core/common/system_utils.h"

namespace fde::auth::core::test {

class FixedClock final : public facade::ISystemUtils {
 public:
  explicit FixedClock(fde::system::DateTime time = {2024, 0, 1, 12, 0, 0, 0, 0}) noexcept : now(time) {}

  ulo::ResultCode GetCurrentDateTime(fde::system::DateTime& out) noexcept override {
    ++reads;
    if (ulo::Failed(failure)) return failure;
    out = now;
    return 0;
  }

  fde::system::DateTime now;
  ulo::ResultCode failure = 0;  // a negative code makes the clock fail
  int reads = 0;
};

}  // namespace fde::auth::core::test

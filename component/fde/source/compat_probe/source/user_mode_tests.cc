#include "compat_probe/source/user_mode_tests.h"

#include "component/ulo/util/trace/operation.h"

ulo::ResultCode PerformUserModeTests(FdeEnvironment& environment, Report& report, bool manual) {
  ulo::trace::Operation op("PerformUserModeTests");
  static_cast<void>(environment);
  static_cast<void>(report);
  static_cast<void>(manual);
  return op.Fail(ulo::result::kNotImplemented) << "Not implemented";
}

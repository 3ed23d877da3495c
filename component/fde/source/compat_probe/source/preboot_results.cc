#include "compat_probe/source/preboot_results.h"

#include "component/ulo/util/trace/operation.h"

ulo::ResultCode AnalyzePrebootTestResults(std::shared_ptr<fde::endpoint::IEndpointSubsystem> endpoint,
                                          Report& report) {
  ulo::trace::Operation op("AnalyzePrebootTestResults");
  static_cast<void>(endpoint);
  static_cast<void>(report);
  return op.Fail(ulo::result::kNotImplemented) << "Not implemented";
}

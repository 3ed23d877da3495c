#include "compat_probe/source/fde_environment.h"

#include "component/ulo/util/trace/operation.h"

FdeEnvironment::~FdeEnvironment() {
  endpoint_.reset();
  comGuard_.reset();
}

ulo::ResultCode FdeEnvironment::Initialize(const ulo::types::wstring_t& data_folder) {
  ulo::trace::Operation op("FdeEnvironment::Initialize");
  static_cast<void>(data_folder);
  // Until the disk-encryption stack is linked in, every run that needs it stops here and
  // says so in its report.
  return op.Fail(ulo::result::kNotImplemented) << "Not implemented";
}

#pragma once
// What an update phase reports for one disk: its passport before and after the phase and
// the result of the last step taken on it.

#include "component/ulo/px/vector.h"
#include "component/ulo/result/result_code.h"
#include "drivers/facade/source/interfaces/driver_records.h"

namespace fde::endpoint::update {

struct DiskUpdateStatus {
  drivers::DiskPassport initialPassport;
  drivers::DiskPassport currentPassport;
  ulo::ResultCode lastResult = 0;
};

using UpdateStatusList = ulo_px::vector_t<DiskUpdateStatus>;

}  // namespace fde::endpoint::update

#pragma once
// One unencrypted area and the full path of the protected file that holds it. The precheck
// drivers route the area's sector I/O to that file and keep the list in "areas_info.json".

#include "component/ulo/types/string.h"
#include "component/ulo/types/vector.h"
#include "metadata/unencrypted_area/unencrypted_area.h"

namespace fde::drivers {

struct AreaInfo {
  metadata::UnencryptedArea area;
  ulo::types::wstring_t filename;
};

using AreaInfoList = ulo::types::vector_t<AreaInfo>;

}  // namespace fde::drivers

#pragma once
// A started change of what the firmware boots. The start step prepared everything; Finish,
// called once the caller's own disk work is done, makes the change. A guard destroyed
// without Finish only releases what it holds.

#include <memory>

#include "component/ulo/result/result_code.h"

namespace fde::boot {

class IBootGuard {
 public:
  virtual ~IBootGuard() = default;
  virtual ulo::ResultCode Finish() noexcept = 0;
};

using BootGuardOwner = std::unique_ptr<IBootGuard>;

}  // namespace fde::boot

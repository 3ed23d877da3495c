#pragma once
// The entry object of the MBR layer: hands out the stateless accessor, constructors and a
// recovery bound to one disk.

#include <memory>

#include "component/ulo/result/result_code.h"
#include "mbr/mbr_accessor.h"
#include "mbr/mbr_constructor.h"
#include "mbr/mbr_recovery.h"
#include "streams/sector_stream.h"

namespace fde::mbr {

class IMbrSubsystem {
 public:
  virtual ~IMbrSubsystem() = default;
  // A new accessor per call; 0x8000004B when it cannot be allocated.
  virtual ulo::ResultCode GetMbrAccessor(std::shared_ptr<IMbrAccessor>* out) noexcept = 0;
  virtual ulo::ResultCode GetMbrConstructor(std::unique_ptr<IMbrConstructor>* out) noexcept = 0;
  // A recovery over the disk with its sector 0 cached; `out` changes only on success.
  virtual ulo::ResultCode GetMbrRecovery(std::shared_ptr<streams::ISectorStream> disk,
                                         std::shared_ptr<IMbrRecovery>* out) noexcept = 0;
};

// 0x8000004B when the object cannot be allocated.
ulo::ResultCode CreateMbrSubsystem(std::shared_ptr<IMbrSubsystem>* out) noexcept;

}  // namespace fde::mbr

#pragma once
// What the application registers to hear that the driver's event log was updated.

#include "component/ulo/result/result_code.h"

namespace fde::endpoint {

class IEventLogSubscriber {
 public:
  virtual ~IEventLogSubscriber() = default;
  // Called on the driver event listener's thread; the result is ignored and an exception is
  // traced and swallowed.
  virtual ulo::ResultCode OnEventLogUpdated() = 0;
};

}  // namespace fde::endpoint

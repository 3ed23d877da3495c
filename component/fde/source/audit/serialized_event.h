#pragma once
// An event between its typed record and its blob: the head as a plain record and the
// type's own fields already encoded (the custom part, without header, head or footer).

#include "audit/base_event.h"
#include "audit/events.h"

namespace fde::audit {

struct SerializedEvent {
  BaseEvent head;
  ByteVector customPart;
};

}  // namespace fde::audit

#pragma once
// Property texts for the information logs; these never fail.

#include "component/ulo/util/trace/itracer.h"
#include "system/wmi/connection.h"

namespace fde::system::wmi::helpers {

// The property's text, "<NULL>" when it is null, "<Unknown>" when it cannot be read.
String GetPropertyAsString(ulo::ITracer* tracer, IObject& object, const String& name);
// "true", "false", "<NULL>" or "<Unknown>".
String GetBooleanPropertyAsString(ulo::ITracer* tracer, IObject& object, const String& name);

}  // namespace fde::system::wmi::helpers

/*
 * Turns a property of a WMI object into display text for logs. It reads the value with
 * GetAndConvert, shows a read failure as "<Unknown>" and a null value as "<NULL>", and never
 * reports an error to the caller.
 */
#include "system/wmi/helpers.h"

#include "component/ulo/util/trace/operation.h"

namespace fde::system::wmi::helpers {

String GetPropertyAsString(ulo::ITracer* tracer, IObject& object, const String& name) {
  const ulo::trace::Function fn("fde::system::wmi::helpers::GetPropertyAsString", tracer);
  String value;
  bool isNull = false;
  // Because isNull is passed, a null property counts as success here, so only a real read or
  // conversion failure reaches the note.
  if (const ulo::ResultCode rc = object.GetAndConvert(name, value, &isNull); ulo::Failed(rc)) {
    fn.ResultNote(rc) << "Could not get property " << name;
    return String(u"<Unknown>");
  }
  return isNull ? String(u"<NULL>") : value;
}

String GetBooleanPropertyAsString(ulo::ITracer* tracer, IObject& object, const String& name) {
  const ulo::trace::Function fn("fde::system::wmi::helpers::GetBooleanPropertyAsString", tracer);
  bool value = false;
  bool isNull = false;
  if (const ulo::ResultCode rc = object.GetAndConvert(name, value, &isNull); ulo::Failed(rc)) {
    fn.ResultNote(rc) << "Could not get property " << name;
    return String(u"<Unknown>");
  }
  if (isNull) return String(u"<NULL>");
  return String(value ? u"true" : u"false");
}

}  // namespace fde::system::wmi::helpers

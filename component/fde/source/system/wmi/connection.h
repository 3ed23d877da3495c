#pragma once
// A thin WMI client: a connection to one namespace that runs WQL queries and method calls,
// and objects whose properties are read and written with VARIANT conversions. COM must be
// initialised on the calling thread (see com_initialization_guard.h); the client neither
// initialises COM nor sets process-wide security. Every failure is traced and returned.

#include <cstdint>
#include <memory>

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "component/ulo/types/vector.h"
#include "component/ulo/util/trace/itracer.h"

namespace fde::system::wmi {

using String = ulo::types::wstring_t;

class IObject {
 public:
  virtual ~IObject() = default;
  // isNull (optional): set to true, and the value left untouched, for a null property;
  // without it a null property fails with 0x8000005D.
  virtual ulo::ResultCode GetAndConvert(const String& name, ulo::types::vector_t<String>& value,
                                        bool* isNull = nullptr) noexcept = 0;
  virtual ulo::ResultCode GetAndConvert(const String& name, String& value, bool* isNull = nullptr) noexcept = 0;
  virtual ulo::ResultCode GetAndConvert(const String& name, std::uint64_t& value, bool* isNull = nullptr) noexcept = 0;
  virtual ulo::ResultCode GetAndConvert(const String& name, std::uint32_t& value, bool* isNull = nullptr) noexcept = 0;
  virtual ulo::ResultCode GetAndConvert(const String& name, bool& value, bool* isNull = nullptr) noexcept = 0;
  virtual ulo::ResultCode ConvertAndSet(const String& name, const String& value) noexcept = 0;
  virtual ulo::ResultCode ConvertAndSet(const String& name, std::uint64_t value) noexcept = 0;
  virtual ulo::ResultCode ConvertAndSet(const String& name, std::uint32_t value) noexcept = 0;
  virtual ulo::ResultCode ConvertAndSet(const String& name, bool value) noexcept = 0;
};

using ObjectPtr = std::shared_ptr<IObject>;
using ObjectList = ulo::types::vector_t<ObjectPtr>;

// The queries raise E_POINTER (as ComError) on a connection that never connected; callers
// only use connections that ConnectToNamespace handed out.
class IConnection {
 public:
  virtual ~IConnection() = default;
  virtual ulo::ResultCode QueryObjects(const String& className, const String& propertyName,
                                       const String& propertyValue, ObjectList& objects) = 0;
  virtual ulo::ResultCode QueryObjects(const String& className, ObjectList& objects) = 0;
  virtual ulo::ResultCode QueryAssociators(const String& className, const String& keyPropertyName,
                                           const String& keyPropertyValue, const String& associationClass,
                                           ObjectList& objects) = 0;
  // Exactly one instance, else 0x80000040.
  virtual ulo::ResultCode QueryObject(const String& className, const String& propertyName,
                                      const String& propertyValue, ObjectPtr& object) = 0;
  virtual ulo::ResultCode QueryObject(const String& className, ObjectPtr& object) = 0;
  virtual ulo::ResultCode GetParametersForMethod(const String& className, const String& methodName,
                                                 ObjectPtr& parameters) noexcept = 0;
  virtual ulo::ResultCode CallMethod(const ObjectPtr& object, const String& methodName, const ObjectPtr& parameters,
                                     ObjectPtr& results) noexcept = 0;
  virtual ulo::ResultCode CallMethod(const String& objectPath, const String& methodName, const ObjectPtr& parameters,
                                     ObjectPtr& results) noexcept = 0;
};

using ConnectionPtr = std::shared_ptr<IConnection>;

// 0x8000004C when the namespace does not exist. `connection` is replaced only on success.
ulo::ResultCode ConnectToNamespace(ulo::ITracer* tracer, const String& namespaceName,
                                   ConnectionPtr& connection) noexcept;

// A COM error raised inside the client (conversions, a connection used unconnected).
class ComError {
 public:
  explicit ComError(std::int32_t hr) noexcept : hr_(hr) {}
  std::int32_t Error() const noexcept { return hr_; }
  // The system's message for the HRESULT.
  const char* ErrorMessage() const noexcept;

 private:
  std::int32_t hr_;
};

// Each backslash and double quote of a value gets a backslash in front.
String EscapeQueryValue(const String& value);
// "SELECT * FROM C"
String MakeSelectAllQuery(const String& className);
// "SELECT * FROM C WHERE P=\"V\""
String MakeSelectWhereQuery(const String& className, const String& propertyName, const String& propertyValue);
// "ASSOCIATORS OF {C.K=\"V\"}WHERE AssocClass=A"
String MakeAssociatorsQuery(const String& className, const String& keyPropertyName, const String& keyPropertyValue,
                            const String& associationClass);

}  // namespace fde::system::wmi

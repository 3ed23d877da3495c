/*
 * Declares the IConnection implementation that runs queries and method calls against one namespace
 * through a shared WbemServices pointer, which Connect sets. The private helpers work on three
 * simpler forms: a finished query text, the result code and list of a list query from which one
 * object is taken, and an object path. The public queries and method calls can be reduced to these
 * forms.
 */
#pragma once
// IConnection over the IWbemServices of one namespace.

#include "component/ulo/types/interface_ref.h"
#include "platform/wmi.h"
#include "system/wmi/connection.h"

namespace fde::system::wmi {

class ConnectionImpl final : public IConnection {
 public:
  explicit ConnectionImpl(ulo::ITracer* tracer) noexcept;
  ~ConnectionImpl() override;

  // A second Connect replaces the services pointer.
  ulo::ResultCode Connect(const String& namespaceName) noexcept;

  ulo::ResultCode QueryObjects(const String& className, const String& propertyName, const String& propertyValue,
                               ObjectList& objects) override;
  ulo::ResultCode QueryObjects(const String& className, ObjectList& objects) override;
  ulo::ResultCode QueryAssociators(const String& className, const String& keyPropertyName,
                                   const String& keyPropertyValue, const String& associationClass,
                                   ObjectList& objects) override;
  ulo::ResultCode QueryObject(const String& className, const String& propertyName, const String& propertyValue,
                              ObjectPtr& object) override;
  ulo::ResultCode QueryObject(const String& className, ObjectPtr& object) override;
  ulo::ResultCode GetParametersForMethod(const String& className, const String& methodName,
                                         ObjectPtr& parameters) noexcept override;
  ulo::ResultCode CallMethod(const ObjectPtr& object, const String& methodName, const ObjectPtr& parameters,
                             ObjectPtr& results) noexcept override;
  ulo::ResultCode CallMethod(const String& objectPath, const String& methodName, const ObjectPtr& parameters,
                             ObjectPtr& results) noexcept override;

 private:
  ulo::ResultCode QueryObjectsImpl(const String& query, ObjectList& objects);
  // Takes the list query's result code along with its list, so a failed query's code can pass
  // straight through in the same call that picks one object.
  ulo::ResultCode QueryObjectFromList(ulo::ResultCode queried, ObjectList& list, ObjectPtr& object);
  ulo::ResultCode CallMethodImpl(const String& objectPath, const String& methodName, const ObjectPtr& parameters,
                                 ObjectPtr& results) noexcept;

  ulo::InterfaceRef<ulo::ITracer> tracer_;
  std::shared_ptr<platform::WbemServices> services_;
};

}  // namespace fde::system::wmi

/*
 * Implements the WMI connection. Connect creates a locator, connects to the named namespace and
 * sets the proxy blanket, and stores the services proxy only when every step succeeded. All
 * queries build WQL text with the Make*Query helpers and go through QueryObjectsImpl.
 * QueryObjectsImpl drains a forward-only enumerator one object at a time and wraps each object in
 * an ObjectImpl that uses the connection's tracer. QueryObject narrows a result list to exactly
 * one entry. Method calls spawn parameter instances from a method's in-parameters class and run
 * ExecMethod on an object path; when given an object, they take the path from its __Path property.
 */
#include "system/wmi/connection_impl.h"

#include <new>

#include "component/ulo/util/trace/operation.h"
#include "component/ulo/util/trace/exception_result.h"
#include "system/wmi/object_impl.h"

namespace fde::system::wmi {
namespace {

using ulo::trace::Win32;

// The HRESULT's bits are kept unchanged as an unsigned 32-bit status, so failing (negative) codes
// are traced with their full value.
Win32 HResultStatus(platform::HResult hr) noexcept { return Win32(static_cast<std::uint32_t>(hr)); }

// The enumerator is semi-synchronous and can be read only once, front to back, which matches the
// single pass in QueryObjectsImpl.
constexpr std::int32_t kQueryFlags = platform::WBEM_FLAG_RETURN_IMMEDIATELY | platform::WBEM_FLAG_FORWARD_ONLY;

// make_shared can throw on allocation. That is turned into kUnspecifiedError, and `out` is left
// untouched in that case.
ulo::ResultCode WrapObject(const ulo::trace::Function& fn, platform::WbemObjectPtr object, ObjectPtr& out) noexcept {
  try {
    out = std::make_shared<ObjectImpl>(fn.tracer(), std::move(object));
    return 0;
  } catch (...) {
    return fn.Fail(ulo::result::kUnspecifiedError) << "Could not allocate WmiObjectImpl";
  }
}

}  // namespace

ConnectionImpl::ConnectionImpl(ulo::ITracer* tracer) noexcept : tracer_(tracer) {}

// Releases the services proxy before the tracer, in that order regardless of member declaration
// order.
ConnectionImpl::~ConnectionImpl() {
  services_.reset();
  tracer_.reset();
}

ulo::ResultCode ConnectionImpl::Connect(const String& namespaceName) noexcept {
  const ulo::trace::Function fn("fde::system::wmi::ConnectionImpl::Connect", tracer_);
  std::shared_ptr<platform::WbemLocator> locator;
  const platform::HResult created = platform::CoCreateWbemLocator(&locator);
  // A negative HRESULT is failure. A success that still yields no locator is caught by the next
  // check.
  ULO_FAIL_IF(fn, created < 0, HResultStatus(created)) << "Could not create WbemLocator instance";
  ULO_FAIL_IF(fn, locator == nullptr, ulo::result::kUnexpected) << "locator is nullptr";

  std::shared_ptr<platform::WbemServices> services;
  const platform::HResult connected =
      locator->ConnectServer(namespaceName.c_str(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services);
  // This must come before the generic negative check, so that a missing namespace maps to
  // kNotFound instead of its raw HRESULT.
  ULO_FAIL_IF(fn, connected == platform::WBEM_E_INVALID_NAMESPACE, ulo::result::kNotFound)
      << "WMI namespace not found: " << namespaceName;
  ULO_FAIL_IF(fn, connected < 0, HResultStatus(connected)) << "Could not connect to WMI namespace" << namespaceName;
  ULO_FAIL_IF(fn, services == nullptr, ulo::result::kUnexpected) << "services is nullptr";

  // Sets call-level authentication and impersonation on the services proxy, so every later
  // ExecQuery, GetObject and ExecMethod uses these settings.
  const platform::HResult blanket =
      platform::CoSetProxyBlanket(services, platform::RPC_C_AUTHN_WINNT, platform::RPC_C_AUTHZ_NONE, nullptr,
                                  platform::RPC_C_AUTHN_LEVEL_CALL, platform::RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                                  platform::EOAC_NONE);
  ULO_FAIL_IF(fn, blanket < 0, HResultStatus(blanket)) << "Could not set proxy blanket";
  // Stored last, so a failed Connect leaves services_ null and any later query or call raises
  // E_POINTER.
  services_ = std::move(services);
  return 0;
}

// Not noexcept: an unconnected connection throws ComError from here. Results collect in a local
// list and replace `objects` only after the whole enumeration succeeded.
ulo::ResultCode ConnectionImpl::QueryObjectsImpl(const String& query, ObjectList& objects) {
  const ulo::trace::Function fn("fde::system::wmi::ConnectionImpl::QueryObjectsImpl", tracer_);
  if (services_ == nullptr) throw ComError(platform::E_POINTER);
  std::shared_ptr<platform::EnumWbemClassObject> enumerator;
  const platform::HResult executed = services_->ExecQuery(u"WQL", query.c_str(), kQueryFlags, nullptr, &enumerator);
  ULO_FAIL_IF(fn, executed < 0, HResultStatus(executed)) << "ExecQuery failed, query: " << query;
  ULO_FAIL_IF(fn, enumerator == nullptr, ulo::result::kUnexpected) << "enumerator is nullptr";
  ObjectList found;
  for (;;) {
    platform::WbemObjectPtr object;
    std::uint32_t returned = 0;
    // Blocks until one object arrives or the enumeration ends. The end comes back as a
    // non-negative code with `returned` at 0.
    const platform::HResult next = enumerator->Next(platform::WBEM_INFINITE, 1, &object, &returned);
    ULO_FAIL_IF(fn, next < 0, HResultStatus(next)) << "Could not fetch next object";
    if (returned == 0) break;
    ULO_FAIL_IF(fn, object == nullptr, ulo::result::kUnexpected) << "object is nullptr";
    ObjectPtr wrapped;
    if (const ulo::ResultCode rc = WrapObject(fn, std::move(object), wrapped); ulo::Failed(rc)) return rc;
    found.push_back(std::move(wrapped));
  }
  objects.swap(found);
  return 0;
}

ulo::ResultCode ConnectionImpl::QueryObjects(const String& className, const String& propertyName,
                                             const String& propertyValue, ObjectList& objects) {
  return QueryObjectsImpl(MakeSelectWhereQuery(className, propertyName, propertyValue), objects);
}

ulo::ResultCode ConnectionImpl::QueryObjects(const String& className, ObjectList& objects) {
  return QueryObjectsImpl(MakeSelectAllQuery(className), objects);
}

ulo::ResultCode ConnectionImpl::QueryAssociators(const String& className, const String& keyPropertyName,
                                                 const String& keyPropertyValue, const String& associationClass,
                                                 ObjectList& objects) {
  return QueryObjectsImpl(MakeAssociatorsQuery(className, keyPropertyName, keyPropertyValue, associationClass),
                          objects);
}

// Takes the earlier query result, so a failed query is traced here under the QueryObject name.
// Zero results and several results both fail; two results, for example, trace "Expected 1 object
// but got 2".
ulo::ResultCode ConnectionImpl::QueryObjectFromList(ulo::ResultCode queried, ObjectList& list, ObjectPtr& object) {
  const ulo::trace::Function fn("fde::system::wmi::ConnectionImpl::QueryObject", tracer_);
  ULO_RETURN_IF_FAILED(fn, queried) << "QueryObjects failed";
  ULO_FAIL_IF(fn, list.size() != 1, ulo::result::kUnexpected) << "Expected 1 object but got " << list.size();
  object = list[0];
  return 0;
}

ulo::ResultCode ConnectionImpl::QueryObject(const String& className, const String& propertyName,
                                            const String& propertyValue, ObjectPtr& object) {
  ObjectList list;
  const ulo::ResultCode rc = QueryObjects(className, propertyName, propertyValue, list);
  return QueryObjectFromList(rc, list, object);
}

ulo::ResultCode ConnectionImpl::QueryObject(const String& className, ObjectPtr& object) {
  ObjectList list;
  const ulo::ResultCode rc = QueryObjects(className, list);
  return QueryObjectFromList(rc, list, object);
}

// Goes from the class object to the method's in-parameters class, then to a fresh instance of it.
// A method without in-parameters yields a null class and fails with kUnexpected. ComError is
// traced with its system message; any other exception goes through ResultFromExceptionInFlight.
ulo::ResultCode ConnectionImpl::GetParametersForMethod(const String& className, const String& methodName,
                                                       ObjectPtr& parameters) noexcept {
  const ulo::trace::Function fn("fde::system::wmi::ConnectionImpl::GetParametersForMethod", tracer_);
  try {
    if (services_ == nullptr) throw ComError(platform::E_POINTER);
    platform::WbemObjectPtr classObject;
    const platform::HResult got = services_->GetObject(className.c_str(), 0, nullptr, &classObject, nullptr);
    ULO_FAIL_IF(fn, got < 0, HResultStatus(got)) << "Could not get class " << className;
    ULO_FAIL_IF(fn, classObject == nullptr, ulo::result::kUnexpected) << "classObject is nullptr";
    platform::WbemObjectPtr inClass;
    const platform::HResult method = classObject->GetMethod(methodName.c_str(), 0, &inClass, nullptr);
    ULO_FAIL_IF(fn, method < 0, HResultStatus(method))
        << "Could not get parameters class for method " << methodName << " of class " << className;
    ULO_FAIL_IF(fn, inClass == nullptr, ulo::result::kUnexpected)
        << "There are no in parameters for method " << methodName << " of class " << className;
    platform::WbemObjectPtr instance;
    const platform::HResult spawned = inClass->SpawnInstance(0, &instance);
    ULO_FAIL_IF(fn, spawned < 0, HResultStatus(spawned))
        << "Could not create parameters for method " << methodName << " of class " << className;
    ULO_FAIL_IF(fn, instance == nullptr, ulo::result::kUnexpected) << "parameters is nullptr";
    return WrapObject(fn, std::move(instance), parameters);
  } catch (const ComError& error) {
    return fn.Fail(HResultStatus(error.Error())) << error.ErrorMessage();
  } catch (...) {
    return ulo::trace::ResultFromExceptionInFlight(fn);
  }
}

ulo::ResultCode ConnectionImpl::CallMethodImpl(const String& objectPath, const String& methodName,
                                               const ObjectPtr& parameters, ObjectPtr& results) noexcept {
  const ulo::trace::Function fn("fde::system::wmi::ConnectionImpl::CallMethodImpl", tracer_);
  try {
    if (services_ == nullptr) throw ComError(platform::E_POINTER);
    // Stays null when no parameters are given, and ExecMethod is then called without an input
    // object.
    const platform::WbemClassObject* in = nullptr;
    if (parameters != nullptr) {
      // Only an ObjectImpl carries a WMI class object that ExecMethod can take. Any other IObject
      // implementation fails with kInvalidArgument.
      const auto* impl = dynamic_cast<const ObjectImpl*>(parameters.get());
      ULO_FAIL_IF(fn, impl == nullptr, ulo::result::kInvalidArgument) << "parameters is not a WMI object";
      in = impl->ClassObject().get();
    }
    platform::WbemObjectPtr out;
    const platform::HResult executed =
        services_->ExecMethod(objectPath.c_str(), methodName.c_str(), 0, nullptr, in, &out, nullptr);
    ULO_FAIL_IF(fn, executed < 0, HResultStatus(executed))
        << "Could not execute method " << methodName << " of class " << objectPath;
    ULO_FAIL_IF(fn, out == nullptr, ulo::result::kUnexpected) << "results is nullptr";
    return WrapObject(fn, std::move(out), results);
  } catch (const ComError& error) {
    return fn.Fail(HResultStatus(error.Error())) << error.ErrorMessage();
  } catch (...) {
    return ulo::trace::ResultFromExceptionInFlight(fn);
  }
}

ulo::ResultCode ConnectionImpl::CallMethod(const String& objectPath, const String& methodName,
                                           const ObjectPtr& parameters, ObjectPtr& results) noexcept {
  return CallMethodImpl(objectPath, methodName, parameters, results);
}

// Builds the object path from the object's __Path property. The try covers the string objects
// built here, which may throw on allocation.
ulo::ResultCode ConnectionImpl::CallMethod(const ObjectPtr& object, const String& methodName,
                                           const ObjectPtr& parameters, ObjectPtr& results) noexcept {
  const ulo::trace::Function fn("fde::system::wmi::ConnectionImpl::CallMethod", tracer_);
  try {
    String path;
    ULO_RETURN_IF_FAILED(fn, object->GetAndConvert(String(u"__Path"), path)) << "Could not get __Path property";
    return CallMethodImpl(path, methodName, parameters, results);
  } catch (...) {
    return ulo::trace::ResultFromExceptionInFlight(fn);
  }
}

ulo::ResultCode ConnectToNamespace(ulo::ITracer* tracer, const String& namespaceName,
                                   ConnectionPtr& connection) noexcept {
  const ulo::trace::Function fn("fde::system::wmi::ConnectToNamespace", tracer);
  // Allocation failure is caught here, because the function is noexcept.
  std::shared_ptr<ConnectionImpl> created;
  try {
    created = std::make_shared<ConnectionImpl>(tracer);
  } catch (...) {
    return fn.Fail(ulo::result::kUnspecifiedError) << "Could not allocate WmiConnectionImpl";
  }
  ULO_RETURN_IF_FAILED(fn, created->Connect(namespaceName)) << "Could not connect to WMI namespace";
  // Reached only after Connect succeeded. On failure the new connection is destroyed and the
  // caller's pointer stays unchanged.
  connection = std::move(created);
  return 0;
}

}  // namespace fde::system::wmi

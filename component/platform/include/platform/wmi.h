#pragma once
// WMI of the simulated machine: namespaces, classes, instances with typed properties,
// associations and methods with canned results, all from the description's "wmi" section.
// The COM interfaces become classes held by shared_ptr (the reference count); the calls keep
// their Windows names, arguments and HRESULTs.
//
// Property values are handed out as real WMI delivers them: uint8 as VT_UI1, sint8, sint16 as
// VT_I2, uint16, sint32 and uint32 as VT_I4, sint64 and uint64 as decimal VT_BSTR, boolean as
// VT_BOOL, string, datetime and reference as VT_BSTR, string[] as VT_ARRAY | VT_BSTR, and a
// null value as VT_NULL.

#include "platform/com.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {

using CIMTYPE = std::int32_t;
inline constexpr CIMTYPE CIM_SINT8 = 16;
inline constexpr CIMTYPE CIM_UINT8 = 17;
inline constexpr CIMTYPE CIM_SINT16 = 2;
inline constexpr CIMTYPE CIM_UINT16 = 18;
inline constexpr CIMTYPE CIM_SINT32 = 3;
inline constexpr CIMTYPE CIM_UINT32 = 19;
inline constexpr CIMTYPE CIM_SINT64 = 20;
inline constexpr CIMTYPE CIM_UINT64 = 21;
inline constexpr CIMTYPE CIM_BOOLEAN = 11;
inline constexpr CIMTYPE CIM_STRING = 8;
inline constexpr CIMTYPE CIM_DATETIME = 101;
inline constexpr CIMTYPE CIM_REFERENCE = 102;
inline constexpr CIMTYPE CIM_FLAG_ARRAY = 0x2000;

inline constexpr HResult WBEM_S_NO_ERROR = 0;
inline constexpr HResult WBEM_S_FALSE = 1;
inline constexpr HResult WBEM_E_FAILED = static_cast<HResult>(0x80041001u);
inline constexpr HResult WBEM_E_NOT_FOUND = static_cast<HResult>(0x80041002u);
inline constexpr HResult WBEM_E_TYPE_MISMATCH = static_cast<HResult>(0x80041005u);
inline constexpr HResult WBEM_E_INVALID_PARAMETER = static_cast<HResult>(0x80041008u);
inline constexpr HResult WBEM_E_INVALID_NAMESPACE = static_cast<HResult>(0x8004100Eu);
inline constexpr HResult WBEM_E_INVALID_CLASS = static_cast<HResult>(0x80041010u);
inline constexpr HResult WBEM_E_INVALID_QUERY = static_cast<HResult>(0x80041017u);
inline constexpr HResult WBEM_E_INVALID_QUERY_TYPE = static_cast<HResult>(0x80041018u);
inline constexpr HResult WBEM_E_INVALID_METHOD = static_cast<HResult>(0x8004102Eu);
inline constexpr HResult WBEM_E_INVALID_OBJECT_PATH = static_cast<HResult>(0x8004103Au);

inline constexpr std::int32_t WBEM_FLAG_RETURN_IMMEDIATELY = 0x10;
inline constexpr std::int32_t WBEM_FLAG_FORWARD_ONLY = 0x20;
inline constexpr std::int32_t WBEM_INFINITE = -1;

inline constexpr std::uint32_t RPC_C_AUTHN_WINNT = 10;
inline constexpr std::uint32_t RPC_C_AUTHZ_NONE = 0;
inline constexpr std::uint32_t RPC_C_AUTHN_LEVEL_CALL = 3;
inline constexpr std::uint32_t RPC_C_IMP_LEVEL_IMPERSONATE = 3;
inline constexpr std::uint32_t EOAC_NONE = 0;

struct WbemProperty {
  std::u16string name;
  CIMTYPE type = CIM_STRING;
  VARIANT value;  // as delivered; VT_NULL for a null value
};

// IWbemClassObject: a class (with methods), an instance, or a method's parameter object.
class WbemClassObject {
 public:
  // Unknown property: WBEM_E_NOT_FOUND. System properties: __CLASS, __PATH, __RELPATH,
  // __NAMESPACE, __SERVER.
  HResult Get(const char16_t* name, std::int32_t flags, VARIANT* value, CIMTYPE* type,
              std::int32_t* flavor) const;
  // Only declared properties can be set (WBEM_E_NOT_FOUND otherwise); the value is converted
  // to the property's delivered form (WBEM_E_TYPE_MISMATCH when it cannot be).
  HResult Put(const char16_t* name, std::int32_t flags, const VARIANT* value, CIMTYPE type);
  // On a class: the method's parameter classes; no input parameters give a null in_signature.
  HResult GetMethod(const char16_t* name, std::int32_t flags,
                    std::shared_ptr<WbemClassObject>* in_signature,
                    std::shared_ptr<WbemClassObject>* out_signature) const;
  HResult SpawnInstance(std::int32_t flags, std::shared_ptr<WbemClassObject>* instance) const;

  // Stand-in internals, filled by the simulated services.
  std::u16string namespace_name;
  std::u16string class_name;
  std::u16string relative_path;  // empty for classes and parameter objects
  std::u16string server;
  bool is_class = false;
  std::vector<WbemProperty> properties;
  struct Method {
    std::u16string name;
    std::vector<WbemProperty> in;
    std::vector<WbemProperty> out;
  };
  std::vector<Method> methods;
};

using WbemObjectPtr = std::shared_ptr<WbemClassObject>;

// IEnumWbemClassObject (forward only).
class EnumWbemClassObject {
 public:
  explicit EnumWbemClassObject(std::vector<WbemObjectPtr> objects);
  // S_OK when all asked for were returned, WBEM_S_FALSE when fewer (0 at the end).
  HResult Next(std::int32_t timeout, std::uint32_t count, WbemObjectPtr* objects,
               std::uint32_t* returned);

 private:
  std::vector<WbemObjectPtr> objects_;
  std::size_t next_ = 0;
};

// IWbemServices of one namespace.
class WbemServices {
 public:
  explicit WbemServices(std::u16string namespace_name);
  // WQL: SELECT * FROM Class [WHERE Prop = literal [AND ...]] and
  // ASSOCIATORS OF {Class.Key="Value"} WHERE AssocClass = X [ResultClass = Y].
  // Malformed text: WBEM_E_INVALID_QUERY; unknown class: WBEM_E_INVALID_CLASS; a language other
  // than "WQL": WBEM_E_INVALID_QUERY_TYPE.
  HResult ExecQuery(const char16_t* language, const char16_t* query, std::int32_t flags,
                    void* context, std::shared_ptr<EnumWbemClassObject>* enumerator);
  HResult GetObject(const char16_t* object_path, std::int32_t flags, void* context,
                    WbemObjectPtr* object, void* call_result);
  // Instance path (Class.Key="Value", optionally with "\\server\namespace:" before it) or a
  // class name. The result is the first canned result whose conditions match the inputs.
  HResult ExecMethod(const char16_t* object_path, const char16_t* method_name, std::int32_t flags,
                     void* context, const WbemClassObject* in_parameters,
                     WbemObjectPtr* out_parameters, void* call_result);
  const std::u16string& NamespaceName() const { return namespace_; }

 private:
  std::u16string namespace_;
};

// IWbemLocator.
class WbemLocator {
 public:
  // WBEM_E_INVALID_NAMESPACE for a namespace the machine does not have.
  HResult ConnectServer(const char16_t* network_resource, const char16_t* user,
                        const char16_t* password, const char16_t* locale,
                        std::int32_t security_flags, const char16_t* authority, void* context,
                        std::shared_ptr<WbemServices>* services);
};

// CoCreateInstance(CLSID_WbemLocator) stand-in: CO_E_NOTINITIALIZED without COM on the thread.
HResult CoCreateWbemLocator(std::shared_ptr<WbemLocator>* locator);
HResult CoSetProxyBlanket(const std::shared_ptr<WbemServices>& proxy, std::uint32_t authn_service,
                          std::uint32_t authz_service, const char16_t* principal_name,
                          std::uint32_t authn_level, std::uint32_t imp_level, void* auth_info,
                          std::uint32_t capabilities);

}  // namespace platform

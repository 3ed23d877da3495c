/*
 * Simulates the WMI client objects over the "wmi" section of the machine description. Each
 * ExecQuery, GetObject and ExecMethod call reloads its namespace under the machine lock into
 * ClassModel values, adds the attached storage disks to MSFT_PhysicalDisk, and answers from that
 * snapshot. WQL selects filter instances by equality, associators follow reference properties, and
 * methods return canned results chosen by their "when" conditions. Values are written as text in
 * the description and converted by Deliver into the VARIANT shapes WMI uses; Put uses the same
 * conversion. ValidateWmiSection runs ReadClass with error reporting when a machine is loaded, so
 * later loads ignore its errors.
 */
#include "platform/wmi.h"

#include "platform/machine.h"
#include "sim/storage/storage.h"
#include "sim/system_state.h"
#include "sim/text.h"
#include "sim/validators.h"
#include "sim/wql.h"

#include <algorithm>
#include <optional>

namespace platform {
namespace {

using sim::Tree;

struct TypeName {
  const char* name;
  CIMTYPE type;
};
// Only these scalar types and string arrays can be declared; ParseCimType rejects any other type
// name.
constexpr TypeName kCimTypes[] = {
    {"sint8", CIM_SINT8},     {"uint8", CIM_UINT8},       {"sint16", CIM_SINT16},
    {"uint16", CIM_UINT16},   {"sint32", CIM_SINT32},     {"uint32", CIM_UINT32},
    {"sint64", CIM_SINT64},   {"uint64", CIM_UINT64},     {"boolean", CIM_BOOLEAN},
    {"string", CIM_STRING},   {"datetime", CIM_DATETIME}, {"reference", CIM_REFERENCE},
    {"string[]", CIM_STRING | CIM_FLAG_ARRAY}};

std::optional<CIMTYPE> ParseCimType(const std::string& text) {
  for (const TypeName& t : kCimTypes) {
    if (text == t.name) return t.type;
  }
  return std::nullopt;
}

VARIANT NullVariant() {
  VARIANT v;
  v.vt = VT_NULL;
  return v;
}

// The VARIANT in which WMI delivers a value of the CIM type; nullopt when it does not fit.
std::optional<VARIANT> Deliver(CIMTYPE type, const VARIANT& given) {
  // A null or empty value is accepted for every type, even one the switch below does not handle,
  // and stays null.
  if (given.vt == VT_NULL || given.vt == VT_EMPTY) return NullVariant();
  VARIANT out;
  auto change = [&](VARTYPE vt) { return VariantChangeType(&out, &given, 0, vt) == S_OK; };
  switch (type) {
    case CIM_STRING:
    case CIM_DATETIME:
    case CIM_REFERENCE:
      if (!change(VT_BSTR)) return std::nullopt;
      return out;
    case CIM_BOOLEAN:
      if (!change(VT_BOOL)) return std::nullopt;
      return out;
    case CIM_UINT8:
      if (!change(VT_UI1)) return std::nullopt;
      return out;
    case CIM_SINT8:
    case CIM_SINT16:
      if (!change(type == CIM_SINT8 ? VT_I1 : VT_I2)) return std::nullopt;
      // Both small signed types are range-checked at their own width, then reported as VT_I2.
      out.vt = VT_I2;
      return out;
    case CIM_UINT16:
    case CIM_SINT32:
      if (!change(type == CIM_UINT16 ? VT_UI2 : VT_I4)) return std::nullopt;
      // The UINT16 conversion fills unsigned_integer; copying it into integer lets the VT_I4 tag
      // read the same number.
      if (type == CIM_UINT16) out.integer = static_cast<std::int64_t>(out.unsigned_integer);
      out.vt = VT_I4;
      return out;
    case CIM_UINT32:
      // Delivered as VT_I4 holding the same 32 bits, as WMI does.
      if (!change(VT_UI4)) return std::nullopt;
      // For example 4294967295 passes the VT_UI4 check and is delivered as VT_I4 holding -1.
      out.integer = static_cast<std::int32_t>(static_cast<std::uint32_t>(out.unsigned_integer));
      out.vt = VT_I4;
      return out;
    case CIM_SINT64:
      // 64-bit values are range-checked as VT_I8 and then delivered as text; the second conversion
      // overwrites out with the BSTR.
      if (!change(VT_I8) || !change(VT_BSTR)) return std::nullopt;
      return out;
    case CIM_UINT64: {
      VARIANT check;
      // check only proves the value fits an unsigned 64-bit number; the value delivered is the
      // BSTR in out.
      if (VariantChangeType(&check, &given, 0, VT_UI8) != S_OK || !change(VT_BSTR)) {
        return std::nullopt;
      }
      return out;
    }
    case CIM_STRING | CIM_FLAG_ARRAY:
      // A string array passes through unchanged, and only when it already carries the
      // array-of-BSTR tag; a single text is not wrapped.
      if (given.vt != (VT_ARRAY | VT_BSTR)) return std::nullopt;
      return given;
  }
  return std::nullopt;
}

// A property from the description; its type from the node, else from the class declaration.
std::optional<WbemProperty> ReadProperty(const Tree& node, const std::vector<WbemProperty>& decls,
                                         std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<WbemProperty> {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  WbemProperty property;
  const std::string name = sim::GetText(node, "name");
  if (name.empty()) return fail("a property needs a 'name'");
  property.name = sim::ToUtf16(name);
  std::string type_text = sim::GetText(node, "type");
  // An explicit "type" wins; otherwise the class declaration with the same name
  // (case-insensitively) supplies the type, leaving type_text empty so the lookup below is
  // skipped; with neither, the property is a string.
  if (type_text.empty()) {
    auto decl = std::find_if(decls.begin(), decls.end(), [&](const WbemProperty& d) {
      return sim::EqualsNoCase(d.name, property.name);
    });
    if (decl == decls.end()) type_text = "string";
    else property.type = decl->type;
  }
  if (!type_text.empty()) {
    auto type = ParseCimType(type_text);
    if (!type) return fail("property '" + name + "': unknown type '" + type_text + "'");
    property.type = *type;
  }
  const Tree* value = sim::Child(node, "value");
  // A property without "value" is kept with a null value rather than rejected.
  if (value == nullptr) {
    property.value = NullVariant();
    return property;
  }
  VARIANT given;
  // Values arrive as text: each element of a string array becomes one BSTR, and any other type is
  // converted from one string by Deliver, so "42" typed uint8 becomes VT_UI1 while "x" fails.
  if (property.type == (CIM_STRING | CIM_FLAG_ARRAY)) {
    given.vt = VT_ARRAY | VT_BSTR;
    for (const auto& [k, item] : *value) given.texts.push_back(sim::ToUtf16(item.data()));
  } else {
    given.vt = VT_BSTR;
    given.text = sim::ToUtf16(value->data());
  }
  auto delivered = Deliver(property.type, given);
  if (!delivered) return fail("property '" + name + "': value '" + value->data() + "' is not a " + type_text);
  property.value = std::move(*delivered);
  return property;
}

std::optional<std::vector<WbemProperty>> ReadProperties(const Tree* list,
                                                        const std::vector<WbemProperty>& decls,
                                                        std::string* error) {
  std::vector<WbemProperty> out;
  // An absent list is an empty success; the first bad property fails the whole list and leaves its
  // message in error.
  if (list == nullptr) return out;
  for (const auto& [k, node] : *list) {
    auto property = ReadProperty(node, decls, error);
    if (!property) return std::nullopt;
    out.push_back(std::move(*property));
  }
  return out;
}

// One scripted answer of a method: it applies when every "when" property matches the
// in-parameters, and "out" supplies out-parameter values.
struct CannedResult {
  std::vector<WbemProperty> when;
  std::vector<WbemProperty> out;
};
struct MethodModel {
  WbemClassObject::Method signature;
  std::vector<CannedResult> results;
};
struct InstanceModel {
  std::vector<WbemProperty> properties;
  // Per-instance result lists keyed by method name; ExecMethod prefers them to the class-level
  // list when the path names this instance.
  std::vector<std::pair<std::u16string, std::vector<CannedResult>>> results;
};
struct ClassModel {
  std::u16string name;
  // The key property used in relative paths; empty means a singleton class whose path is Class=@.
  std::u16string key;
  std::vector<WbemProperty> declarations;
  std::vector<MethodModel> methods;
  std::vector<InstanceModel> instances;
};
struct NamespaceModel {
  std::u16string name;
  std::vector<ClassModel> classes;
};

std::optional<std::vector<CannedResult>> ReadResults(const Tree* list,
                                                     const WbemClassObject::Method* signature,
                                                     std::string* error) {
  std::vector<CannedResult> out;
  if (list == nullptr) return out;
  // Without a signature there are no declarations to type against, so untyped conditions and
  // outputs become strings.
  static const std::vector<WbemProperty> kNone;
  for (const auto& [k, node] : *list) {
    CannedResult result;
    // "when" is typed by the method's in-parameters and "out" by its out-parameters, so a "true"
    // condition on an in-parameter declared boolean becomes VT_BOOL.
    auto when = ReadProperties(sim::Child(node, "when"), signature ? signature->in : kNone, error);
    auto outs = ReadProperties(sim::Child(node, "out"), signature ? signature->out : kNone, error);
    if (!when || !outs) return std::nullopt;
    result.when = std::move(*when);
    result.out = std::move(*outs);
    out.push_back(std::move(result));
  }
  return out;
}

std::optional<ClassModel> ReadClass(const Tree& node, std::string* error) {
  ClassModel model;
  model.name = sim::ToUtf16(sim::GetText(node, "name"));
  if (model.name.empty()) {
    if (error) *error = "a class needs a 'name'";
    return std::nullopt;
  }
  model.key = sim::ToUtf16(sim::GetText(node, "key"));
  // Declarations are read against no declarations, so each needs its own "type" or becomes a
  // string.
  auto decls = ReadProperties(sim::Child(node, "properties"), {}, error);
  if (!decls) return std::nullopt;
  model.declarations = std::move(*decls);
  if (const Tree* methods = sim::Child(node, "methods")) {
    for (const auto& [k, m] : *methods) {
      MethodModel method;
      method.signature.name = sim::ToUtf16(sim::GetText(m, "name"));
      auto in = ReadProperties(sim::Child(m, "in"), {}, error);
      auto out = ReadProperties(sim::Child(m, "out"), {}, error);
      if (!in || !out) return std::nullopt;
      method.signature.in = std::move(*in);
      method.signature.out = std::move(*out);
      // Results are read after the signature is filled so they can be typed by this method's own
      // parameters.
      auto results = ReadResults(sim::Child(m, "results"), &method.signature, error);
      if (!results) return std::nullopt;
      method.results = std::move(*results);
      model.methods.push_back(std::move(method));
    }
  }
  if (const Tree* instances = sim::Child(node, "instances")) {
    for (const auto& [k, i] : *instances) {
      InstanceModel instance;
      auto properties = ReadProperties(sim::Child(i, "properties"), model.declarations, error);
      if (!properties) return std::nullopt;
      instance.properties = std::move(*properties);
      if (const Tree* methods = sim::Child(i, "methods")) {
        for (const auto& [mk, m] : *methods) {
          // An instance method entry takes the class method of the same name as its signature, the
          // last match if several; with none, its results are read untyped.
          const std::u16string name = sim::ToUtf16(sim::GetText(m, "name"));
          const WbemClassObject::Method* signature = nullptr;
          for (const auto& cm : model.methods) {
            if (sim::EqualsNoCase(cm.signature.name, name)) signature = &cm.signature;
          }
          auto results = ReadResults(sim::Child(m, "results"), signature, error);
          if (!results) return std::nullopt;
          instance.results.emplace_back(name, std::move(*results));
        }
      }
      model.instances.push_back(std::move(instance));
    }
  }
  return model;
}

std::u16string NormaliseNamespace(std::u16string name) {
  std::replace(name.begin(), name.end(), u'/', u'\\');
  // "//./root/cimv2/" becomes "\\.\root\cimv2\" after the replace, loses the local "\\.\" prefix
  // here and the trailing backslash below, giving "root\cimv2"; other server names are kept.
  if (name.rfind(u"\\\\.\\", 0) == 0) name.erase(0, 4);
  while (!name.empty() && name.back() == u'\\') name.pop_back();
  return name;
}

// Both the described name and the requested one are normalised and compared case-insensitively;
// the first match wins.
const Tree* FindNamespaceNode(const Tree& description, const std::u16string& name) {
  const Tree* wmi = sim::Child(description, "wmi");
  const Tree* namespaces = wmi == nullptr ? nullptr : sim::Child(*wmi, "namespaces");
  if (namespaces == nullptr) return nullptr;
  for (const auto& [k, node] : *namespaces) {
    if (sim::EqualsNoCase(NormaliseNamespace(sim::ToUtf16(sim::GetText(node, "name"))),
                          NormaliseNamespace(name))) {
      return &node;
    }
  }
  return nullptr;
}

// Sets (or adds) a property of an instance from its text form.
void SetInstanceProperty(InstanceModel& instance, std::u16string name, CIMTYPE type, const std::string& text) {
  VARIANT given;
  given.vt = VT_BSTR;
  given.text = sim::ToUtf16(text);
  auto delivered = Deliver(type, given);
  // A text that does not convert to the type leaves the instance unchanged, with no error.
  if (!delivered) return;
  for (auto& property : instance.properties) {
    if (sim::EqualsNoCase(property.name, name)) {
      // The type is replaced too, so a described property of another type takes the type given
      // here.
      property.type = type;
      property.value = std::move(*delivered);
      return;
    }
  }
  instance.properties.push_back(WbemProperty{std::move(name), type, std::move(*delivered)});
}

// Declared ahead because AddAttachedDisks uses it before its definition.
const WbemProperty* FindProperty(const std::vector<WbemProperty>& properties, std::u16string_view name);

// MSFT_PhysicalDisk reports each attached disk as its description and image say: the
// model, both sector sizes and the size. A disk the description's WMI section does not
// list gets an instance of its own (DeviceId is the disk number).
void AddAttachedDisks(ClassModel& cls, const Tree& description) {
  std::vector<const Tree*> described;
  if (const Tree* disks = sim::Child(description, "disks")) {
    for (const auto& [k, node] : *disks) described.push_back(&node);
  }
  // The storage lock is held for the whole loop so the disk list cannot change while it is read;
  // the caller already holds the machine lock.
  sim::storage::StorageLock lock(sim::storage::StorageMutex());
  const sim::storage::Storage* attached = sim::storage::CurrentStorage();
  if (attached == nullptr) return;
  for (const auto& disk : attached->disks) {
    const std::string number = std::to_string(disk->number);
    // The described disk at the position equal to the disk number supplies the model; a missing or
    // empty one falls back to vendor and product joined by a space.
    std::string model = disk->number < described.size() ? sim::GetText(*described[disk->number], "model") : "";
    if (model.empty()) model = disk->spec.vendor + " " + disk->spec.product;

    InstanceModel* instance = nullptr;
    // An instance matches when its DeviceId is a string equal to the decimal disk number; the loop
    // keeps the last such instance.
    for (auto& candidate : cls.instances) {
      const WbemProperty* id = FindProperty(candidate.properties, u"DeviceId");
      if (id != nullptr && id->value.vt == VT_BSTR && id->value.text == sim::ToUtf16(number)) instance = &candidate;
    }
    // Identity fields are written only for a new instance, so a described instance keeps its own;
    // the fields after this block are refreshed on every matched instance.
    if (instance == nullptr) {
      instance = &cls.instances.emplace_back();
      SetInstanceProperty(*instance, u"ObjectId", CIM_STRING, "{1}\\\\PhysicalDisk" + number);
      SetInstanceProperty(*instance, u"DeviceId", CIM_STRING, number);
      SetInstanceProperty(*instance, u"Description", CIM_STRING, "");
      SetInstanceProperty(*instance, u"FriendlyName", CIM_STRING, model);
      SetInstanceProperty(*instance, u"MediaType", CIM_UINT16, "0");
      SetInstanceProperty(*instance, u"BusType", CIM_UINT16, std::to_string(disk->spec.bus_type));
    }
    SetInstanceProperty(*instance, u"Model", CIM_STRING, model);
    SetInstanceProperty(*instance, u"PhysicalSectorSize", CIM_UINT64, std::to_string(disk->spec.physical_sector_size));
    SetInstanceProperty(*instance, u"LogicalSectorSize", CIM_UINT64, std::to_string(disk->spec.logical_sector_size));
    SetInstanceProperty(*instance, u"Size", CIM_UINT64, std::to_string(disk->size));
  }
}

// The namespace with all its classes, read under the machine lock.
HResult LoadNamespace(const std::u16string& name, NamespaceModel& model, std::u16string& server) {
  auto machine = sim::AcquireMachine();
  if (!machine) return HRESULT_FROM_WIN32(ERROR_NOT_READY);
  const Tree* node = FindNamespaceNode(machine->Tree(), name);
  if (node == nullptr) return WBEM_E_INVALID_NAMESPACE;
  // The server used in __PATH and __SERVER is the computer name in upper case.
  server = sim::ToUtf16(sim::UpperAscii(sim::ComputerName(machine->Tree())));
  // The model keeps the namespace name as the description writes it, not as the caller spelled it.
  model.name = sim::ToUtf16(sim::GetText(*node, "name"));
  if (const Tree* classes = sim::Child(*node, "classes")) {
    for (const auto& [k, c] : *classes) {
      auto cls = ReadClass(c, nullptr);
      if (!cls) return WBEM_E_FAILED;  // refused at load; cannot happen
      model.classes.push_back(std::move(*cls));
    }
  }
  for (auto& cls : model.classes) {
    // Disks are added after all classes are read, so described MSFT_PhysicalDisk instances are
    // found and updated.
    if (sim::EqualsNoCase(cls.name, u"MSFT_PhysicalDisk")) AddAttachedDisks(cls, machine->Tree());
  }
  return S_OK;
}

const ClassModel* FindClass(const NamespaceModel& model, std::u16string_view name) {
  for (const auto& c : model.classes) {
    if (sim::EqualsNoCase(c.name, name)) return &c;
  }
  return nullptr;
}

const WbemProperty* FindProperty(const std::vector<WbemProperty>& properties,
                                 std::u16string_view name) {
  for (const auto& p : properties) {
    if (sim::EqualsNoCase(p.name, name)) return &p;
  }
  return nullptr;
}

// A name counts as declared when the class declares it or any instance carries it, so WHERE may
// test instance-only properties while unknown names fail the query.
bool IsDeclared(const ClassModel& cls, std::u16string_view name) {
  if (FindProperty(cls.declarations, name) != nullptr) return true;
  return std::any_of(cls.instances.begin(), cls.instances.end(), [&](const InstanceModel& i) {
    return FindProperty(i.properties, name) != nullptr;
  });
}

// WQL equality: strings compare case-insensitively, numbers by value, booleans by truth.
bool Matches(const VARIANT& value, const sim::WqlLiteral& literal) {
  using Kind = sim::WqlLiteral::Kind;
  // A null value matches only a NULL literal, and a NULL literal matches no other value.
  if (value.vt == VT_NULL || value.vt == VT_EMPTY) return literal.kind == Kind::kNull;
  switch (literal.kind) {
    case Kind::kNull:
      return false;
    case Kind::kBoolean: {
      VARIANT b;
      return VariantChangeType(&b, &value, 0, VT_BOOL) == S_OK && (b.integer != 0) == literal.boolean;
    }
    case Kind::kNumber: {
      VARIANT n;
      // For -5 the value must convert to a negative VT_I8, and 0 - (uint64)(-5) gives 5 to compare
      // with the magnitude.
      if (literal.negative) {
        return VariantChangeType(&n, &value, 0, VT_I8) == S_OK && n.integer < 0 &&
               0 - static_cast<std::uint64_t>(n.integer) == literal.magnitude;
      }
      return VariantChangeType(&n, &value, 0, VT_UI8) == S_OK && n.unsigned_integer == literal.magnitude;
    }
    case Kind::kString: {
      VARIANT t;
      // The value is converted to text and compared folding ASCII case only.
      return VariantChangeType(&t, &value, 0, VT_BSTR) == S_OK && sim::EqualsNoCase(t.text, literal.text);
    }
  }
  return false;
}

std::u16string RelativePath(const ClassModel& cls, const InstanceModel& instance) {
  // Keyless classes, and instances whose key is absent or not convertible to text, get the
  // singleton form Class=@.
  if (cls.key.empty()) return cls.name + u"=@";
  const WbemProperty* key = FindProperty(instance.properties, cls.key);
  VARIANT text;
  if (key == nullptr || VariantChangeType(&text, &key->value, 0, VT_BSTR) != S_OK) {
    return cls.name + u"=@";
  }
  // String-like and boolean keys are quoted; numeric keys are written bare, so a uint32 key Id
  // holding 7 gives Class.Id=7.
  const bool numeric = key->type != CIM_STRING && key->type != CIM_DATETIME &&
                       key->type != CIM_REFERENCE && key->type != CIM_BOOLEAN;
  return cls.name + u"." + cls.key + u"=" + (numeric ? text.text : sim::QuoteObjectPathValue(text.text));
}

WbemObjectPtr MakeInstance(const NamespaceModel& ns, const std::u16string& server,
                           const ClassModel& cls, const InstanceModel& instance) {
  auto object = std::make_shared<WbemClassObject>();
  object->namespace_name = ns.name;
  object->server = server;
  object->class_name = cls.name;
  object->relative_path = RelativePath(cls, instance);
  object->properties = instance.properties;
  // Declared properties the instance lacks are appended with null values after its own, so Get
  // finds every declared name.
  for (const auto& decl : cls.declarations) {
    if (FindProperty(object->properties, decl.name) == nullptr) {
      WbemProperty missing = decl;
      missing.value = NullVariant();
      object->properties.push_back(missing);
    }
  }
  return object;
}

WbemObjectPtr MakeClass(const NamespaceModel& ns, const std::u16string& server,
                        const ClassModel& cls) {
  auto object = std::make_shared<WbemClassObject>();
  object->namespace_name = ns.name;
  object->server = server;
  object->class_name = cls.name;
  // A class object has no relative path, so its __PATH and __RELPATH read as null; its properties
  // are the declarations with null values.
  object->is_class = true;
  object->properties = cls.declarations;
  for (auto& p : object->properties) p.value = NullVariant();
  for (const auto& m : cls.methods) object->methods.push_back(m.signature);
  return object;
}

// The instance an object path names, or null.
const InstanceModel* FindInstance(const ClassModel& cls, const sim::ObjectPath& path) {
  for (const auto& instance : cls.instances) {
    // A keyless path on a keyed class names no instance, while a keyless class with a keyless path
    // gets its first instance; otherwise every key must match and the first instance that does is
    // returned.
    bool all = !path.keys.empty() || cls.key.empty();
    for (const auto& [key, literal] : path.keys) {
      const WbemProperty* p = FindProperty(instance.properties, key);
      if (p == nullptr || !Matches(p->value, literal)) all = false;
    }
    if (all) return &instance;
  }
  return nullptr;
}

struct InstanceRef {
  const ClassModel* cls;
  const InstanceModel* instance;
};

std::optional<InstanceRef> Resolve(const NamespaceModel& ns, const sim::ObjectPath& path) {
  const ClassModel* cls = FindClass(ns, path.class_name);
  if (cls == nullptr) return std::nullopt;
  const InstanceModel* instance = FindInstance(*cls, path);
  if (instance == nullptr) return std::nullopt;
  return InstanceRef{cls, instance};
}

HResult RunSelect(const NamespaceModel& ns, const std::u16string& server, const sim::WqlQuery& q,
                  std::vector<WbemObjectPtr>& out) {
  const ClassModel* cls = FindClass(ns, q.class_name);
  if (cls == nullptr) return WBEM_E_INVALID_CLASS;
  for (const auto& [name, literal] : q.conditions) {
    if (!IsDeclared(*cls, name)) return WBEM_E_INVALID_QUERY;
  }
  for (const auto& instance : cls->instances) {
    bool all = true;
    for (const auto& [name, literal] : q.conditions) {
      const WbemProperty* p = FindProperty(instance.properties, name);
      if (p == nullptr || !Matches(p->value, literal)) all = false;
    }
    if (all) out.push_back(MakeInstance(ns, server, *cls, instance));
  }
  return S_OK;
}

HResult RunAssociators(const NamespaceModel& ns, const std::u16string& server,
                       const sim::WqlQuery& q, std::vector<WbemObjectPtr>& out) {
  // An unresolvable source fails the query before any association is examined.
  auto source = Resolve(ns, q.source);
  if (!source) return WBEM_E_NOT_FOUND;
  std::vector<const InstanceModel*> seen;
  for (const auto& assoc : ns.classes) {
    if (!q.assoc_class.empty() && !sim::EqualsNoCase(assoc.name, q.assoc_class)) continue;
    for (const auto& link : assoc.instances) {
      std::vector<InstanceRef> ends;
      bool touches_source = false;
      for (const auto& p : link.properties) {
        // Only reference properties holding text are followed; unparsable or dangling references
        // are skipped.
        if (p.type != CIM_REFERENCE || p.value.vt != VT_BSTR) continue;
        sim::ObjectPath path;
        if (!sim::ParseObjectPath(p.value.text, path)) continue;
        auto end = Resolve(ns, path);
        if (!end) continue;
        // Instances are compared by address within this one loaded model.
        if (end->instance == source->instance) {
          touches_source = true;
        } else {
          ends.push_back(*end);
        }
      }
      // A link that does not reference the source contributes nothing, even if its other ends
      // match.
      if (!touches_source) continue;
      for (const auto& end : ends) {
        if (!q.result_class.empty() && !sim::EqualsNoCase(end.cls->name, q.result_class)) continue;
        // seen drops instances reached through several links, keeping first-found order.
        if (std::find(seen.begin(), seen.end(), end.instance) != seen.end()) continue;
        seen.push_back(end.instance);
        out.push_back(MakeInstance(ns, server, *end.cls, *end.instance));
      }
    }
  }
  return S_OK;
}

bool ResultApplies(const CannedResult& result, const WbemClassObject* in) {
  // Every condition must be present in the in-parameters and equal as text, case-insensitively; a
  // result without conditions applies to any call, even with no in-parameters.
  for (const auto& condition : result.when) {
    if (in == nullptr) return false;
    const WbemProperty* given = FindProperty(in->properties, condition.name);
    if (given == nullptr) return false;
    VARIANT a, b;
    if (VariantChangeType(&a, &given->value, 0, VT_BSTR) != S_OK ||
        VariantChangeType(&b, &condition.value, 0, VT_BSTR) != S_OK || !sim::EqualsNoCase(a.text, b.text)) {
      return false;
    }
  }
  return true;
}

}  // namespace

HResult WbemClassObject::Get(const char16_t* name, std::int32_t, VARIANT* value, CIMTYPE* type,
                             std::int32_t* flavor) const {
  if (name == nullptr) return WBEM_E_INVALID_PARAMETER;
  const std::u16string wanted = sim::FromPointer(name);
  VARIANT result;
  CIMTYPE result_type = CIM_STRING;
  auto text = [&](const std::u16string& t) {
    result.vt = t.empty() ? VT_NULL : VT_BSTR;
    result.text = t;
  };
  // System properties are checked before the object's own, are always typed CIM_STRING, and an
  // empty one reads as VT_NULL.
  if (sim::EqualsNoCase(wanted, u"__CLASS")) {
    text(class_name);
  } else if (sim::EqualsNoCase(wanted, u"__RELPATH")) {
    text(relative_path);
  } else if (sim::EqualsNoCase(wanted, u"__PATH")) {
    // Server HOST, namespace root\cimv2 and relative path Cls=@ give \\HOST\root\cimv2:Cls=@.
    text(relative_path.empty() ? std::u16string()
                               : u"\\\\" + server + u"\\" + namespace_name + u":" + relative_path);
  } else if (sim::EqualsNoCase(wanted, u"__NAMESPACE")) {
    text(namespace_name);
  } else if (sim::EqualsNoCase(wanted, u"__SERVER")) {
    text(server);
  } else {
    const WbemProperty* property = FindProperty(properties, wanted);
    // An absent name fails before any output is written.
    if (property == nullptr) return WBEM_E_NOT_FOUND;
    result = property->value;
    result_type = property->type;
  }
  if (value != nullptr) *value = std::move(result);
  if (type != nullptr) *type = result_type;
  // Flavor is always reported as 0.
  if (flavor != nullptr) *flavor = 0;
  return S_OK;
}

HResult WbemClassObject::Put(const char16_t* name, std::int32_t, const VARIANT* value, CIMTYPE) {
  if (name == nullptr || value == nullptr) return WBEM_E_INVALID_PARAMETER;
  const std::u16string wanted = sim::FromPointer(name);
  for (auto& property : properties) {
    if (sim::EqualsNoCase(property.name, wanted)) {
      // The value is converted to the property's stored type; the caller's CIMTYPE is ignored, and
      // an unknown name is never added.
      auto delivered = Deliver(property.type, *value);
      if (!delivered) return WBEM_E_TYPE_MISMATCH;
      property.value = std::move(*delivered);
      return S_OK;
    }
  }
  return WBEM_E_NOT_FOUND;
}

HResult WbemClassObject::GetMethod(const char16_t* name, std::int32_t, WbemObjectPtr* in_signature,
                                   WbemObjectPtr* out_signature) const {
  if (name == nullptr) return WBEM_E_INVALID_PARAMETER;
  for (const auto& method : methods) {
    if (!sim::EqualsNoCase(method.name, sim::FromPointer(name))) continue;
    auto make = [&](const std::vector<WbemProperty>& list) -> WbemObjectPtr {
      // A method without in or out parameters gives a null object for that side.
      if (list.empty()) return nullptr;
      auto object = std::make_shared<WbemClassObject>();
      object->namespace_name = namespace_name;
      object->server = server;
      object->class_name = u"__PARAMETERS";
      object->is_class = true;
      object->properties = list;
      for (auto& p : object->properties) p.value = NullVariant();
      return object;
    };
    if (in_signature != nullptr) *in_signature = make(method.in);
    if (out_signature != nullptr) *out_signature = make(method.out);
    return S_OK;
  }
  return WBEM_E_NOT_FOUND;
}

HResult WbemClassObject::SpawnInstance(std::int32_t, WbemObjectPtr* instance) const {
  if (instance == nullptr) return WBEM_E_INVALID_PARAMETER;
  // The copy keeps every property with its current value; methods are dropped and is_class
  // cleared, so it reads as an instance.
  auto copy = std::make_shared<WbemClassObject>(*this);
  copy->is_class = false;
  copy->methods.clear();
  *instance = std::move(copy);
  return S_OK;
}

EnumWbemClassObject::EnumWbemClassObject(std::vector<WbemObjectPtr> objects)
    : objects_(std::move(objects)) {}

HResult EnumWbemClassObject::Next(std::int32_t, std::uint32_t count, WbemObjectPtr* objects,
                                  std::uint32_t* returned) {
  if (objects == nullptr || returned == nullptr) return WBEM_E_INVALID_PARAMETER;
  std::uint32_t n = 0;
  while (n < count && next_ < objects_.size()) objects[n++] = objects_[next_++];
  *returned = n;
  // S_OK only when the full count was returned; a short or empty batch gives WBEM_S_FALSE, and a
  // count of 0 gives S_OK.
  return n == count ? S_OK : WBEM_S_FALSE;
}

WbemServices::WbemServices(std::u16string namespace_name) : namespace_(std::move(namespace_name)) {}

HResult WbemServices::ExecQuery(const char16_t* language, const char16_t* query, std::int32_t,
                                void*, std::shared_ptr<EnumWbemClassObject>* enumerator) {
  if (query == nullptr || enumerator == nullptr) return WBEM_E_INVALID_PARAMETER;
  // A null language reads as empty text and is rejected like any language other than WQL.
  if (!sim::EqualsNoCase(sim::FromPointer(language), u"WQL")) return WBEM_E_INVALID_QUERY_TYPE;
  sim::WqlQuery parsed;
  if (!sim::ParseWql(sim::FromPointer(query), parsed)) return WBEM_E_INVALID_QUERY;
  NamespaceModel model;
  std::u16string server;
  // The namespace is reloaded for every query, so description changes show on the next call; the
  // enumerator keeps the objects built now.
  if (HResult hr = LoadNamespace(namespace_, model, server); hr != S_OK) return hr;
  std::vector<WbemObjectPtr> objects;
  HResult hr = parsed.kind == sim::WqlQuery::Kind::kSelect
                   ? RunSelect(model, server, parsed, objects)
                   : RunAssociators(model, server, parsed, objects);
  if (hr != S_OK) return hr;
  *enumerator = std::make_shared<EnumWbemClassObject>(std::move(objects));
  return S_OK;
}

HResult WbemServices::GetObject(const char16_t* object_path, std::int32_t, void*,
                                WbemObjectPtr* object, void*) {
  if (object_path == nullptr || object == nullptr) return WBEM_E_INVALID_PARAMETER;
  sim::ObjectPath path;
  if (!sim::ParseObjectPath(sim::FromPointer(object_path), path)) return WBEM_E_INVALID_OBJECT_PATH;
  NamespaceModel model;
  std::u16string server;
  if (HResult hr = LoadNamespace(namespace_, model, server); hr != S_OK) return hr;
  const ClassModel* cls = FindClass(model, path.class_name);
  if (cls == nullptr) return WBEM_E_NOT_FOUND;
  // A path with neither keys nor @ names the class itself and is answered with a class object.
  if (path.keys.empty() && !path.singleton) {
    *object = MakeClass(model, server, *cls);
    return S_OK;
  }
  const InstanceModel* instance = FindInstance(*cls, path);
  if (instance == nullptr) return WBEM_E_NOT_FOUND;
  *object = MakeInstance(model, server, *cls, *instance);
  return S_OK;
}

HResult WbemServices::ExecMethod(const char16_t* object_path, const char16_t* method_name,
                                 std::int32_t, void*, const WbemClassObject* in_parameters,
                                 WbemObjectPtr* out_parameters, void*) {
  if (object_path == nullptr || method_name == nullptr) return WBEM_E_INVALID_PARAMETER;
  sim::ObjectPath path;
  if (!sim::ParseObjectPath(sim::FromPointer(object_path), path)) return WBEM_E_INVALID_OBJECT_PATH;
  NamespaceModel model;
  std::u16string server;
  if (HResult hr = LoadNamespace(namespace_, model, server); hr != S_OK) return hr;
  const ClassModel* cls = FindClass(model, path.class_name);
  // An unknown class is WBEM_E_INVALID_CLASS here, whereas GetObject reports WBEM_E_NOT_FOUND.
  if (cls == nullptr) return WBEM_E_INVALID_CLASS;
  const MethodModel* method = nullptr;
  for (const auto& m : cls->methods) {
    // Method lookup keeps the last case-insensitive match.
    if (sim::EqualsNoCase(m.signature.name, sim::FromPointer(method_name))) method = &m;
  }
  if (method == nullptr) return WBEM_E_INVALID_METHOD;
  const std::vector<CannedResult>* results = &method->results;
  // An instance path must name an existing instance, and that instance's result list for this
  // method replaces the class-level one when present.
  if (!path.keys.empty() || path.singleton) {
    const InstanceModel* instance = FindInstance(*cls, path);
    if (instance == nullptr) return WBEM_E_NOT_FOUND;
    for (const auto& [name, list] : instance->results) {
      if (sim::EqualsNoCase(name, method->signature.name)) results = &list;
    }
  }
  // Results are tried in description order and the first that applies wins.
  for (const auto& result : *results) {
    if (!ResultApplies(result, in_parameters)) continue;
    auto out = std::make_shared<WbemClassObject>();
    out->namespace_name = model.name;
    out->server = server;
    out->class_name = u"__PARAMETERS";
    out->properties = method->signature.out;
    // Declared out-parameters come first in signature order with their canned value or null;
    // canned values for undeclared names are appended after.
    for (auto& p : out->properties) {
      const WbemProperty* canned = FindProperty(result.out, p.name);
      p.value = canned == nullptr ? NullVariant() : canned->value;
    }
    for (const auto& p : result.out) {
      if (FindProperty(out->properties, p.name) == nullptr) out->properties.push_back(p);
    }
    // A null out_parameters still succeeds and the result is dropped.
    if (out_parameters != nullptr) *out_parameters = std::move(out);
    return S_OK;
  }
  // A call that no canned result applies to is reported as an invalid parameter.
  return WBEM_E_INVALID_PARAMETER;
}

HResult WbemLocator::ConnectServer(const char16_t* network_resource, const char16_t*,
                                   const char16_t*, const char16_t*, std::int32_t,
                                   const char16_t*, void*, std::shared_ptr<WbemServices>* services) {
  // User, password, locale, flags and authority are ignored.
  if (network_resource == nullptr || services == nullptr) return WBEM_E_INVALID_PARAMETER;
  auto machine = sim::AcquireMachine();
  if (!machine) return HRESULT_FROM_WIN32(ERROR_NOT_READY);
  const std::u16string name = sim::FromPointer(network_resource);
  // The namespace is checked only here; later calls look it up again by name and report
  // WBEM_E_INVALID_NAMESPACE if it is not found then.
  if (FindNamespaceNode(machine->Tree(), name) == nullptr) return WBEM_E_INVALID_NAMESPACE;
  *services = std::make_shared<WbemServices>(NormaliseNamespace(name));
  return S_OK;
}

HResult CoCreateWbemLocator(std::shared_ptr<WbemLocator>* locator) {
  if (locator == nullptr) return E_POINTER;
  // A locator is created only on a thread where COM has been initialised.
  if (!IsComInitializedOnThisThread()) return CO_E_NOTINITIALIZED;
  *locator = std::make_shared<WbemLocator>();
  return S_OK;
}

HResult CoSetProxyBlanket(const std::shared_ptr<WbemServices>& proxy, std::uint32_t, std::uint32_t,
                          const char16_t*, std::uint32_t, std::uint32_t, void*, std::uint32_t) {
  // Authentication settings are accepted and ignored; only a null proxy is refused.
  return proxy == nullptr ? E_INVALIDARG : S_OK;
}

namespace sim {

std::string ValidateWmiSection(const Description& description) {
  const Tree* wmi = Child(description, "wmi");
  const Tree* namespaces = wmi == nullptr ? nullptr : Child(*wmi, "namespaces");
  // A description without WMI namespaces is valid.
  if (namespaces == nullptr) return {};
  std::size_t n = 0;
  for (const auto& [k, ns] : *namespaces) {
    const std::string where = "wmi.namespaces[" + std::to_string(n++) + "]";
    if (GetText(ns, "name").empty()) return where + ".name: missing";
    const Tree* classes = Child(ns, "classes");
    if (classes == nullptr) continue;
    for (const auto& [ck, c] : *classes) {
      std::string error;
      if (!ReadClass(c, &error)) {
        // Stops at the first error, giving for example "wmi.namespaces[0].classes['Cls']: property
        // 'X': unknown type 'y'"; the index counts namespaces in order.
        return where + ".classes['" + GetText(c, "name") + "']: " + error;
      }
    }
  }
  return {};
}

}  // namespace sim
}  // namespace platform

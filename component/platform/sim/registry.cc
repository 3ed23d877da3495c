/*
 * Emulates the Win32 registry API on the machine description, where each root under "registry" is
 * a tree of "keys" entries carrying a "name" and of "values" entries encoded by
 * EncodeRegistryValue. An opened key is a heap RegistryKeyObject whose pointer serves as the HKEY
 * and is tracked in a process-wide set, while the four predefined roots resolve without it and
 * with full access. Each call acquires the machine, resolves the handle to a node by walking its
 * stored path, checks the rights recorded at open time, and saves the machine after any change.
 * Subkey text passes through SplitSubKey and ApplyView, which adds WOW6432Node for the 32-bit
 * view.
 */
#include "platform/registry.h"

#include "platform/machine.h"
#include "sim/registry_store.h"
#include "sim/system_state.h"
#include "sim/validators.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace platform {

struct RegistryKeyObject {
  std::string root;
  std::vector<std::string> path;  // physical path (view redirection applied), stored case
  // Rights requested at open; later value and enumeration calls check against this mask.
  REGSAM access = 0;
};

namespace {

using sim::Tree;

// Requesting any of these at open time needs MayWrite for the root.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE |
                                0x00040000 /*WRITE_DAC*/ | 0x00080000 /*WRITE_OWNER*/;
// Both limits count UTF-16 code units.
constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxValueNameLength = 16383;

// Function-local so that handles work from static initialisers of other files too.
struct HandleTable {
  std::mutex mutex;
  // Membership is what makes a non-predefined HKEY valid, so a closed or unknown pointer is
  // rejected before it is dereferenced.
  std::set<RegistryKeyObject*> handles;
};
HandleTable& Handles() {
  static HandleTable table;
  return table;
}

// Null for every other handle; the returned text is also the root's node name under "registry".
const char* PredefinedRootName(HKEY key) {
  if (key == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
  if (key == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  if (key == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  if (key == HKEY_USERS) return "HKEY_USERS";
  return nullptr;
}

// The key a handle stands for; false for a handle that is not open.
bool Resolve(HKEY key, RegistryKeyObject& out) {
  if (const char* root = PredefinedRootName(key)) {
    // Predefined roots resolve to an empty path with KEY_ALL_ACCESS.
    out = RegistryKeyObject{root, {}, KEY_ALL_ACCESS};
    return true;
  }
  std::lock_guard lock(Handles().mutex);
  if (Handles().handles.count(key) == 0) return false;
  // Copied under the mutex, so the caller keeps a snapshot even if RegCloseKey deletes the object
  // afterwards.
  out = *key;
  return true;
}

// With create false, a missing section gives null; with create true, the sections are added to the
// tree.
Tree* RootNode(Tree& description, const std::string& root, bool create) {
  Tree* registry = create ? &sim::ChildOrCreate(description, "registry")
                          : sim::Child(description, "registry");
  if (registry == nullptr) return nullptr;
  return create ? &sim::ChildOrCreate(*registry, root) : sim::Child(*registry, root);
}

Tree* FindSubKey(Tree& node, const std::string& name) {
  Tree* keys = sim::Child(node, "keys");
  return keys == nullptr ? nullptr : sim::FindNamed(*keys, name);
}

Tree* FindKey(Tree& description, const std::string& root, const std::vector<std::string>& path) {
  // A root that the description leaves out exists, empty.
  Tree* node = RootNode(description, root, true);
  for (const std::string& part : path) {
    node = FindSubKey(*node, part);
    if (node == nullptr) return nullptr;
  }
  return node;
}

// Splits a subkey text; ERROR_BAD_PATHNAME for a leading or doubled separator.
Win32Error SplitSubKey(const char16_t* sub_key, std::vector<std::string>& parts) {
  std::u16string text = sim::FromPointer(sub_key);
  // Example: "A\B\" gives {"A","B"} since a trailing separator is allowed, while "\A" and "A\\B"
  // give ERROR_BAD_PATHNAME, and empty text gives no parts.
  if (!text.empty() && text.front() == u'\\') return ERROR_BAD_PATHNAME;
  std::u16string current;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\\') {
      if (current.empty()) return ERROR_BAD_PATHNAME;
      parts.push_back(sim::ToUtf8(current));
      current.clear();
    } else {
      current += text[i];
    }
  }
  if (!current.empty()) parts.push_back(sim::ToUtf8(current));
  for (const std::string& part : parts) {
    // Counted after splitting, e.g. a 256-unit component gives ERROR_INVALID_PARAMETER.
    if (sim::ToUtf16(part).size() > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
  }
  return ERROR_SUCCESS;
}

bool UsesWow64View(const Tree& description, REGSAM desired) {
  // KEY_WOW64_32KEY wins when both view flags are set; with neither, the process's bitness from
  // the description decides.
  if ((desired & KEY_WOW64_32KEY) != 0) return true;
  if ((desired & KEY_WOW64_64KEY) != 0) return false;
  return sim::IsWow64Process(description);
}

// A 32-bit process sees HKLM\SOFTWARE\<x> and HKCR\CLSID as their WOW6432Node twins.
void ApplyView(const Tree& description, const std::string& root, REGSAM desired,
               std::vector<std::string>& path) {
  if (!UsesWow64View(description, desired)) return;
  // Example: HKLM SOFTWARE\Vendor becomes SOFTWARE\WOW6432Node\Vendor, a lone SOFTWARE is
  // unchanged, and a path already through WOW6432Node is not redirected twice.
  if (root == "HKEY_LOCAL_MACHINE" && path.size() >= 2 && sim::EqualsNoCase(path[0], "SOFTWARE") &&
      !sim::EqualsNoCase(path[1], "WOW6432Node")) {
    path.insert(path.begin() + 1, "WOW6432Node");
  } else if (root == "HKEY_CLASSES_ROOT" && !path.empty() && sim::EqualsNoCase(path[0], "CLSID")) {
    path.insert(path.begin(), "WOW6432Node");
  }
}

bool MayWrite(const Tree& description, const std::string& root) {
  // HKCU is always writable; every other root needs an administrator per the description.
  if (root == "HKEY_CURRENT_USER") return true;
  return sim::IsAdministrator(description);
}

HKEY NewHandle(RegistryKeyObject object) {
  // The object stays registered and owned by the set until RegCloseKey deletes it.
  auto* handle = new RegistryKeyObject(std::move(object));
  std::lock_guard lock(Handles().mutex);
  Handles().handles.insert(handle);
  return handle;
}

// The stored case of each component, for the handle (so later saves keep the original names).
std::vector<std::string> StoredNames(Tree& description, const std::string& root,
                                     const std::vector<std::string>& path) {
  std::vector<std::string> stored;
  Tree* node = RootNode(description, root, false);
  for (const std::string& part : path) {
    node = node == nullptr ? nullptr : FindSubKey(*node, part);
    // Components not found in the tree keep the spelling that was passed in.
    stored.push_back(node == nullptr ? part : sim::GetText(*node, "name"));
  }
  return stored;
}

struct OpenedKey {
  RegistryKeyObject handle;
  // Valid only while the machine reference is held and the tree is not restructured.
  Tree* node = nullptr;
};

// Resolves a handle to its node; the errors a stale or bad handle gives.
Win32Error ResolveNode(sim::MachineRef& machine, HKEY key, OpenedKey& out) {
  if (!Resolve(key, out.handle)) return ERROR_INVALID_HANDLE;
  out.node = FindKey(machine->Tree(), out.handle.root, out.handle.path);
  // A handle whose key was removed after opening gives ERROR_KEY_DELETED rather than
  // ERROR_INVALID_HANDLE.
  return out.node == nullptr ? ERROR_KEY_DELETED : ERROR_SUCCESS;
}

Win32Error SaveMachine(sim::MachineRef& machine) {
  return machine->Save() ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

std::vector<std::pair<std::string, sim::RegistryValue>> ValuesOf(const Tree& node) {
  std::vector<std::pair<std::string, sim::RegistryValue>> values;
  if (const Tree* list = sim::Child(node, "values")) {
    for (const auto& [k, v] : *list) {
      // Values that fail to decode are skipped, so enumeration indices count only decodable
      // values, in tree order.
      if (auto value = sim::DecodeRegistryValue(v, nullptr)) {
        values.emplace_back(sim::GetText(v, "name"), std::move(*value));
      }
    }
  }
  return values;
}

std::vector<std::string> SubKeyNames(const Tree& node) {
  std::vector<std::string> names;
  if (const Tree* keys = sim::Child(node, "keys")) {
    for (const auto& [k, v] : *keys) names.push_back(sim::GetText(v, "name"));
  }
  return names;
}

Win32Error CopyName(const std::u16string& name, char16_t* buffer, std::uint32_t* size) {
  if (buffer == nullptr || size == nullptr) return ERROR_INVALID_PARAMETER;
  // Sizes are in characters and need room for the terminator: "Run" needs at least 4, and with 3
  // the call gives ERROR_MORE_DATA and leaves the size unchanged; on success the size excludes the
  // terminator.
  if (*size <= name.size()) return ERROR_MORE_DATA;
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = 0;
  *size = static_cast<std::uint32_t>(name.size());
  return ERROR_SUCCESS;
}

// The common tail of RegQueryValueExW and RegEnumValueW.
Win32Error CopyData(const sim::RegistryValue& value, std::uint32_t* type, std::uint8_t* data,
                    std::uint32_t* data_size) {
  if (data != nullptr && data_size == nullptr) return ERROR_INVALID_PARAMETER;
  // The type is reported even when the buffer is too small.
  if (type != nullptr) *type = value.type;
  const auto size = static_cast<std::uint32_t>(value.bytes.size());
  if (data == nullptr) {
    if (data_size != nullptr) *data_size = size;
    return ERROR_SUCCESS;
  }
  // Example: a 10-byte value with *data_size 8 gives ERROR_MORE_DATA and sets *data_size to 10; a
  // null data pointer only queries the size.
  if (*data_size < size) {
    *data_size = size;
    return ERROR_MORE_DATA;
  }
  if (size != 0) std::memcpy(data, value.bytes.data(), size);
  *data_size = size;
  return ERROR_SUCCESS;
}

Win32Error OpenOrCreate(HKEY key, const char16_t* sub_key, REGSAM desired, bool create,
                        HKEY* result, std::uint32_t* disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  auto machine = sim::AcquireMachine();
  if (!machine) return ERROR_NOT_READY;
  OpenedKey parent;
  // The handle is checked before the subkey text, so a bad handle is reported first.
  if (Win32Error error = ResolveNode(machine, key, parent); error != ERROR_SUCCESS) return error;
  std::vector<std::string> relative;
  if (Win32Error error = SplitSubKey(sub_key, relative); error != ERROR_SUCCESS) return error;
  // Creating a predefined root itself is refused, while opening it with an empty subkey yields a
  // new handle to the root.
  if (create && relative.empty() && PredefinedRootName(key) != nullptr) {
    return ERROR_BAD_PATHNAME;
  }
  std::vector<std::string> path = parent.handle.path;
  path.insert(path.end(), relative.begin(), relative.end());
  Tree& description = machine->Tree();
  // Applied to the combined path; a parent opened through the 32-bit view is not given a second
  // WOW6432Node.
  ApplyView(description, parent.handle.root, desired, path);
  // Checked before existence, so asking for write rights without permission fails even for a
  // missing key.
  if ((desired & kWriteRights) != 0 && !MayWrite(description, parent.handle.root)) {
    return ERROR_ACCESS_DENIED;
  }
  Tree* node = FindKey(description, parent.handle.root, path);
  bool created = false;
  if (node == nullptr) {
    if (!create) return ERROR_FILE_NOT_FOUND;
    // Creating depends on the parent handle's rights, and predefined roots have all of them.
    if ((parent.handle.access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
    node = RootNode(description, parent.handle.root, true);
    // Every missing component is created, e.g. creating A\B\C when only A exists adds B and then
    // C.
    for (const std::string& part : path) {
      Tree* next = FindSubKey(*node, part);
      if (next == nullptr) {
        Tree fresh;
        sim::PutText(fresh, "name", part);
        Tree& keys = sim::ChildOrCreate(*node, "keys");
        sim::PushBack(keys, fresh);
        // PushBack appends, so the new node is the last child.
        next = &keys.back().second;
      }
      node = next;
    }
    created = true;
  }
  // Computed after creation, so the handle carries the names as now stored.
  RegistryKeyObject object{parent.handle.root, StoredNames(description, parent.handle.root, path),
                           desired};
  if (created) {
    // Only a creation is saved, so opening an existing key never writes; if the save fails, no
    // handle is returned.
    if (Win32Error error = SaveMachine(machine); error != ERROR_SUCCESS) return error;
  }
  if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = NewHandle(std::move(object));
  return ERROR_SUCCESS;
}

// Removes only the first case-insensitive match and does nothing when none matches.
void DeleteNodeFromParent(Tree& parent, const std::string& name) {
  Tree* keys = sim::Child(parent, "keys");
  if (keys == nullptr) return;
  for (auto it = keys->begin(); it != keys->end(); ++it) {
    if (sim::EqualsNoCase(sim::GetText(it->second, "name"), name)) {
      keys->erase(it);
      return;
    }
  }
}

// view selects the WOW64 redirection as in OpenOrCreate, and tree selects RegDeleteTreeW
// behaviour.
Win32Error DeleteKey(HKEY key, const char16_t* sub_key, REGSAM view, bool tree) {
  auto machine = sim::AcquireMachine();
  if (!machine) return ERROR_NOT_READY;
  OpenedKey parent;
  if (Win32Error error = ResolveNode(machine, key, parent); error != ERROR_SUCCESS) return error;
  std::vector<std::string> relative;
  if (Win32Error error = SplitSubKey(sub_key, relative); error != ERROR_SUCCESS) return error;
  std::vector<std::string> path = parent.handle.path;
  path.insert(path.end(), relative.begin(), relative.end());
  Tree& description = machine->Tree();
  ApplyView(description, parent.handle.root, view, path);
  if (!MayWrite(description, parent.handle.root)) return ERROR_ACCESS_DENIED;
  Tree* node = FindKey(description, parent.handle.root, path);
  if (node == nullptr) return ERROR_FILE_NOT_FOUND;
  if (tree && relative.empty()) {
    // RegDeleteTreeW with no subkey empties the key and keeps it.
    node->erase("keys");
    node->erase("values");
    return SaveMachine(machine);
  }
  // Example: RegDeleteKeyW(HKEY_CURRENT_USER, u"") reaches this check with an empty path and is
  // refused.
  if (path.empty()) return ERROR_ACCESS_DENIED;  // a root cannot be deleted
  // A plain delete refuses a key that has subkeys, but values do not block it.
  if (!tree && !SubKeyNames(*node).empty()) return ERROR_ACCESS_DENIED;
  // The parent is found by dropping the last component, and the key is removed from it by that
  // last name.
  std::vector<std::string> parent_path(path.begin(), path.end() - 1);
  Tree* parent_node = FindKey(description, parent.handle.root, parent_path);
  if (parent_node == nullptr) return ERROR_FILE_NOT_FOUND;
  DeleteNodeFromParent(*parent_node, path.back());
  return SaveMachine(machine);
}

}  // namespace

Win32Error RegOpenKeyExW(HKEY key, const char16_t* sub_key, std::uint32_t options,
                         REGSAM desired, HKEY* result) {
  (void)options;
  return OpenOrCreate(key, sub_key, desired, false, result, nullptr);
}

Win32Error RegCreateKeyExW(HKEY key, const char16_t* sub_key, std::uint32_t reserved,
                           const char16_t* class_name, std::uint32_t options, REGSAM desired,
                           const void* security_attributes, HKEY* result,
                           std::uint32_t* disposition) {
  (void)reserved, (void)class_name, (void)options, (void)security_attributes;
  return OpenOrCreate(key, sub_key, desired, true, result, disposition);
}

Win32Error RegCloseKey(HKEY key) {
  // Predefined roots are never freed, so closing them always succeeds.
  if (PredefinedRootName(key) != nullptr) return ERROR_SUCCESS;
  std::lock_guard lock(Handles().mutex);
  // Removed from the set before the delete, so a concurrent Resolve cannot copy a freed object,
  // and a second close gives ERROR_INVALID_HANDLE.
  if (Handles().handles.erase(key) == 0) return ERROR_INVALID_HANDLE;
  delete key;
  return ERROR_SUCCESS;
}

Win32Error RegQueryValueExW(HKEY key, const char16_t* value_name, std::uint32_t* reserved,
                            std::uint32_t* type, std::uint8_t* data, std::uint32_t* data_size) {
  (void)reserved;
  auto machine = sim::AcquireMachine();
  if (!machine) return ERROR_NOT_READY;
  OpenedKey opened;
  if (Win32Error error = ResolveNode(machine, key, opened); error != ERROR_SUCCESS) return error;
  if ((opened.handle.access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  const std::string name = sim::ToUtf8(sim::FromPointer(value_name));
  for (const auto& [stored, value] : ValuesOf(*opened.node)) {
    // Value names are compared without regard to case.
    if (sim::EqualsNoCase(stored, name)) return CopyData(value, type, data, data_size);
  }
  return ERROR_FILE_NOT_FOUND;
}

Win32Error RegSetValueExW(HKEY key, const char16_t* value_name, std::uint32_t reserved,
                          std::uint32_t type, const std::uint8_t* data, std::uint32_t data_size) {
  (void)reserved;
  // A null pointer with a zero size stores an empty value.
  if (data == nullptr && data_size != 0) return ERROR_NOACCESS;
  const std::u16string name16 = sim::FromPointer(value_name);
  // Limited in UTF-16 code units.
  if (name16.size() > kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
  auto machine = sim::AcquireMachine();
  if (!machine) return ERROR_NOT_READY;
  OpenedKey opened;
  if (Win32Error error = ResolveNode(machine, key, opened); error != ERROR_SUCCESS) return error;
  if ((opened.handle.access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  const std::string name = sim::ToUtf8(name16);
  sim::RegistryValue value{type, std::vector<std::uint8_t>(data, data + data_size)};
  Tree& values = sim::ChildOrCreate(*opened.node, "values");
  bool replaced = false;
  for (auto& [k, v] : values) {
    if (sim::EqualsNoCase(sim::GetText(v, "name"), name)) {
      // The replacement keeps the stored spelling of the name.
      v = sim::EncodeRegistryValue(sim::GetText(v, "name"), value);
      replaced = true;
      break;
    }
  }
  // New values are appended, so enumeration follows insertion order.
  if (!replaced) sim::PushBack(values, sim::EncodeRegistryValue(name, value));
  return SaveMachine(machine);
}

Win32Error RegDeleteValueW(HKEY key, const char16_t* value_name) {
  auto machine = sim::AcquireMachine();
  if (!machine) return ERROR_NOT_READY;
  OpenedKey opened;
  if (Win32Error error = ResolveNode(machine, key, opened); error != ERROR_SUCCESS) return error;
  if ((opened.handle.access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  const std::string name = sim::ToUtf8(sim::FromPointer(value_name));
  Tree* values = sim::Child(*opened.node, "values");
  if (values == nullptr) return ERROR_FILE_NOT_FOUND;
  for (auto it = values->begin(); it != values->end(); ++it) {
    if (sim::EqualsNoCase(sim::GetText(it->second, "name"), name)) {
      values->erase(it);
      return SaveMachine(machine);
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

Win32Error RegDeleteKeyW(HKEY key, const char16_t* sub_key) {
  // View 0 leaves the choice to the process bitness in UsesWow64View.
  return DeleteKey(key, sub_key, 0, false);
}

Win32Error RegDeleteKeyExW(HKEY key, const char16_t* sub_key, REGSAM view, std::uint32_t) {
  return DeleteKey(key, sub_key, view, false);
}

Win32Error RegDeleteTreeW(HKEY key, const char16_t* sub_key) {
  return DeleteKey(key, sub_key, 0, true);
}

Win32Error RegEnumKeyExW(HKEY key, std::uint32_t index, char16_t* name, std::uint32_t* name_size,
                         std::uint32_t*, char16_t* class_name, std::uint32_t* class_size,
                         FILETIME* last_write_time) {
  auto machine = sim::AcquireMachine();
  if (!machine) return ERROR_NOT_READY;
  OpenedKey opened;
  if (Win32Error error = ResolveNode(machine, key, opened); error != ERROR_SUCCESS) return error;
  if ((opened.handle.access & KEY_ENUMERATE_SUB_KEYS) == 0) return ERROR_ACCESS_DENIED;
  // Subkeys are listed in tree order; class and last-write time come back empty and zero because
  // the description stores none.
  std::vector<std::string> names = SubKeyNames(*opened.node);
  if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
  if (Win32Error error = CopyName(sim::ToUtf16(names[index]), name, name_size);
      error != ERROR_SUCCESS) {
    return error;
  }
  if (class_name != nullptr && class_size != nullptr && *class_size > 0) class_name[0] = 0;
  if (class_size != nullptr) *class_size = 0;
  if (last_write_time != nullptr) *last_write_time = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

Win32Error RegEnumValueW(HKEY key, std::uint32_t index, char16_t* value_name,
                         std::uint32_t* value_name_size, std::uint32_t*, std::uint32_t* type,
                         std::uint8_t* data, std::uint32_t* data_size) {
  auto machine = sim::AcquireMachine();
  if (!machine) return ERROR_NOT_READY;
  OpenedKey opened;
  if (Win32Error error = ResolveNode(machine, key, opened); error != ERROR_SUCCESS) return error;
  if ((opened.handle.access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  // Indexes count only values that decode, the same list RegQueryValueExW searches.
  auto values = ValuesOf(*opened.node);
  if (index >= values.size()) return ERROR_NO_MORE_ITEMS;
  if (Win32Error error = CopyName(sim::ToUtf16(values[index].first), value_name, value_name_size);
      error != ERROR_SUCCESS) {
    return error;
  }
  return CopyData(values[index].second, type, data, data_size);
}

Win32Error RegQueryInfoKeyW(HKEY key, char16_t* class_name, std::uint32_t* class_size,
                            std::uint32_t*, std::uint32_t* sub_keys,
                            std::uint32_t* max_sub_key_length, std::uint32_t* max_class_length,
                            std::uint32_t* values, std::uint32_t* max_value_name_length,
                            std::uint32_t* max_value_length,
                            std::uint32_t* security_descriptor_size, FILETIME* last_write_time) {
  auto machine = sim::AcquireMachine();
  if (!machine) return ERROR_NOT_READY;
  OpenedKey opened;
  if (Win32Error error = ResolveNode(machine, key, opened); error != ERROR_SUCCESS) return error;
  if ((opened.handle.access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  // Key and value name lengths are counted in UTF-16 code units and data in bytes, all over the
  // key's current contents.
  std::uint32_t longest_key = 0, longest_name = 0, longest_data = 0;
  const auto names = SubKeyNames(*opened.node);
  for (const auto& n : names) {
    longest_key = std::max<std::uint32_t>(longest_key, sim::ToUtf16(n).size());
  }
  const auto list = ValuesOf(*opened.node);
  for (const auto& [n, v] : list) {
    longest_name = std::max<std::uint32_t>(longest_name, sim::ToUtf16(n).size());
    longest_data = std::max<std::uint32_t>(longest_data, v.bytes.size());
  }
  if (class_name != nullptr && class_size != nullptr && *class_size > 0) class_name[0] = 0;
  if (class_size != nullptr) *class_size = 0;
  if (sub_keys != nullptr) *sub_keys = static_cast<std::uint32_t>(names.size());
  if (max_sub_key_length != nullptr) *max_sub_key_length = longest_key;
  if (max_class_length != nullptr) *max_class_length = 0;
  if (values != nullptr) *values = static_cast<std::uint32_t>(list.size());
  if (max_value_name_length != nullptr) *max_value_name_length = longest_name;
  if (max_value_length != nullptr) *max_value_length = longest_data;
  if (security_descriptor_size != nullptr) *security_descriptor_size = 0;
  if (last_write_time != nullptr) *last_write_time = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

namespace sim {

namespace {
// Recurses with a growing path so errors read like
// "registry.HKEY_LOCAL_MACHINE\SOFTWARE.values['x']: ..."; the first error found is returned.
std::string ValidateKey(const Tree& node, const std::string& where) {
  if (const Tree* keys = Child(node, "keys")) {
    for (const auto& [k, sub] : *keys) {
      const std::string name = GetText(sub, "name");
      if (name.empty() || name.find('\\') != std::string::npos) {
        return where + ".keys: a key needs a 'name' without backslash";
      }
      if (std::string error = ValidateKey(sub, where + "\\" + name); !error.empty()) return error;
    }
  }
  if (const Tree* values = Child(node, "values")) {
    for (const auto& [k, v] : *values) {
      // The name must be present but may be empty.
      if (Child(v, "name") == nullptr) return where + ".values: a value needs a 'name'";
      std::string why;
      if (!DecodeRegistryValue(v, &why)) {
        return where + ".values['" + GetText(v, "name") + "']: " + why;
      }
    }
  }
  return {};
}
}  // namespace

std::string ValidateRegistrySection(const Description& description) {
  const Tree* registry = Child(description, "registry");
  if (registry == nullptr) return {};
  static const char* kRoots[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                 "HKEY_USERS"};
  for (const auto& entry : *registry) {
    const std::string& root = entry.first;
    const Tree& node = entry.second;
    // Root names are compared exactly, so "hkey_current_user" is reported as unknown.
    if (std::none_of(std::begin(kRoots), std::end(kRoots),
                     [&](const char* r) { return root == r; })) {
      return "registry." + root + ": unknown root key";
    }
    if (std::string error = ValidateKey(node, "registry." + root); !error.empty()) return error;
  }
  return {};
}

}  // namespace sim
}  // namespace platform

/*
 * Simulates the firmware type query and UEFI variable reads and writes over the loaded machine's
 * description. Its "firmware" section holds a type and a list of variables, each with a name, GUID
 * text, hex data and optional attributes. Every variable call first runs Prepare, which checks
 * that a machine is loaded, the privilege is enabled on the thread, the firmware is UEFI and the
 * GUID parses. The call then finds the entry by exact name and parsed GUID. Writes change the
 * in-memory tree and then save the whole description, and ValidateFirmwareSection checks the same
 * section shape when a machine loads.
 */
#include "platform/firmware.h"

#include "platform/com.h"
#include "platform/machine.h"
#include "platform/security.h"
#include "sim/text.h"
#include "sim/validators.h"

#include <cstring>

namespace platform {
namespace {

using sim::Tree;

// Reported when a variable has no "attributes" entry, and written by the setter that takes no
// attributes.
constexpr std::uint32_t kDefaultAttributes = VARIABLE_ATTRIBUTE_NON_VOLATILE |
                                             VARIABLE_ATTRIBUTE_BOOTSERVICE_ACCESS |
                                             VARIABLE_ATTRIBUTE_RUNTIME_ACCESS;

// Only a "firmware.type" equal to "uefi" in any letter case counts; a missing section or any other
// type reads as BIOS.
bool IsUefi(const Tree& description) {
  const Tree* firmware = sim::Child(description, "firmware");
  return firmware != nullptr && sim::EqualsNoCase(sim::GetText(*firmware, "type"), "uefi");
}

// Compares parsed values rather than text, so stored "{abc…}" matches a wanted GUID whatever the
// letter case; stored text that does not parse never matches.
bool SameGuid(const std::string& stored, const GUID& wanted) {
  GUID guid{};
  return GuidFromString(sim::ToUtf16(stored), guid) && guid == wanted;
}

// Returns the first entry whose name and GUID both match, so a later entry with the same pair is
// never reached.
Tree* FindVariable(Tree& description, const std::u16string& name, const GUID& guid) {
  Tree* firmware = sim::Child(description, "firmware");
  Tree* variables = firmware == nullptr ? nullptr : sim::Child(*firmware, "variables");
  if (variables == nullptr) return nullptr;
  for (auto& [k, v] : *variables) {
    // UEFI variable names are case-sensitive.
    if (sim::GetText(v, "name") == sim::ToUtf8(name) && SameGuid(sim::GetText(v, "guid"), guid)) {
      return &v;
    }
  }
  return nullptr;
}

// The checks every variable call makes first; false with the last error set.
bool Prepare(sim::MachineRef& machine, const char16_t* name, const char16_t* guid_text, GUID& guid) {
  // The order of these checks decides which error a caller sees: on a BIOS machine without the
  // privilege the answer is ERROR_PRIVILEGE_NOT_HELD, not ERROR_INVALID_FUNCTION.
  if (!machine) {
    SetLastError(ERROR_NOT_READY);
    return false;
  }
  if (!sim::IsPrivilegeEnabledOnThread(SE_SYSTEM_ENVIRONMENT_NAME)) {
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return false;
  }
  if (!IsUefi(machine->Tree())) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return false;
  }
  if (name == nullptr || guid_text == nullptr || !GuidFromString(sim::FromPointer(guid_text), guid)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

}  // namespace

// Needs no privilege, unlike the variable calls; a machine without a firmware section reads as
// BIOS.
bool GetFirmwareType(FIRMWARE_TYPE* type) {
  if (type == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  auto machine = sim::AcquireMachine();
  if (!machine) {
    SetLastError(ERROR_NOT_READY);
    return false;
  }
  *type = IsUefi(machine->Tree()) ? FirmwareTypeUefi : FirmwareTypeBios;
  return true;
}

// Returns the data's byte count, or 0 with the last error set; a variable with empty data also
// returns 0 but with ERROR_SUCCESS, so only the last error tells it from a failure.
std::uint32_t GetFirmwareEnvironmentVariableExW(const char16_t* name, const char16_t* guid_text,
                                                void* buffer, std::uint32_t size,
                                                std::uint32_t* attributes) {
  auto machine = sim::AcquireMachine();
  GUID guid{};
  if (!Prepare(machine, name, guid_text, guid)) return 0;
  const Tree* variable = FindVariable(machine->Tree(), sim::FromPointer(name), guid);
  if (variable == nullptr) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  // Data that does not decode as hexadecimal reads as empty.
  const auto data = sim::HexDecode(sim::GetText(*variable, "data")).value_or(std::vector<std::uint8_t>{});
  // A null buffer fails even for empty data; for a 4-byte variable, a size of 3 gives
  // ERROR_INSUFFICIENT_BUFFER and nothing is copied.
  if (buffer == nullptr || size < data.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
  if (attributes != nullptr) {
    *attributes = static_cast<std::uint32_t>(sim::GetUnsigned(*variable, "attributes", kDefaultAttributes));
  }
  SetLastError(ERROR_SUCCESS);
  return static_cast<std::uint32_t>(data.size());
}

std::uint32_t GetFirmwareEnvironmentVariableW(const char16_t* name, const char16_t* guid,
                                              void* buffer, std::uint32_t size) {
  return GetFirmwareEnvironmentVariableExW(name, guid, buffer, size, nullptr);
}

// A zero size, or attributes without either access bit, deletes the variable; otherwise the entry
// is replaced in place or appended.
bool SetFirmwareEnvironmentVariableExW(const char16_t* name, const char16_t* guid_text,
                                       const void* value, std::uint32_t size,
                                       std::uint32_t attributes) {
  auto machine = sim::AcquireMachine();
  GUID guid{};
  if (!Prepare(machine, name, guid_text, guid)) return false;
  if (size != 0 && value == nullptr) {
    SetLastError(ERROR_NOACCESS);
    return false;
  }
  const std::u16string variable_name = sim::FromPointer(name);
  if (variable_name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  Tree& firmware = sim::ChildOrCreate(machine->Tree(), "firmware");
  Tree& variables = sim::ChildOrCreate(firmware, "variables");
  Tree* existing = FindVariable(machine->Tree(), variable_name, guid);
  // For example, attributes of NON_VOLATILE alone delete the variable even when data is given.
  if (size == 0 || (attributes & (VARIABLE_ATTRIBUTE_BOOTSERVICE_ACCESS | VARIABLE_ATTRIBUTE_RUNTIME_ACCESS)) == 0) {
    if (existing == nullptr) {
      SetLastError(ERROR_ENVVAR_NOT_FOUND);
      return false;
    }
    // Erases by the identity of the node found, not by key, since entries share keys in the tree.
    for (auto it = variables.begin(); it != variables.end(); ++it) {
      if (&it->second == existing) {
        variables.erase(it);
        break;
      }
    }
  } else {
    // The GUID is stored in StringFromGUID2's braced form rather than the caller's text; 64
    // characters hold its 38 plus the terminator.
    char16_t guid_buffer[64] = {};
    StringFromGUID2(guid, guid_buffer, 64);
    Tree node;
    sim::PutText(node, "name", sim::ToUtf8(variable_name));
    sim::PutText(node, "guid", sim::ToUtf8(guid_buffer));
    // Stores exactly the attributes passed, including any bits beyond the access ones.
    sim::PutText(node, "attributes", std::to_string(attributes));
    sim::PutText(node, "data", sim::HexEncode(static_cast<const std::uint8_t*>(value), size));
    if (existing != nullptr) {
      *existing = node;
    } else {
      sim::PushBack(variables, node);
    }
  }
  // A failed save still returns false with ERROR_WRITE_FAULT after the tree has already been
  // changed in memory.
  if (!machine->Save()) {
    SetLastError(ERROR_WRITE_FAULT);
    return false;
  }
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool SetFirmwareEnvironmentVariableW(const char16_t* name, const char16_t* guid, const void* value,
                                     std::uint32_t size) {
  return SetFirmwareEnvironmentVariableExW(name, guid, value, size, kDefaultAttributes);
}

namespace sim {

// Returns the first problem as text naming its path, or empty; a missing section passes, and a
// missing type counts as "bios".
std::string ValidateFirmwareSection(const Description& description) {
  const Tree* firmware = Child(description, "firmware");
  if (firmware == nullptr) return {};
  const std::string type = GetText(*firmware, "type", "bios");
  if (!EqualsNoCase(type, "uefi") && !EqualsNoCase(type, "bios")) {
    return "firmware.type: expected \"uefi\" or \"bios\", got '" + type + "'";
  }
  if (const Tree* variables = Child(*firmware, "variables")) {
    std::size_t index = 0;
    for (const auto& [k, v] : *variables) {
      const std::string where = "firmware.variables[" + std::to_string(index++) + "]";
      if (GetText(v, "name").empty()) return where + ".name: missing";
      GUID guid{};
      if (!GuidFromString(ToUtf16(GetText(v, "guid")), guid)) {
        return where + ".guid: expected {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
      }
      if (!HexDecode(GetText(v, "data"))) return where + ".data: not hexadecimal";
      // Attributes are optional, but when present they must parse as an unsigned number.
      if (const Tree* a = Child(v, "attributes"); a != nullptr && !ParseUnsigned(a->data())) {
        return where + ".attributes: expected a number";
      }
    }
  }
  return {};
}

}  // namespace sim
}  // namespace platform

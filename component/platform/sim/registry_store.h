#pragma once
// How registry values live in the description: an array of {"name", "type", "data"} where
// strings are UTF-8 text, REG_MULTI_SZ an array of texts, numbers decimal (or 0x-hex), and
// binary data hex. Data that is not well-formed for its type (a string without terminator,
// a DWORD of three bytes) is kept byte-exact as "hex" beside the type.

#include "sim/text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::sim {

struct RegistryValue {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> bytes;
};

std::optional<std::uint32_t> ParseRegistryType(const std::string& text);
std::string RegistryTypeName(std::uint32_t type);
// nullopt when the node is malformed; *error then says why.
std::optional<RegistryValue> DecodeRegistryValue(const Tree& node, std::string* error);
Tree EncodeRegistryValue(const std::string& name, const RegistryValue& value);

// Convenience for code that fills descriptions (defaults, tests, tools).
// path is "HKEY_LOCAL_MACHINE\\SOFTWARE\\..." (physical: no view redirection).
void PutRegistryString(Tree& description, const std::string& key_path, const std::string& name,
                       const std::string& text, std::uint32_t type = 1);
void PutRegistryDword(Tree& description, const std::string& key_path, const std::string& name,
                      std::uint32_t value);
void PutRegistryKey(Tree& description, const std::string& key_path);

}  // namespace platform::sim

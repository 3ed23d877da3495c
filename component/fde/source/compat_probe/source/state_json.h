#pragma once
// The state file's JSON, as the property_tree JSON writer lays it out (indented, every
// value a string, arrays as members with empty names) and as its reader takes it back.
//
// The file is single-byte text: a unit up to 0xFF is one byte (Latin-1 above 0x7F) and
// every unit above 0xFF is written as \uXXXX, so a character above U+FFFF becomes its two
// surrogate escapes. The property_tree writer cannot be used as it stands on this
// platform: over UTF-32 text it clamps such characters to \uFFFF, and a char16_t stream
// has no character-type facet. So the tree holds UTF-16 units, property_tree escapes them
// (its escaping is per unit), and the layout is written here, unit by unit.

#include <string>

#include <boost/property_tree/ptree.hpp>

#include "platform/bounded_json.h"

namespace compat_probe {

using StateTree = boost::property_tree::basic_ptree<std::u16string, std::u16string>;

// The bytes of the file. Throws json_parser_error for a tree that JSON cannot hold (a node
// with both a value and members, a root with a value), std::bad_alloc.
std::string WriteStateJson(const StateTree& tree);

// A state file holds a phase, a folder and a short report: a few hundred bytes.
inline constexpr platform::json::JsonLimits kStateFileLimits{1u << 20};

// Parses the bytes of a file. Throws json_parser_error for text that is not JSON (an
// unpaired surrogate escape included) or that is out of kStateFileLimits, std::bad_alloc.
void ReadStateJson(const std::string& bytes, StateTree& tree);

// A value as the tree's integer translator reads it: optional blanks, an optional sign,
// decimal digits, optional blanks, and nothing else; false when it does not fit 32 bits.
bool ParseStateInteger(const std::u16string& text, std::int32_t& value) noexcept;

}  // namespace compat_probe

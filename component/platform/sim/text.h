#pragma once
// Text and number helpers shared by the simulated facilities. Names in the simulated
// registry and WMI are compared the way Windows compares them there: case-insensitively,
// folding ASCII letters (enough for the names this machine holds).

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sim {

std::string ToUtf8(std::u16string_view text);
// Invalid UTF-8 becomes U+FFFD; never throws.
std::u16string ToUtf16(std::string_view text);
// Length of a NUL-terminated UTF-16 text; 0 for null.
std::size_t Utf16Length(const char16_t* text);
std::u16string FromPointer(const char16_t* text);

char16_t FoldAscii(char16_t c);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
bool EqualsNoCase(std::string_view a, std::string_view b);
std::string UpperAscii(std::string text);

std::string HexEncode(const std::uint8_t* data, std::size_t size);
// Accepts upper/lower case and ignores blanks; nullopt for anything else.
std::optional<std::vector<std::uint8_t>> HexDecode(std::string_view text);

// Decimal or 0x-prefixed hexadecimal; nullopt when out of range or malformed.
std::optional<std::uint64_t> ParseUnsigned(std::string_view text);
std::optional<std::int64_t> ParseSigned(std::string_view text);
std::optional<bool> ParseBool(std::string_view text);

using Tree = boost::property_tree::ptree;

// Children of a JSON array/object node, and lookups that never treat '.' as a path separator.
const Tree* Child(const Tree& node, const std::string& key);
Tree* Child(Tree& node, const std::string& key);
Tree& ChildOrCreate(Tree& node, const std::string& key);
// In an array of objects, the element whose "name" equals the name (case-insensitively).
Tree* FindNamed(Tree& array, std::string_view name);
const Tree* FindNamed(const Tree& array, std::string_view name);
std::string GetText(const Tree& node, const std::string& key, const std::string& fallback = {});
std::uint64_t GetUnsigned(const Tree& node, const std::string& key, std::uint64_t fallback);
void PutText(Tree& node, const std::string& key, const std::string& value);
void PushBack(Tree& array, Tree element);

}  // namespace platform::sim

/*
 * Converts registry values between their raw byte form and entries in the description tree, and
 * writes values and keys into that tree. DecodeRegistryValue turns a node's type plus "data" or
 * "hex" into little-endian bytes. EncodeRegistryValue goes the other way: it picks a readable
 * "data" form only when that form decodes back to the same bytes, and otherwise falls back to
 * "hex". The Put helpers build bytes with the same layout the decoder produces. KeyNode then finds
 * or creates the key under "registry" from a backslash path, and PutValue replaces or appends the
 * value by name.
 */
#include "sim/registry_store.h"

namespace platform::sim {
namespace {

// One row of the two-way table between type codes and names; a code without a row is written and
// read as a decimal number.
struct TypeName {
  std::uint32_t type;
  const char* name;
};
constexpr TypeName kTypeNames[] = {{0, "REG_NONE"},      {1, "REG_SZ"},     {2, "REG_EXPAND_SZ"},
                                   {3, "REG_BINARY"},    {4, "REG_DWORD"},  {7, "REG_MULTI_SZ"},
                                   {11, "REG_QWORD"}};

// Each unit goes low byte first, then a two-byte zero terminator follows: u"Hi" becomes 48 00 69
// 00 00 00. Every string form built here relies on that trailing terminator.
void AppendUtf16Le(std::vector<std::uint8_t>& out, std::u16string_view text) {
  for (char16_t c : text) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
}

// The units of a well-formed terminated string, or nullopt.
std::optional<std::u16string> TerminatedText(const std::vector<std::uint8_t>& bytes) {
  // Odd sizes and anything shorter than one terminator are rejected, so the loop always pairs
  // bytes and text is never empty when back() is read.
  if (bytes.size() < 2 || bytes.size() % 2 != 0) return std::nullopt;
  std::u16string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
  }
  // Only the last unit is checked; embedded zero units are kept for the caller to judge.
  if (text.back() != 0) return std::nullopt;
  text.pop_back();
  return text;
}

// Strings that fail this check are stored as hex, so encoding never loses bytes through UTF-8
// conversion.
bool RoundTrips(std::u16string_view text) { return ToUtf16(ToUtf8(text)) == text; }

// Empty segments are dropped, so leading, doubled or trailing backslashes make no difference:
// HKLM, two backslashes, A and a final backslash give just the parts HKLM and A.
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : path) {
    if (c == '\\') {
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

// The first segment is a child of "registry" keyed by the segment itself, while deeper keys are
// entries of a "keys" array matched with FindNamed and created with a "name" field when missing. A
// path with no segments makes parts.at(0) throw std::out_of_range.
Tree& KeyNode(Tree& description, const std::string& key_path) {
  std::vector<std::string> parts = SplitPath(key_path);
  Tree* node = &ChildOrCreate(ChildOrCreate(description, "registry"), parts.at(0));
  for (std::size_t i = 1; i < parts.size(); ++i) {
    Tree& keys = ChildOrCreate(*node, "keys");
    Tree* next = FindNamed(keys, parts[i]);
    if (next == nullptr) {
      Tree fresh;
      PutText(fresh, "name", parts[i]);
      PushBack(keys, fresh);
      // Continues the walk inside the entry just appended.
      next = &keys.back().second;
    }
    node = next;
  }
  return *node;
}

void PutValue(Tree& description, const std::string& key_path, const std::string& name,
              const RegistryValue& value) {
  Tree& values = ChildOrCreate(KeyNode(description, key_path), "values");
  for (auto it = values.begin(); it != values.end(); ++it) {
    // Names compare case-insensitively and a match is replaced where it stands, so writing the
    // same name twice in any case leaves one entry and keeps the order of the others.
    if (EqualsNoCase(GetText(it->second, "name"), name)) {
      it->second = EncodeRegistryValue(name, value);
      return;
    }
  }
  PushBack(values, EncodeRegistryValue(name, value));
}

}  // namespace

// Names match exactly and case-sensitively, so "REG_DWORD" gives 4; anything else must be an
// unsigned number that fits 32 bits, so "5" gives 5.
std::optional<std::uint32_t> ParseRegistryType(const std::string& text) {
  for (const TypeName& t : kTypeNames) {
    if (text == t.name) return t.type;
  }
  auto number = ParseUnsigned(text);
  if (number && *number <= 0xFFFFFFFFu) return static_cast<std::uint32_t>(*number);
  return std::nullopt;
}

// Unnamed codes come out in decimal, e.g. 8 gives "8", which ParseRegistryType reads back as 8.
std::string RegistryTypeName(std::uint32_t type) {
  for (const TypeName& t : kTypeNames) {
    if (t.type == type) return t.name;
  }
  return std::to_string(type);
}

// *error is written only on failure and only when error is non-null.
std::optional<RegistryValue> DecodeRegistryValue(const Tree& node, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<RegistryValue> {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  RegistryValue value;
  auto type = ParseRegistryType(GetText(node, "type"));
  if (!type) return fail("unknown type '" + GetText(node, "type") + "'");
  value.type = *type;
  // A "hex" child wins over "data" for every type and is taken byte for byte, which is how
  // EncodeRegistryValue preserves data that is malformed for its type.
  if (const Tree* hex = Child(node, "hex")) {
    auto bytes = HexDecode(hex->data());
    if (!bytes) return fail("'hex' is not hexadecimal");
    value.bytes = std::move(*bytes);
    return value;
  }
  const Tree* data = Child(node, "data");
  if (data == nullptr) return value;  // no data: zero bytes
  switch (value.type) {
    // Codes 1 and 2 (REG_SZ, REG_EXPAND_SZ) become UTF-16LE with one terminator.
    case 1:
    case 2:
      AppendUtf16Le(value.bytes, ToUtf16(data->data()));
      break;
    // Each element must be a leaf text; every string gets its own terminator and one more closes
    // the list, so ["a","b"] becomes 61 00 00 00 62 00 00 00 00 00.
    case 7:
      for (const auto& [key, item] : *data) {
        if (!item.empty()) return fail("REG_MULTI_SZ 'data' must be an array of texts");
        AppendUtf16Le(value.bytes, ToUtf16(item.data()));
      }
      // A node with text but no elements is a plain string rather than an array and is rejected;
      // an empty array yields only the closing terminator.
      if (data->empty() && !data->data().empty()) {
        return fail("REG_MULTI_SZ 'data' must be an array of texts");
      }
      value.bytes.push_back(0);
      value.bytes.push_back(0);
      break;
    case 4:
    case 11: {
      auto number = ParseUnsigned(data->data());
      // REG_QWORD takes any value ParseUnsigned returns, REG_DWORD only up to 0xFFFFFFFF.
      if (!number || (value.type == 4 && *number > 0xFFFFFFFFu)) {
        return fail("'data' is not a " + RegistryTypeName(value.type) + " number");
      }
      const int size = value.type == 4 ? 4 : 8;
      // Little-endian: 258 as REG_DWORD gives 02 01 00 00.
      for (int i = 0; i < size; ++i) value.bytes.push_back((*number >> (8 * i)) & 0xFF);
      break;
    }
    // Every other code, REG_BINARY and REG_NONE included, reads "data" as hex.
    default: {
      auto bytes = HexDecode(data->data());
      if (!bytes) return fail("'data' is not hexadecimal");
      value.bytes = std::move(*bytes);
    }
  }
  return value;
}

// Each case returns early only when its readable "data" form is exact; a break falls through to
// the "hex" form at the end.
Tree EncodeRegistryValue(const std::string& name, const RegistryValue& value) {
  Tree node;
  PutText(node, "name", name);
  PutText(node, "type", RegistryTypeName(value.type));
  const auto& bytes = value.bytes;
  switch (value.type) {
    case 1:
    case 2:
      // Needs a terminator, no embedded zero unit and a lossless UTF-8 round trip; otherwise the
      // bytes go to "hex".
      if (auto text = TerminatedText(bytes);
          text && text->find(u'\0') == std::u16string::npos && RoundTrips(*text)) {
        PutText(node, "data", ToUtf8(*text));
        return node;
      }
      break;
    case 7:
      // After TerminatedText strips the list terminator, the rest must still end in a zero unit,
      // so a value holding a single terminator is written as hex.
      if (auto text = TerminatedText(bytes); text && !text->empty() && text->back() == 0) {
        // "a\0b\0\0" minus the final terminator: split at each NUL.
        Tree array;
        std::u16string_view rest(*text);
        bool ok = true;
        while (!rest.empty()) {
          std::size_t end = rest.find(u'\0');
          // A missing terminator or an empty string inside the list has no array form, so the
          // whole value goes to hex.
          if (end == std::u16string_view::npos || end == 0) {
            ok = false;
            break;
          }
          // Scanning goes on after a lossy string, but ok stays false and the array is discarded.
          if (!RoundTrips(rest.substr(0, end))) ok = false;
          Tree item;
          item.data() = ToUtf8(rest.substr(0, end));
          PushBack(array, item);
          rest.remove_prefix(end + 1);
        }
        if (ok) {
          // Using '\0' as the path separator keeps "data" a single literal key.
          node.add_child(Tree::path_type("data", '\0'), array);
          return node;
        }
      }
      break;
    case 4:
    case 11:
      // Only the exact width is written as a number; a three-byte REG_DWORD goes to hex.
      if (bytes.size() == (value.type == 4 ? 4u : 8u)) {
        std::uint64_t number = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i) number |= std::uint64_t{bytes[i]} << (8 * i);
        PutText(node, "data", std::to_string(number));
        return node;
      }
      break;
    default:
      // Unlisted codes keep hex in "data" itself, which the decoder's default case reads back.
      PutText(node, "data", HexEncode(bytes.data(), bytes.size()));
      return node;
  }
  PutText(node, "hex", HexEncode(bytes.data(), bytes.size()));
  return node;
}

void PutRegistryString(Tree& description, const std::string& key_path, const std::string& name,
                       const std::string& text, std::uint32_t type) {
  // The bytes carry one terminator, matching what DecodeRegistryValue builds for string types.
  RegistryValue value{type, {}};
  AppendUtf16Le(value.bytes, ToUtf16(text));
  PutValue(description, key_path, name, value);
}

void PutRegistryDword(Tree& description, const std::string& key_path, const std::string& name,
                      std::uint32_t number) {
  RegistryValue value{4, {}};
  // Same little-endian layout the decoder uses for REG_DWORD.
  for (int i = 0; i < 4; ++i) value.bytes.push_back((number >> (8 * i)) & 0xFF);
  PutValue(description, key_path, name, value);
}

void PutRegistryKey(Tree& description, const std::string& key_path) {
  // Called only to create every missing key on the path; existing values are left untouched.
  KeyNode(description, key_path);
}

}  // namespace platform::sim

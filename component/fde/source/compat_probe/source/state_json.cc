/*
 * Converts the state tree to the state file's bytes and back, and parses its integer values.
 * Writing runs property_tree's verify_json, then WriteNode lays the tree out recursively, with
 * each key and value escaped by create_escapes and put out one byte per unit. Reading checks the
 * size limits, widens each byte to its UTF-8 form, parses with property_tree's read_json into a
 * narrow tree, and CopyTree rebuilds it with UTF-16 keys and values.
 */
#include "compat_probe/source/state_json.h"

#include <cstdint>
#include <limits>
#include <sstream>
#include <string_view>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/json_parser/detail/write.hpp>

#include "component/ulo/text/code_point.h"

namespace compat_probe {
namespace {

using boost::property_tree::ptree;
namespace json = boost::property_tree::json_parser;

// Escaped text holds no unit above 0xFF: one byte per unit.
void PutUnits(std::string& out, const std::u16string& escaped) {
  for (const char16_t unit : escaped) out.push_back(static_cast<char>(static_cast<unsigned char>(unit)));
}

void PutEscaped(std::string& out, const std::u16string& text) { PutUnits(out, json::create_escapes(text)); }

void Indent(std::string& out, int levels) { out.append(static_cast<std::size_t>(4 * levels), ' '); }

// The writer's layout: a leaf below the root is a string; a node whose members all have
// empty names is an array; anything else (the root always) is an object.
void WriteNode(std::string& out, const StateTree& node, int indent) {
  // A node without members below the root is written as a quoted string, "" when its data is
  // empty. The root always takes the object path, so an empty tree is written as braces on two
  // lines.
  if (indent > 0 && node.empty()) {
    out.push_back('"');
    PutEscaped(out, node.data());
    out.push_back('"');
    return;
  }
  // When all members are named "", the node is an array: values a and b give ["a", "b"] on
  // separate lines. A single named member makes the node an object.
  const bool array = indent > 0 && node.count(std::u16string()) == node.size();
  out.push_back(array ? '[' : '{');
  out.push_back('\n');
  for (auto it = node.begin(); it != node.end(); ++it) {
    Indent(out, indent + 1);
    if (!array) {
      out.push_back('"');
      PutEscaped(out, it->first);
      out.append("\": ");
    }
    WriteNode(out, it->second, indent + 1);
    if (std::next(it) != node.end()) out.push_back(',');
    out.push_back('\n');
  }
  Indent(out, indent);
  out.push_back(array ? ']' : '}');
}

std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  const char* cursor = text.data();
  const char* const end = text.data() + text.size();
  while (cursor != end) {
    std::uint32_t code_point = 0;
    if (ulo::text::DecodeUtf8CodePoint(cursor, end, code_point) < 0) {
      throw json::json_parser_error("invalid code sequence", "", 0);
    }
    // A code point above U+FFFF becomes a surrogate pair. For U+1F600, subtracting 0x10000 gives
    // 0xF600; its top ten bits 0x3D give 0xD83D and its low ten bits 0x200 give 0xDE00.
    if (code_point >= 0x10000) {
      code_point -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code_point));
    }
  }
  return out;
}

void CopyTree(const ptree& from, StateTree& to) {
  to.data() = Utf8ToUtf16(from.data());
  for (const auto& [key, child] : from) {
    // push_back keeps the parsed order and repeated names, which arrays depend on.
    const auto added = to.push_back(StateTree::value_type(Utf8ToUtf16(key), StateTree()));
    CopyTree(child, added->second);
  }
}

bool IsBlank(char16_t c) noexcept { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

}  // namespace

std::string WriteStateJson(const StateTree& tree) {
  // Depth 0 marks the root, so a root carrying data is refused as well. This check is what lets
  // WriteNode skip the data of any node with members.
  if (!json::verify_json(tree, 0)) {
    throw json::json_parser_error("ptree contains data that cannot be represented in JSON format", "", 0);
  }
  std::string out;
  WriteNode(out, tree, 0);
  out.push_back('\n');
  return out;
}

void ReadStateJson(const std::string& bytes, StateTree& tree) {
  platform::json::CheckJsonLimits(bytes, kStateFileLimits, "");
  // Each byte is the character of the same value; the reader takes UTF-8, so the bytes
  // are handed to it as the UTF-8 form of those characters.
  std::string utf8;
  utf8.reserve(bytes.size() + bytes.size() / 4);
  for (const char byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    // Bytes below 0x80 are already UTF-8. Byte 0xE9 becomes 0xC3 0xA9, which is the UTF-8 of
    // U+00E9.
    if (value < 0x80) {
      utf8.push_back(byte);
    } else {
      utf8.push_back(static_cast<char>(0xC0 | (value >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    }
  }
  std::istringstream stream(utf8);
  ptree parsed;
  json::read_json(stream, parsed);
  StateTree converted;
  CopyTree(parsed, converted);
  // The caller's tree is replaced only after parsing and conversion both succeed; a throw leaves
  // it as it was.
  tree.swap(converted);
}

bool ParseStateInteger(const std::u16string& text, std::int32_t& value) noexcept {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  const std::size_t first_digit = i;
  std::int64_t magnitude = 0;
  while (i < n && text[i] >= u'0' && text[i] <= u'9') {
    magnitude = magnitude * 10 + (text[i] - u'0');
    // The bound is INT32_MAX + 1 so that "-2147483648" can still be read. Stopping here also keeps
    // the 64-bit magnitude from overflowing on long runs of digits.
    if (magnitude > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return false;
    ++i;
  }
  // Text with no digits, such as "", "  " or "-", fails here.
  if (i == first_digit) return false;
  while (i < n && IsBlank(text[i])) ++i;
  if (i != n) return false;
  const std::int64_t signed_value = negative ? -magnitude : magnitude;
  // "2147483648" gets through the loop but fails here, while "-2147483648" fits. On any failure
  // `value` is left untouched.
  if (signed_value > std::numeric_limits<std::int32_t>::max() ||
      signed_value < std::numeric_limits<std::int32_t>::min()) {
    return false;
  }
  value = static_cast<std::int32_t>(signed_value);
  return true;
}

}  // namespace compat_probe

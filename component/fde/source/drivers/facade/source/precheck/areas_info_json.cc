/*
 * Writes and reads areas_info.json, the list pairing each unencrypted area with a file name.
 * WriteAreasInfoJson emits one "entry" object per area with four-space indents, and writes every
 * value, numbers and flags too, as a JSON string. ReadAreasInfoJson first runs the platform size
 * and nesting checks, then builds a Node tree with its own Parser. AreaReader then pulls the
 * required fields from every root member. Every failure throws a json_parser_error carrying the
 * file name and a line. Strings are one byte per UTF-16 unit in both directions, so names
 * round-trip unit for unit.
 */
#include "drivers/facade/source/precheck/areas_info_json.h"

#include <boost/property_tree/json_parser/error.hpp>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "platform/bounded_json.h"

namespace fde::drivers {
namespace {

// ---- Writing -------------------------------------------------------------------------------

void AppendEscapedByteString(std::string& out, const char16_t* units, std::size_t count) {
  // Units with a short escape use it; "/" is written as "\/", which the reader maps back.
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '"';
  for (std::size_t i = 0; i < count; ++i) {
    const char16_t c = units[i];
    switch (c) {
      case u'"':
        out += "\\\"";
        continue;
      case u'\\':
        out += "\\\\";
        continue;
      case u'/':
        out += "\\/";
        continue;
      case u'\b':
        out += "\\b";
        continue;
      case u'\f':
        out += "\\f";
        continue;
      case u'\n':
        out += "\\n";
        continue;
      case u'\r':
        out += "\\r";
        continue;
      case u'\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c > 0xFF) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

void AppendEscaped(std::string& out, std::string_view ascii) {
  // Each char is widened to one UTF-16 unit, so the same escaping serves the fixed key names and
  // the numeric texts.
  std::u16string units(ascii.begin(), ascii.end());
  AppendEscapedByteString(out, units.data(), units.size());
}

void Indent(std::string& out, int level) { out.append(static_cast<std::size_t>(4 * level), ' '); }

// "name": "value" at `level`, with the comma when more members follow.
void Member(std::string& out, int level, std::string_view name, std::string_view value, bool more) {
  Indent(out, level);
  AppendEscaped(out, name);
  out += ": ";
  AppendEscaped(out, value);
  out += more ? ",\n" : "\n";
}

void OpenMember(std::string& out, int level, std::string_view name) {
  Indent(out, level);
  AppendEscaped(out, name);
  out += ": {\n";
}

void CloseMember(std::string& out, int level, bool more) {
  Indent(out, level);
  out += more ? "},\n" : "}\n";
}

// Flags are written as the strings "true" and "false"; AreaReader::Flag accepts those, with or
// without quotes.
std::string_view Flag(std::uint8_t value) { return value != 0 ? "true" : "false"; }

// ---- Reading -------------------------------------------------------------------------------

// A parsed JSON value the way a property tree holds one: a scalar's text, or the members of
// an object or array in order (array members have empty names). Repeated names are kept.
struct Node {
  std::u16string data;
  std::vector<std::pair<std::u16string, std::unique_ptr<Node>>> members;

  // With repeated names, the first match wins.
  const Node* Find(std::u16string_view name) const {
    for (const auto& [key, child] : members)
      if (key == name) return child.get();
    return nullptr;
  }
};

class Parser {
 public:
  Parser(std::string_view text, const std::string& fileName) : text_(text), fileName_(fileName) {}

  // The list is one object; any other value ("null", a number, a string, an array) is not a
  // list this program wrote, even when it reads as no areas at all.
  std::unique_ptr<Node> ParseDocument() {
    SkipSpace();
    if (Peek() != '{') Fail("expected object");
    auto root = std::make_unique<Node>();
    ParseValue(*root, 0);
    SkipSpace();
    // Anything but whitespace after the root object fails, e.g. a second object appended to the
    // file.
    if (pos_ != text_.size()) Fail("garbage after data");
    return root;
  }

  [[noreturn]] void Fail(const std::string& message) const {
    throw boost::property_tree::json_parser::json_parser_error(message, fileName_, Line());
  }

 private:
  // Counts the newlines before the current position. Field errors found by AreaReader come after
  // the whole document is parsed, so they report the document's last line rather than the field's.
  unsigned long Line() const {
    unsigned long line = 1;
    for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i)
      if (text_[i] == '\n') ++line;
    return line;
  }
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  void SkipSpace() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++pos_;
  }
  void Expect(char c, const char* what) {
    // Peek returns '\0' at the end, so the AtEnd test keeps a NUL expectation from matching past
    // the text.
    if (Peek() != c || AtEnd()) Fail(what);
    ++pos_;
  }
  bool TakeWord(std::string_view word) {
    // The word is matched as a prefix only: "truex" consumes "true" and then fails at the next
    // separator check.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  void ParseValue(Node& node, std::size_t depth) {
    // The root is depth 0 and an offset value sits at depth 4 (entry, area, location, offset), so
    // the limit must allow at least that.
    if (depth > platform::json::kMaxNestingDepth) Fail("nesting too deep");
    SkipSpace();
    if (AtEnd()) Fail("expected value");
    const char c = Peek();
    if (c == '{') return ParseObject(node, depth);
    if (c == '[') return ParseArray(node, depth);
    if (c == '"') {
      node.data = ParseString();
      return;
    }
    for (std::string_view word : {"true", "false", "null"}) {
      if (TakeWord(word)) {
        node.data.assign(word.begin(), word.end());
        return;
      }
    }
    ParseNumber(node);
  }

  void ParseObject(Node& node, std::size_t depth) {
    Expect('{', "expected object");
    SkipSpace();
    if (Peek() == '}') {
      ++pos_;
      return;
    }
    for (;;) {
      SkipSpace();
      // After a comma another key must follow, so a trailing comma as in {"a":"1",} fails.
      if (Peek() != '"') Fail("expected key string");
      std::u16string key = ParseString();
      SkipSpace();
      Expect(':', "expected ':'");
      auto child = std::make_unique<Node>();
      ParseValue(*child, depth + 1);
      node.members.emplace_back(std::move(key), std::move(child));
      SkipSpace();
      if (Peek() == ',' && !AtEnd()) {
        ++pos_;
        continue;
      }
      Expect('}', "expected '}' or ','");
      return;
    }
  }

  void ParseArray(Node& node, std::size_t depth) {
    Expect('[', "expected array");
    SkipSpace();
    if (Peek() == ']') {
      ++pos_;
      return;
    }
    for (;;) {
      auto child = std::make_unique<Node>();
      ParseValue(*child, depth + 1);
      node.members.emplace_back(std::u16string(), std::move(child));
      SkipSpace();
      if (Peek() == ',' && !AtEnd()) {
        ++pos_;
        continue;
      }
      Expect(']', "expected ']' or ','");
      return;
    }
  }

  void ParseNumber(Node& node) {
    const std::size_t start = pos_;
    if (Peek() == '-') ++pos_;
    const auto digits = [&] {
      const std::size_t from = pos_;
      while (!AtEnd() && Peek() >= '0' && Peek() <= '9') ++pos_;
      return pos_ - from;
    };
    // Numbers are kept as their source text and checked only for shape. AreaReader later rejects a
    // sign, fraction or exponent, so "-1" or "1e3" parse here but fail as bad data.
    if (digits() == 0) Fail("expected value");
    if (Peek() == '.' && !AtEnd()) {
      ++pos_;
      if (digits() == 0) Fail("need at least one digit after '.'");
    }
    if ((Peek() == 'e' || Peek() == 'E') && !AtEnd()) {
      ++pos_;
      if (Peek() == '+' || Peek() == '-') ++pos_;
      if (digits() == 0) Fail("need at least one digit in exponent");
    }
    node.data.assign(text_.begin() + static_cast<std::ptrdiff_t>(start),
                     text_.begin() + static_cast<std::ptrdiff_t>(pos_));
  }

  int HexDigit() {
    if (AtEnd()) Fail("invalid escape sequence");
    const char c = text_[pos_++];
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Fail never returns, so no value is needed after it.
    Fail("invalid escape sequence");
  }

  // One byte is one character; \uXXXX gives the unit itself.
  std::u16string ParseString() {
    Expect('"', "expected string");
    std::u16string out;
    for (;;) {
      if (AtEnd()) Fail("unterminated string");
      // Bytes are not decoded as UTF-8: each byte 0x80 to 0xFF becomes one unit of the same value,
      // matching the writer's raw bytes.
      const auto c = static_cast<unsigned char>(text_[pos_++]);
      if (c == '"') return out;
      if (c < 0x20) Fail("invalid code sequence");
      if (c != '\\') {
        out += static_cast<char16_t>(c);
        continue;
      }
      if (AtEnd()) Fail("invalid escape sequence");
      switch (text_[pos_++]) {
        case '"':
          out += u'"';
          break;
        case '\\':
          out += u'\\';
          break;
        case '/':
          out += u'/';
          break;
        case 'b':
          out += u'\b';
          break;
        case 'f':
          out += u'\f';
          break;
        case 'n':
          out += u'\n';
          break;
        case 'r':
          out += u'\r';
          break;
        case 't':
          out += u'\t';
          break;
        case 'u': {
          int unit = 0;
          // Four hex digits give one unit directly; surrogate pairs are not combined, matching the
          // writer's one escape per unit.
          for (int i = 0; i < 4; ++i) unit = unit * 16 + HexDigit();
          out += static_cast<char16_t>(unit);
          break;
        }
        default:
          Fail("invalid escape sequence");
      }
    }
  }

  std::string_view text_;
  const std::string& fileName_;
  std::size_t pos_ = 0;
};

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f'; }

// Trims the ASCII whitespace set, so a value like " 12 " still converts.
std::u16string_view Trimmed(const std::u16string& text) {
  std::u16string_view view(text);
  while (!view.empty() && IsSpace(view.front())) view.remove_prefix(1);
  while (!view.empty() && IsSpace(view.back())) view.remove_suffix(1);
  return view;
}

class AreaReader {
 public:
  explicit AreaReader(const Parser& parser) : parser_(parser) {}

  const Node& Child(const Node& node, std::u16string_view name, const char* path) const {
    const Node* child = node.Find(name);
    if (child == nullptr) parser_.Fail(std::string("No such node (") + path + ")");
    return *child;
  }

  // Accepts a quoted or bare number, since both leave the digits in data, but rejects an object or
  // array value. For a 32-bit max, 4294967295 passes: at 429496729 with digit 5 the bound
  // (4294967295-5)/10 is 429496729, not exceeded. With digit 6 the bound is 429496728 and the
  // value fails.
  std::uint64_t Unsigned(const Node& node, std::uint64_t max, const char* path) const {
    const std::u16string_view text = Trimmed(node.data);
    if (text.empty() || !node.members.empty()) BadData(path);
    std::uint64_t value = 0;
    for (const char16_t c : text) {
      if (c < u'0' || c > u'9') BadData(path);
      const unsigned digit = c - u'0';
      if (value > (max - digit) / 10) BadData(path);
      value = value * 10 + digit;
    }
    return value;
  }

  std::uint8_t Flag(const Node& node, const char* path) const {
    const std::u16string_view text = Trimmed(node.data);
    if (!node.members.empty()) BadData(path);
    if (text == u"true" || text == u"1") return 1;
    if (text == u"false" || text == u"0") return 0;
    BadData(path);
  }

  [[noreturn]] void BadData(const char* path) const {
    parser_.Fail(std::string("conversion of data to type failed (") + path + ")");
  }

 private:
  const Parser& parser_;
};

}  // namespace

std::string WriteAreasInfoJson(const AreaInfoList& areas) {
  std::string out = "{\n";
  // An empty list writes "{\n}\n", which reads back as an empty list.
  for (std::size_t i = 0; i < areas.size(); ++i) {
    const AreaInfo& info = areas[i];
    const bool moreEntries = i + 1 < areas.size();
    OpenMember(out, 1, "entry");
    OpenMember(out, 2, "area");
    OpenMember(out, 3, "location");
    Member(out, 4, "offset", std::to_string(info.area.location.offset), true);
    Member(out, 4, "length", std::to_string(info.area.location.length), false);
    CloseMember(out, 3, true);
    Member(out, 3, "type", std::to_string(info.area.type), true);
    Member(out, 3, "isReadOnly", Flag(info.area.isReadOnly), true);
    Member(out, 3, "shouldZeroOutOnRecovery", Flag(info.area.shouldZeroOutOnRecovery), false);
    CloseMember(out, 2, true);
    Indent(out, 2);
    AppendEscaped(out, "filename");
    out += ": ";
    AppendEscapedByteString(out, info.filename.c_str(), info.filename.size());
    out += '\n';
    // The comma after an entry is written only when another entry follows, keeping the output
    // valid JSON.
    CloseMember(out, 1, moreEntries);
  }
  out += "}\n";
  return out;
}

AreaInfoList ReadAreasInfoJson(std::string_view text, const std::string& fileName) {
  // The size and nesting limits run on the raw text before any tree is built.
  platform::json::CheckJsonLimits(text, platform::json::JsonLimits{kMaxAreasInfoBytes}, fileName);
  Parser parser(text, fileName);
  const std::unique_ptr<Node> root = parser.ParseDocument();
  const AreaReader reader(parser);
  AreaInfoList areas;
  // Every root member is read as an area whatever its name. The writer names them all "entry", and
  // the Node tree keeps the repeated names.
  for (const auto& [name, entry] : root->members) {
    const Node& area = reader.Child(*entry, u"area", "area");
    const Node& location = reader.Child(area, u"location", "area.location");
    AreaInfo info;
    info.area.location.offset = reader.Unsigned(reader.Child(location, u"offset", "area.location.offset"),
                                                std::numeric_limits<std::uint64_t>::max(), "area.location.offset");
    info.area.location.length = reader.Unsigned(reader.Child(location, u"length", "area.location.length"),
                                                std::numeric_limits<std::uint64_t>::max(), "area.location.length");
    info.area.type = static_cast<std::uint32_t>(reader.Unsigned(
        reader.Child(area, u"type", "area.type"), std::numeric_limits<std::uint32_t>::max(), "area.type"));
    info.area.isReadOnly = reader.Flag(reader.Child(area, u"isReadOnly", "area.isReadOnly"), "area.isReadOnly");
    info.area.shouldZeroOutOnRecovery = reader.Flag(
        reader.Child(area, u"shouldZeroOutOnRecovery", "area.shouldZeroOutOnRecovery"), "area.shouldZeroOutOnRecovery");
    const Node& filename = reader.Child(*entry, u"filename", "filename");
    // The filename must be a scalar; an object or array there is bad data rather than an empty
    // name.
    if (!filename.members.empty()) reader.BadData("filename");
    // Units are copied one for one, so escapes above 0xFF come back as the same UTF-16 units.
    info.filename = ulo::types::wstring_t(filename.data.data(), filename.data.size());
    areas.push_back(std::move(info));
  }
  return areas;
}

}  // namespace fde::drivers

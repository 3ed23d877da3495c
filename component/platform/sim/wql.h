#pragma once
// The WQL shapes the program sends, and WMI object paths, parsed without trusting the text:
// anything else is refused (the caller answers WBEM_E_INVALID_QUERY / _OBJECT_PATH).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::sim {

struct WqlLiteral {
  enum class Kind { kString, kNumber, kBoolean, kNull } kind = Kind::kNull;
  std::u16string text;  // strings (unescaped) and the spelling of numbers
  bool negative = false;
  std::uint64_t magnitude = 0;
  bool boolean = false;
};

struct ObjectPath {
  std::u16string class_name;
  std::vector<std::pair<std::u16string, WqlLiteral>> keys;  // empty for Class or Class=@
  bool singleton = false;                                    // Class=@
};

struct WqlQuery {
  enum class Kind { kSelect, kAssociators } kind = Kind::kSelect;
  std::u16string class_name;                                       // SELECT
  std::vector<std::pair<std::u16string, WqlLiteral>> conditions;   // WHERE a = x AND b = y
  ObjectPath source;                                               // ASSOCIATORS OF {...}
  std::u16string assoc_class;
  std::u16string result_class;
};

bool ParseWql(std::u16string_view text, WqlQuery& query);
bool ParseObjectPath(std::u16string_view text, ObjectPath& path);
// The key value as it appears in a path: quoted with backslash and quote escaped.
std::u16string QuoteObjectPathValue(std::u16string_view value);

}  // namespace platform::sim

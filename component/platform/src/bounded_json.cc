/*
 * Checks JSON text against size and nesting limits before it is parsed and reports the first
 * breach. FindViolation tests the byte count first, then walks the text once, skipping string
 * contents and tracking bracket depth and line number. The Find functions return an empty string
 * when within limits, and the Check functions throw a property-tree parser error carrying the file
 * name and line.
 */
#include "platform/bounded_json.h"

#include <boost/property_tree/json_parser/error.hpp>

namespace platform::json {
namespace {

struct Violation {
  std::string reason;  // empty: within bounds
  std::size_t line = 0;  // 0: not tied to a line
};

Violation FindViolation(std::string_view text, const JsonLimits& limits) {
  if (std::string size = FindJsonSizeViolation(text.size(), limits); !size.empty()) return {size, 0};
  std::size_t depth = 0;
  std::size_t line = 1;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Newlines are counted before the string test, so lines inside strings still advance the
    // count.
    if (c == '\n') ++line;
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        // With max_depth 2, the third opener in "[[[" makes depth 3 and is reported at its line.
        if (++depth > limits.max_depth) {
          return {"nesting deeper than " + std::to_string(limits.max_depth) + " levels", line};
        }
        break;
      case ']':
      case '}':
        // An unbalanced closer is the parser's to report.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return {};
}

}  // namespace

// A size equal to max_bytes is still allowed.
std::string FindJsonSizeViolation(std::uint64_t size, const JsonLimits& limits) {
  if (size <= limits.max_bytes) return {};
  return "file of " + std::to_string(size) + " bytes is larger than the " + std::to_string(limits.max_bytes) +
         " bytes allowed";
}

std::string FindJsonLimitViolation(std::string_view text, const JsonLimits& limits) {
  Violation violation = FindViolation(text, limits);
  if (violation.line == 0) return violation.reason;
  return "line " + std::to_string(violation.line) + ": " + violation.reason;
}

void CheckJsonFileSize(std::uint64_t size, const JsonLimits& limits, const std::string& file_name) {
  if (std::string violation = FindJsonSizeViolation(size, limits); !violation.empty()) {
    throw boost::property_tree::json_parser::json_parser_error(violation, file_name, 0);
  }
}

void CheckJsonLimits(std::string_view text, const JsonLimits& limits, const std::string& file_name) {
  if (Violation violation = FindViolation(text, limits); !violation.reason.empty()) {
    throw boost::property_tree::json_parser::json_parser_error(violation.reason, file_name, violation.line);
  }
}

}  // namespace platform::json

#pragma once
// Bounds for JSON text that comes from a file, checked before a recursive parser sees it.
//
// boost::property_tree's JSON reader descends once per nested array or object, so a file of
// a few hundred kilobytes of brackets overflows the stack; and a reader that loads a whole
// file before parsing it should not be made to load gigabytes. Every reader of a JSON file
// (the machine description, the state file, area lists, settings) checks the file's size
// before reading it and the text's nesting depth before parsing it, and treats a file out of
// bounds as a damaged one: CheckJsonLimits throws the parser's own error type, so the
// reader's existing handling of a damaged file answers it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::json {

// Far above what any of our formats nests (the machine description, the deepest, needs
// about a dozen levels) and far below what exhausts a thread's stack.
inline constexpr std::size_t kMaxNestingDepth = 64;

struct JsonLimits {
  std::uint64_t max_bytes;
  std::size_t max_depth = kMaxNestingDepth;
};

// Empty when a file of `size` bytes may be read, else the reason it may not.
std::string FindJsonSizeViolation(std::uint64_t size, const JsonLimits& limits);

// Throws boost::property_tree::json_parser_error naming `file_name` when a file of `size`
// bytes may not be read: the check before a reader loads the file.
void CheckJsonFileSize(std::uint64_t size, const JsonLimits& limits, const std::string& file_name);

// Empty when `text` is within the limits, else the reason (for nesting, with the line of the
// bracket that went too deep). Brackets inside strings do not count; the text need not be
// valid JSON, the parser judges that afterwards.
std::string FindJsonLimitViolation(std::string_view text, const JsonLimits& limits);

// Throws boost::property_tree::json_parser_error naming `file_name` when `text` is out of
// bounds, so that the caller's handling of unparsable text applies.
void CheckJsonLimits(std::string_view text, const JsonLimits& limits, const std::string& file_name);

}  // namespace platform::json

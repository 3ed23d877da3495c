/*
 * Turns a byte range into a tree by recursive descent. Parse skips a byte-order mark and
 * whitespace, ParseValue picks a reader by the first byte, and ParseContainer calls ParseValue
 * again for each element. All readers share one Input, whose offset moves past a value only on
 * success and whose depth counts open containers against kMaxNesting. Each value is written into a
 * node its caller already made, so after any failure the enclosing container or Parse still
 * reaches and deletes everything built.
 */
#include "boot/settings/json/parse.h"

#include <cstdint>
#include <cstring>

namespace fde::boot::json {
namespace {

constexpr std::size_t kNumberScratch = 64;  // 63 bytes of a number and its NUL

struct Input {
  const unsigned char* content;
  std::size_t length;
  std::size_t offset;
  std::uint32_t depth;

  bool CanRead(std::size_t count) const noexcept { return offset + count <= length; }
  bool CanAccess(std::size_t index) const noexcept { return offset + index < length; }
  const unsigned char* At() const noexcept { return content + offset; }
  bool StartsWith(const char* word) const noexcept {
    const std::size_t n = std::strlen(word);
    return CanRead(n) && std::memcmp(At(), word, n) == 0;
  }

  // Every byte up to 0x20 is whitespace, the NUL included. Running to the end steps back
  // onto the last byte, which the callers then examine.
  void SkipWhitespace() noexcept {
    while (CanAccess(0) && content[offset] <= 0x20) ++offset;
    if (offset == length && offset > 0) --offset;
  }
};

bool ParseValue(Node* item, Input& input) noexcept;

bool IsDigit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }

// An optional sign and decimal digits, saturating at the ends of the signed 64-bit range;
// the count of bytes used, 0 when there is no digit.
std::size_t ConvertInteger(const char* text, std::int64_t& value) noexcept {
  std::size_t i = 0;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  if (!IsDigit(static_cast<unsigned char>(text[i]))) return 0;
  // The negative limit is one larger, so "-9223372036854775808" converts exactly.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t magnitude = 0;
  bool saturated = false;
  for (; IsDigit(static_cast<unsigned char>(text[i])); ++i) {
    const unsigned digit = static_cast<unsigned>(text[i] - '0');
    // The check comes before multiplying: with limit L, magnitude*10+digit stays within L exactly
    // when magnitude <= (L-digit)/10. Once over, later digits still count as used but add nothing.
    if (saturated || magnitude > (limit - digit) / 10) {
      saturated = true;
      continue;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (saturated) magnitude = limit;
  // Negating in unsigned arithmetic turns a magnitude of 2^63 into the smallest int64 without
  // signed overflow.
  value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return i;
}

bool ParseNumber(Node* item, Input& input) noexcept {
  char scratch[kNumberScratch];
  std::size_t n = 0;
  // At most 63 bytes of digits and signs are copied; any longer run is cut there and the rest
  // stays in the input.
  for (; n < kNumberScratch - 1 && input.CanAccess(n); ++n) {
    const unsigned char c = input.At()[n];
    // Any other byte ends the number, so "1.5" stops at the '.', which no caller accepts after a
    // value.
    if (!IsDigit(c) && c != '+' && c != '-') break;
    scratch[n] = static_cast<char>(c);
  }
  scratch[n] = '\0';
  std::int64_t value = 0;
  const std::size_t used = ConvertInteger(scratch, value);
  // A lone '-' has no digit and fails.
  if (used == 0) return false;
  item->kind = kNumber;
  item->integerValue = value;
  // Only the bytes ConvertInteger used are consumed: "12-3" takes 2 and leaves "-3".
  input.offset += used;
  return true;
}

// Four hexadecimal characters; any other character makes the unit 0.
std::uint32_t ParseHex4(const unsigned char* text) noexcept {
  std::uint32_t unit = 0;
  for (int i = 0; i < 4; ++i) {
    const unsigned char c = text[i];
    unit <<= 4;
    if (c >= '0' && c <= '9') {
      // Each character shifts in one hex digit: "00e9" gives 0xE9.
      unit += c - '0';
    } else if (c >= 'A' && c <= 'F') {
      unit += 10u + (c - 'A');
    } else if (c >= 'a' && c <= 'f') {
      unit += 10u + (c - 'a');
    } else {
      return 0;
    }
  }
  return unit;
}

// The escape "\uXXXX" (or a surrogate pair of two) at `first` as UTF-8 into `out`; the
// count of input bytes it took, 0 on failure.
std::size_t DecodeUnicodeEscape(const unsigned char* first, const unsigned char* end, unsigned char*& out) noexcept {
  if (end - first < 6) return 0;
  const std::uint32_t high = ParseHex4(first + 2);
  // A low surrogate cannot start an escape.
  if (high >= 0xDC00 && high <= 0xDFFF) return 0;
  std::uint32_t code_point = high;
  std::size_t taken = 6;
  if (high >= 0xD800 && high <= 0xDBFF) {
    const unsigned char* const second = first + 6;
    if (end - second < 6 || second[0] != '\\' || second[1] != 'u') return 0;
    const std::uint32_t low = ParseHex4(second + 2);
    if (low < 0xDC00 || low > 0xDFFF) return 0;
    code_point = 0x10000 + (((high & 0x3FF) << 10) | (low & 0x3FF));
    taken = 12;
  }
  // The fewest UTF-8 bytes are used: 0xE9 becomes 0xC3 0xA9.
  if (code_point < 0x80) {
    *out++ = static_cast<unsigned char>(code_point);
  } else if (code_point < 0x800) {
    *out++ = static_cast<unsigned char>(0xC0 | (code_point >> 6));
    *out++ = static_cast<unsigned char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    *out++ = static_cast<unsigned char>(0xE0 | (code_point >> 12));
    *out++ = static_cast<unsigned char>(0x80 | ((code_point >> 6) & 0x3F));
    *out++ = static_cast<unsigned char>(0x80 | (code_point & 0x3F));
  } else {
    *out++ = static_cast<unsigned char>(0xF0 | (code_point >> 18));
    *out++ = static_cast<unsigned char>(0x80 | ((code_point >> 12) & 0x3F));
    *out++ = static_cast<unsigned char>(0x80 | ((code_point >> 6) & 0x3F));
    *out++ = static_cast<unsigned char>(0x80 | (code_point & 0x3F));
  }
  return taken;
}

// A quoted string at the input into a new heap text; null on failure.
char* ParseStringText(Input& input) noexcept {
  if (!input.CanAccess(0) || input.At()[0] != '"') return nullptr;
  const unsigned char* const begin = input.At() + 1;
  const unsigned char* const limit = input.content + input.length;
  const unsigned char* end = begin;
  std::size_t backslashes = 0;
  // This first pass finds the closing quote; a backslash takes the next byte with it, so an
  // escaped quote does not end the string.
  while (end < limit && *end != '"') {
    if (*end == '\\') {
      // A backslash on the last byte has nothing to escape and fails.
      if (end + 1 >= limit) return nullptr;
      ++backslashes;
      ++end;
    }
    ++end;
  }
  if (end >= limit) return nullptr;

  // Every escape yields fewer bytes than it takes, so this bounds the copy.
  const std::size_t capacity = static_cast<std::size_t>(end - begin) - backslashes + 1;
  unsigned char* const text = static_cast<unsigned char*>(Allocate(capacity));
  if (text == nullptr) return nullptr;
  unsigned char* out = text;
  for (const unsigned char* in = begin; in < end;) {
    if (*in != '\\') {
      *out++ = *in++;
      continue;
    }
    std::size_t taken = 2;
    switch (in[1]) {
      case 'b': *out++ = '\b'; break;
      case 'f': *out++ = '\f'; break;
      case 'n': *out++ = '\n'; break;
      case 'r': *out++ = '\r'; break;
      case 't': *out++ = '\t'; break;
      case '"':
      case '\\':
      case '/': *out++ = in[1]; break;
      case 'u':
        // The escape is bounded by the closing quote, not the end of the input.
        taken = DecodeUnicodeEscape(in, end, out);
        if (taken == 0) {
          Release(text);
          return nullptr;
        }
        break;
      default:
        Release(text);
        return nullptr;
    }
    in += taken;
  }
  *out = '\0';
  // Moves past the closing quote.
  input.offset = static_cast<std::size_t>(end - input.content) + 1;
  return reinterpret_cast<char*>(text);
}

bool ParseString(Node* item, Input& input) noexcept {
  char* const text = ParseStringText(input);
  if (text == nullptr) return false;
  item->kind = kString;
  item->stringValue = text;
  return true;
}

// Elements (or members) of a container after its opening bracket; `is_object` asks for a
// key before every value.
bool ParseContainer(Node* item, Input& input, bool is_object) noexcept {
  const unsigned char close = is_object ? '}' : ']';
  // The depth test comes before any node is made; depth is lowered only on success, as any failure
  // ends the whole parse.
  if (input.depth >= kMaxNesting) return false;
  ++input.depth;
  ++input.offset;
  input.SkipWhitespace();
  Node* head = nullptr;
  Node* current = nullptr;
  if (input.CanAccess(0) && input.At()[0] == close) {
    // empty
  } else {
    if (!input.CanAccess(0)) return false;
    --input.offset;  // every round below starts by stepping over the bracket or a comma
    bool ok = false;
    for (;;) {
      // Each node is linked before its value is parsed, so Delete(head) frees a partly filled one
      // too.
      Node* const node = NewNode();
      if (node == nullptr) break;
      if (head == nullptr) {
        head = node;
      } else {
        current->nextSibling = node;
        node->previousSibling = current;
      }
      current = node;
      if (!input.CanAccess(1)) break;  // nothing after the bracket or the comma
      ++input.offset;
      input.SkipWhitespace();
      if (is_object) {
        char* const key = ParseStringText(input);
        if (key == nullptr) break;
        current->memberKey = key;
        input.SkipWhitespace();
        if (!input.CanAccess(0) || input.At()[0] != ':') break;
        ++input.offset;
        input.SkipWhitespace();
      }
      if (!ParseValue(current, input)) break;
      input.SkipWhitespace();
      // A comma loops to the next element, so "[1,]" fails when ParseValue meets the ']'.
      if (input.CanAccess(0) && input.At()[0] == ',') continue;
      ok = input.CanAccess(0) && input.At()[0] == close;
      break;
    }
    if (!ok) {
      Delete(head);
      return false;
    }
  }
  --input.depth;
  // Sets the last-child link that AppendToArray relies on.
  if (head != nullptr) head->previousSibling = current;
  item->kind = is_object ? kObject : kArray;
  item->firstChild = head;
  ++input.offset;
  return true;
}

bool ParseValue(Node* item, Input& input) noexcept {
  // Literals match by prefix only: "nullx" consumes "null" and leaves "x" for the caller.
  if (input.StartsWith("null")) {
    item->kind = kNull;
    input.offset += 4;
    return true;
  }
  if (input.StartsWith("false")) {
    item->kind = kFalse;
    input.offset += 5;
    return true;
  }
  if (input.StartsWith("true")) {
    item->kind = kTrue;
    input.offset += 4;
    return true;
  }
  if (!input.CanAccess(0)) return false;
  const unsigned char c = input.At()[0];
  if (c == '"') return ParseString(item, input);
  if (c == '-' || IsDigit(c)) return ParseNumber(item, input);
  if (c == '[') return ParseContainer(item, input, false);
  if (c == '{') return ParseContainer(item, input, true);
  return false;
}

}  // namespace

Node* Parse(const char* text, std::size_t length) noexcept {
  if (text == nullptr || length == 0) return nullptr;
  Node* const root = NewNode();
  if (root == nullptr) return nullptr;
  Input input{reinterpret_cast<const unsigned char*>(text), length, 0, 0};
  // The mark is skipped only when more than its three bytes are present.
  if (length > 4 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) input.offset = 3;
  input.SkipWhitespace();
  if (ParseValue(root, input)) {
    input.SkipWhitespace();
    // Example: "1" and its NUL, length 2, parses the 1; skipping whitespace runs to the end and
    // steps back onto the NUL, which is accepted.
    if (input.CanAccess(0) && input.At()[0] == '\0') return root;
  }
  Delete(root);
  return nullptr;
}

}  // namespace fde::boot::json

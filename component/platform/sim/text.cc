/*
 * Converts between UTF-16 and UTF-8, turning malformed input into U+FFFD instead of failing. It
 * also supplies ASCII-only case folding, hex encoding and number and boolean parsers that return
 * nullopt rather than throwing; GetUnsigned builds on them to fall back to a default. The Tree
 * helpers look up boost::property_tree children by a single whole key, so a '.' inside a name is
 * never split into a path. They treat children with empty keys as JSON array elements, which
 * PushBack creates and FindNamed scans.
 */
#include "sim/text.h"

namespace platform::sim {

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = text[i];
    // A high surrogate followed by a low one becomes one code point and consumes both units; D83D
    // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes the four-byte branch.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    // c starts as U+FFFD, so a stray continuation byte (0x80 to 0xBF) or a lead byte 0xF8 to 0xFF
    // fits no branch below and yields one replacement character for one byte.
    std::uint32_t c = 0xFFFD;
    std::size_t n = 1;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0) {
      n = 2;
    } else if ((b & 0xF0) == 0xE0) {
      n = 3;
    } else if ((b & 0xF8) == 0xF0) {
      n = 4;
    }
    if (n > 1) {
      // A sequence cut off by the end of the text consumes only its lead byte as U+FFFD; the
      // following bytes are then read on their own.
      if (i + n > text.size()) {
        n = 1;
      } else {
        // 0x7F >> n keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four.
        c = b & (0x7F >> n);
        bool ok = true;
        for (std::size_t k = 1; k < n; ++k) {
          const auto cb = static_cast<std::uint8_t>(text[i + k]);
          if ((cb & 0xC0) != 0x80) ok = false;
          c = (c << 6) | (cb & 0x3F);
        }
        // On a bad continuation byte, a value above U+10FFFF or an encoded surrogate, only the
        // lead byte is consumed, so each following byte is examined again as a possible start.
        if (!ok || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
          c = 0xFFFD;
          n = 1;
        }
      }
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += n;
  }
  return out;
}

std::size_t Utf16Length(const char16_t* text) {
  std::size_t n = 0;
  if (text != nullptr) {
    while (text[n] != 0) ++n;
  }
  return n;
}

std::u16string FromPointer(const char16_t* text) {
  return text == nullptr ? std::u16string() : std::u16string(text, Utf16Length(text));
}

// Only A to Z are folded; every other unit, non-ASCII letters included, compares as is.
char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + (u'a' - u'A') : c; }

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
  }
  return text;
}

std::string HexEncode(const std::uint8_t* data, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0xF];
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> HexDecode(std::string_view text) {
  std::vector<std::uint8_t> out;
  // pending holds the high nibble until its partner arrives; blanks between the two digits are
  // skipped, so "a b" decodes to the single byte 0xab.
  int pending = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      continue;
    } else {
      return std::nullopt;
    }
    if (pending < 0) {
      pending = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(pending * 16 + v));
      pending = -1;
    }
  }
  // An odd number of digits leaves half a byte and fails; an empty or all-blank text gives an
  // empty vector.
  if (pending >= 0) return std::nullopt;
  return out;
}

std::optional<std::uint64_t> ParseUnsigned(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned base = 10;
  // The size check needs a digit after the prefix, so "0x" alone stays decimal and fails on 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  std::uint64_t value = 0;
  for (char c : text) {
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    // Checked before multiplying: value * base + d fits only while value <= (UINT64_MAX - d) /
    // base, so 18446744073709551615 parses and 18446744073709551616 gives nullopt.
    if (value > (UINT64_MAX - d) / base) return std::nullopt;
    value = value * base + d;
  }
  return value;
}

std::optional<std::int64_t> ParseSigned(std::string_view text) {
  // The sign is removed before ParseUnsigned, so "-" and "--1" fail, "-0" gives 0, and '+' is not
  // accepted.
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  auto magnitude = ParseUnsigned(text);
  if (!magnitude) return std::nullopt;
  if (negative) {
    // The negative range reaches one further: a magnitude of INT64_MAX + 1 passes, and the
    // wrapping subtraction turns it into INT64_MIN.
    if (*magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return static_cast<std::int64_t>(0 - *magnitude);
  }
  if (*magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(*magnitude);
}

std::optional<bool> ParseBool(std::string_view text) {
  // Only these four exact spellings are accepted; "True" gives nullopt.
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  return std::nullopt;
}

const Tree* Child(const Tree& node, const std::string& key) {
  // find compares the whole key against direct children, so a key containing '.' is never treated
  // as a path.
  auto it = node.find(key);
  return it == node.not_found() ? nullptr : &it->second;
}

Tree* Child(Tree& node, const std::string& key) {
  auto it = node.find(key);
  return it == node.not_found() ? nullptr : &it->second;
}

Tree& ChildOrCreate(Tree& node, const std::string& key) {
  if (Tree* child = Child(node, key)) return *child;
  return node.push_back(Tree::value_type(key, Tree()))->second;
}

Tree* FindNamed(Tree& array, std::string_view name) {
  for (auto& [key, element] : array) {
    // Elements without a "name" child are skipped; the first case-insensitive match wins.
    if (const Tree* n = Child(element, "name"); n != nullptr && EqualsNoCase(n->data(), name)) {
      return &element;
    }
  }
  return nullptr;
}

const Tree* FindNamed(const Tree& array, std::string_view name) {
  return FindNamed(const_cast<Tree&>(array), name);
}

std::string GetText(const Tree& node, const std::string& key, const std::string& fallback) {
  const Tree* child = Child(node, key);
  return child == nullptr ? fallback : child->data();
}

std::uint64_t GetUnsigned(const Tree& node, const std::string& key, std::uint64_t fallback) {
  const Tree* child = Child(node, key);
  if (child == nullptr) return fallback;
  // A present but malformed number also yields the fallback, indistinguishable from a missing key.
  return ParseUnsigned(child->data()).value_or(fallback);
}

void PutText(Tree& node, const std::string& key, const std::string& value) {
  ChildOrCreate(node, key).put_value(value);
}

void PushBack(Tree& array, Tree element) {
  // write_json emits a node whose children all have empty keys as a JSON array.
  array.push_back(Tree::value_type("", std::move(element)));
}

}  // namespace platform::sim

/*
 * Serializes a tree into one growing heap buffer. PrintFormatted makes an Output, PrintValue
 * switches on the kind and recurses through PrintArray and PrintObject, and Take hands the text to
 * the caller. Every write keeps the buffer NUL-terminated. The first failed write or unprintable
 * node makes every caller return false, after which the destructor releases the buffer.
 */
#include "boot/settings/json/print.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace fde::boot::json {
namespace {

constexpr std::size_t kFirstBufferSize = 256;
constexpr std::size_t kLargestBuffer = 0x7FFFFFFF;
// Fits the longest int64 in decimal, "-9223372036854775808" with 20 characters, and its NUL.
constexpr std::size_t kNumberScratch = 26;

class Output {
 public:
  Output() noexcept : buffer_(static_cast<char*>(Allocate(kFirstBufferSize))), size_(kFirstBufferSize) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() { Release(buffer_); }

  bool ok() const noexcept { return buffer_ != nullptr; }

  // Room for `count` more bytes and a NUL; the buffer doubles the needed total.
  char* Reserve(std::size_t count) noexcept {
    // After a failed resize buffer_ is null, so every later write fails as well.
    if (buffer_ == nullptr || count > kLargestBuffer) return nullptr;
    const std::size_t needed = count + used_ + 1;
    if (needed <= size_) return buffer_ + used_;
    std::size_t grown;
    // Example: 250 used plus 10 more needs 261 bytes, which exceeds 256 and grows the buffer to
    // 522.
    if (needed > kLargestBuffer / 2) {
      if (needed > kLargestBuffer) return nullptr;
      grown = kLargestBuffer;
    } else {
      grown = needed * 2;
    }
    char* const bigger = static_cast<char*>(Resize(buffer_, grown));
    if (bigger == nullptr) {
      Release(buffer_);
      buffer_ = nullptr;
      return nullptr;
    }
    buffer_ = bigger;
    size_ = grown;
    return buffer_ + used_;
  }

  bool Write(const char* bytes, std::size_t count) noexcept {
    char* const at = Reserve(count);
    if (at == nullptr) return false;
    std::memcpy(at, bytes, count);
    used_ += count;
    at[count] = '\0';
    return true;
  }
  bool Write(const char* text) noexcept { return Write(text, std::strlen(text)); }
  bool Tabs(std::size_t count) noexcept {
    char* const at = Reserve(count);
    if (at == nullptr) return false;
    std::memset(at, '\t', count);
    used_ += count;
    at[count] = '\0';
    return true;
  }

  // The text trimmed to its length and NUL, handed to the caller.
  char* Take() noexcept {
    if (buffer_ == nullptr) return nullptr;
    char* const trimmed = static_cast<char*>(Resize(buffer_, used_ + 1));
    if (trimmed == nullptr) return nullptr;  // the destructor releases the buffer
    buffer_ = nullptr;
    return trimmed;
  }

 private:
  char* buffer_;
  std::size_t size_;
  std::size_t used_ = 0;
};

bool PrintString(const char* text, Output& out) noexcept {
  // A null text prints as two quotation marks.
  if (text == nullptr) return out.Write("\"\"", 2);
  if (!out.Write("\"", 1)) return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    const unsigned char c = *p;
    char escape[8];
    switch (c) {
      case '"': std::memcpy(escape, "\\\"", 3); break;
      case '\\': std::memcpy(escape, "\\\\", 3); break;
      case '\b': std::memcpy(escape, "\\b", 3); break;
      case '\f': std::memcpy(escape, "\\f", 3); break;
      case '\n': std::memcpy(escape, "\\n", 3); break;
      case '\r': std::memcpy(escape, "\\r", 3); break;
      case '\t': std::memcpy(escape, "\\t", 3); break;
      default:
        if (c < 0x20) {
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
        } else {
          escape[0] = static_cast<char>(c);
          escape[1] = '\0';
        }
    }
    if (!out.Write(escape)) return false;
  }
  return out.Write("\"", 1);
}

bool PrintValue(const Node* node, std::size_t depth, Output& out) noexcept;

bool PrintArray(const Node* node, std::size_t depth, Output& out) noexcept {
  if (!out.Write("[", 1)) return false;
  // Arrays stay on one line but pass the depth on, so an object inside one indents to its own
  // depth.
  for (const Node* child = node->firstChild; child != nullptr; child = child->nextSibling) {
    if (!PrintValue(child, depth + 1, out)) return false;
    if (child->nextSibling != nullptr && !out.Write(", ", 2)) return false;
  }
  return out.Write("]", 1);
}

bool PrintObject(const Node* node, std::size_t depth, Output& out) noexcept {
  const std::size_t inner = depth + 1;
  // An empty object prints as "{", a line feed, the depth's tabs and "}".
  if (!out.Write("{\n", 2)) return false;
  for (const Node* child = node->firstChild; child != nullptr; child = child->nextSibling) {
    if (!out.Tabs(inner) || !PrintString(child->memberKey, out) || !out.Write(":\t", 2) ||
        !PrintValue(child, inner, out)) {
      return false;
    }
    if (child->nextSibling != nullptr && !out.Write(",", 1)) return false;
    if (!out.Write("\n", 1)) return false;
  }
  return out.Tabs(depth) && out.Write("}", 1);
}

bool PrintValue(const Node* node, std::size_t depth, Output& out) noexcept {
  switch (node->kind & kKindMask) {
    case kFalse: return out.Write("false");
    case kTrue: return out.Write("true");
    case kNull: return out.Write("null");
    case kNumber: {
      char scratch[kNumberScratch];
      std::snprintf(scratch, sizeof scratch, "%lld", static_cast<long long>(node->integerValue));
      return out.Write(scratch);
    }
    case kString: return PrintString(node->stringValue, out);
    case kArray: return PrintArray(node, depth, out);
    case kObject: return PrintObject(node, depth, out);
    // Raw text is copied unescaped; without text the node cannot be printed.
    case kRaw: return node->stringValue != nullptr && out.Write(node->stringValue);
    // kNone and any kind byte holding more than one flag land here and fail.
    default: return false;
  }
}

}  // namespace

char* PrintFormatted(const Node* node) noexcept {
  if (node == nullptr) return nullptr;
  Output out;
  // Depth 0 gives the root's members one tab and its closing brace none.
  if (!out.ok() || !PrintValue(node, 0, out)) return nullptr;
  return out.Take();
}

}  // namespace fde::boot::json

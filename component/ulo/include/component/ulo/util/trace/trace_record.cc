/*
 * Builds one trace line in a buffer lent by an ITracer and hands it back once. TraceEntry asks the
 * tracer for a first block at the statement's level, and a null buffer means the level was
 * refused, so the caller skips formatting. TraceRecord takes that buffer over, and every Append
 * method goes through Reserve. Reserve grows the block through the same tracer and drops the
 * record for good when growth fails. Commit, called directly or by the destructor, passes the body
 * and its length to CommitRecord and then forgets the buffer.
 */
#include "component/ulo/util/trace/trace_record.h"

#include <cstring>

#include "component/ulo/result/win32_mapping.h"

namespace ulo {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

}  // namespace

TraceEntry::TraceEntry(ITracer* tracer, TraceLevel level) noexcept : tracer_(tracer) {
  if (tracer_ == nullptr) return;
  // A nonzero answer may still have written to buffer_, so it is cleared here, and IsEmpty then
  // reports the refusal.
  if (tracer_->GetRecordBuffer(level, &buffer_, kFirstBlockSize) != 0) buffer_ = nullptr;
}

TraceRecord::TraceRecord(const TraceEntry& entry) noexcept
    : tracer_(entry.tracer()),
      buffer_(entry.buffer()),
      capacity_(entry.buffer() != nullptr ? TraceEntry::kFirstBlockSize : 0) {}

char* TraceRecord::Reserve(std::uint32_t n) noexcept {
  if (buffer_ == nullptr || tracer_ == nullptr) return nullptr;
  const std::uint32_t old_length = length_;
  const std::uint32_t new_length = old_length + n;
  // This catches unsigned wrap-around: length 4294967290 plus n 10 wraps to 4, which is below the
  // old length, so the request is dropped instead of writing over the start.
  if (new_length < old_length) return nullptr;
  if (new_length > capacity_) {
    // At capacity 512 and length 500, an n of 100 asks for 1024. An n of 2000 from length 0 asks
    // for 2000, because doubling alone would fall short.
    std::uint32_t new_capacity = capacity_ * 2;
    if (new_capacity < new_length) new_capacity = new_length;
    // Growth always asks at level 1000: the tracer stores that level in the block, so a
    // grown record prints as "ANY".
    if (tracer_->GetRecordBuffer(trace_level::kAny, &buffer_, new_capacity) == 0) {
      capacity_ = new_capacity;
    } else {
      // The tracer has already freed the block and cleared buffer_.
      buffer_ = nullptr;
      // Resetting length and capacity makes every later Reserve fail at the null-buffer test.
      length_ = 0;
      capacity_ = 0;
      return nullptr;
    }
  }
  if (new_length > capacity_) return nullptr;
  length_ = new_length;
  // The pointer stays valid only until the next Reserve, which may move the block.
  return buffer_ + old_length;
}

TraceRecord& TraceRecord::Append(const void* bytes, std::uint32_t n) noexcept {
  if (n == 0) return *this;
  if (char* out = Reserve(n)) std::memcpy(out, bytes, n);
  return *this;
}

TraceRecord& TraceRecord::AppendString(const char* text) noexcept {
  if (text == nullptr) return *this;
  return Append(text, static_cast<std::uint32_t>(std::strlen(text)));
}

TraceRecord& TraceRecord::AppendNumber(std::uint64_t value, std::uint32_t base, std::uint32_t min_width,
                                       char fill) noexcept {
  // Bases outside 2..16 would index past kDigits, so they write nothing.
  if (base < 2 || base > 16) return *this;
  if (min_width == 0) min_width = 1;
  std::uint32_t count = 0;
  // For value 0 the count stays 0, and the branch below writes its single '0'. Example: 0xAB in
  // base 16 with width 4 and fill '0' counts 2 digits, reserves 4 bytes and yields "00AB".
  for (std::uint64_t rest = value; rest != 0; rest /= base) ++count;
  const std::uint32_t len = count > min_width ? count : min_width;
  char* out = Reserve(len);
  if (out == nullptr) return *this;
  // The whole field is pre-filled, then digits are written leftward from its end, so fill remains
  // only in the leading positions.
  std::memset(out, fill, len);
  char* digit = out + len;
  if (value == 0) {
    *--digit = '0';
    return *this;
  }
  for (; value != 0; value /= base) *--digit = kDigits[value % base];
  return *this;
}

TraceRecord& TraceRecord::AppendSigned(std::int64_t value, std::uint32_t min_width, char fill) noexcept {
  std::uint64_t magnitude = static_cast<std::uint64_t>(value);
  if (value < 0) {
    // The sign is reserved before the digits, so -5 with width 3 and fill '0' gives "-005".
    char* sign = Reserve(1);
    if (sign == nullptr) return *this;
    *sign = '-';
    magnitude = 0 - magnitude;  // well defined for the most negative value too
  }
  return AppendNumber(magnitude, 10, min_width, fill);
}

// With width 1 the fill byte 0 never stays in the output, because every value has at least one
// digit covering the only position.
TraceRecord& TraceRecord::AppendDecimal(std::int32_t value) noexcept { return AppendSigned(value, 1, 0); }

TraceRecord& TraceRecord::AppendUnsigned(std::uint32_t value) noexcept { return AppendNumber(value, 10, 1, 0); }

TraceRecord& TraceRecord::AppendResult(std::uint32_t code) noexcept {
  Append("0x", 2);
  return AppendNumber(code, 16, 8, '0');
}

TraceRecord& TraceRecord::AppendWin32Error(std::uint32_t error) noexcept {
  AppendResult(static_cast<std::uint32_t>(ResultFromWin32Error(error)));
  Append(":", 1);
  return AppendResult(error);
}

TraceRecord& TraceRecord::AppendHexByte(std::uint8_t value, bool with_prefix) noexcept {
  if (with_prefix) Append("0x", 2);
  return AppendNumber(value, 16, 2, '0');
}

TraceRecord& TraceRecord::AppendHex4(std::uint16_t value) noexcept {
  Append("0x", 2);
  return AppendNumber(value, 16, 4, '0');
}

TraceRecord& TraceRecord::AppendGuid(const std::uint8_t* bytes) noexcept {
  for (int i = 0; i < 16; ++i) {
    // A dash before bytes 4, 6, 8 and 10 gives the 4-2-2-2-6 grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) Append("-", 1);
    AppendNumber(bytes[i], 16, 2, '0');
  }
  return *this;
}

void TraceRecord::AppendUtf16Unit(char16_t unit) noexcept {
  // Each byte is reserved on its own; one that cannot be reserved is skipped.
  auto put = [this](unsigned value) {
    if (char* out = Reserve(1)) *out = static_cast<char>(value);
  };
  const unsigned u = unit;
  // Example: unit 0xE9 becomes 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9. Units above 0x7FF, surrogates
  // included, take the three-byte form.
  if (u <= 0x7F) {
    put(u);
  } else if (u <= 0x7FF) {
    put(0xC0 | (u >> 6));
    put(0x80 | (u & 0x3F));
  } else {
    put(0xE0 | (u >> 12));
    put(0x80 | ((u >> 6) & 0x3F));
    put(0x80 | (u & 0x3F));
  }
}

TraceRecord& TraceRecord::AppendUtf16(const char16_t* text) noexcept {
  if (text == nullptr) return *this;
  for (; *text != 0; ++text) AppendUtf16Unit(*text);
  return *this;
}

TraceRecord& TraceRecord::AppendUtf16(const char16_t* text, std::size_t units) noexcept {
  if (text == nullptr) return *this;
  for (std::size_t i = 0; i < units; ++i) AppendUtf16Unit(text[i]);
  return *this;
}

TraceRecord& TraceRecord::AppendUint64(std::uint64_t value) noexcept { return AppendNumber(value, 10, 1, 0); }

TraceRecord& TraceRecord::AppendByteList(const std::uint8_t* first, const std::uint8_t* last,
                                         std::uint32_t item_limit, std::uint32_t items_per_line) noexcept {
  // A null start, or an empty or reversed range, writes "{ }".
  if (first == nullptr || last <= first) return Append("{ }", 3);
  Append("{", 1);
  std::uint32_t written = 0;
  for (const std::uint8_t* at = first; at != last; ++at, ++written) {
    if (written != 0) {
      const bool line_break = items_per_line != 0 && written % items_per_line == 0;
      Append(line_break ? ",\n" : ", ", 2);
    }
    // The separator is written before this test, so three bytes with item_limit 2 give "{0x01,
    // 0x02, ...}", and an item_limit of 0 gives "{...}".
    if (written == item_limit) {
      Append("...", 3);
      break;
    }
    AppendHexByte(*at, true);
  }
  return Append("}", 1);
}

TraceRecord& TraceRecord::AppendDateTime(std::int64_t year, std::int64_t month, std::int64_t day,
                                         std::int64_t hour, std::int64_t minute, std::int64_t second,
                                         std::int64_t millisecond, std::int64_t eighth) noexcept {
  AppendSigned(year, 4, '0');
  Append(".", 1);
  // The month field counts from 0, so a value of 0 prints as "01".
  AppendSigned(month + 1, 2, '0');
  Append(".", 1);
  AppendSigned(day, 2, '0');
  Append("-", 1);
  AppendSigned(hour, 2, '0');
  Append(":", 1);
  AppendSigned(minute, 2, '0');
  Append(":", 1);
  AppendSigned(second, 2, '0');
  Append(",", 1);
  AppendSigned(millisecond, 3, '0');
  Append(",", 1);
  return AppendSigned(eighth, 3, '0');
}

void TraceRecord::Commit() noexcept {
  if (tracer_ != nullptr && buffer_ != nullptr) {
    // buffer_ is cleared before the call, so the destructor's Commit after an explicit one finds
    // nothing to hand over; from here the tracer owns the block.
    char* body = buffer_;
    buffer_ = nullptr;
    tracer_->CommitRecord(body, length_);
  }
  // tracer_ is cleared even when there is no buffer, so any later Reserve fails at once.
  tracer_ = nullptr;
}

}  // namespace ulo

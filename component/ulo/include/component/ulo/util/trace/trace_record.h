#pragma once
// The record builder every trace statement uses. A record is opened at a level; a tracer
// above whose threshold the level lies lends no buffer and the caller skips all work:
//
//   ulo::TraceEntry entry(tracer, ulo::trace_level::kInfo);
//   if (!entry.IsEmpty()) {
//     ulo::TraceRecord record(entry);
//     record.AppendString("fde_pdk\t").AppendString("Name").AppendString("(")...;
//     record.Commit();
//   }
//
// The builder never throws and never reports: a refused level, a null tracer or a failed
// growth only shortens or drops the record. Most code uses the helpers of operation.h
// instead of building bodies by hand.

#include <cstddef>
#include <cstdint>

#include "component/ulo/util/trace/itracer.h"

namespace ulo {

class TraceEntry {
 public:
  static constexpr std::uint32_t kFirstBlockSize = 512;

  TraceEntry(ITracer* tracer, TraceLevel level) noexcept;

  bool IsEmpty() const noexcept { return buffer_ == nullptr; }
  ITracer* tracer() const noexcept { return tracer_; }
  char* buffer() const noexcept { return buffer_; }

 private:
  ITracer* tracer_;  // not reference-counted: the caller keeps the tracer alive
  char* buffer_ = nullptr;
};

class TraceRecord {
 public:
  explicit TraceRecord(const TraceEntry& entry) noexcept;
  TraceRecord(const TraceRecord&) = delete;
  TraceRecord& operator=(const TraceRecord&) = delete;
  // Commits: a record left by an exception still writes the part built so far.
  ~TraceRecord() { Commit(); }

  // n fresh bytes at the end of the body, or null. A record that has lost its buffer
  // (never granted, or a failed growth) never gets one back, so a dropped record stays
  // dropped instead of restarting mid-text.
  char* Reserve(std::uint32_t n) noexcept;

  TraceRecord& Append(const void* bytes, std::uint32_t n) noexcept;
  TraceRecord& AppendString(const char* text) noexcept;
  // Digits "0123456789ABCDEF"; fill on the left up to min_width.
  TraceRecord& AppendNumber(std::uint64_t value, std::uint32_t base, std::uint32_t min_width, char fill) noexcept;
  // Decimal; a negative value gets '-' and the width applies to the digits only.
  TraceRecord& AppendSigned(std::int64_t value, std::uint32_t min_width, char fill) noexcept;
  TraceRecord& AppendDecimal(std::int32_t value) noexcept;
  TraceRecord& AppendUnsigned(std::uint32_t value) noexcept;
  // "0x" and eight upper-case hexadecimal digits.
  TraceRecord& AppendResult(std::uint32_t code) noexcept;
  // The mapped result code, ':', then the Win32 error itself, both as AppendResult.
  TraceRecord& AppendWin32Error(std::uint32_t error) noexcept;
  TraceRecord& AppendHexByte(std::uint8_t value, bool with_prefix) noexcept;
  TraceRecord& AppendHex4(std::uint16_t value) noexcept;
  // Sixteen bytes in storage order, grouped 4-2-2-2-6, no braces, nothing byte-swapped.
  TraceRecord& AppendGuid(const std::uint8_t* bytes16) noexcept;
  // Each UTF-16 unit up to the terminator becomes UTF-8 on its own; surrogate halves are
  // not combined (each becomes three bytes).
  TraceRecord& AppendUtf16(const char16_t* text) noexcept;
  // The same for a counted run of units (terminators inside are written as units).
  TraceRecord& AppendUtf16(const char16_t* text, std::size_t units) noexcept;
  // Decimal, no padding.
  TraceRecord& AppendUint64(std::uint64_t value) noexcept;
  // "{0x01, 0x02}" with upper-case digits; "{ }" for an empty range. After item_limit
  // bytes the rest is left out as ", ..."; items_per_line (0: none) breaks the list with a
  // line break after every that many bytes.
  TraceRecord& AppendByteList(const std::uint8_t* first, const std::uint8_t* last, std::uint32_t item_limit,
                              std::uint32_t items_per_line) noexcept;
  // "2024.01.05-13:07:09,123,000": the month field counts from 0 and is shown from 1; every
  // number zero-padded to its width (4, 2, 2, 2, 2, 2, 3, 3). The framework knows no
  // date-time type of the layers above, so it takes the eight fields, or any record that
  // names them as the stack's date-time does.
  TraceRecord& AppendDateTime(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                              std::int64_t minute, std::int64_t second, std::int64_t millisecond,
                              std::int64_t eighth) noexcept;
  template <class DateTime>
    requires requires(const DateTime& d) {
      d.year; d.month; d.day; d.hour; d.minute; d.second; d.millisecond; d.reserved;
    }
  TraceRecord& AppendDateTime(const DateTime& d) noexcept {
    return AppendDateTime(d.year, d.month, d.day, d.hour, d.minute, d.second, d.millisecond, d.reserved);
  }

  // Hands the body to the tracer once; later calls do nothing.
  void Commit() noexcept;

  std::uint32_t length() const noexcept { return length_; }
  std::uint32_t capacity() const noexcept { return capacity_; }
  const char* buffer() const noexcept { return buffer_; }

 private:
  void AppendUtf16Unit(char16_t unit) noexcept;

  ITracer* tracer_;
  char* buffer_;
  std::uint32_t capacity_;
  std::uint32_t length_ = 0;
};

}  // namespace ulo

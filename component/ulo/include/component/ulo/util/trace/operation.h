#pragma once
// One shape for every operation: entry and exit lines, one line per failure, and
// check-and-return in one statement, with the record bodies written byte for byte:
//
//   "fde_pdk\t" name "(" line ")\tBEGIN"
//   "fde_pdk\t" name "(" line ")\tEND: " 0xXXXXXXXX
//   "fde_pdk\t" name "(" line ") returned " 0xXXXXXXXX " code, message: " text...   Failed/Fail
//   "fde_pdk\t" name "(" line "): " text...                                          Note
//   "fde_pdk\t" name "(" line "), result code is " 0xXXXXXXXX " " text...            ResultNote
//
// A Win32 error given as Win32(e) prints as the mapped code, ':' and the error itself
// (0x80000045:0x00000005) and a Fail with it returns the mapped code.
//
// Example, a registry key's Open (no entry/exit lines, the key's own tracer):
//
//   ResultCode Key::Open(HKEY root, const char16_t* name, std::uint32_t access) {
//     const ulo::trace::Function fn("fde::system::registry::Key::Open", tracer_);
//     ULO_FAIL_IF(fn, key_ != nullptr, 0x8000006A) << "Key already open";
//     const auto error = platform::RegOpenKeyExW(root, name, 0, access, &key_);
//     if (error == platform::ERROR_FILE_NOT_FOUND)
//       return fn.Fail(0x80010102, ulo::trace_level::kInfo)
//              << "Key " << name << " on " << ulo::trace::Code(RootValue(root)) << " is not found";
//     ULO_RETURN_IF_WIN32_ERROR(fn, error) << "RegOpenKeyExW failed for " << name << " on "
//                                          << ulo::trace::Code(RootValue(root));
//     return 0;
//   }
//
// and an operation with entry and exit lines through the global tracer:
//
//   ResultCode DiskDeployment::DeployPrebootTest(...) {
//     ulo::trace::Operation op("fde::endpoint::DiskDeployment::DeployPrebootTest");  // BEGIN
//     ULO_RETURN_IF_FAILED(op, CheckDisk(id)) << "CheckDisk failed, disk " << ulo::trace::Guid(id);
//     op.Note() << "Disk size " << size;
//     if (const ResultCode rc = Flush(); rc < 0) op.ResultNote(rc) << "Flush failed, ignored";
//     return op.Return(0);                                                         // END: 0x00000000
//   }
//
// and one whose entry and exit lines carry text after BEGIN and after the END code
// ("...)\tBEGIN From disk object", "...)\tEND: 0x00000000 Empty partition table"):
//
//   ulo::trace::DetailedOperation op("fde::system::storage::gpt::ParseGptPartitions", tracer);
//   op.Begin() << " From disk object";  ...  op.EndSuffix() << " Empty partition table";
//
// Begin() may come later or not at all (no BEGIN, no END); or the entry text is given at
// construction: DetailedOperation op(name, tracer, [&](ulo::trace::Line& out) { out << ...; });
//
// Rules of use:
// - Give the qualified name once per function, as the function is named in its source
//   (functions of an anonymous namespace as "`anonymous-namespace'::Name").
// - The tracer is the one given (an ITracer*, or anything with get() returning one, such as
//   InterfaceRef<ITracer>); without one, the global tracer at the time of construction.
//   The function holds a reference to it until it ends. A null tracer traces nothing.
// - The line number is taken from the call site (the macros' line, or the line of the call
//   to Note/Failed/...); an Operation writes its BEGIN and END with the line where it was
//   constructed.
// - Levels: BEGIN/END 700 (pass trace_level::kPrint, 900, for frequently called
//   operations); Failed/Fail/ResultNote 300; Note 700; each takes another level as argument.
// - In an Operation, leave through op.Return(code), op.Fail(...) or a ULO_ macro so that
//   END prints the code the function returns (op.result).
// - Values after "<<" are evaluated even when the level is not traced, except behind the
//   ULO_ macros, which evaluate them only on failure. For costly values test the line:
//     if (auto line = fn.Note(); line) line << Expensive();

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "component/ulo/result/result_code.h"
#include "component/ulo/result/win32_mapping.h"
#include "component/ulo/text/utf16_to_utf8.h"
#include "component/ulo/types/interface_ref.h"
#include "component/ulo/util/trace/global_tracer.h"
#include "component/ulo/util/trace/itracer.h"
#include "component/ulo/util/trace/trace_record.h"
#include "platform/error.h"

namespace ulo::trace {

// ---- Values ------------------------------------------------------------------------------

// A result code: "0x" and eight upper-case hexadecimal digits.
struct Code {
  template <std::integral T>
  constexpr explicit Code(T v) noexcept : value(static_cast<std::uint32_t>(v)) {}
  std::uint32_t value;
};

// A Win32 error: its mapped result code, ':', and the error itself, both as Code.
struct Win32 {
  template <std::integral T>
  constexpr explicit Win32(T e) noexcept : error(static_cast<std::uint32_t>(e)) {}
  std::uint32_t error;
};

// A byte: two upper-case hexadecimal digits, "0x" in front unless with_prefix is false.
struct HexByte {
  constexpr explicit HexByte(std::uint8_t v, bool prefix = true) noexcept : value(v), with_prefix(prefix) {}
  std::uint8_t value;
  bool with_prefix;
};

// A 16-bit value: "0x" and four upper-case hexadecimal digits.
struct Hex4 {
  constexpr explicit Hex4(std::uint16_t v) noexcept : value(v) {}
  std::uint16_t value;
};

// Sixteen bytes in storage order, grouped 4-2-2-2-6 with '-', no braces, nothing swapped.
struct Guid {
  explicit Guid(const void* bytes16) noexcept { std::memcpy(bytes.data(), bytes16, 16); }
  template <class T>
    requires(sizeof(T) == 16 && std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>)
  explicit Guid(const T& guid) noexcept {
    std::memcpy(bytes.data(), &guid, 16);
  }
  std::array<std::uint8_t, 16> bytes;
};

// The code printed in a failed-call or result-note line: a result code, or a Win32 error
// (printed as Win32 and mapped when it is returned).
class Status {
 public:
  template <std::integral T>
  constexpr Status(T code) noexcept : value_(static_cast<std::uint32_t>(code)), win32_(false) {}  // NOLINT
  constexpr Status(Code code) noexcept : value_(code.value), win32_(false) {}                      // NOLINT
  constexpr Status(Win32 error) noexcept : value_(error.error), win32_(true) {}                    // NOLINT

  // The result code that a function failing with this status returns.
  ResultCode AsResult() const noexcept {
    return win32_ ? ResultFromWin32Error(value_) : static_cast<ResultCode>(value_);
  }
  void AppendTo(TraceRecord& record) const noexcept {
    if (win32_) {
      record.AppendWin32Error(value_);
    } else {
      record.AppendResult(value_);
    }
  }

 private:
  std::uint32_t value_;
  bool win32_;
};

template <class S>
concept Utf16Text = requires(const S& s) {
  { s.data() } -> std::convertible_to<const char16_t*>;
  { s.size() } -> std::convertible_to<std::size_t>;
};

template <class S>
concept NarrowText = requires(const S& s) {
  { s.data() } -> std::convertible_to<const char*>;
  { s.size() } -> std::convertible_to<std::size_t>;
};

// ---- Which tracer ------------------------------------------------------------------------

class TracerRef {
 public:
  // The global tracer.
  TracerRef() noexcept : tracer_(::GetTracer()) {}
  TracerRef(ITracer* tracer) noexcept : tracer_(tracer) {}  // NOLINT: implicit by design
  template <class R>
    requires requires(const R& r) {
      { r.get() } -> std::convertible_to<ITracer*>;
    }
  TracerRef(const R& ref) noexcept : tracer_(ref.get()) {}  // NOLINT: implicit by design

  ITracer* get() const noexcept { return tracer_; }

 private:
  ITracer* tracer_;
};

// ---- A line being built ------------------------------------------------------------------

// One record under construction; it is committed at the end of the statement that made it
// (or when an exception unwinds it). Appending to a line whose level is not traced does
// nothing.
class Line {
 public:
  Line(ITracer* tracer, TraceLevel level) noexcept : entry_(tracer, level), record_(entry_) {}
  // Opens the record and, when it is traced, lets `head` write its beginning.
  template <class Head>
  Line(ITracer* tracer, TraceLevel level, Head&& head) noexcept : Line(tracer, level) {
    if (*this) head(*this);
  }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  // True when the record is being written (its level is traced).
  explicit operator bool() const noexcept { return !entry_.IsEmpty(); }
  TraceRecord& record() noexcept { return record_; }

  Line& operator<<(const char* text) noexcept {
    if (*this) record_.AppendString(text);
    return *this;
  }
  Line& operator<<(std::string_view text) noexcept {
    if (*this) record_.Append(text.data(), static_cast<std::uint32_t>(text.size()));
    return *this;
  }
  Line& operator<<(char c) noexcept {
    if (*this) record_.Append(&c, 1);
    return *this;
  }
  Line& operator<<(const char16_t* text) noexcept {
    if (*this) record_.AppendUtf16(text);
    return *this;
  }
  Line& operator<<(std::u16string_view text) noexcept {
    if (*this) record_.AppendUtf16(text.data(), text.size());
    return *this;
  }
  // The framework string, std::u16string and other counted UTF-16 texts.
  template <Utf16Text S>
    requires(!std::is_convertible_v<const S&, std::u16string_view>)
  Line& operator<<(const S& text) noexcept {
    if (*this) record_.AppendUtf16(text.data(), text.size());
    return *this;
  }
  // Counted 8-bit texts (std::string, heap strings...).
  template <NarrowText S>
    requires(!std::is_convertible_v<const S&, std::string_view>)
  Line& operator<<(const S& text) noexcept {
    if (*this) record_.Append(text.data(), static_cast<std::uint32_t>(text.size()));
    return *this;
  }
  // Integers in plain decimal (signed with '-').
  template <std::integral T>
    requires(!std::is_same_v<T, bool> && !std::is_same_v<T, char> && !std::is_same_v<T, char16_t> &&
             !std::is_same_v<T, char32_t> && !std::is_same_v<T, char8_t> && !std::is_same_v<T, wchar_t>)
  Line& operator<<(T value) noexcept {
    if (*this) {
      if constexpr (std::is_signed_v<T>) {
        record_.AppendSigned(value, 1, 0);
      } else {
        record_.AppendNumber(value, 10, 1, 0);
      }
    }
    return *this;
  }
  Line& operator<<(bool) = delete;  // say what a flag means in words
  Line& operator<<(Code code) noexcept {
    if (*this) record_.AppendResult(code.value);
    return *this;
  }
  Line& operator<<(Win32 error) noexcept {
    if (*this) record_.AppendWin32Error(error.error);
    return *this;
  }
  Line& operator<<(HexByte byte) noexcept {
    if (*this) record_.AppendHexByte(byte.value, byte.with_prefix);
    return *this;
  }
  Line& operator<<(Hex4 value) noexcept {
    if (*this) record_.AppendHex4(value.value);
    return *this;
  }
  Line& operator<<(const Guid& guid) noexcept {
    if (*this) record_.AppendGuid(guid.bytes.data());
    return *this;
  }

 private:
  TraceEntry entry_;
  TraceRecord record_;
};

// A failed-call line that is also the value a function returns:
//   return fn.Fail(code) << "text";
class ReturnLine : public Line {
 public:
  template <class Head>
  ReturnLine(ITracer* tracer, TraceLevel level, ResultCode code, Head&& head) noexcept
      : Line(tracer, level, static_cast<Head&&>(head)), code_(code) {}

  template <class T>
  ReturnLine& operator<<(const T& value) noexcept {
    Line::operator<<(value);
    return *this;
  }
  ReturnLine& operator<<(const char* text) noexcept {
    Line::operator<<(text);
    return *this;
  }
  ReturnLine& operator<<(const char16_t* text) noexcept {
    Line::operator<<(text);
    return *this;
  }

  operator ResultCode() const noexcept { return code_; }  // NOLINT: implicit by design
  ResultCode code() const noexcept { return code_; }

 private:
  ResultCode code_;
};

// ---- Functions and operations ------------------------------------------------------------


// A function that traces: its qualified name and its tracer.
class Function {
 public:
  explicit Function(std::string_view qualified_name, TracerRef tracer = {}) noexcept
      : name_(qualified_name), tracer_ref_(tracer.get()), tracer_(tracer.get()) {}

  std::string_view name() const noexcept { return name_; }
  ITracer* tracer() const noexcept { return tracer_; }

  // Whether a record at `level` would be written now (the tracer's query call).
  bool IsTraced(TraceLevel level) const noexcept {
    return tracer_ != nullptr &&
           tracer_->GetRecordBuffer(level, nullptr, 0) == ulo::result::kTraceLevelOk;
  }

  // "): " then the text.
  Line Note(TraceLevel level = trace_level::kInfo, std::uint32_t line = __builtin_LINE()) const noexcept {
    return Line(tracer_, level, [&](Line& out) { WriteHead(out, line) << "): "; });
  }

  // ") returned " code " code, message: " then the text. Trace only.
  Line Failed(Status status, TraceLevel level = trace_level::kError,
              std::uint32_t line = __builtin_LINE()) const noexcept {
    return Line(tracer_, level, [&](Line& out) { WriteFailedHead(out, status, line); });
  }

  // "), result code is " code " " then the text. Trace only.
  Line ResultNote(Status status, TraceLevel level = trace_level::kError,
                  std::uint32_t line = __builtin_LINE()) const noexcept {
    return Line(tracer_, level, [&](Line& out) {
      WriteHead(out, line) << "), result code is ";
      status.AppendTo(out.record());
      out << " ";
    });
  }

  // A failed-call line whose value is the code to return (a Win32 error mapped):
  //   return fn.Fail(0x8000006A) << "Key is not open";
  ReturnLine Fail(Status status, TraceLevel level = trace_level::kError,
                  std::uint32_t line = __builtin_LINE()) const noexcept {
    return ReturnLine(tracer_, level, status.AsResult(),
                      [&](Line& out) { WriteFailedHead(out, status, line); });
  }

  // Entry and exit lines, for functions that write them without an Operation.
  void Begin(TraceLevel level = trace_level::kInfo, std::uint32_t line = __builtin_LINE()) const noexcept {
    const Line entry(tracer_, level, [&](Line& out) { WriteHead(out, line) << ")\tBEGIN"; });
  }
  void End(ResultCode result, TraceLevel level = trace_level::kInfo,
           std::uint32_t line = __builtin_LINE()) const noexcept {
    const Line exit(tracer_, level, [&](Line& out) { WriteHead(out, line) << ")\tEND: " << Code(result); });
  }

 private:
  // "fde_pdk\t" name "(" line
  Line& WriteHead(Line& out, std::uint32_t line) const noexcept {
    TraceRecord& r = out.record();
    r.Append("fde_pdk\t", 8);
    r.Append(name_.data(), static_cast<std::uint32_t>(name_.size()));
    r.Append("(", 1);
    r.AppendDecimal(static_cast<std::int32_t>(line));
    return out;
  }

  void WriteFailedHead(Line& out, Status status, std::uint32_t line) const noexcept {
    WriteHead(out, line) << ") returned ";
    status.AppendTo(out.record());
    out << " code, message: ";
  }

  std::string_view name_;
  // Keeps the tracer alive for the whole function, even when the global tracer is
  // replaced or cleared meanwhile (at shutdown, before an operation's END).
  InterfaceRef<ITracer> tracer_ref_;
  ITracer* tracer_;
};

// A function with entry and exit lines: BEGIN when constructed, "END: " and `result` when
// it goes out of scope.
class Operation : public Function {
 public:
  explicit Operation(std::string_view qualified_name, TracerRef tracer = {},
                     TraceLevel level = trace_level::kInfo, std::uint32_t line = __builtin_LINE()) noexcept
      : Function(qualified_name, tracer), level_(level), line_(line) {
    Begin(level_, line_);
  }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;
  ~Operation() { End(result, level_, line_); }

  // Sets the result and returns it: return op.Return(code);
  ResultCode Return(ResultCode code) noexcept {
    result = code;
    return code;
  }

  // As Function::Fail, and the returned code becomes the operation's result.
  ReturnLine Fail(Status status, TraceLevel level = trace_level::kError,
                  std::uint32_t line = __builtin_LINE()) noexcept {
    result = status.AsResult();
    return Function::Fail(status, level, line);
  }

  // The code END reports.
  ResultCode result = 0;

 private:
  TraceLevel level_;
  std::uint32_t line_;
};

// An operation whose entry line carries text after "BEGIN" and whose exit line carries text
// after the result code ("BEGIN From disk stream", "END: 0x00000000 Filesystem: NTFS").
// BEGIN is written by Begin(), whose line takes the text, or at construction when `details`
// is given; END follows only when BEGIN was written, and ReturnWithoutEnd drops it for
// outcomes whose own line closes the operation. Both lines are at level 700.
class DetailedOperation : public Function {
 public:
  // BEGIN waits for Begin().
  explicit DetailedOperation(std::string_view qualified_name, TracerRef tracer = {},
                             std::uint32_t line = __builtin_LINE()) noexcept
      : Function(qualified_name, tracer), line_(line) {}
  // BEGIN now; `details(line)` appends its text (called only when the line is traced).
  template <class Details>
    requires std::invocable<Details&, Line&>
  DetailedOperation(std::string_view qualified_name, TracerRef tracer, Details&& details,
                    std::uint32_t line = __builtin_LINE()) noexcept
      : DetailedOperation(qualified_name, tracer, line) {
    if (Line entry = Begin(); entry) details(entry);
  }
  DetailedOperation(const DetailedOperation&) = delete;
  DetailedOperation& operator=(const DetailedOperation&) = delete;
  ~DetailedOperation() {
    if (!begun_) return;
    Line exit(tracer(), trace_level::kInfo,
              [&](Line& out) { WriteOwnHead(out) << ")\tEND: " << Code(result) << std::string_view(end_suffix_); });
  }

  // The entry line; whatever is streamed into it follows "BEGIN".
  Line Begin() noexcept {
    begun_ = true;
    return Line(tracer(), trace_level::kInfo, [&](Line& out) { WriteOwnHead(out) << ")\tBEGIN"; });
  }

  // Text for the exit line, appended after the code: 8-bit text, integers in decimal, and
  // UTF-16 text (converted to UTF-8). Kept until the operation ends.
  class Suffix {
   public:
    explicit Suffix(std::string& text) noexcept : text_(text) {}
    Suffix& operator<<(std::string_view text) {
      text_.append(text);
      return *this;
    }
    Suffix& operator<<(const char* text) {
      text_.append(text);
      return *this;
    }
    template <NarrowText S>
      requires(!std::is_convertible_v<const S&, std::string_view>)
    Suffix& operator<<(const S& text) {
      text_.append(text.data(), text.size());
      return *this;
    }
    template <Utf16Text S>
    Suffix& operator<<(const S& text) {
      ::ulo::text::AppendUtf16AsUtf8(text.data(), text.data() + text.size(), text_);
      return *this;
    }
    template <std::integral T>
      requires(!std::is_same_v<T, bool> && !std::is_same_v<T, char> && !std::is_same_v<T, char16_t> &&
               !std::is_same_v<T, char32_t> && !std::is_same_v<T, char8_t> && !std::is_same_v<T, wchar_t>)
    Suffix& operator<<(T value) {
      text_.append(std::to_string(value));
      return *this;
    }

   private:
    std::string& text_;
  };
  Suffix EndSuffix() noexcept { return Suffix(end_suffix_); }

  // Sets the result and returns it: return op.Return(code);
  ResultCode Return(ResultCode code) noexcept {
    result = code;
    return code;
  }

  // As Return, and no exit line follows (the outcome's own line ends the operation).
  ResultCode ReturnWithoutEnd(ResultCode code) noexcept {
    begun_ = false;
    result = code;
    return code;
  }

  // As Function::Fail, and the returned code becomes the operation's result.
  ReturnLine Fail(Status status, TraceLevel level = trace_level::kError,
                  std::uint32_t line = __builtin_LINE()) noexcept {
    result = status.AsResult();
    return Function::Fail(status, level, line);
  }

  // The code END reports.
  ResultCode result = 0;

 private:
  // "fde_pdk\t" name "(" line, the line where the operation was constructed.
  Line& WriteOwnHead(Line& out) const noexcept {
    return out << "fde_pdk\t" << name() << "(" << line_;
  }

  std::uint32_t line_;
  bool begun_ = false;
  std::string end_suffix_;
};

}  // namespace ulo::trace

// ---- Check and return in one statement ---------------------------------------------------
// `scope` is a ulo::trace::Function or ulo::trace::Operation. The text after the macro is
// appended to the failed-call line and evaluated only on failure:
//   ULO_RETURN_IF_FAILED(op, stream.Read(buffer)) << "Read failed at " << offset;

// A negative result code: failed-call line at 300 with it, and return it.
#define ULO_RETURN_IF_FAILED(scope, expr) ULO_RETURN_IF_FAILED_AT(scope, ::ulo::trace_level::kError, expr)

#define ULO_RETURN_IF_FAILED_AT(scope, level, expr)                                          \
  if (const ::ulo::ResultCode ulo_trace_rc_ = (expr); ulo_trace_rc_ >= 0) {                  \
  } else                                                                                     \
    return (scope).Fail(ulo_trace_rc_, (level), __LINE__)

// A Win32 error returned by a call (0 is success): failed-call line at 300 with both codes
// (mapped:error), and return the mapped code.
#define ULO_RETURN_IF_WIN32_ERROR(scope, expr) ULO_RETURN_IF_WIN32_ERROR_AT(scope, ::ulo::trace_level::kError, expr)

#define ULO_RETURN_IF_WIN32_ERROR_AT(scope, level, expr)                                               \
  if (const ::std::uint32_t ulo_trace_err_ = static_cast<::std::uint32_t>(expr); ulo_trace_err_ == 0) { \
  } else                                                                                               \
    return (scope).Fail(::ulo::trace::Win32(ulo_trace_err_), (level), __LINE__)

// A call that returns false and sets the last error: as ULO_RETURN_IF_WIN32_ERROR with the
// last error (taken right after the call).
#define ULO_RETURN_IF_WIN32_BOOL_FALSE(scope, expr) \
  ULO_RETURN_IF_WIN32_BOOL_FALSE_AT(scope, ::ulo::trace_level::kError, expr)

#define ULO_RETURN_IF_WIN32_BOOL_FALSE_AT(scope, level, expr) \
  if (static_cast<bool>(expr)) {                              \
  } else                                                      \
    return (scope).Fail(::ulo::trace::Win32(::platform::GetLastError()), (level), __LINE__)

// A condition that makes the function fail with `code`: failed-call line at 300, return it.
#define ULO_FAIL_IF(scope, condition, code) ULO_FAIL_IF_AT(scope, ::ulo::trace_level::kError, condition, code)

#define ULO_FAIL_IF_AT(scope, level, condition, code) \
  if (!(condition)) {                                 \
  } else                                              \
    return (scope).Fail((code), (level), __LINE__)

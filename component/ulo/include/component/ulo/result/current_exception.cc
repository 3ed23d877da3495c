#include "component/ulo/result/current_exception.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <typeinfo>

#include "component/ulo/exception/exception.h"
#include "component/ulo/text/narrow_to_utf16.h"
#include "component/ulo/text/utf16_to_utf8.h"
#include "component/ulo/types/string.h"
#include "component/ulo/util/trace/trace_record.h"

namespace ulo {
namespace {

// The error record of the catch-all: 8-bit and UTF-16 text appended to a record body
// that grows as a trace record does. Without a record everything is dropped.
class ErrorRecordStream {
 public:
  explicit ErrorRecordStream(ITracer* tracer) noexcept : entry_(tracer, trace_level::kError), record_(entry_) {}

  bool IsOpen() const noexcept { return !entry_.IsEmpty(); }

  void Write(const char* text) noexcept {
    if (!IsOpen()) return;
    record_.AppendString(text != nullptr ? text : "(null)");
  }

  // The lenient conversion: a lone surrogate is written on its own, never refused.
  void Write(const types::wstring_t& text) noexcept {
    if (!IsOpen() || text.empty()) return;
    const std::size_t bytes = text::CountUtf16AsUtf8Lenient(text.data(), text.size());
    if (bytes == 0 || bytes > UINT32_MAX) return;
    char* area = record_.Reserve(static_cast<std::uint32_t>(bytes));
    if (area == nullptr) return;
    std::size_t written = 0;
    text::ConvertUtf16ToUtf8Lenient(text.data(), text.size(), area, bytes, written);
  }

  void Commit() noexcept { record_.Commit(); }

 private:
  TraceEntry entry_;
  TraceRecord record_;
};

// message ". At " file "(" line ") "; empty when memory runs out on the way.
types::wstring_t ShortDescription(const Exception& e) noexcept {
  try {
    types::wstring_t out = e.GetMessage();
    out.append(u". At ");
    types::wstring_t file;
    if (text::NarrowToUtf16(e.file(), file) != 0) return {};
    out.append(file);
    out.append(u"(");
    const std::int32_t line = e.line();
    std::int64_t magnitude = line;
    if (magnitude < 0) {
      out.append(u"-");
      magnitude = -magnitude;
    }
    char16_t digits[12];
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char16_t>(u'0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    while (count > 0) out.append(&digits[--count], 1);
    out.append(u") ");
    return out;
  } catch (...) {
    return {};
  }
}

ResultCode FailureOnly(ResultCode code) noexcept {
  return code >= 0 ? result::kExceptionWithSuccessfulResultCode : code;
}

// Writes the text of one exception and gives its code (never 0).
ResultCode Classify(const std::exception_ptr& current, ErrorRecordStream& stream) noexcept {
  try {
    std::rethrow_exception(current);
  } catch (const ResultCodeException& e) {
    if (stream.IsOpen()) stream.Write(ShortDescription(e));
    return FailureOnly(exception::GetResultCode(e));
  } catch (const Exception& e) {
    if (stream.IsOpen()) stream.Write(ShortDescription(e));
    return result::kExceptionHasNoResultCode;
  } catch (const exception& e) {
    stream.Write(e.what());
    return FailureOnly(exception::GetResultCode(e));
  } catch (const std::bad_alloc& e) {
    // The log has always read "bad allocation" for an exhausted heap; this runtime's
    // own text for the plain case says the same thing differently.
    const char* what = e.what();
    stream.Write(typeid(e) == typeid(std::bad_alloc) ? "bad allocation" : what);
    return result::kOutOfMemory;
  } catch (const std::bad_cast& e) {
    stream.Write(e.what());
    return result::kBadCast;
  } catch (const std::length_error& e) {
    stream.Write(e.what());
    return result::kInvalidSize;
  } catch (const std::out_of_range& e) {
    stream.Write(e.what());
    return result::kOutOfRange;
  } catch (const std::invalid_argument& e) {
    stream.Write(e.what());
    return result::kInvalidArgument;
  } catch (const std::exception& e) {
    stream.Write(e.what());
    return result::kExceptionHasNoResultCode;
  } catch (...) {
    stream.Write("unknown exception");
    return result::kUnknownException;
  }
}

std::exception_ptr NestedOf(const std::exception_ptr& current) noexcept {
  try {
    std::rethrow_exception(current);
  } catch (const std::nested_exception& nested) {
    return nested.nested_ptr();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

ResultCode ResultFromCurrentException(ITracer* tracer, const char* prefix) noexcept {
  ErrorRecordStream stream(tracer);
  if (stream.IsOpen() && prefix != nullptr) {
    stream.Write(prefix);
    stream.Write(" ");
  }
  std::exception_ptr current = std::current_exception();
  if (!current) {
    stream.Commit();
    return result::kNoCurrentException;
  }
  ResultCode code = 0;
  while (current) {
    const ResultCode this_code = Classify(current, stream);
    if (code == 0) code = this_code;
    if (!stream.IsOpen()) break;
    current = NestedOf(current);
  }
  stream.Commit();
  return code;
}

}  // namespace ulo

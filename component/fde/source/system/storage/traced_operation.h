#pragma once
// An operation whose entry and exit lines carry text after "BEGIN" and after the result
// ("BEGIN From disk stream", "END: 0x00000000 @ 0x...", "END: 0x00000000 Filesystem: NTFS").
// Everything else is ulo::trace::Function: Note, Failed, ResultNote and the ULO_ macros.
//
//   TracedOperation op("fde::system::storage::mbr::ParseEbr", tracer);
//   op.Begin() << " @ " << HexText(lba, 16);
//   ...
//   op.EndSuffix() << " @ " << HexText(lba, 16);   // optional
//   return op.Return(0);

#include <cstdint>
#include <string>
#include <string_view>

#include "component/ulo/result/result_code.h"
#include "component/ulo/text/utf16_to_utf8.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::system::storage {

class TracedOperation : public ulo::trace::Function {
 public:
  explicit TracedOperation(std::string_view qualifiedName, ulo::trace::TracerRef tracer = {},
                           std::uint32_t line = __builtin_LINE()) noexcept
      : Function(qualifiedName, tracer), line_(line) {}
  TracedOperation(const TracedOperation&) = delete;
  TracedOperation& operator=(const TracedOperation&) = delete;
  ~TracedOperation() {
    if (!begun_) return;
    ulo::trace::Line exit(tracer(), ulo::trace_level::kInfo, [&](ulo::trace::Line& out) {
      out << "fde_pdk\t" << name() << "(" << line_ << ")\tEND: " << ulo::trace::Code(result);
    });
    exit << std::string_view(endSuffix_);
  }

  // The entry line; whatever is streamed into it follows "BEGIN".
  ulo::trace::Line Begin() noexcept {
    begun_ = true;
    return ulo::trace::Line(tracer(), ulo::trace_level::kInfo, [&](ulo::trace::Line& out) {
      out << "fde_pdk\t" << name() << "(" << line_ << ")\tBEGIN";
    });
  }

  // Text for the exit line, after the result (8-bit text; UTF-16 is converted).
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
    template <class T>
      requires requires(const T& t) {
        { t.data() } -> std::convertible_to<const char*>;
        t.size();
      }
    Suffix& operator<<(const T& text) {
      text_.append(text.data(), text.size());
      return *this;
    }
    Suffix& operator<<(std::uint64_t value) {
      text_.append(std::to_string(value));
      return *this;
    }
    Suffix& AppendUtf16(const char16_t* text, std::size_t count) {
      ulo::text::AppendUtf16AsUtf8(text, text + count, text_);
      return *this;
    }

   private:
    std::string& text_;
  };
  Suffix EndSuffix() noexcept { return Suffix(endSuffix_); }

  // For outcomes whose answer line ends the operation: no exit line follows.
  ulo::ResultCode ReturnWithoutEnd(ulo::ResultCode code) noexcept {
    begun_ = false;
    result = code;
    return code;
  }

  ulo::ResultCode Return(ulo::ResultCode code) noexcept {
    result = code;
    return code;
  }
  ulo::trace::ReturnLine Fail(ulo::trace::Status status, ulo::TraceLevel level = ulo::trace_level::kError,
                              std::uint32_t line = __builtin_LINE()) noexcept {
    result = status.AsResult();
    return Function::Fail(status, level, line);
  }

  ulo::ResultCode result = 0;

 private:
  std::uint32_t line_;
  bool begun_ = false;
  std::string endSuffix_;
};

}  // namespace fde::system::storage

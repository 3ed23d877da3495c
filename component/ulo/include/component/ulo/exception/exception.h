#pragma once
// The framework's exceptions. Inside an operation failures are thrown as these; at the
// operation's boundary they become result codes. Each can share a reference-counted data
// block with a short text, typed properties ("ulo.result", "ulo.iid", ...) and the call
// stack captured when it was built; what() describes all of it. Classes under
// ulo::Exception add a UTF-16 message.

#include <cstdint>
#include <exception>
#include <string_view>

#include "component/ulo/exception/exception_data.h"
#include "component/ulo/exception/heap_string.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"

namespace ulo {

class exception : public std::exception {
 public:
  // Creates the data block with the text and captures the call stack. Throws
  // std::bad_alloc when any of it cannot be allocated.
  exception(const char* text, const char* file, std::int32_t line);
  exception(const exception& other) noexcept;
  exception& operator=(const exception& other) noexcept;
  ~exception() override;

  // The full description, built on the first call and kept; "Unknown exception" without a
  // data block; an empty text when describing fails. Never throws.
  const char* what() const noexcept override;

  const char* file() const noexcept { return m_file; }
  std::int32_t line() const noexcept { return m_line; }
  // The shared data block, or null.
  detail::ExceptionData* data() const noexcept { return m_data; }
  // The data block, created empty when the exception has none.
  detail::ExceptionData& GetOrCreateData();

  // "ulo.result" when it holds a result code; else "os.result" (unsigned 32-bit) mapped as
  // a Win32 error; else 0x80000151 ("Exception has no result code").
  static ResultCode GetResultCode(const exception& e) noexcept;

  // Writes the description: source position, text, properties and call stack.
  static void DescribeTo(const exception& e, detail::heap_string_t& out);

 protected:
  // No data block.
  exception(const char* file, std::int32_t line) noexcept;

 private:
  void Release() noexcept;

  const char* m_file = nullptr;
  std::int32_t m_line = 0;
  detail::ExceptionData* m_data = nullptr;
};

// A layer without fields that gives each class its own place in the hierarchy.
template <class Derived, class Base>
class ExceptionBase : public Base {
 public:
  using Base::Base;
};

class Exception : public exception {
 public:
  Exception(const char* file, std::int32_t line) noexcept;

  // A new string; Exception itself returns a copy of its message.
  virtual types::basic_string_t<char16_t> GetMessage() const;

  types::basic_string_t<char16_t>& message() noexcept { return m_message; }
  const types::basic_string_t<char16_t>& message() const noexcept { return m_message; }

 protected:
  Exception(const char* text, const char* file, std::int32_t line);

 private:
  types::basic_string_t<char16_t> m_message;
};

class ResultCodeException : public ExceptionBase<ResultCodeException, Exception> {
 public:
  // Text "Expression failed", property "ulo.result" = result, empty message.
  ResultCodeException(ResultCode result, const char* file, std::int32_t line);

  // The message, ": " when it is not empty, then "0x" and the code as eight lower-case
  // hexadecimal digits, " (", the code's text, ")".
  types::basic_string_t<char16_t> GetMessage() const override;

 protected:
  // File and line only; no data block.
  ResultCodeException(const char* file, std::int32_t line) noexcept;
};

class CheckResultFailedException
    : public ExceptionBase<CheckResultFailedException, ResultCodeException> {
 public:
  CheckResultFailedException(const char* file, std::int32_t line, ResultCode result);
};

class SystemException : public ExceptionBase<SystemException, ResultCodeException> {
 public:
  // The message as given; "ulo.result" on a data block without text or call stack.
  SystemException(ResultCode result, const types::basic_string_t<char16_t>& message,
                  const char* file, std::int32_t line);
};

class RuntimeError : public ExceptionBase<RuntimeError, Exception> {
 public:
  RuntimeError(const char* file, std::int32_t line) noexcept;
};

// The thrower appends its message text.
class CheckFailedException : public ExceptionBase<CheckFailedException, Exception> {
 public:
  CheckFailedException(const char* file, std::int32_t line) noexcept;
};

class CreateInstanceException : public exception {
 public:
  // Text "Can't create object"; properties "ulo.clsid", "ulo.result".
  CreateInstanceException(std::uint32_t classId, ResultCode result, const char* file,
                          std::int32_t line);
};

class GetInterfaceException : public exception {
 public:
  // Text "Can't get interface"; properties "ulo.iid", "ulo.serviceKey", "ulo.result".
  GetInterfaceException(std::uint32_t interfaceId, std::uint32_t serviceKey, ResultCode result,
                        const char* file, std::int32_t line);
};

class BadQueryInterfaceException : public exception {
 public:
  // Text "Can't query interface"; property "ulo.iid" = the refused interface id.
  BadQueryInterfaceException(std::uint32_t interfaceId, const char* file, std::int32_t line);
};

namespace datetime {

class TimeSystemError : public SystemException {
 public:
  using SystemException::SystemException;
};

}  // namespace datetime
}  // namespace ulo

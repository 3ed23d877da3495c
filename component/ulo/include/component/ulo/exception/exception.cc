/*
 * Implements the framework's exception types on top of a shared, reference-counted data block.
 * Copies of an exception share one `detail::ExceptionData`: the copy constructor and assignment
 * increment its count, and `Release` deletes it when the last holder drops it. Constructors that
 * take a text build the block with that text and the captured call stack; the others start with no
 * block until `GetOrCreateData` is called. `what()` builds the description once through
 * `DescribeTo` and caches it in the block. `GetResultCode` reads the code back out of the
 * properties, which `ResultCodeException::GetMessage` formats together with its message.
 */
#include "component/ulo/exception/exception.h"

#include <memory>

#include "component/ulo/result/result_text.h"
#include "component/ulo/result/win32_mapping.h"
#include "component/ulo/text/format.h"

namespace ulo {

// Leaves `m_data` null, so `what()` returns "Unknown exception" and `GetResultCode` returns the
// no-result-code value until `GetOrCreateData` makes a block.
exception::exception(const char* file, std::int32_t line) noexcept : m_file(file), m_line(line) {}

exception::exception(const char* text, const char* file, std::int32_t line)
    : m_file(file), m_line(line) {
  // The `unique_ptr` owns the block until both the text and the call stack are in place, so a
  // `std::bad_alloc` from either step frees the block and no exception is built half-filled.
  auto data = std::make_unique<detail::ExceptionData>();
  // A null text becomes an empty text instead of being read.
  const std::string_view view = text == nullptr ? std::string_view() : std::string_view(text);
  data->text.append(view.data(), static_cast<std::uint32_t>(view.size()));
  detail::CaptureCallStack(data->callStack);
  m_data = data.release();
}

exception::exception(const exception& other) noexcept
    : std::exception(other), m_file(other.m_file), m_line(other.m_line), m_data(other.m_data) {
  // Relaxed ordering is enough here because the source already holds a reference that keeps the
  // block alive during the increment.
  if (m_data != nullptr) m_data->referenceCount.fetch_add(1, std::memory_order_relaxed);
}

exception& exception::operator=(const exception& other) noexcept {
  if (this != &other) {
    // The new reference is taken before the old one is dropped, so a block this object already
    // shares with `other` cannot reach zero and be deleted mid-assignment.
    if (other.m_data != nullptr) other.m_data->referenceCount.fetch_add(1, std::memory_order_relaxed);
    Release();
    m_file = other.m_file;
    m_line = other.m_line;
    m_data = other.m_data;
  }
  return *this;
}

exception::~exception() { Release(); }

void exception::Release() noexcept {
  // Only the holder that moves the count from 1 to 0 deletes the block; `acq_rel` makes the writes
  // other copies made to the block visible before that delete.
  if (m_data != nullptr && m_data->referenceCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete m_data;
  }
  // Nulling the pointer makes a second `Release` harmless and lets `operator=` store the new block
  // afterwards.
  m_data = nullptr;
}

detail::ExceptionData& exception::GetOrCreateData() {
  if (m_data == nullptr) m_data = new detail::ExceptionData();
  return *m_data;
}

const char* exception::what() const noexcept {
  if (m_data == nullptr) return "Unknown exception";
  detail::heap_string_t& description = m_data->description;
  // The description lives in the shared block, so all copies return the same cached text; an empty
  // description counts as not built yet, so a call that failed and cleared it is retried next
  // time.
  if (description.empty()) {
    try {
      DescribeTo(*this, description);
    } catch (...) {
      description.clear();
    }
  }
  return description.c_str();
}

ResultCode exception::GetResultCode(const exception& e) noexcept {
  if (e.m_data == nullptr) return result::kExceptionHasNoResultCode;
  // A "ulo.result" of another type is not reinterpreted; the lookup falls through to "os.result".
  if (const detail::PropertyValue* value = e.m_data->FindProperty(detail::kResultProperty)) {
    if (const auto code = value->AsResultCode()) return *code;
  }
  if (const detail::PropertyValue* value = e.m_data->FindProperty(detail::kOsResultProperty)) {
    if (const auto error = value->AsUint32()) return ResultFromWin32Error(*error);
  }
  return result::kExceptionHasNoResultCode;
}

Exception::Exception(const char* file, std::int32_t line) noexcept : exception(file, line) {}

Exception::Exception(const char* text, const char* file, std::int32_t line)
    : exception(text, file, line) {}

types::basic_string_t<char16_t> Exception::GetMessage() const { return m_message; }

ResultCodeException::ResultCodeException(ResultCode result, const char* file, std::int32_t line)
    : ExceptionBase("Expression failed", file, line) {
  GetOrCreateData().SetResultCode(detail::kResultProperty, result);
}

ResultCodeException::ResultCodeException(const char* file, std::int32_t line) noexcept
    : ExceptionBase(file, line) {}

types::basic_string_t<char16_t> ResultCodeException::GetMessage() const {
  // Example: message "Open" and code 5 give "Open: 0x00000005 (" followed by the code's text and
  // ")"; an empty message starts directly at "0x".
  types::basic_string_t<char16_t> out = message();
  if (!out.empty()) out.append(u": ", 2);
  text::FormatSpec hex;
  hex.base = 16;
  hex.width = 8;
  hex.fill = U'0';
  // An instance made by the protected file-and-line constructor has no block, so this yields the
  // no-result-code value.
  const ResultCode code = GetResultCode(*this);
  out.append(u"0x", 2);
  text::FormatUnsigned(out, hex, static_cast<std::uint32_t>(code));
  out.append(u" (", 2);
  const std::string_view codeText = GetResultCodeText(code);
  text::FormatText(out, text::FormatSpec{}, codeText.data(), static_cast<std::uint32_t>(codeText.size()));
  out.append(u")", 1);
  return out;
}

CheckResultFailedException::CheckResultFailedException(const char* file, std::int32_t line,
                                                       ResultCode result)
    : ExceptionBase(result, file, line) {}

SystemException::SystemException(ResultCode result, const types::basic_string_t<char16_t>& text,
                                 const char* file, std::int32_t line)
    : ExceptionBase(file, line) {
  // The base constructor made no data block, so `GetOrCreateData` creates an empty one without
  // text or call stack just to hold the result property.
  message() = text;
  GetOrCreateData().SetResultCode(detail::kResultProperty, result);
}

RuntimeError::RuntimeError(const char* file, std::int32_t line) noexcept : ExceptionBase(file, line) {}

CheckFailedException::CheckFailedException(const char* file, std::int32_t line) noexcept
    : ExceptionBase(file, line) {}

CreateInstanceException::CreateInstanceException(std::uint32_t classId, ResultCode result,
                                                 const char* file, std::int32_t line)
    : exception("Can't create object", file, line) {
  // Each property goes through `SetProperty`; a failed allocation throws from the constructor, and
  // the partly filled block is released by the base destructor.
  GetOrCreateData().SetUint32(detail::kClassIdProperty, classId);
  GetOrCreateData().SetResultCode(detail::kResultProperty, result);
}

GetInterfaceException::GetInterfaceException(std::uint32_t interfaceId, std::uint32_t serviceKey,
                                             ResultCode result, const char* file,
                                             std::int32_t line)
    : exception("Can't get interface", file, line) {
  GetOrCreateData().SetUint32(detail::kInterfaceIdProperty, interfaceId);
  GetOrCreateData().SetUint32(detail::kServiceKeyProperty, serviceKey);
  GetOrCreateData().SetResultCode(detail::kResultProperty, result);
}

BadQueryInterfaceException::BadQueryInterfaceException(std::uint32_t interfaceId, const char* file,
                                                       std::int32_t line)
    : exception("Can't query interface", file, line) {
  GetOrCreateData().SetUint32(detail::kInterfaceIdProperty, interfaceId);
}

}  // namespace ulo

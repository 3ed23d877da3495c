#pragma once
// The system's one owner of a Win32 file handle. Every failure comes back as a result code
// (the Win32 error mapped into the framework's code space); nothing throws.

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "platform/file.h"

namespace ulo {

// Default security attributes: the record's own size, no descriptor, not inheritable.
class SecurityAttributes {
 public:
  SecurityAttributes() = default;
  SecurityAttributes(const SecurityAttributes&) = delete;
  SecurityAttributes& operator=(const SecurityAttributes&) = delete;

  const platform::SECURITY_ATTRIBUTES* get() const noexcept { return &attributes_; }

 private:
  platform::SECURITY_ATTRIBUTES attributes_;
};

class File {
 public:
  // Flag word of Create.
  static constexpr std::uint32_t kRead = 1u << 0;          // GENERIC_READ
  static constexpr std::uint32_t kWrite = 1u << 1;         // GENERIC_WRITE
  static constexpr std::uint32_t kExecute = 1u << 2;       // GENERIC_EXECUTE
  static constexpr std::uint32_t kShareRead = 1u << 16;    // FILE_SHARE_READ
  static constexpr std::uint32_t kShareWrite = 1u << 17;   // FILE_SHARE_WRITE
  static constexpr std::uint32_t kShareDelete = 1u << 18;  // FILE_SHARE_DELETE

  // Creation modes of Create; any other value is passed on as the disposition itself.
  static constexpr std::uint32_t kCreateAlways = 1;
  static constexpr std::uint32_t kCreateNew = 2;
  static constexpr std::uint32_t kOpenAlways = 3;
  static constexpr std::uint32_t kOpenExisting = 4;
  static constexpr std::uint32_t kTruncateExisting = 5;

  File() noexcept = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File() { CloseNoThrow(); }

  ResultCode Create(const char16_t* path, std::uint32_t flags, std::uint32_t mode) noexcept;
  // CreateFileW with these values and no template; the handle held before is closed
  // after the attempt, whatever its outcome.
  ResultCode CreateRaw(const char16_t* path, std::uint32_t access, std::uint32_t share,
                       const platform::SECURITY_ATTRIBUTES* security, std::uint32_t disposition,
                       std::uint32_t flags_and_attributes) noexcept;

  // One synchronous call each; a short count is not an error here.
  ResultCode Read(void* buffer, std::uint32_t n, std::uint32_t* count) noexcept;
  ResultCode Write(const void* buffer, std::uint32_t n, std::uint32_t* count) noexcept;
  ResultCode Flush() noexcept;
  ResultCode GetSize(std::uint64_t* size) noexcept;
  // SetFilePointerEx; the new position goes to *position when it is given.
  ResultCode Seek(std::int64_t distance, std::uint32_t move_method, std::int64_t* position = nullptr) noexcept;

  // 0 when already closed; the object is marked closed before CloseHandle.
  ResultCode Close() noexcept;
  // 0 when already closed; else CloseHandle: a positive value on success, the mapped error
  // on failure. The object is closed afterwards in both cases.
  ResultCode CloseNoThrow() noexcept;

  bool IsOpen() const noexcept { return handle_ != platform::INVALID_HANDLE_VALUE; }
  platform::HANDLE handle() const noexcept { return handle_; }

 private:
  platform::HANDLE handle_ = platform::INVALID_HANDLE_VALUE;
};

namespace detail {

// The smaller of two sizes (b when equal): clamps a transfer to what is left.
constexpr std::uint64_t MinUint64(std::uint64_t a, std::uint64_t b) noexcept { return a < b ? a : b; }

}  // namespace detail
}  // namespace ulo

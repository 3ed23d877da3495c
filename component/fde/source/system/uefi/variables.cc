/*
 * Reads, writes and probes UEFI firmware variables through the platform's firmware environment
 * calls. Each call runs inside its own scoped PrivilegeGuard that enables the system-environment
 * privilege. GetLastError is read before the guard is reset, so the calls made by the reset cannot
 * replace the firmware call's error. The namespace GUID is first turned into braced text by
 * ToGuidText. The growing read sizes its byte vector through ResizeBytes and doubles the size
 * until the variable fits.
 */
#include "system/uefi/variables.h"

#include <algorithm>

#include "component/ulo/util/trace/operation.h"
#include "platform/firmware.h"
#include "system/privileges/privilege_guard.h"

namespace fde::system::uefi {
namespace {

// Room for the 38-character braced GUID text and its terminator, with spare space.
constexpr std::uint32_t kGuidTextCapacity = 64;

struct GuidText {
  char16_t text[kGuidTextCapacity] = {};
};

// The namespace GUID in the braced text form the firmware calls take.
ulo::ResultCode ToGuidText(const ulo::trace::Function& fn, const platform::GUID& guid, GuidText& out) noexcept {
  // StringFromGUID2 returns the character count including the terminator, or 0 when the buffer is
  // too small, so 0 is the only failure checked.
  if (platform::StringFromGUID2(guid, out.text, static_cast<int>(kGuidTextCapacity)) == 0) {
    const platform::Win32Error error = platform::GetLastError();
    return fn.Fail(ulo::ResultFromWin32Error(error))
           << "Could not convert namespace guid to string, system error " << error;
  }
  return 0;
}

constexpr const char* kPrivilegeFailure = "Could not enable SE_SYSTEM_ENVIRONMENT_NAME privilege";

}  // namespace

// Builds the result in a separate vector so `data` stays untouched on failure. For example, 5
// bytes resized to 300 keeps the 5 bytes, then appends 256 zeros and then 39. Shrinking 5 bytes to
// 3 keeps the first 3.
ulo::ResultCode ResizeBytes(ByteVector& data, std::size_t size) noexcept {
  ByteVector resized;
  if (const ulo::ResultCode rc = resized.reserve(size); ulo::Failed(rc)) return rc;
  const std::size_t kept = std::min(size, data.size());
  if (const ulo::ResultCode rc = resized.append(data.data(), data.data() + kept); ulo::Failed(rc)) return rc;
  // A fixed zero source, so new bytes are appended in chunks of at most 256 rather than one at a
  // time.
  static constexpr std::uint8_t kZeros[256] = {};
  while (resized.size() < size) {
    const std::size_t chunk = std::min(size - resized.size(), sizeof(kZeros));
    if (const ulo::ResultCode rc = resized.append(kZeros, kZeros + chunk); ulo::Failed(rc)) return rc;
  }
  // The swap happens only after every append succeeded, which is what keeps the caller's vector
  // unchanged on failure.
  data.swap(resized);
  return 0;
}

// Probes by making a read that is expected to fail and deciding from its error code. On success
// `supported` is written; on every failure path it is left as the caller set it.
ulo::ResultCode AreFirmwareVariablesSupported(ulo::ITracer* tracer, bool& supported) noexcept {
  ulo::trace::DetailedOperation op("fde::system::uefi::AreFirmwareVariablesSupported", tracer);
  op.Begin();
  std::uint32_t read = 0;
  platform::Win32Error error = 0;
  {
    privileges::PrivilegeGuard guard(op.tracer());
    ULO_RETURN_IF_FAILED(op, guard.EnablePrivilege(platform::SE_SYSTEM_ENVIRONMENT_NAME)) << kPrivilegeFailure;
    std::uint8_t buffer[2] = {};
    // Two bytes are enough, since only the error code of this call is used.
    read = platform::GetFirmwareEnvironmentVariableW(u"", u"{00000000-0000-0000-0000-000000000000}", buffer,
                                                     sizeof(buffer));
    error = platform::GetLastError();
    guard.Reset();
  }
  op.Note() << "GetFirmwareEnvironmentVariable finished with system error: " << error;
  // Returned bytes or a zero error code leave the probe without a usable answer, so both give
  // kUnexpected instead of a guess.
  ULO_FAIL_IF(op, read != 0, ulo::result::kUnexpected) << "GetFirmwareEnvironmentVariableW returned " << read << " bytes";
  ULO_FAIL_IF(op, error == 0, ulo::result::kUnexpected)
      << "GetFirmwareEnvironmentVariableW succeeded but failure was expected";
  // Without the privilege the firmware was never asked: no answer either way.
  if (error == platform::ERROR_PRIVILEGE_NOT_HELD) {
    return op.Fail(ulo::trace::Win32(error)) << "GetFirmwareEnvironmentVariableW failed";
  }
  // Legacy BIOS answers ERROR_INVALID_FUNCTION; UEFI only says that this impossible
  // variable is missing.
  supported = error != platform::ERROR_INVALID_FUNCTION;
  op.EndSuffix() << " supported: " << (supported ? "1" : "0");
  return op.Return(0);
}

// A null name is rejected before the trace operation starts, so that case leaves no trace.
ulo::ResultCode GetFirmwareVariable(ulo::ITracer* tracer, const platform::GUID& namespaceGuid, const char16_t* name,
                                    ByteVector& data) noexcept {
  if (name == nullptr) return ulo::result::kInvalidArgument;
  ulo::trace::Operation op("fde::system::uefi::GetFirmwareVariable", tracer);
  GuidText guidText;
  if (const ulo::ResultCode rc = ToGuidText(op, namespaceGuid, guidText); ulo::Failed(rc)) return op.Return(rc);

  // The size doubles from 128. A 300-byte variable fails at 128 and at 256, is read at 512, and is
  // then trimmed to 300.
  std::uint32_t size = kInitialReadBufferSize;
  for (;;) {
    // Each call must be given a buffer of exactly `size` bytes, so the vector is resized before
    // every attempt.
    ULO_RETURN_IF_FAILED(op, ResizeBytes(data, size)) << "failed to resize buffer, requested size: " << size;
    std::uint32_t read = 0;
    platform::Win32Error error = 0;
    {
      privileges::PrivilegeGuard guard(op.tracer());
      ULO_RETURN_IF_FAILED(op, guard.EnablePrivilege(platform::SE_SYSTEM_ENVIRONMENT_NAME)) << kPrivilegeFailure;
      read = platform::GetFirmwareEnvironmentVariableW(name, guidText.text, data.data(), size);
      error = platform::GetLastError();
      guard.Reset();
    }
    if (read != 0) {
      // The buffer may be larger than the variable, so it is trimmed to the bytes actually read.
      ULO_RETURN_IF_FAILED(op, ResizeBytes(data, read)) << "failed to resize buffer, requested size: " << read;
      return op.Return(0);
    }
    if (error == platform::ERROR_INSUFFICIENT_BUFFER) {
      // The limit is checked before doubling, so the largest size tried is kMaxReadBufferSize
      // itself.
      ULO_FAIL_IF(op, size >= kMaxReadBufferSize, ulo::result::kOutOfSpace)
          << "Buffer is big but still not sufficient. Can not increase it more.";
      size *= 2;
      continue;
    }
    if (error == platform::ERROR_ENVVAR_NOT_FOUND) {
      return op.Fail(ulo::result::kNotFound, ulo::trace_level::kInfo) << "environment variable cannot be found";
    }
    return op.Fail(ulo::ResultFromWin32Error(error)) << "unknown system error: " << error;
  }
}

// No growth and no resize: the caller's buffer is passed straight through.
ulo::ResultCode GetFirmwareVariable(ulo::ITracer* tracer, const platform::GUID& namespaceGuid, const char16_t* name,
                                    std::uint32_t& size, void* buffer) noexcept {
  ulo::trace::Operation op("fde::system::uefi::GetFirmwareVariable", tracer);
  ULO_FAIL_IF(op, name == nullptr, ulo::result::kInvalidArgument) << "variableName cannot be NULL";
  ULO_FAIL_IF(op, size == 0, ulo::result::kInvalidArgument) << "bufferSize cannot be 0";
  ULO_FAIL_IF(op, buffer == nullptr, ulo::result::kInvalidArgument) << "buffer cannot be NULL";
  GuidText guidText;
  if (const ulo::ResultCode rc = ToGuidText(op, namespaceGuid, guidText); ulo::Failed(rc)) return op.Return(rc);
  platform::Win32Error error = 0;
  {
    privileges::PrivilegeGuard guard(op.tracer());
    ULO_RETURN_IF_FAILED(op, guard.EnablePrivilege(platform::SE_SYSTEM_ENVIRONMENT_NAME)) << kPrivilegeFailure;
    // `size` is overwritten with the call's return value, so it is 0 after any failed firmware
    // call.
    size = platform::GetFirmwareEnvironmentVariableW(name, guidText.text, buffer, size);
    error = platform::GetLastError();
    guard.Reset();
  }
  if (size != 0) return op.Return(0);
  if (error == platform::ERROR_ENVVAR_NOT_FOUND) {
    return op.Fail(ulo::result::kNotFound, ulo::trace_level::kInfo) << "environment variable cannot be found";
  }
  return op.Fail(ulo::ResultFromWin32Error(error)) << "GetFirmwareEnvironmentVariableW error " << error;
}

ulo::ResultCode SetFirmwareVariable(ulo::ITracer* tracer, const platform::GUID& namespaceGuid, const char16_t* name,
                                    const void* data, std::uint32_t size) noexcept {
  ulo::trace::Operation op("fde::system::uefi::SetFirmwareVariable", tracer);
  GuidText guidText;
  if (const ulo::ResultCode rc = ToGuidText(op, namespaceGuid, guidText); ulo::Failed(rc)) return op.Return(rc);
  bool ok = false;
  platform::Win32Error error = 0;
  {
    privileges::PrivilegeGuard guard(op.tracer());
    ULO_RETURN_IF_FAILED(op, guard.EnablePrivilege(platform::SE_SYSTEM_ENVIRONMENT_NAME)) << kPrivilegeFailure;
    // Only the boolean result decides success. The error code is used only for the failure message
    // and its mapping.
    ok = platform::SetFirmwareEnvironmentVariableW(name, guidText.text, data, size);
    error = platform::GetLastError();
    guard.Reset();
  }
  if (ok) return op.Return(0);
  return op.Fail(ulo::ResultFromWin32Error(error)) << "SetFirmwareEnvironmentVariableW failed with system error "
                                                   << error;
}

}  // namespace fde::system::uefi

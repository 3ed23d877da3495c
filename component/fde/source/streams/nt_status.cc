/*
 * Converts native status codes to result codes. The fixed table is tried first, then a range of
 * invalid-parameter statuses, then the success rule, then the system's Win32 translation. It also
 * sets a file's end by moving the file pointer and then restoring it.
 */
#include "streams/nt_status.h"

#include "component/ulo/result/win32_mapping.h"
#include "component/ulo/rtl/native_api.h"
#include "platform/error.h"
#include "platform/file.h"

namespace fde::streams {
namespace {

struct StatusMapping {
  std::uint32_t status;
  std::uint32_t result;
};

// The table is scanned in order before any rule below, so an entry here wins even for a success
// status.
constexpr StatusMapping kStatusMappings[] = {
    {0x00000102u, 0x80000221u}, {0x80000005u, 0x80000044u}, {0xC0000001u, 0x8000004Bu},
    {0xC0000004u, 0x8000005Cu}, {0xC000001Fu, 0x8000005Cu}, {0xC0000206u, 0x8000005Cu},
    {0xC0000008u, 0x80010101u}, {0xC000000Du, 0x80000046u}, {0xC0000017u, 0x80000041u},
    {0xC0000022u, 0x80000045u}, {0xC0000023u, 0x80000044u}, {0xC0000024u, 0x8000005Du},
    {0xC0000033u, 0x80010109u}, {0xC0000039u, 0x80010109u}, {0xC0000034u, 0x80010102u},
    {0xC0000035u, 0x80010105u}, {0xC000003Au, 0x80010103u}, {0xC0000043u, 0x80010104u},
    {0xC000007Au, 0x80010107u}, {0xC0000138u, 0x80010107u}, {0xC0000139u, 0x80010107u},
    {0xC0000262u, 0x80010107u}, {0xC0000263u, 0x80010107u}, {0xC000007Bu, 0x80010117u},
    {0xC000007Fu, 0x80000062u}, {0xC000009Au, 0x8000006Cu}, {0xC00000A3u, 0x80000063u},
    {0xC00000BBu, 0x80000042u}, {0xC0000135u, 0x80010112u}, {0xC0000225u, 0x8000004Cu},
    {0xC0000240u, 0x80000051u}, {0xC00002D1u, 0x80010113u}, {0xC000CF16u, 0x80010114u},
};

// What the system answers for a status it has no Win32 error for (ERROR_MR_MID_NOT_FOUND).
constexpr std::uint32_t kUnmappedStatusError = 317;

}  // namespace

ulo::ResultCode NtStatusToResult(std::int32_t status) noexcept {
  const auto value = static_cast<std::uint32_t>(status);
  for (const StatusMapping& mapping : kStatusMappings) {
    if (mapping.status == value) return static_cast<ulo::ResultCode>(mapping.result);
  }
  // The invalid-parameter statuses 1 to 12 of a call.
  if (value >= 0xC00000EFu && value <= 0xC00000FAu) return ulo::result::kInvalidArgument;
  // Any non-negative status that reaches this point is a success.
  if (status >= 0) return 0;
  const auto to_dos_error = ulo::GetNativeApiTable().RtlNtStatusToDosError;
  // The translation routine is looked up at run time; when it is absent, every remaining status
  // maps to the unmapped-status error.
  const std::uint32_t error = to_dos_error != nullptr ? to_dos_error(status) : kUnmappedStatusError;
  // Only the low 16 bits of the error are kept; for example, error 5 gives 0x80070005.
  return static_cast<ulo::ResultCode>(0x80070000u | (error & 0xFFFFu));
}

ulo::ResultCode NtSetEndOfFile(ulo::File& file, std::uint64_t length) noexcept {
  // The seam's end-of-file call works at the file pointer; keep the caller's position so the
  // call behaves like setting the end-of-file information, which leaves the pointer alone.
  if (length > static_cast<std::uint64_t>(INT64_MAX)) return ulo::result::kInvalidArgument;
  std::int64_t position = 0;
  if (const ulo::ResultCode rc = file.Seek(0, platform::FILE_CURRENT, &position); ulo::Failed(rc)) return rc;
  if (const ulo::ResultCode rc = file.Seek(static_cast<std::int64_t>(length), platform::FILE_BEGIN);
      ulo::Failed(rc)) {
    return rc;
  }
  const bool done = platform::SetEndOfFile(file.handle());
  // The error is captured before the restoring seek, which could overwrite the last error.
  const std::uint32_t error = done ? 0 : platform::GetLastError();
  // The result of the restore is ignored; the returned code reflects only SetEndOfFile.
  file.Seek(position, platform::FILE_BEGIN);
  return done ? 0 : ulo::ResultFromWin32Error(error);
}

}  // namespace fde::streams

#include "drivers/facade/source/driver_impl/driver.h"

#include <array>
#include <cstring>
#include <vector>

#include "component/ulo/exception/exception.h"
#include "component/ulo/text/utf16_to_utf8.h"
#include "component/ulo/util/trace/operation.h"
#include "metadata/byte_order.h"
#include "drivers/facade/source/driver_impl/control_channel.h"
#include "drivers/facade/source/driver_impl/ioctl_codes.h"
#include "drivers/facade/source/driver_impl/owner_key.h"
#include "drivers/facade/source/driver_impl/serialization.h"
#include "drivers/facade/source/interfaces/result_codes.h"

namespace fde::drivers {
namespace impl {
namespace {


using metadata::detail::GetU16;
using metadata::detail::GetU32;
using metadata::detail::GetU64;
using metadata::detail::PutU16;
using metadata::detail::PutU32;
using metadata::detail::PutU64;

// Exact comparison: lengths first, then every UTF-16 unit in order. Any difference, including
// letter case, makes the texts unequal, and two empty strings compare equal.
bool SameText(const ulo_px::string16_t& a, const ulo_px::string16_t& b) noexcept {
  return a.size() == b.size() && std::equal(a.data(), a.data() + a.size(), b.data());
}

}  // namespace

// Turns the operation code into text for the trace line in DoDefragProtectionIoctl. A value
// outside the three enumerators throws instead of returning a placeholder.
const char* DefragProtectionOperationName(std::uint16_t operation) {
  switch (operation) {
    case kDefragDisable:
      return "disable";
    case kDefragEnable:
      return "enable";
    case kDefragQuery:
      return "query";
    default: {
      ulo::CheckFailedException failure(__FILE__, __LINE__);
      failure.message().append(u"Invalid defrag protection operation");
      throw failure;
    }
  }
}

ulo::ResultCode Driver::Open() noexcept {
  ulo::trace::Operation op("fde::drivers::impl::Driver::Open", tracer_);
  // A second Open fails with kInvalidState, so an already open control device is never replaced.
  ULO_FAIL_IF(op, m_controlDevice.IsOpen(), ulo::result::kInvalidState) << "m_controlDevice is already opened!";
  const ulo::ResultCode rc = CreateControlDevice(tracer_.get(), m_controlDevice);
  // A missing driver is an expected outcome for callers that probe for it. It is traced at
  // information level and returned unchanged, bypassing the failure macro.
  if (rc == kControlDeviceNotAvailable)
    return op.Fail(rc, ulo::trace_level::kInfo) << "encryption driver is not available";
  ULO_RETURN_IF_FAILED(op, rc) << "failed to create control device";
  return op.Return(0);
}

ulo::ResultCode Driver::GetVersion(std::uint32_t& version) noexcept {
  ulo::trace::Operation op("fde::drivers::impl::Driver::GetVersion", tracer_);
  std::array<std::uint8_t, 8> answer{};
  ULO_RETURN_IF_FAILED(op, RequestCtl(tracer_.get(), m_controlDevice, IOCTL_FDE_GET_VERSION, nullptr, 0,
                                      answer.data(), 8, 8))
      << "Failed to IOCTL_FDE_GET_VERSION";
  // The version is the 32-bit value at offset 4 of the 8-byte answer; bytes 4 to 7 carrying 6 give
  // version 6.
  version = GetU32(answer.data() + 4);
  op.Note() << "Installed driver version: " << version;
  return op.Return(0);
}

ulo::ResultCode Driver::CheckCurrentVersion() noexcept {
  ulo::trace::Operation op("fde::drivers::impl::Driver::CheckCurrentVersion", tracer_);
  std::uint32_t version = 0;
  ULO_RETURN_IF_FAILED(op, GetVersion(version)) << "Driver::GetVersion() failed";
  op.Note() << "Installed driver version: " << version;
  op.Note() << "Compatible driver version: " << kCompatibleDriverVersion;
  // Only exactly kCompatibleDriverVersion (6) passes; 5 and 7 both fail with kInvalidVersion.
  ULO_FAIL_IF(op, version != kCompatibleDriverVersion, ulo::result::kInvalidVersion)
      << "Installed driver version is not compatible";
  return op.Return(0);
}

ulo::ResultCode Driver::GetManagedBootDiskId(DiskId& id) noexcept {
  ulo::trace::Operation op("fde::drivers::impl::Driver::GetManagedBootDiskId", tracer_);
  std::array<std::uint8_t, 20> answer{};
  const ulo::ResultCode rc = RequestCtl(tracer_.get(), m_controlDevice, IOCTL_FDE_GET_ENCRYPTED_BOOT_DISK_ID, nullptr,
                                        0, answer.data(), 20, 20);
  // The request-level not-found code is translated into the facade's kManagedBootDiskNotFound, so
  // callers need not know driver codes.
  if (rc == kEncryptedDiskNotFound) return op.Fail(kManagedBootDiskNotFound) << "cannot find managed boot disk";
  ULO_RETURN_IF_FAILED(op, rc) << "Failed to IOCTL_FDE_GET_ENCRYPTED_BOOT_DISK_ID";
  // The 16-byte identifier occupies offsets 4 to 19, and 4 + 16 = 20 ends exactly at the end of
  // the answer.
  std::memcpy(id.data(), answer.data() + 4, 16);
  op.Note() << "Encrypted disk id: " << ulo::trace::Guid(id.data());
  return op.Return(0);
}

ulo::ResultCode Driver::GetEncryptedDisks(std::uint64_t& disks) noexcept {
  ulo::trace::Operation op("fde::drivers::impl::Driver::GetEncryptedDisks", tracer_);
  std::uint32_t version = 0;
  // The version is read first because both the buffer layout and its parsing are chosen by it.
  ULO_RETURN_IF_FAILED(op, GetVersion(version)) << "Driver::GetVersion() failed";
  ByteVector buffer;
  ULO_RETURN_IF_FAILED(op, serialization::PrepareGetEncryptedDiskIoctl(tracer_.get(), version, buffer))
      << "failed to prepare IOCTL_FDE_GET_ENCRYPTED_DISKS";
  const auto size = static_cast<std::uint32_t>(buffer.size());
  // The prepared buffer is passed only as output, with no input bytes, so its prepared length
  // bounds what the driver may write back. The same buffer is then decoded.
  ULO_RETURN_IF_FAILED(op, RequestCtl(tracer_.get(), m_controlDevice, IOCTL_FDE_GET_ENCRYPTED_DISKS, nullptr, 0,
                                      buffer.data(), size, size))
      << "Failed to invoke IOCTL_FDE_GET_ENCRYPTED_DISKS";
  ULO_RETURN_IF_FAILED(op, serialization::ConvertIoctlToEncryptedDisksInfo(tracer_.get(), version, buffer, disks))
      << "failed to convert encrypted disk info from IOCTL";
  return op.Return(0);
}

ulo::ResultCode Driver::GetSsoCredentials(SsoCredentials& credentials) noexcept {
  ulo::trace::Operation op("fde::drivers::impl::Driver::GetSsoCredentials", tracer_);
  // The answer carries a password: it lives in a buffer that is wiped when freed.
  SecureByteVector answer;
  // The buffer grows one zero byte at a time through append, whose result is checked. An
  // allocation failure thus becomes a traced error instead of an exception, and the finished
  // kSsoCredentialsSize bytes are the request's whole output.
  for (std::uint32_t i = 0; i < serialization::kSsoCredentialsSize; ++i)
    ULO_RETURN_IF_FAILED(op, answer.append(std::uint8_t{0})) << "Failed to allocate buffer";
  ULO_RETURN_IF_FAILED(op, RequestCtl(tracer_.get(), m_controlDevice, IOCTL_FDE_GET_SSO_CREDENTIALS, nullptr, 0,
                                      answer.begin(), serialization::kSsoCredentialsSize,
                                      serialization::kSsoCredentialsSize))
      << "Failed to invoke IOCTL_FDE_GET_SSO_CREDENTIALS";
  ULO_RETURN_IF_FAILED(op, serialization::ConvertIoctlToSsoCredentials(
                               tracer_.get(), serialization::Bytes(answer.data(), answer.size()), credentials))
      << "failed to convert IOCTL to sso credentials";
  return op.Return(0);
}

ulo::ResultCode Driver::SyncPrebootPasswordWithWindows(std::span<const std::uint8_t> userSid,
                                                       const ulo_px::string16_t& newWindowsPassword) noexcept {
  ulo::trace::Operation op("fde::drivers::impl::Driver::SyncPrebootPasswordWithWindows", tracer_);
  // The request holds the new password, so it is built in a wiping buffer and sent as input only,
  // with no answer expected.
  SecureByteVector request;
  ULO_RETURN_IF_FAILED(op, serialization::SyncPrebootPasswordWithWindowsParamsToIoctl(tracer_.get(), userSid,
                                                                                      newWindowsPassword, request))
      << "failed to convert sync preboot password params to IOCTL";
  ULO_RETURN_IF_FAILED(op, RequestCtl(tracer_.get(), m_controlDevice, IOCTL_FDE_SSO_SYNC_PBA_PASSWORD, request.data(),
                                      static_cast<std::uint32_t>(request.size()), nullptr, 0, 0))
      << "Failed to IOCTL_FDE_SSO_SYNC_PBA_PASSWORD";
  return op.Return(0);
}

ulo::ResultCode Driver::GetSsoAvailabilityState(std::uint8_t& available) noexcept {
  ulo::trace::Operation op("fde::drivers::impl::Driver::GetSsoAvailabilityState", tracer_);
  std::array<std::uint8_t, 8> answer{};
  ULO_RETURN_IF_FAILED(op, RequestCtl(tracer_.get(), m_controlDevice, IOCTL_FDE_GET_SSO_AVAILABILITY_STATE, nullptr,
                                      0, answer.data(), 8, 8))
      << "RequestCtl(IOCTL_FDE_GET_SSO_AVAILABILITY_STATE) failed";
  // Any non-zero byte at offset 4 is reported as 1, so callers only ever see 0 or 1.
  available = answer[4] != 0 ? 1 : 0;
  return op.Return(0);
}

ulo::ResultCode Driver::SetPolicy(const DriverPolicy& policy) noexcept {
  ulo::trace::Operation op("fde::drivers::impl::Driver::SetPolicy", tracer_);
  std::array<std::uint8_t, 8> request{};
  // Request layout: its own length, 8, as the first 32-bit value, then the flag at offset 4. Any
  // non-zero policy flag is sent as 1.
  PutU32(request.data(), 8);
  PutU32(request.data() + 4, policy.flag != 0 ? 1 : 0);
  ULO_RETURN_IF_FAILED(op, RequestCtl(tracer_.get(), m_controlDevice, IOCTL_FDE_SET_POLICY, request.data(), 8,
                                      nullptr, 0, 0))
      << "RequestCtl(IOCTL_FDE_SET_POLICY) failed";
  return op.Return(0);
}

ulo::ResultCode Driver::GetPolicy(DriverPolicy& policy) noexcept {
  ulo::trace::Operation op("fde::drivers::impl::Driver::GetPolicy", tracer_);
  std::array<std::uint8_t, 8> answer{};
  ULO_RETURN_IF_FAILED(op, RequestCtl(tracer_.get(), m_controlDevice, IOCTL_FDE_GET_POLICY, nullptr, 0,
                                      answer.data(), 8, 0))
      << "RequestCtl(IOCTL_FDE_GET_POLICY) failed";
  // Same normalization as SetPolicy: a non-zero byte 4 becomes 1.
  policy.flag = answer[4] != 0 ? 1 : 0;
  return op.Return(0);
}

ulo::ResultCode Driver::GetPrebootDiskFilterStats(PrebootDiskFilterStats& stats) noexcept {
  ulo::trace::Operation op("fde::drivers::impl::Driver::GetPrebootDiskFilterStats", tracer_);
  std::array<std::uint8_t, 56> answer{};
  // The buffer's first 32 bits carry its own length, 56, before it goes out as the output buffer.
  PutU32(answer.data(), 56);
  // A failure here is traced as a warning, not an error.
  ULO_RETURN_IF_FAILED_AT(op, ulo::trace_level::kWarning,
                          RequestCtl(tracer_.get(), m_controlDevice, IOCTL_FDE_GET_INT13_PERF_STATS, nullptr, 0,
                                     answer.data(), 56, 56))
      << "RequestCtl(IOCTL_FDE_GET_INT13_PERF_STATS) failed";
  // Counter i is the 64-bit value at 8 + 8·i, so i = 2 is read at offset 24. The 56-byte answer
  // has room for (56 − 8) / 8 = 6 such values.
  for (std::size_t i = 0; i < stats.counters.size(); ++i) stats.counters[i] = GetU64(answer.data() + 8 + 8 * i);
  return op.Return(0);
}

// Common body for set and clear: the value is serialized and sent as input only. name becomes the
// trace operation name, and failure is the message when the request fails.
ulo::ResultCode Driver::SendMaintenanceFlag(std::uint32_t code, std::uint32_t value, std::string_view name,
                                            std::string_view failure) noexcept {
  ulo::trace::Operation op(name, tracer_);
  ByteVector request;
  ULO_RETURN_IF_FAILED(op, serialization::ConvertMaintenanceFlagParamsToIoctl(tracer_.get(), value, request))
      << "failed to prepare params";
  ULO_RETURN_IF_FAILED(op, RequestCtl(tracer_.get(), m_controlDevice, code, request.data(),
                                      static_cast<std::uint32_t>(request.size()), nullptr, 0, 0))
      << failure;
  return op.Return(0);
}

ulo::ResultCode Driver::SetMaintenanceFlag(std::uint32_t value) noexcept {
  return SendMaintenanceFlag(IOCTL_FDE_MAINTENANCE_FLAG_SET, value, "fde::drivers::impl::Driver::SetMaintenanceFlag",
                             "Failed to IOCTL_FDE_MAINTENANCE_FLAG_SET");
}

ulo::ResultCode Driver::ClearMaintenanceFlag(std::uint32_t value) noexcept {
  return SendMaintenanceFlag(IOCTL_FDE_MAINTENANCE_FLAG_CLEAR, value,
                             "fde::drivers::impl::Driver::ClearMaintenanceFlag",
                             "Failed to IOCTL_FDE_MAINTENANCE_FLAG_CLEAR");
}

ulo::ResultCode Driver::QueryMaintenanceFlag(std::uint8_t& set) noexcept {
  ulo::trace::Operation op("fde::drivers::impl::Driver::QueryMaintenanceFlag", tracer_);
  const ulo_px::string16_t& ownKey = OwnerKey();
  // The answer must hold the driver's copy of the owner key: two bytes per UTF-16 unit of this
  // process's key, plus 10. A key of 12 units gives 2·12 + 10 = 34 bytes.
  const auto size = static_cast<std::uint32_t>(2 * ownKey.size() + 10);
  ByteVector answer;
  // assign can throw while the method is noexcept, so the exception is caught and returned as
  // kOutOfMemory.
  try {
    answer.assign(size, 0);
  } catch (...) {
    return op.Fail(ulo::result::kOutOfMemory) << "Failed to allocate buffer";
  }
  // The buffer's own length goes in its first 32 bits, as in GetPrebootDiskFilterStats.
  PutU32(answer.data(), size);
  ULO_RETURN_IF_FAILED(op, RequestCtl(tracer_.get(), m_controlDevice, IOCTL_FDE_MAINTENANCE_FLAG_QUERY, nullptr, 0,
                                      answer.data(), size, 8))
      << "Failed to IOCTL_FDE_MAINTENANCE_FLAG_QUERY/1";
  ulo_px::string16_t driverKey;
  bool flag = false;
  ULO_RETURN_IF_FAILED(op, serialization::ConvertIoctlToMaintenanceFlag(tracer_.get(), answer, driverKey, flag))
      << "Failed to deserialize params";
  // set is written before the key check, so even on kInvalidOwnerKey the caller learns the flag is
  // set.
  set = flag ? 1 : 0;
  // Only a set flag is tied to an owner. A clear flag passes whatever key the driver reports,
  // while a set flag with a key other than this process's fails.
  ULO_FAIL_IF(op, flag && !SameText(driverKey, ownKey), kInvalidOwnerKey) << "Invalid ownerKey [" << driverKey << "]";
  return op.Return(0);
}

ulo::ResultCode Driver::EnableDefragProtection(const ulo_px::string16_t& kernelFileName) noexcept {
  return DoDefragProtectionIoctl(kernelFileName, kDefragEnable);
}

ulo::ResultCode Driver::DisableDefragProtection(const ulo_px::string16_t& kernelFileName) noexcept {
  return DoDefragProtectionIoctl(kernelFileName, kDefragDisable);
}

ulo::ResultCode Driver::QueryDefragProtection() noexcept {
  // Query sends an empty file name; the operation code passed to the serializer is what tells the
  // three cases apart.
  return DoDefragProtectionIoctl(ulo_px::string16_t(), kDefragQuery);
}

ulo::ResultCode Driver::DoDefragProtectionIoctl(const ulo_px::string16_t& kernelFileName,
                                                std::uint16_t operation) noexcept {
  // The description lambda names the operation through DefragProtectionOperationName, which knows
  // only the three enumerators.
  ulo::trace::DetailedOperation op("fde::drivers::impl::Driver::DoDefragProtectionIoctl", tracer_,
                                   [&](ulo::trace::Line& line) {
                                     line << " defragProtectionOperation: " << DefragProtectionOperationName(operation)
                                          << " kernelFileName: " << kernelFileName;
                                   });
  SecureByteVector request;
  ULO_RETURN_IF_FAILED(op, serialization::SerializeDefragProtectionIoctl(tracer_.get(), kernelFileName, operation,
                                                                         request))
      << "failed to convert sync defrag protection params to IOCTL";
  // An empty request is sent as a null pointer with length 0 rather than as a pointer into an
  // empty vector.
  ULO_RETURN_IF_FAILED(op, RequestCtl(tracer_.get(), m_controlDevice, IOCTL_FDE_FILE_DEFRAG_PROTECTION,
                                      request.empty() ? nullptr : request.data(),
                                      static_cast<std::uint32_t>(request.size()), nullptr, 0, 0))
      << "failed to IOCTL_FDE_FILE_DEFRAG_PROTECTION";
  return op.Return(0);
}

}  // namespace impl

ulo::ResultCode OpenDriverGlobalFunctions(ulo::ITracer* tracer, std::shared_ptr<IDriver>& out) noexcept {
  ulo::trace::Operation op("fde::drivers::OpenDriverGlobalFunctions", tracer);
  std::shared_ptr<impl::Driver> driver;
  // make_shared can throw. The exception is caught and returned as kUnspecifiedError, keeping the
  // noexcept promise.
  try {
    driver = std::make_shared<impl::Driver>(tracer);
  } catch (...) {
    return op.Fail(ulo::result::kUnspecifiedError) << "Failed to construct Driver implementation";
  }
  ULO_RETURN_IF_FAILED(op, driver->Open()) << "Failed to open driver";
  // out is assigned only after Open succeeds, so a failed open never hands back a driver without a
  // control device.
  out = std::move(driver);
  return op.Return(0);
}

}  // namespace fde::drivers

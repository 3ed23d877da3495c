/*
 * Reads BitLocker's state from its WMI provider and formats it as a text section.
 * GetEncryptableVolumes opens a connection to the encryption namespace and queries every
 * Win32_EncryptableVolume instance. For each instance it reads properties, calls
 * GetConversionStatus and GetKeyProtectors, and calls GetKeyProtectorType once per protector, all
 * on that same connection. Each helper wraps its work in a trace Operation and turns any exception
 * into a result code, so none of them throws. LogBitLockerInfo runs that collection and writes the
 * volumes out, with names beside the numeric codes.
 */
#include "system/bitlocker/encryptable_volumes.h"

#include "component/ulo/util/trace/operation.h"
#include "component/ulo/util/trace/exception_result.h"
#include "system/wmi/connection.h"
#include "system/wmi/helpers.h"

namespace fde::system::bitlocker {
namespace {

using ulo::types::vector_t;
using ulo::types::wstring_t;

constexpr const char16_t* kVolumeEncryptionNamespace = u"Root\\CIMV2\\Security\\MicrosoftVolumeEncryption";
constexpr const char16_t* kEncryptableVolumeClass = u"Win32_EncryptableVolume";

// Passes no input parameters (nullptr), because GetConversionStatus is called here with nothing to
// set.
ulo::ResultCode GetEncryptableVolumeConversionStatus(ulo::ITracer* tracer, wmi::IConnection& connection,
                                                     const wmi::ObjectPtr& volume, std::uint32_t& status) noexcept {
  ulo::trace::Operation op("fde::system::bitlocker::`anonymous-namespace'::GetEncryptableVolumeConversionStatus",
                           tracer);
  try {
    wmi::ObjectPtr results;
    // The method's own ReturnValue is not looked at: the output parameter decides.
    ULO_RETURN_IF_FAILED(op, connection.CallMethod(volume, wstring_t(u"GetConversionStatus"), nullptr, results))
        << "CallMethod failed";
    // The status is read from the method's output object. A missing or unconvertible property
    // fails the call.
    ULO_RETURN_IF_FAILED(op, results->GetAndConvert(wstring_t(u"ConversionStatus"), status))
        << "Could not get ConversionStatus";
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

ulo::ResultCode GetKeyProtectorIds(ulo::ITracer* tracer, wmi::IConnection& connection, const wmi::ObjectPtr& volume,
                                   vector_t<wstring_t>& ids) noexcept {
  ulo::trace::Operation op("fde::system::bitlocker::`anonymous-namespace'::GetKeyProtectorIds", tracer);
  try {
    wmi::ObjectPtr parameters;
    // The input object comes from the class definition of the method and is passed to the call
    // even though nothing is set in it.
    ULO_RETURN_IF_FAILED(op, connection.GetParametersForMethod(wstring_t(kEncryptableVolumeClass),
                                                               wstring_t(u"GetKeyProtectors"), parameters))
        << "GetParametersForMethod failed";
    // No KeyProtectorType in the input: every protector is listed.
    wmi::ObjectPtr results;
    ULO_RETURN_IF_FAILED(op, connection.CallMethod(volume, wstring_t(u"GetKeyProtectors"), parameters, results))
        << "CallMethod failed";
    // An empty ID list is a success and leaves the volume with no protectors.
    ULO_RETURN_IF_FAILED(op, results->GetAndConvert(wstring_t(u"VolumeKeyProtectorID"), ids))
        << "Could not get VolumeKeyProtectorID";
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

ulo::ResultCode GetKeyProtectorType(ulo::ITracer* tracer, wmi::IConnection& connection, const wmi::ObjectPtr& volume,
                                    const wstring_t& protectorId, std::uint32_t& type) noexcept {
  ulo::trace::Operation op("fde::system::bitlocker::`anonymous-namespace'::GetKeyProtectorType", tracer);
  try {
    wmi::ObjectPtr parameters;
    ULO_RETURN_IF_FAILED(op, connection.GetParametersForMethod(wstring_t(kEncryptableVolumeClass),
                                                               wstring_t(u"GetKeyProtectorType"), parameters))
        << "GetParametersForMethod failed";
    // The protector ID is the only input set before the call.
    ULO_RETURN_IF_FAILED(op, parameters->ConvertAndSet(wstring_t(u"VolumeKeyProtectorId"), protectorId))
        << "Could not set VolumeKeyProtectorId";
    wmi::ObjectPtr results;
    ULO_RETURN_IF_FAILED(op, connection.CallMethod(volume, wstring_t(u"GetKeyProtectorType"), parameters, results))
        << "CallMethod failed";
    ULO_RETURN_IF_FAILED(op, results->GetAndConvert(wstring_t(u"KeyProtectorType"), type))
        << "Could not get KeyProtectorType";
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

ulo::ResultCode GetEncryptableVolumeKeyProtectors(ulo::ITracer* tracer, wmi::IConnection& connection,
                                                  const wmi::ObjectPtr& volume,
                                                  vector_t<KeyProtector>& protectors) noexcept {
  ulo::trace::Operation op("fde::system::bitlocker::`anonymous-namespace'::GetEncryptableVolumeKeyProtectors",
                           tracer);
  try {
    vector_t<wstring_t> ids;
    // The IDs are listed first, then each one costs one more method call for its type.
    ULO_RETURN_IF_FAILED(op, GetKeyProtectorIds(op.tracer(), connection, volume, ids)) << "GetKeyProtectorIds failed";
    for (const wstring_t& id : ids) {
      KeyProtector protector;
      // A failure at any protector returns at once. Protectors already appended stay in
      // `protectors`, but the caller drops the whole volume.
      ULO_RETURN_IF_FAILED(op, GetKeyProtectorType(op.tracer(), connection, volume, id, protector.keyProtectorType))
          << "GetKeyProtectorType failed";
      // The ID is stored only after its type was read.
      protector.volumeKeyProtectorId = id;
      protectors.push_back(std::move(protector));
    }
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

// Any value other than 0 to 2 is named "Unexpected".
const char* ProtectionStatusName(std::uint32_t status) noexcept {
  switch (status) {
    case 0: return "Off";
    case 1: return "On";
    case 2: return "Unknown";
    default: return "Unexpected";
  }
}

// Values 0 to 5 have names. Anything else, for example 6, is "Unexpected".
const char* ConversionStatusName(std::uint32_t status) noexcept {
  switch (status) {
    case 0: return "Decrypted";
    case 1: return "Encrypted";
    case 2: return "Encryption in progress";
    case 3: return "Decryption in progress";
    case 4: return "Encryption paused";
    case 5: return "Decryption paused";
    default: return "Unexpected";
  }
}

}  // namespace

// The type indexes the table directly: 4 gives "TPM and PIN", and any value of 11 or more gives
// "Unexpected".
const char* KeyProtectorTypeName(std::uint32_t type) noexcept {
  static constexpr const char* kNames[] = {"Unknown",
                                           "TPM",
                                           "External key",
                                           "Numerical password",
                                           "TPM and PIN",
                                           "TPM and startup key",
                                           "TPM and PIN and startup key",
                                           "Public key",
                                           "Passphrase",
                                           "TPM certificate",
                                           "CryptoAPI Next Generation"};
  return type < std::size(kNames) ? kNames[type] : "Unexpected";
}

ulo::ResultCode GetEncryptableVolumes(ulo::ITracer* tracer, vector_t<EncryptableVolume>& volumes) noexcept {
  ulo::trace::Operation op("fde::system::bitlocker::GetEncryptableVolumes", tracer);
  try {
    wmi::ConnectionPtr connection;
    // Each call opens its own connection. The helpers below reuse it for their method calls.
    ULO_RETURN_IF_FAILED(op, wmi::ConnectToNamespace(op.tracer(), wstring_t(kVolumeEncryptionNamespace), connection))
        << "ConnectToWmiNamespace failed";
    wmi::ObjectList objects;
    ULO_RETURN_IF_FAILED(op, connection->QueryObjects(wstring_t(kEncryptableVolumeClass), objects))
        << "Could not query Win32_EncryptableVolume";
    for (const wmi::ObjectPtr& object : objects) {
      EncryptableVolume volume;
      // DeviceID is required, so a volume without it ends the walk.
      ULO_RETURN_IF_FAILED(op, object->GetAndConvert(wstring_t(u"DeviceID"), volume.deviceId))
          << "Could not get DeviceID property";
      // This helper returns a string rather than a result code, so the drive letter can never end
      // the walk.
      volume.driveLetter = wmi::helpers::GetPropertyAsString(op.tracer(), *object, wstring_t(u"DriveLetter"));
      ULO_RETURN_IF_FAILED(op, object->GetAndConvert(wstring_t(u"ProtectionStatus"), volume.protectionStatus))
          << "Could not get ProtectionStatus property";
      ULO_RETURN_IF_FAILED(
          op, GetEncryptableVolumeConversionStatus(op.tracer(), *connection, object, volume.conversionStatus))
          << "Could not get ConversionStatus property";
      ULO_RETURN_IF_FAILED(op,
                           GetEncryptableVolumeKeyProtectors(op.tracer(), *connection, object, volume.keyProtectors))
          << "GetEncryptableVolumeKeyProtectors";
      // The volume is appended only after every property and method call for it succeeded.
      volumes.push_back(std::move(volume));
    }
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

// The guard is not used here. It is only required as a parameter, so the caller must hold a COM
// guard.
void LogBitLockerInfo(ulo::ITracer* tracer, const ComInitializationGuard& /*comGuard*/,
                      WideTextStream& stream) noexcept {
  ulo::trace::Operation op("fde::system::bitlocker::LogBitLockerInfo", tracer);
  try {
    vector_t<EncryptableVolume> volumes;
    // On failure nothing is written, not even the header, and any volumes collected before the
    // failure are discarded.
    if (const ulo::ResultCode rc = GetEncryptableVolumes(op.tracer(), volumes); ulo::Failed(rc)) {
      op.Fail(rc) << "GetEncryptableVolumes failed";
      return;
    }
    stream << "[BitLocker volumes]\r\n\r\n";
    for (const EncryptableVolume& volume : volumes) {
      // Each volume gives a block of CRLF-ended lines, for example "  ProtectionStatus = 1 (On)".
      stream << "Win32_EncryptableVolume\r\n"
             << "  DeviceID = " << volume.deviceId << "\r\n"
             << "  DriveLetter = " << volume.driveLetter << "\r\n"
             << "  ProtectionStatus = " << volume.protectionStatus << " ("
             << ProtectionStatusName(volume.protectionStatus) << ")\r\n"
             << "  ConversionStatus = " << volume.conversionStatus << " ("
             << ConversionStatusName(volume.conversionStatus) << ")\r\n"
             << "  KeyProtectors\r\n";
      for (const KeyProtector& protector : volume.keyProtectors) {
        // Each protector is one line: four spaces, the ID, the numeric type and its name in
        // parentheses, for example "... 1 (TPM)".
        stream << "    " << protector.volumeKeyProtectorId << " " << protector.keyProtectorType << " ("
               << KeyProtectorTypeName(protector.keyProtectorType) << ")\r\n";
      }
      stream << "\r\n";
    }
    // The result is only traced, since the function returns nothing.
    op.Return(0);
  } catch (...) {
    op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

}  // namespace fde::system::bitlocker

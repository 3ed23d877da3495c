/*
 * Reads disk identity from WMI. GetDiskModel looks up one Win32_DiskDrive by DeviceID in
 * ROOT\CIMV2 and returns its Model. LogPhysicalDrives checks the Windows version, then lists every
 * MSFT_PhysicalDisk from the storage namespace with its names, media type, sector sizes and size.
 * Each call opens its own WMI connection, and both need COM initialised on the calling thread.
 */
#include "system/sysinfo/physical_drives.h"

#include "component/ulo/util/trace/operation.h"
#include "component/ulo/util/trace/exception_result.h"
#include "system/info/os_version.h"
#include "system/wmi/connection.h"
#include "system/wmi/helpers.h"

namespace fde::system::storage {
namespace {

using ulo::types::wstring_t;

// Only MediaType values 0, 3, 4 and 5 have names; any other value, 1 and 2 included, prints
// "Unexpected" after the number.
const char* MediaTypeName(std::uint32_t type) noexcept {
  switch (type) {
    case 0: return "Unspecified";
    case 3: return "HDD";
    case 4: return "SSD";
    case 5: return "SCM";
    default: return "Unexpected";
  }
}

}  // namespace

ulo::ResultCode GetDiskModel(ulo::ITracer* tracer, const wstring_t& diskName, wstring_t& model) noexcept {
  ulo::trace::Operation op("fde::system::storage::GetDiskModel", tracer);
  try {
    wmi::ConnectionPtr connection;
    ULO_RETURN_IF_FAILED(op, wmi::ConnectToNamespace(op.tracer(), wstring_t(u"ROOT\\CIMV2"), connection))
        << "ConnectToWmiNamespace failed";
    wmi::ObjectPtr drive;
    ULO_RETURN_IF_FAILED(op, connection->QueryObject(wstring_t(u"Win32_DiskDrive"), wstring_t(u"DeviceID"), diskName,
                                                     drive))
        << "Could not query Win32_DiskDrive";
    wstring_t value;
    ULO_RETURN_IF_FAILED(op, drive->GetAndConvert(wstring_t(u"Model"), value)) << "Could not get Model property";
    // Swapped in only after every step has succeeded, so a failure or exception leaves the
    // caller's model unchanged.
    model.swap(value);
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

void LogPhysicalDrives(ulo::ITracer* tracer, const ComInitializationGuard& /*comGuard*/,
                       WideTextStream& stream) noexcept {
  const ulo::trace::Function fn("fde::system::storage::LogPhysicalDrives", tracer);
  fn.Begin();
  // The section ends early without an END line.
  try {
    platform::OSVERSIONINFOEXW version{};
    if (const ulo::ResultCode rc = GetOSVersionInfo(version); ulo::Failed(rc)) {
      fn.Fail(rc) << "GetOSVersionInfo failed";
      return;
    }
    // Versions below 6.2 return before the header is written, so the log has no such section at
    // all: 6.1 stops here, while 6.2 and 10.0 go on.
    if (version.dwMajorVersion < 6 || (version.dwMajorVersion == 6 && version.dwMinorVersion < 2)) {
      fn.Note() << "MSFT_PhysicalDisk isn't supported on Windows 7 or below";
      return;
    }
    stream << "[Physical drives]\r\n\r\n";
    wmi::ConnectionPtr connection;
    if (const ulo::ResultCode rc =
            wmi::ConnectToNamespace(fn.tracer(), wstring_t(u"Root\\Microsoft\\Windows\\Storage"), connection);
        ulo::Failed(rc)) {
      fn.Fail(rc) << "ConnectToWmiNamespace failed";
      return;
    }
    wmi::ObjectList drives;
    if (const ulo::ResultCode rc = connection->QueryObjects(wstring_t(u"MSFT_PhysicalDisk"), drives);
        ulo::Failed(rc)) {
      fn.Fail(rc) << "Could not query MSFT_PhysicalDisk";
      return;
    }
    // Each listed property is written as text by the WMI helper. MediaType alone is read as a
    // number, so that it can be given a name.
    auto text = [&](wmi::IObject& drive, const char16_t* name) {
      return wmi::helpers::GetPropertyAsString(fn.tracer(), drive, wstring_t(name));
    };
    for (const wmi::ObjectPtr& drive : drives) {
      stream << "MSFT_PhysicalDisk\r\n"
             << "  DeviceId = " << text(*drive, u"DeviceId") << "\r\n"
             << "  Description = " << text(*drive, u"Description") << "\r\n"
             << "  FriendlyName = " << text(*drive, u"FriendlyName") << "\r\n";
      std::uint32_t mediaType = 0;
      if (const ulo::ResultCode rc = drive->GetAndConvert(wstring_t(u"MediaType"), mediaType); ulo::Failed(rc)) {
        // A drive whose MediaType can't be read ends the whole section mid-entry: its remaining
        // lines and every later drive go unwritten, and End(0) is never reached.
        fn.Fail(rc) << "Could not get MediaType property";
        return;
      }
      stream << "  MediaType = " << mediaType << " (" << MediaTypeName(mediaType) << ")\r\n"
             << "  PhysicalSectorSize = " << text(*drive, u"PhysicalSectorSize") << "\r\n"
             << "  LogicalSectorSize = " << text(*drive, u"LogicalSectorSize") << "\r\n"
             << "  Size = " << text(*drive, u"Size") << "\r\n"
             << "\r\n";
    }
    fn.End(0);
  } catch (...) {
    ulo::trace::ResultFromExceptionInFlight(fn);
  }
}

}  // namespace fde::system::storage

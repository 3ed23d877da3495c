/*
 * Writes four log sections from WMI: TPM state, keyboards, physical network adapters, and USB
 * controllers with the devices associated with each. Each public function passes its body to
 * RunSection, which opens a traced scope, turns any exception into a traced result and closes the
 * scope with success only when the body returns true. Inside a body, Connect and Query record a
 * failure and return false, so the section stops right after its header. A failure on one object's
 * property is noted and the loop moves on to the next object. Text and Flag read a property as
 * display text through the WMI helpers, tracing under the section's tracer.
 */
#include "system/hardware/device_log.h"

#include "component/ulo/util/trace/operation.h"
#include "component/ulo/util/trace/exception_result.h"
#include "system/hardware/cpu_features.h"
#include "system/wmi/connection.h"
#include "system/wmi/helpers.h"

namespace fde::system {
namespace {

using ulo::types::wstring_t;

// Namespace shared by the keyboard, network adapter and USB sections; the TPM section connects to
// its own security namespace instead.
constexpr const char16_t* kCimV2 = u"ROOT\\CIMV2";

// A section writes END only when it ran to its end; one that stopped early leaves its
// failure line as the last word.
template <class Body>
void RunSection(std::string_view name, ulo::ITracer* tracer, Body&& body) noexcept {
  const ulo::trace::Function fn(name, tracer);
  // Begin runs before the body, so every trace line the body writes comes after it.
  fn.Begin();
  try {
    // A body returns false only after Connect or Query has already called Fail, so End is skipped
    // and that failure stays the scope's result.
    if (body(fn)) fn.End(0);
  } catch (...) {
    // Any exception from the body, a WMI call or the stream is recorded as the section's result
    // and swallowed here, which keeps the noexcept promise.
    ulo::trace::ResultFromExceptionInFlight(fn);
  }
}

// Opens the named namespace; on failure the code goes to Fail and false tells the caller to end
// its section.
bool Connect(const ulo::trace::Function& fn, const char16_t* name, wmi::ConnectionPtr& connection) {
  if (const ulo::ResultCode rc = wmi::ConnectToNamespace(fn.tracer(), wstring_t(name), connection); ulo::Failed(rc)) {
    fn.Fail(rc) << "ConnectToWmiNamespace failed";
    return false;
  }
  return true;
}

// Runs a class query on an open connection; a failure is recorded with the caller's message and
// returned as false, which the section treats as fatal.
bool Query(const ulo::trace::Function& fn, wmi::IConnection& connection, const char16_t* className,
           const char* failure, wmi::ObjectList& objects) {
  if (const ulo::ResultCode rc = connection.QueryObjects(wstring_t(className), objects); ulo::Failed(rc)) {
    fn.Fail(rc) << failure;
    return false;
  }
  return true;
}

// The helper's result is not checked; whatever text it returns for a missing or null property is
// written as is.
wstring_t Text(const ulo::trace::Function& fn, wmi::IObject& object, const char16_t* name) {
  return wmi::helpers::GetPropertyAsString(fn.tracer(), object, wstring_t(name));
}

// Same as Text, but the helper renders a boolean property.
wstring_t Flag(const ulo::trace::Function& fn, wmi::IObject& object, const char16_t* name) {
  return wmi::helpers::GetBooleanPropertyAsString(fn.tracer(), object, wstring_t(name));
}

}  // namespace

void LogTpmInfo(ulo::ITracer* tracer, const ComInitializationGuard& /*comGuard*/, WideTextStream& stream) noexcept {
  RunSection("fde::system::LogTpmInfo", tracer, [&](const ulo::trace::Function& fn) {
    stream << "[TPM devices]\r\n\r\n";
    wmi::ConnectionPtr connection;
    // TPM objects are read from their own security namespace, not from kCimV2.
    if (!Connect(fn, u"Root\\CIMV2\\Security\\MicrosoftTpm", connection)) return false;
    wmi::ObjectList tpms;
    if (!Query(fn, *connection, u"Win32_Tpm", "Could not query Win32_Tpm", tpms)) return false;
    for (const wmi::ObjectPtr& tpm : tpms) {
      // The state lines read the _InitialValue variants of the properties but print them under the
      // shorter names.
      stream << "Win32_Tpm\r\n"
             << "  IsActivated = " << Flag(fn, *tpm, u"IsActivated_InitialValue") << "\r\n"
             << "  IsEnabled = " << Flag(fn, *tpm, u"IsEnabled_InitialValue") << "\r\n"
             << "  IsOwned = " << Flag(fn, *tpm, u"IsOwned_InitialValue") << "\r\n"
             << "  SpecVersion = " << Text(fn, *tpm, u"SpecVersion") << "\r\n"
             << "  ManufacturerVersion = " << Text(fn, *tpm, u"ManufacturerVersion") << "\r\n"
             << "  ManufacturerVersionInfo = " << Text(fn, *tpm, u"ManufacturerVersionInfo") << "\r\n";
      std::uint32_t id = 0;
      // If this read fails, the id line and the blank line that closes this TPM's block are both
      // skipped, so the next object's header follows directly.
      if (const ulo::ResultCode rc = tpm->GetAndConvert(wstring_t(u"ManufacturerId"), id); ulo::Failed(rc)) {
        fn.ResultNote(rc) << "Could not get ManufacturerId property";
        continue;
      }
      // The id is four ASCII characters, most significant byte first ("IFX" and a zero).
      std::u16string letters;
      // Walks the bytes from the top, at shifts 24, 16, 8 and 0. Example: 0x41424300 gives 'A',
      // 'B', 'C' and then stops at the zero byte; a zero top byte gives empty letters.
      for (int shift = 24; shift >= 0; shift -= 8) {
        const char16_t c = static_cast<char16_t>((id >> shift) & 0xFF);
        // Stops at the first zero byte, so a nonzero byte after it is never printed.
        if (c == 0) break;
        letters.push_back(c);
      }
      stream << "  ManufacturerId = ";
      WriteHex32(stream, id);
      stream << " (" << letters << ")\r\n\r\n";
    }
    return true;
  });
}

void LogKeyboards(ulo::ITracer* tracer, WideTextStream& stream) noexcept {
  RunSection("fde::system::LogKeyboards", tracer, [&](const ulo::trace::Function& fn) {
    stream << "[Keyboards]\r\n\r\n";
    wmi::ConnectionPtr connection;
    if (!Connect(fn, kCimV2, connection)) return false;
    wmi::ObjectList keyboards;
    if (!Query(fn, *connection, u"Win32_Keyboard", "Could not query Win32_Keyboard", keyboards)) return false;
    for (const wmi::ObjectPtr& keyboard : keyboards) {
      stream << "Win32_Keyboard\r\n"
             << "  Description = " << Text(fn, *keyboard, u"Description") << "\r\n"
             << "  PnPDeviceID = " << Text(fn, *keyboard, u"PnPDeviceID") << "\r\n\r\n";
    }
    return true;
  });
}

void LogNetworkAdapters(ulo::ITracer* tracer, WideTextStream& stream) noexcept {
  RunSection("fde::system::LogNetworkAdapters", tracer, [&](const ulo::trace::Function& fn) {
    stream << "[Network adapters]\r\n\r\n";
    wmi::ConnectionPtr connection;
    if (!Connect(fn, kCimV2, connection)) return false;
    wmi::ObjectList adapters;
    if (!Query(fn, *connection, u"Win32_NetworkAdapter", "Could not query Win32_NetworkAdapter", adapters)) {
      return false;
    }
    for (const wmi::ObjectPtr& adapter : adapters) {
      bool physical = false;
      // A null PhysicalAdapter is a failure here, not "false": such an adapter is reported.
      if (const ulo::ResultCode rc = adapter->GetAndConvert(wstring_t(u"PhysicalAdapter"), physical);
          ulo::Failed(rc)) {
        fn.ResultNote(rc) << "Could not get PhysicalAdapter property";
        continue;
      }
      // Only adapters whose PhysicalAdapter reads true are written; the rest produce no output at
      // all.
      if (!physical) continue;
      stream << "Win32_NetworkAdapter\r\n"
             << "  ProductName = " << Text(fn, *adapter, u"ProductName") << "\r\n"
             << "  PnPDeviceID = " << Text(fn, *adapter, u"PnPDeviceID") << "\r\n\r\n";
    }
    return true;
  });
}

void LogUsbDevices(ulo::ITracer* tracer, const ComInitializationGuard& /*comGuard*/,
                   WideTextStream& stream) noexcept {
  RunSection("fde::system::LogUsbDevices", tracer, [&](const ulo::trace::Function& fn) {
    stream << "[USB devices]\r\n\r\n";
    wmi::ConnectionPtr connection;
    if (!Connect(fn, kCimV2, connection)) return false;
    wmi::ObjectList controllers;
    if (!Query(fn, *connection, u"Win32_USBController", "Could not query Win32_USBController", controllers)) {
      return false;
    }
    for (const wmi::ObjectPtr& controller : controllers) {
      stream << "Win32_USBController\r\n"
             << "  Caption = " << Text(fn, *controller, u"Caption") << "\r\n"
             << "  PnPDeviceID = " << Text(fn, *controller, u"PnPDeviceID") << "\r\n";
      wstring_t deviceId;
      // DeviceID keys the associator query. If it cannot be read, the controller's Caption and
      // PnPDeviceID are already written, but no devices and no closing blank line follow.
      if (const ulo::ResultCode rc = controller->GetAndConvert(wstring_t(u"DeviceID"), deviceId); ulo::Failed(rc)) {
        fn.ResultNote(rc) << "Could not get DeviceID property";
        continue;
      }
      wmi::ObjectList devices;
      // Asks the open connection for objects linked to this controller through
      // Win32_USBControllerDevice, naming the controller by its DeviceID value.
      if (const ulo::ResultCode rc =
              connection->QueryAssociators(wstring_t(u"Win32_USBController"), wstring_t(u"DeviceID"), deviceId,
                                           wstring_t(u"Win32_USBControllerDevice"), devices);
          ulo::Failed(rc)) {
        fn.ResultNote(rc) << "Could not query devices on USB controller";
        continue;
      }
      for (const wmi::ObjectPtr& device : devices) {
        // Devices are indented one level deeper than the controller's properties, so each list
        // reads as belonging to its controller.
        stream << "  USB device\r\n"
               << "    Caption = " << Text(fn, *device, u"Caption") << "\r\n"
               << "    PnPDeviceID = " << Text(fn, *device, u"PnPDeviceID") << "\r\n";
      }
      // The blank line closes a controller's block only after its device query succeeded.
      stream << "\r\n";
    }
    return true;
  });
}

}  // namespace fde::system

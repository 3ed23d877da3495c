/*
 * Collects machine identity text and a few system values for the log. GetComputerInformation fills
 * six ComputerInformation fields from three WMI classes, each class on its own, and
 * LogComputerInformation prints whatever was gathered. The computer and user name getters use the
 * platform's two-call pattern: the first call asks for the size, the second fills a buffer.
 * GetLastBootTime reads one Win32_OperatingSystem property. Every function is noexcept and turns
 * exceptions into a traced result.
 */
#include "system/info/computer_information.h"

#include <string>

#include "component/ulo/util/trace/operation.h"
#include "platform/system_info.h"
#include "component/ulo/util/trace/exception_result.h"
#include "system/wmi/connection.h"
#include "system/wmi/helpers.h"

namespace fde::system {
namespace {

using ulo::types::wstring_t;

constexpr const char16_t* kCimV2 = u"ROOT\\CIMV2";

}  // namespace

ulo::ResultCode GetComputerInformation(ulo::ITracer* tracer, const ComInitializationGuard& /*comGuard*/,
                                       ComputerInformation& information) noexcept {
  ulo::trace::Operation op("fde::system::GetComputerInformation", tracer);
  try {
    // Every field starts as the placeholder before connecting, so a failed connection or class
    // query still leaves readable text rather than an empty value.
    for (wstring_t* field : {&information.systemManufacturer, &information.systemModel,
                             &information.baseBoardManufacturer, &information.baseBoardProduct,
                             &information.baseBoardVersion, &information.biosManufacturer}) {
      *field = u"<Unknown>";
    }
    wmi::ConnectionPtr connection;
    // Only a connection failure returns early; failures on single classes below are merely noted.
    ULO_RETURN_IF_FAILED(op, wmi::ConnectToNamespace(op.tracer(), wstring_t(kCimV2), connection))
        << "ConnectToWmiNamespace failed";

    // Queries one object of a class and copies each listed property into its field. A failed query
    // leaves that class's fields at the placeholder and adds a note, so the later classes still
    // run.
    auto query = [&](const char16_t* className, const char* failure,
                     std::initializer_list<std::pair<const char16_t*, wstring_t*>> properties) {
      wmi::ObjectPtr object;
      if (const ulo::ResultCode rc = connection->QueryObject(wstring_t(className), object); ulo::Failed(rc)) {
        op.ResultNote(rc) << failure;
        return;
      }
      for (const auto& [name, field] : properties) {
        *field = wmi::helpers::GetPropertyAsString(op.tracer(), *object, wstring_t(name));
      }
    };
    query(u"Win32_ComputerSystem", "Could not query Win32_ComputerSystem",
          {{u"Manufacturer", &information.systemManufacturer}, {u"Model", &information.systemModel}});
    query(u"Win32_BaseBoard", "Could not query Win32_BaseBoard",
          {{u"Manufacturer", &information.baseBoardManufacturer},
           {u"Product", &information.baseBoardProduct},
           {u"Version", &information.baseBoardVersion}});
    query(u"Win32_BIOS", "Could not query Win32_BIOS", {{u"Manufacturer", &information.biosManufacturer}});
    // Returns success even if every class query failed; that shows only in the trace notes.
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

void LogComputerInformation(ulo::ITracer* tracer, const ComInitializationGuard& comGuard,
                            WideTextStream& stream) noexcept {
  ulo::trace::Operation op("fde::system::LogComputerInformation", tracer);
  try {
    ComputerInformation information;
    // A failure is only noted. The fields hold placeholders or partial values, and the section is
    // still written in full.
    if (const ulo::ResultCode rc = GetComputerInformation(op.tracer(), comGuard, information); ulo::Failed(rc)) {
      op.ResultNote(rc) << "GetComputerInformation failed, some fields may be missing";
    }
    stream << "[Computer and motherboard]\r\n\r\n"
           << "Win32_ComputerSystem\r\n"
           << "  Manufacturer = " << information.systemManufacturer << "\r\n"
           << "  Model = " << information.systemModel << "\r\n"
           << "\r\n"
           << "Win32_BaseBoard\r\n"
           << "  Manufacturer = " << information.baseBoardManufacturer << "\r\n"
           << "  Product = " << information.baseBoardProduct << "\r\n"
           << "  Version = " << information.baseBoardVersion << "\r\n"
           << "\r\n"
           << "Win32_BIOS\r\n"
           << "  Manufacturer = " << information.biosManufacturer << "\r\n"
           << "\r\n";
    op.Return(0);
  } catch (...) {
    op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

ulo::ResultCode GetComputerNameAsString(ulo::ITracer* tracer, wstring_t& name) noexcept {
  const ulo::trace::Function fn("fde::system::GetComputerNameAsString", tracer);
  try {
    std::uint32_t size = 0;
    // The first call passes no buffer so it reports the size. Failing with ERROR_MORE_DATA is the
    // expected outcome; any other error ends the function.
    if (!platform::GetComputerNameExW(platform::ComputerNameDnsFullyQualified, nullptr, &size)) {
      const platform::Win32Error error = platform::GetLastError();
      ULO_FAIL_IF(fn, error != platform::ERROR_MORE_DATA, ulo::trace::Win32(error)) << "GetComputerNameEx failed";
    }
    // One unit beyond the reported size leaves room for a terminator, and capacity tells the
    // second call the whole buffer length.
    std::u16string buffer(static_cast<std::size_t>(size) + 1, u'\0');
    std::uint32_t capacity = size + 1;
    ULO_RETURN_IF_WIN32_BOOL_FALSE(
        fn, platform::GetComputerNameExW(platform::ComputerNameDnsFullyQualified, buffer.data(), &capacity))
        << "GetComputerNameEx failed";
    // Building from c_str stops at the first NUL, so the unused tail of the buffer is dropped.
    name = wstring_t(buffer.c_str());
    return 0;
  } catch (...) {
    return ulo::trace::ResultFromExceptionInFlight(fn);
  }
}

ulo::ResultCode GetUserNameAsString(ulo::ITracer* tracer, wstring_t& name) noexcept {
  const ulo::trace::Function fn("fde::system::GetUserNameAsString", tracer);
  try {
    std::uint32_t size = 0;
    // Same two-call pattern; for a null buffer the expected error here is
    // ERROR_INSUFFICIENT_BUFFER.
    if (!platform::GetUserNameW(nullptr, &size)) {
      const platform::Win32Error error = platform::GetLastError();
      ULO_FAIL_IF(fn, error != platform::ERROR_INSUFFICIENT_BUFFER, ulo::trace::Win32(error)) << "GetUserName failed";
    }
    std::u16string buffer(static_cast<std::size_t>(size) + 1, u'\0');
    std::uint32_t capacity = size;
    ULO_RETURN_IF_WIN32_BOOL_FALSE(fn, platform::GetUserNameW(buffer.data(), &capacity)) << "GetUserName failed";
    name = wstring_t(buffer.c_str());
    return 0;
  } catch (...) {
    return ulo::trace::ResultFromExceptionInFlight(fn);
  }
}

ulo::ResultCode GetLastBootTime(ulo::ITracer* tracer, wstring_t& text) noexcept {
  const ulo::trace::Function fn("fde::system::GetLastBootTime", tracer);
  try {
    wmi::ConnectionPtr connection;
    ULO_RETURN_IF_FAILED(fn, wmi::ConnectToNamespace(fn.tracer(), wstring_t(kCimV2), connection))
        << "ConnectToWmiNamespace failed";
    wmi::ObjectPtr object;
    ULO_RETURN_IF_FAILED(fn, connection->QueryObject(wstring_t(u"Win32_OperatingSystem"), object))
        << "Could not query Win32_OperatingSystem";
    wstring_t value;
    // The value is kept as text, exactly as returned; no date parsing happens.
    ULO_RETURN_IF_FAILED(fn, object->GetAndConvert(wstring_t(u"LastBootUpTime"), value))
        << "Could not get LastBootUpTime";
    // The swap runs only after every step succeeded, so a failing call leaves text unchanged.
    text.swap(value);
    return 0;
  } catch (...) {
    return ulo::trace::ResultFromExceptionInFlight(fn);
  }
}

}  // namespace fde::system

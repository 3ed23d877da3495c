/*
 * Keeps one process-wide, counted connection to the crypto module. CmProxyConnect takes the lock,
 * and only on the first connection it loads the library, looks up its single export, checks the
 * table's major version and size, asks the module for its version info, and then moves the library
 * into g_connection and publishes the table. Later connects only raise the count.
 * CmProxyDisconnect lowers the count and, at zero, clears the pointer before freeing the library.
 * CurrentExportTable reads the pointer with acquire loads that pair with the release stores made
 * here.
 */
#include "crypto/crypto_module_connection.h"

#include <atomic>
#include <cstdint>
#include <string_view>

#include "component/ulo/result/win32_mapping.h"
#include "component/ulo/rtl/critical_section.h"
#include "component/ulo/rtl/library.h"
#include "component/ulo/util/trace/operation.h"
#include "platform/error.h"

namespace {

// Trace heads name this function, whichever helper below writes the line.
constexpr std::string_view kFunctionName = "CmProxyConnect";

// The connection's state; all of it changes only under `lock`.
struct Connection {
  ulo::CriticalSection lock;
  // Stored only after the library is held in `module`, and cleared before it is freed, so a
  // non-null value points into a loaded module.
  std::atomic<const CryptoModuleExportTable*> table{nullptr};
  ulo::Library module;
  // Becomes 1 only after a successful ConnectUnderLock, so it is 0 whenever nothing has been
  // published.
  std::uint32_t count = 0;
};

// Created before main and torn down at exit, when a module still held is freed.
Connection g_connection;

// The connection traces under its own component tag instead of "fde_pdk".
void WriteHead(ulo::trace::Line& out, std::uint32_t line) noexcept {
  ulo::TraceRecord& r = out.record();
  r.AppendString("crypto_module_pdk\t");
  r.Append(kFunctionName.data(), static_cast<std::uint32_t>(kFunctionName.size()));
  r.AppendString("(");
  r.AppendDecimal(static_cast<std::int32_t>(line));
}

// `line` defaults to the caller's line through __builtin_LINE, so each failure trace points at the
// statement that logged it. The message text is streamed onto the returned Line.
ulo::trace::Line FailedLine(ulo::ResultCode code, std::uint32_t line = __builtin_LINE()) noexcept {
  return ulo::trace::Line(::GetTracer(), ulo::trace_level::kError, [&](ulo::trace::Line& out) {
    WriteHead(out, line);
    out << ") returned " << ulo::trace::Code(code) << " code, message: ";
  });
}

// Same head as FailedLine but written at kAlways, for the notes logged on a successful connect.
ulo::trace::Line NoteLine(std::uint32_t line = __builtin_LINE()) noexcept {
  return ulo::trace::Line(::GetTracer(), ulo::trace_level::kAlways, [&](ulo::trace::Line& out) {
    WriteHead(out, line);
    out << "): ";
  });
}

constexpr char kSymbolName[] = "CryptoGetExportTable";

// Loads, checks and publishes the table; called under the lock with a count of 0 and
// nothing held. On failure the library loaded here is freed again by `loaded`'s
// destructor.
ulo::ResultCode ConnectUnderLock(const char16_t* path) noexcept {
  const std::u16string_view pathText(path);
  ulo::Library loaded;
  // An empty library with a zero error still counts as a failure and is reported as kUnexpected.
  if (const std::uint32_t error = loaded.Load(path); error != 0 || !loaded) {
    const ulo::ResultCode code =
        error != 0 ? ulo::ResultFromWin32Error(error) : ulo::result::kUnexpected;
    FailedLine(code) << "Failed to load module \"" << pathText << "\"";
    return code;
  }

  // Clearing the last error first separates a failed lookup from a null symbol. A null result with
  // error 0 is reported as an invalid symbol, not as a Win32 error.
  platform::SetLastError(0);
  const platform::FARPROC symbol = loaded.GetProcAddress(kSymbolName);
  if (symbol == nullptr) {
    if (const std::uint32_t error = platform::GetLastError(); error != 0) {
      const ulo::ResultCode code = ulo::ResultFromWin32Error(error);
      FailedLine(code) << "Cannot find symbol \"" << kSymbolName << "\" in module \"" << pathText << "\"";
      return code;
    }
    FailedLine(ulo::result::kUnexpected)
        << "Symbol \"" << kSymbolName << "\" in module \"" << pathText << "\" is invalid";
    return ulo::result::kUnexpected;
  }

  const auto getTable = reinterpret_cast<CryptoGetExportTableFn>(symbol);
  const CryptoModuleExportTable* table = getTable();
  if (table == nullptr) {
    FailedLine(ulo::result::kUnspecifiedError) << "Cannot initialize table of exported functions";
    return ulo::result::kUnspecifiedError;
  }
  const std::uint32_t size = table->size;
  const std::uint32_t major = table->majorVersion;
  const std::uint32_t minor = table->minorVersion;
  // Only the major version must match exactly. Any minor version, and any size at or above
  // kMinimumTableSize, passes. A different major version or a shorter table fails with
  // kInvalidVersion.
  if (major != crypto_module::kTableMajorVersion || size < crypto_module::kMinimumTableSize) {
    FailedLine(ulo::result::kInvalidVersion) << "incompatible crypto module export table: version=" << major
                                             << "." << minor << ", size=" << size;
    return ulo::result::kInvalidVersion;
  }
  NoteLine() << "Crypto module '" << pathText << "' export table: version=" << major << "." << minor
             << ", size=" << size;

  CmVersionInfo info{};
  // The caller's struct size is set before the call, so the entry receives it along with the
  // struct.
  info.size = sizeof(CmVersionInfo);
  // A table without this entry fails the connect with kNotImplemented, just like a failing call.
  const ulo::ResultCode versionResult = table->CmGetVersionInfo != nullptr
                                            ? table->CmGetVersionInfo(&info)
                                            : ulo::result::kNotImplemented;
  if (ulo::Failed(versionResult)) {
    FailedLine(versionResult) << "CmGetVersionInfo failed";
    return versionResult;
  }
  NoteLine() << "Connected to crypto module '" << pathText << "' version=" << std::uint32_t{info.part1} << "."
             << std::uint32_t{info.part2} << "." << std::uint32_t{info.part3} << "."
             << std::uint32_t{info.part4} << " edition=" << (info.name != nullptr ? info.name : "");

  // The library is moved in before the table is published, so a reader that sees the pointer finds
  // the module already held. On every earlier return, `loaded` frees it instead.
  g_connection.module = std::move(loaded);
  g_connection.table.store(table, std::memory_order_release);
  return ulo::result::kNoError;
}

}  // namespace

ulo::ResultCode CmProxyConnect(const char16_t* path) noexcept {
  if (path == nullptr) {
    FailedLine(ulo::result::kInvalidArgument) << "Crypto module path not provided";
    return ulo::result::kInvalidArgument;
  }
  ulo::CriticalSectionLock guard(g_connection.lock);
  // The count chooses between counting and loading. The published flag only checks that the count
  // and the pointer agree. A count without a table, or a table or library without a count, fails
  // with kUnexpected and changes nothing.
  const bool published = g_connection.table.load(std::memory_order_acquire) != nullptr;
  if (g_connection.count != 0) {
    if (!published) {
      FailedLine(ulo::result::kUnexpected) << "Cannot initialize table of exported functions";
      return ulo::result::kUnexpected;
    }
    ++g_connection.count;
    return ulo::result::kNoError;
  }
  if (published) {
    FailedLine(ulo::result::kUnexpected) << "Table of exported functions already initialized";
    return ulo::result::kUnexpected;
  }
  if (g_connection.module) {
    FailedLine(ulo::result::kUnexpected) << "Crypto export library already opened";
    return ulo::result::kUnexpected;
  }
  const ulo::ResultCode result = ConnectUnderLock(path);
  // A failed first connect leaves the count at 0.
  if (ulo::Succeeded(result)) g_connection.count = 1;
  return result;
}

void CmProxyDisconnect() noexcept {
  ulo::CriticalSectionLock guard(g_connection.lock);
  // A disconnect at count 0 is ignored, so the count never wraps.
  if (g_connection.count == 0) return;
  if (--g_connection.count != 0) return;
  // The pointer is withdrawn before the library is freed, so no load after this store returns a
  // table from the freed module.
  g_connection.table.store(nullptr, std::memory_order_release);
  (void)g_connection.module.Free();
}

namespace fde::crypto {

const CryptoModuleExportTable* CurrentExportTable() noexcept {
  return g_connection.table.load(std::memory_order_acquire);
}

// Unlike CurrentExportTable, this takes the lock, so it cannot read the count while a connect or
// disconnect is changing it.
std::uint32_t CryptoModuleConnectionCount() noexcept {
  ulo::CriticalSectionLock guard(g_connection.lock);
  return g_connection.count;
}

}  // namespace fde::crypto

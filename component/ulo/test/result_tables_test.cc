/*
 * Pins the whole result-code text table and the whole Win32 error mapping row by row, so a changed
 * text or mapping fails here. The static_asserts fix how many rows each list holds, catching a row
 * lost or added while editing them. Each mapped error is also checked through its text and wrapped
 * in a facility-7 HRESULT, and a set of unmapped neighbours checks the fallback.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "component/ulo/result/result_code.h"
#include "component/ulo/result/result_text.h"
#include "component/ulo/result/win32_mapping.h"

// Every row of both tables, written out independently of the code: logs, messages and the
// peers that read them depend on each text and mapping exactly, so a sample is not enough.

namespace ulo {
namespace {

// Casts a raw value to ResultCode so rows can be written as plain hex.
constexpr ResultCode Code(std::uint32_t value) { return static_cast<ResultCode>(value); }

TEST(ResultTables, EveryCodeHasItsText) {
  const struct {
    std::uint32_t code;
    std::string_view text;
  } rows[] = {
      {0x00000000u, "No error"},
      {0x00000001u, "False"},
      {0x80000001u, "Interface not supported"},
      {0x80000040u, "Unexpected"},
      {0x80000041u, "Out of memory"},
      {0x80000042u, "Not supported"},
      {0x80000043u, "Not implemented"},
      {0x80000044u, "Buffer too small"},
      {0x80000045u, "Access denied"},
      {0x80000046u, "Invalid argument"},
      {0x80000047u, "Bad cast"},
      {0x8000004Au, "Not matched"},
      {0x8000004Bu, "Unspecified error"},
      {0x8000004Cu, "Not found"},
      {0x8000004Du, "Found"},
      {0x8000004Fu, "Locked"},
      {0x80000050u, "Not locked"},
      {0x80000051u, "Operation cancelled"},
      {0x80000057u, "Method not found"},
      {0x80000058u, "Stack is empty"},
      {0x80000059u, "Media error"},
      {0x8000005Au, "Invalid signature"},
      {0x8000005Bu, "Invalid version"},
      {0x8000005Cu, "Invalid size"},
      {0x8000005Du, "Invalid type"},
      {0x8000005Eu, "Out of range"},
      {0x80000062u, "Out of space"},
      {0x80000063u, "Not ready"},
      {0x80000064u, "Less than"},
      {0x80000065u, "More than"},
      {0x80000066u, "Prohibited"},
      {0x80000067u, "Already done"},
      {0x80000068u, "Need reboot"},
      {0x80000069u, "Bases corrupted"},
      {0x8000006Au, "Invalid state"},
      {0x8000006Bu, "Not initialized"},
      {0x8000006Cu, "Insufficient resources"},
      {0x80000071u, "Invalid result"},
      {0x80000072u, "Unknown exception"},
      {0x80000076u, "Meta information not found"},
      {0x80000077u, "Numerical type overflow"},
      {0x80000078u, "File is too big"},
      {0x80000079u, "Trace level ok"},
      {0x8000007Au, "Trace level prohibited"},
      {0x8000007Bu, "Metadata unreadable"},
      {0x80000100u, "Class not found"},
      {0x80000101u, "Settings are required"},
      {0x80000102u, "Unexpected settings"},
      {0x80000103u, "Wrong settings type"},
      {0x80000104u, "Wrong settings revision"},
      {0x80000105u, "Settings not found"},
      {0x80000106u, "Object is untrusted"},
      {0x80000150u, "No current exception"},
      {0x80000151u, "Exception has no result code"},
      {0x80000152u, "Exception with successful result code"},
      {0x80000180u, "Property not found"},
      {0x80000221u, "Operation timeout"},
      {0x80000300u, "Invalid symbol"},
      {0x80000301u, "Non dec symbol"},
      {0x80000302u, "Non hex symbol"},
      {0x80000303u, "Non base64 symbol"},
      {0x80000310u, "Syntax error"},
      {0x80000311u, "GUID syntax error"},
      {0x80000312u, "OID syntax error"},
      {0x80000313u, "DateTime syntax error"},
      {0x80010100u, "Unspecified platform error"},
      {0x80010101u, "Invalid handle"},
      {0x80010102u, "File not found"},
      {0x80010103u, "Path not found"},
      {0x80010104u, "Sharing violation"},
      {0x80010105u, "Already exists"},
      {0x80010106u, "Wait abandoned"},
      {0x80010107u, "Symbol not found"},
      {0x80010108u, "Sxs is incorrect"},
      {0x80010109u, "Invalid path name"},
      {0x80010110u, "Cannot open an anonymous level security token"},
      {0x80010111u, "Password is invalid"},
      {0x80010112u, "Module not found"},
      {0x80010113u, "System image bad signature"},
      {0x80010114u, "Cloud file request aborted"},
      {0x80010115u, "Memory mapping failed"},
      {0x80010116u, "Network error"},
      {0x80010117u, "System image bad format"},
      {0x80010118u, "System shutdown in progress"},
  };
  // The count is checked at compile time, so the list cannot quietly shrink below the 84 texts it
  // is meant to cover.
  static_assert(sizeof(rows) / sizeof(rows[0]) == 84);
  for (const auto& row : rows) {
    // The loop hides which row broke, so the trace prints the failing code with each expectation.
    SCOPED_TRACE(row.code);
    // Compares the whole view, so a text with an extra or missing character fails even if it
    // starts the same.
    EXPECT_EQ(GetResultCodeText(Code(row.code)), row.text);
  }
}

TEST(ResultTables, EveryMappedWin32ErrorHasItsCodeAndText) {
  const struct {
    std::uint32_t error;
    std::uint32_t result;
    std::string_view text;
  } rows[] = {
      {0, 0x00000000u, "No error"},
      {1, 0x80000042u, "Not supported"},
      {2, 0x80010102u, "File not found"},
      {3, 0x80010103u, "Path not found"},
      {5, 0x80000045u, "Access denied"},
      {6, 0x80010101u, "Invalid handle"},
      {8, 0x80000041u, "Out of memory"},
      {21, 0x80000063u, "Not ready"},
      {24, 0x8000005Cu, "Invalid size"},
      {31, 0x8000004Bu, "Unspecified error"},
      {32, 0x80010104u, "Sharing violation"},
      {33, 0x80010104u, "Sharing violation"},
      {50, 0x80000042u, "Not supported"},
      {53, 0x80010103u, "Path not found"},
      {80, 0x80010105u, "Already exists"},
      {87, 0x80000046u, "Invalid argument"},
      {111, 0x80000044u, "Buffer too small"},
      {112, 0x80000062u, "Out of space"},
      {122, 0x80000044u, "Buffer too small"},
      {123, 0x80010109u, "Invalid path name"},
      {126, 0x80010112u, "Module not found"},
      {127, 0x80010107u, "Symbol not found"},
      {160, 0x80000046u, "Invalid argument"},
      {183, 0x80010105u, "Already exists"},
      {193, 0x80010117u, "System image bad format"},
      {234, 0x80000044u, "Buffer too small"},
      {267, 0x80010103u, "Path not found"},
      {393, 0x80010114u, "Cloud file request aborted"},
      {637, 0x80010113u, "System image bad signature"},
      {995, 0x80000051u, "Operation cancelled"},
      {1168, 0x8000004Cu, "Not found"},
      {1247, 0x80000067u, "Already done"},
      {1347, 0x80010110u, "Cannot open an anonymous level security token"},
      {1413, 0x8000005Eu, "Out of range"},
      {1450, 0x8000006Cu, "Insufficient resources"},
      {1460, 0x80000221u, "Operation timeout"},
      {1630, 0x8000005Du, "Invalid type"},
      {14001, 0x80010108u, "Sxs is incorrect"},
  };
  // Several errors share a code, such as 32 and 33 for "Sharing violation" and 111, 122 and 234
  // for "Buffer too small", so this counts errors, not distinct codes.
  static_assert(sizeof(rows) / sizeof(rows[0]) == 38);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.error);
    EXPECT_EQ(ResultFromWin32Error(row.error), Code(row.result));
    // Looking up the text of the mapped code ties both tables together: each mapped code must also
    // be a code with a text.
    EXPECT_EQ(GetResultCodeText(ResultFromWin32Error(row.error)), row.text);
    // The same error inside an HRESULT of facility 7 maps the same way.
    if (row.error != 0) {
      // 0x80070000 | row.error rebuilds the HRESULT form of the error; for example 5 gives
      // 0x80070005, which must map to the same "Access denied" code.
      EXPECT_EQ(ResultFromHresult(Code(0x80070000u | row.error)), Code(row.result));
    }
  }
  // Errors between and beyond the rows keep their number under facility 7.
  for (std::uint32_t error : {4u, 7u, 9u, 34u, 121u, 1222u, 1224u, 14000u, 14002u, 0xFFFFu}) {
    SCOPED_TRACE(error);
    EXPECT_EQ(ResultFromWin32Error(error), Code(0x80070000u | error));
  }
}

}  // namespace
}  // namespace ulo

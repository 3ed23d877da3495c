/*
 * Turns a result code into a fixed English text by binary search over a constexpr table of code
 * and text pairs kept in ascending unsigned order. A compile-time check stops the build if that
 * order breaks, since std::lower_bound relies on it. Codes outside facilities 0 and 1 are turned
 * away before the search. Any code that is not found gets one shared fallback text.
 */
#include "component/ulo/result/result_text.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace ulo {
namespace {

// Storing the code as uint32 makes the table's order the same as the unsigned comparison in the
// search; as int32 the failure codes would sort before 0 and 1.
struct CodeText {
  std::uint32_t code;
  std::string_view text;
};

// Sorted by code (as unsigned values) so that a lookup is a binary search.
constexpr std::array<CodeText, 84> kCodeTexts{{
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
}};

// The >= rejects a repeated code as well as disorder. Because the array size is fixed at 84, a
// table written with fewer rows gets zero-filled trailing rows whose code 0 follows a larger one,
// so that mistake fails here too.
constexpr bool IsSortedByCode() {
  for (std::size_t i = 1; i < kCodeTexts.size(); ++i) {
    if (kCodeTexts[i - 1].code >= kCodeTexts[i].code) return false;
  }
  return true;
}
static_assert(IsSortedByCode());

constexpr std::string_view kUnknownResultCode = "Unknown result code";

}  // namespace

std::string_view GetResultCodeText(ResultCode code) noexcept {
  // The unsigned view keeps the bit pattern, e.g. kOutOfMemory becomes 0x80000041, so it can be
  // compared with the table.
  const auto value = static_cast<std::uint32_t>(code);
  // Only the framework's own facilities (0, and 1 for the platform codes) have texts;
  // the table holds both, together with 0 and 1.
  const std::uint32_t facility = (value >> 16) & 0x7FFFu;
  // e.g. 0x80070005 has facility 7 and gets the fallback without a search; 0x80010102 has facility
  // 1 and is searched.
  if (facility != 0 && facility != 1) return kUnknownResultCode;
  // lower_bound yields the first row whose code is not below value: 0x80000048 lands on the
  // 0x8000004A row.
  const auto it = std::lower_bound(kCodeTexts.begin(), kCodeTexts.end(), value,
                                   [](const CodeText& entry, std::uint32_t v) { return entry.code < v; });
  // Hence this equality test: the 0x80000048 landing above is a miss, and a value past the last
  // row, such as 0x80010200, gives end().
  if (it == kCodeTexts.end() || it->code != value) return kUnknownResultCode;
  return it->text;
}

}  // namespace ulo

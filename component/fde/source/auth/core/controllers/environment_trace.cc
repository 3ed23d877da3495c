/*
 * Writes log notes that give context to a load or a save: the data format version this code
 * writes, the size of the blob, and the crypto module's version, edition and name. Each note is
 * written through its own trace Function and returns nothing. TraceCryptoEvironment queries the
 * module twice, first for the plain version and then for the version record, and reports the two
 * results separately.
 */
#include "auth/core/controllers/environment_trace.h"

#include <cstdint>
#include <cstring>

#include "auth/core/serializer/v50/serializer.h"
#include "component/ulo/util/trace/operation.h"
#include "crypto/crypto_module_proxies.h"

namespace fde::auth::core::local {
namespace {

// The longest module name shown.
constexpr std::size_t kMaxNameBytes = 256;

void AppendVersion(ulo::trace::Line& line, std::uint16_t a, std::uint16_t b, std::uint16_t c,
                   std::uint16_t d) noexcept {
  // Writes four hex parts joined by dots and closed with ';', for example 0005.0000.0001.0002;.
  line << ulo::trace::Hex4(a) << "." << ulo::trace::Hex4(b) << "." << ulo::trace::Hex4(c) << "."
       << ulo::trace::Hex4(d) << ";";
}

void TraceSize(std::size_t size) noexcept {
  // Both TraceData overloads come here, so their notes appear under the same function name
  // whatever form the blob has.
  const ulo::trace::Function fn("fde::auth::core::local::TraceData");
  fn.Note() << "Input data size: " << size << " bytes";
}

}  // namespace

void TraceImplementationEvironment() noexcept {
  const ulo::trace::Function fn("fde::auth::core::local::TraceImplementationEvironment");
  fn.Note() << "Implementation Data Format Version:" << ulo::trace::Code(serializer::v50::Serializer::kVersion);
}

// A view whose begin is null counts as zero bytes.
void TraceData(const BlobView& blob) noexcept { TraceSize(blob.size()); }

void TraceData(const ByteVector& blob) noexcept { TraceSize(blob.size()); }

void TraceCryptoEvironment() noexcept {
  const ulo::trace::Function fn("fde::auth::core::local::TraceCryptoEvironment");
  std::uint16_t parts[4] = {};
  // A failure here is noted but does not stop the function; the version record is still requested.
  if (const ulo::ResultCode rc = CmGetVersion(&parts[0], &parts[1], &parts[2], &parts[3]); ulo::Failed(rc)) {
    fn.ResultNote(rc) << "CmGetVersion() failed";
  } else if (auto line = fn.Note(); line) {
    line << "Crypto Module Version:";
    AppendVersion(line, parts[0], parts[1], parts[2], parts[3]);
  }

  // The record's size field is the record's native size (the module refuses a smaller one).
  CmVersionInfo info{};
  info.size = sizeof(CmVersionInfo);
  // If the record cannot be read, nothing more is written, so the edition and name notes are left
  // out.
  if (const ulo::ResultCode rc = CmGetVersionInfo(&info); ulo::Failed(rc)) {
    fn.ResultNote(rc) << "CmGetVersionInfo() failed";
    return;
  }
  fn.Note() << "Crypto Module Info   :" << ulo::trace::Code(info.size) << ";";
  if (auto line = fn.Note(); line) {
    line << "Crypto Module Version:";
    AppendVersion(line, info.part1, info.part2, info.part3, info.part4);
  }
  fn.Note() << "Crypto Module Edition:" << ulo::trace::Hex4(info.edition) << ";";
  if (auto line = fn.Note(); line) {
    const auto* name = reinterpret_cast<const std::uint8_t*>(info.name);
    // The name is cut off at 256 bytes when no terminator is found within them.
    const std::size_t length = name == nullptr ? 0 : ::strnlen(info.name, kMaxNameBytes);
    line << "Crypto Module Name   :";
    // A null name is passed as an empty range with length zero.
    line.record().AppendByteList(name, name == nullptr ? name : name + length, static_cast<std::uint32_t>(length), 0);
    line << ";";
  }
}

}  // namespace fde::auth::core::local

/*
 * Builds and checks the fixed byte pieces of an event blob. EventHeader::Make writes the four
 * header signatures at the offsets in the table and stores type, format version and size as
 * big-endian words after them. Load compares the same table against incoming bytes before keeping
 * them, and the accessors read the words back from the kept copy. ArrayPrefix writes and checks
 * the bracket bytes around an array's element count.
 */
#include "audit/v10/persistent.h"

#include <cstring>

#include "audit/traced_operation.h"
#include "audit/v10/big_endian.h"
#include "audit/v10/trace_bytes.h"

namespace fde::audit::v10::persistent {
namespace {

// Each value sits right after its signature: 14+14=28, 32+13=45 and 49+14=63. The size word then
// ends at 63+4=67, the header size.
constexpr std::size_t kTypeOffset = 28;
constexpr std::size_t kVersionOffset = 45;
constexpr std::size_t kSizeOffset = 63;

struct HeaderSignature {
  std::size_t offset;
  const char* text;
  std::size_t length;
  const char* message;
};

// One table drives both writing and checking, so the two cannot disagree on offsets. Subtracting 1
// from sizeof drops the terminating NUL.
constexpr HeaderSignature kHeaderSignatures[] = {
    {0, kEventSignature, sizeof kEventSignature - 1, "Invalid event signature! "},
    {14, kTypeSignature, sizeof kTypeSignature - 1, "Invalid type signature! "},
    {32, kVersionSignature, sizeof kVersionSignature - 1, "Invalid version signature! "},
    {49, kSizeSignature, sizeof kSizeSignature - 1, "Invalid size signature! "},
};

}  // namespace

std::array<std::uint8_t, kArrayPrefixSize> ArrayPrefix::Make(std::uint32_t count) noexcept {
  // A count of 3 gives '[', 00 00 00 03, ']'.
  std::array<std::uint8_t, kArrayPrefixSize> prefix{kHeaderSignature, 0, 0, 0, 0, kFooterSignature};
  StoreBigEndian(prefix.data() + 1, count);
  return prefix;
}

ulo::ResultCode ArrayPrefix::IsValid(const std::uint8_t* prefix) noexcept {
  const ulo::trace::Function fn("fde::audit::v10::persistent::ArrayPrefix::IsValid");
  // Only the two bracket bytes are judged; the count between them is not.
  if (prefix[0] != kHeaderSignature) {
    return fn.Fail(ulo::result::kInvalidSignature)
           << "Invalid header signature! Provided:" << prefix[0] << ", Expected:" << kHeaderSignature << ".";
  }
  if (prefix[kArrayPrefixSize - 1] != kFooterSignature) {
    return fn.Fail(ulo::result::kInvalidSignature) << "Invalid footer signature! Provided:"
                                                   << prefix[kArrayPrefixSize - 1] << ", Expected:"
                                                   << kFooterSignature << ".";
  }
  return 0;
}

std::array<std::uint8_t, kEventHeaderSize> EventHeader::Make(std::uint32_t type, std::uint32_t blobSize) noexcept {
  // The signatures and the three words together cover all 67 bytes, so no zero from this
  // initializer survives.
  std::array<std::uint8_t, kEventHeaderSize> bytes{};
  for (const HeaderSignature& signature : kHeaderSignatures) {
    std::memcpy(bytes.data() + signature.offset, signature.text, signature.length);
  }
  StoreBigEndian(bytes.data() + kTypeOffset, type);
  StoreBigEndian(bytes.data() + kVersionOffset, kFormatVersion);
  StoreBigEndian(bytes.data() + kSizeOffset, blobSize);
  return bytes;
}

ulo::ResultCode EventHeader::Load(const std::uint8_t* data) noexcept {
  const ulo::trace::Function fn("fde::audit::v10::persistent::EventHeader::Load");
  for (const HeaderSignature& signature : kHeaderSignatures) {
    const auto* expected = reinterpret_cast<const std::uint8_t*>(signature.text);
    const std::uint8_t* provided = data + signature.offset;
    // Only the first mismatch in table order is reported, and signatures after it are not
    // compared.
    if (std::memcmp(expected, provided, signature.length) != 0) {
      auto line = fn.Fail(ulo::result::kInvalidSignature);
      line << signature.message;
      AppendExpectedProvided(line, expected, provided, signature.length);
      return line;
    }
  }
  // The bytes are kept only after all four signatures match, so a failed Load leaves the
  // previously kept header in place.
  std::memcpy(bytes_.data(), data, kEventHeaderSize);
  return 0;
}

// Before any successful Load these read the zeroed array and return 0.
std::uint32_t EventHeader::type() const noexcept { return LoadBigEndian<std::uint32_t>(bytes_.data() + kTypeOffset); }
std::uint32_t EventHeader::version() const noexcept {
  return LoadBigEndian<std::uint32_t>(bytes_.data() + kVersionOffset);
}
std::uint32_t EventHeader::size() const noexcept { return LoadBigEndian<std::uint32_t>(bytes_.data() + kSizeOffset); }

}  // namespace fde::audit::v10::persistent

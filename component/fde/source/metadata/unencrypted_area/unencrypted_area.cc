/*
 * Converts an area to and from its 22-byte packed form with explicit little-endian helpers, and
 * prints areas and lists into trace records in the text form the tests match.
 */
#include "metadata/unencrypted_area/unencrypted_area.h"

namespace fde::metadata {
namespace {

// Byte i holds bits 8i..8i+7, least significant byte first, whatever the host byte order.
void PutU64(std::uint8_t* p, std::uint64_t v) noexcept {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void PutU32(std::uint8_t* p, std::uint32_t v) noexcept {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Reads from the last byte down, shifting left each time, so p[0] ends up as the lowest byte.
std::uint64_t GetU64(const std::uint8_t* p) noexcept {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
std::uint32_t GetU32(const std::uint8_t* p) noexcept {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

// The flags are stored as whole bytes, so values other than 0 and 1 are kept as they are.
void UnencryptedArea::Encode(std::uint8_t* out) const noexcept {
  PutU64(out, location.offset);
  PutU64(out + 8, location.length);
  PutU32(out + 16, type);
  out[20] = isReadOnly;
  out[21] = shouldZeroOutOnRecovery;
}

// Flag bytes are taken as stored, without reducing them to 0 or 1.
UnencryptedArea UnencryptedArea::Decode(const std::uint8_t* in) noexcept {
  return UnencryptedArea(Extent{GetU64(in), GetU64(in + 8)}, GetU32(in + 16), in[20], in[21]);
}

ulo::TraceRecord& PrintUnencryptedArea(ulo::TraceRecord& record, const UnencryptedArea& area) noexcept {
  const ExtentText extent(area.location);
  record.AppendString("UnencryptedArea{location:");
  record.Append(extent.data(), static_cast<std::uint32_t>(extent.size()));
  record.AppendString(",type:").AppendNumber(area.type, 10, 1, 0);
  record.AppendString(",isReadOnly:").AppendNumber(area.isReadOnly, 10, 1, 0);
  record.AppendString(",shouldZeroOutOnRecovery:").AppendNumber(area.shouldZeroOutOnRecovery, 10, 1, 0);
  return record.AppendString("}");
}

ulo::TraceRecord& PrintUnencryptedAreasList(ulo::TraceRecord& record, const UnencryptedArea* begin,
                                            const UnencryptedArea* end) noexcept {
  // The count is end - begin; for an empty range the output is UnencryptedAreasList{size:0,}.
  record.AppendString("UnencryptedAreasList{size:").AppendNumber(static_cast<std::uint64_t>(end - begin), 10, 1, 0);
  record.AppendString(",");
  for (const UnencryptedArea* it = begin; it != end; ++it) PrintUnencryptedArea(record, *it).AppendString(",");
  return record.AppendString("}");
}

}  // namespace fde::metadata

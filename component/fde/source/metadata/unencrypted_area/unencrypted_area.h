#pragma once
// One extent of a disk that stays in plain text, and its area types. Stored everywhere
// (metadata "UA" stream, driver buffers) as 22 packed little-endian bytes:
//
//   0 u64 location.offset   8 u64 location.length   16 u32 type
//   20 u8 isReadOnly        21 u8 shouldZeroOutOnRecovery
//
// The in-memory struct is not the stored form; Encode/Decode convert explicitly.

#include <cstddef>
#include <cstdint>

#include "component/ulo/px/vector.h"
#include "component/ulo/util/trace/trace_record.h"
#include "endpoint/common/extent.h"

namespace fde::metadata {

namespace predefined_area {
enum Enum : std::uint32_t {
  MBR = 0,
  Metadata0 = 1,
  Metadata1 = 2,
  Metadata2 = 3,
  AuditLog = 4,
  BrickMapJournal1 = 5,
  BrickMapJournal2 = 6,
  UserDataJournal = 7,
  DumpSectorsJournalHiber = 8,
  PrebootImage = 9,
  PrebootLog = 10,
  RemappedArea = 11,
};
}  // namespace predefined_area

// The type of an area that no predefined kind describes (a region of the partition layout).
inline constexpr std::uint32_t kCustomAreaType = 0x7FFFFFFF;

struct UnencryptedArea {
  static constexpr std::size_t kPackedSize = 22;

  Extent location{};
  std::uint32_t type = 0;
  std::uint8_t isReadOnly = 0;
  std::uint8_t shouldZeroOutOnRecovery = 0;

  UnencryptedArea() noexcept = default;
  // Both flags follow the type: the MBR area is neither read-only nor zeroed on recovery,
  // every other area made this way is both.
  UnencryptedArea(std::uint64_t offset, std::uint64_t length, std::uint32_t area_type) noexcept
      : location{offset, length},
        type(area_type),
        isReadOnly(area_type != predefined_area::MBR ? 1 : 0),
        shouldZeroOutOnRecovery(area_type != predefined_area::MBR ? 1 : 0) {}
  UnencryptedArea(const Extent& extent, std::uint32_t area_type, std::uint8_t read_only,
                  std::uint8_t zero_on_recovery) noexcept
      : location(extent), type(area_type), isReadOnly(read_only), shouldZeroOutOnRecovery(zero_on_recovery) {}

  // `out` points at kPackedSize writable bytes.
  void Encode(std::uint8_t* out) const noexcept;
  // `in` points at kPackedSize readable bytes.
  static UnencryptedArea Decode(const std::uint8_t* in) noexcept;

  friend bool operator==(const UnencryptedArea&, const UnencryptedArea&) = default;
};

using UnencryptedAreasList = ulo_px::vector_t<UnencryptedArea>;

// "UnencryptedArea{location:{0x..:0x..},type:N,isReadOnly:N,shouldZeroOutOnRecovery:N}"
ulo::TraceRecord& PrintUnencryptedArea(ulo::TraceRecord& record, const UnencryptedArea& area) noexcept;
// "UnencryptedAreasList{size:N," then every area followed by ",", then "}".
ulo::TraceRecord& PrintUnencryptedAreasList(ulo::TraceRecord& record, const UnencryptedArea* begin,
                                            const UnencryptedArea* end) noexcept;
inline ulo::TraceRecord& PrintUnencryptedAreasList(ulo::TraceRecord& record, const UnencryptedAreasList& list) noexcept {
  return PrintUnencryptedAreasList(record, list.begin(), list.end());
}

}  // namespace fde::metadata

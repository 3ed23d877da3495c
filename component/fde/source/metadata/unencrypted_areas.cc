/*
 * Holds a disk's unencrypted areas as one list and answers questions about it. Free functions pack
 * the list into 22-byte records and back, and apply the validity rule. UnencryptedAreas keeps a
 * shared holder that is replaced only after a new list has been built and, except in recovery,
 * validated, so a failed call leaves the old list in place. UnencryptedAreasExtentSplitter
 * repeatedly asks two values for the lowest area overlapping what remains of an extent and hands
 * out the gaps between those areas. The version_0301 functions build the same list from an older
 * fixed service-area record and custom-area data.
 */
#include "metadata/unencrypted_areas.h"

#include <algorithm>

#include "component/ulo/util/trace/operation.h"
#include "metadata/byte_order.h"

namespace fde::metadata {

namespace result = ulo::result;

namespace {

// True only if the two ranges share at least one byte. A zero-length extent never overlaps
// anything, and touching ends such as 10..20 and 20..30 do not overlap.
bool Overlap(const Extent& a, const Extent& b) noexcept {
  return std::max(a.offset, b.offset) < std::min(a.offset + a.length, b.offset + b.length);
}

// Returns the shared range, or {0,0} when there is none.
Extent Intersect(const Extent& a, const Extent& b) noexcept {
  const std::uint64_t start = std::max(a.offset, b.offset);
  const std::uint64_t end = std::min(a.offset + a.length, b.offset + b.length);
  return start < end ? Extent{start, end - start} : Extent{0, 0};
}

// True when a lies within b; the ends may coincide.
bool IsInside(const Extent& a, const Extent& b) noexcept {
  return a.offset >= b.offset && a.offset + a.length <= b.offset + b.length;
}

// Grows list to count areas filled with DefaultArea(), so callers can assign through data().
// Counts above kMaxCount fail with kOutOfMemory before any allocation.
ulo::ResultCode SizeList(UnencryptedAreasList* list, std::size_t count) noexcept {
  if (count > UnencryptedAreasList::kMaxCount) return result::kOutOfMemory;
  if (const ulo::ResultCode rc = list->reserve(count); ulo::Failed(rc)) return rc;
  for (std::size_t i = 0; i < count; ++i)
    if (const ulo::ResultCode rc = list->append(DefaultArea()); ulo::Failed(rc)) return rc;
  return 0;
}

}  // namespace

// Valid means nonempty, every extent passing IsValid, and each of types 0-3 and 5-7 present with
// nonzero length at least once.
bool AreUnencryptedAreasValid(const UnencryptedArea* begin, const UnencryptedArea* end) noexcept {
  if (begin == end) return false;
  std::uint32_t seen = 0;
  for (const UnencryptedArea* a = begin; a != end; ++a) {
    if (!a->location.IsValid()) return false;
    // Only types below 12 are tracked, and only when nonempty, so duplicates and custom areas
    // neither help nor hurt.
    if (a->type < 12 && a->location.length != 0) seen |= 1u << a->type;
  }
  // 0xEF sets bits 0-3 and 5-7; bit 4, the AuditLog type, is not required.
  return (seen & 0xEF) == 0xEF;
}

// Returns the first area of the type in list order, whatever its length, or nullptr.
const UnencryptedArea* FindUnencryptedArea(const UnencryptedAreasList& list, std::uint32_t type) noexcept {
  for (const UnencryptedArea& a : list)
    if (a.type == type) return &a;
  return nullptr;
}

// out is replaced only after every area is encoded. The resize is wrapped because vector signals
// allocation failure by throwing.
ulo::ResultCode SerializeUnencryptedAreas(const UnencryptedAreasList& list, std::vector<std::uint8_t>* out) noexcept {
  ulo::trace::Operation op("fde::metadata::SerializeUnencryptedAreas");
  std::vector<std::uint8_t> buffer;
  try {
    buffer.resize(list.size() * UnencryptedArea::kPackedSize);
  } catch (...) {
    return op.Fail(result::kOutOfMemory) << "failed to prepare buffer";
  }
  for (std::size_t i = 0; i < list.size(); ++i) list.data()[i].Encode(buffer.data() + i * UnencryptedArea::kPackedSize);
  *out = std::move(buffer);
  return op.Return(0);
}

ulo::ResultCode DeserializeUnencryptedAreas(UnencryptedAreasList* out, std::span<const std::uint8_t> bytes) noexcept {
  ulo::trace::Operation op("fde::metadata::DeserializeUnencryptedAreas");
  // For example, 154 bytes give 7 areas, while 21 or 23 are refused. Zero bytes pass here as an
  // empty list.
  ULO_FAIL_IF(op, bytes.size() % UnencryptedArea::kPackedSize != 0, result::kInvalidArgument)
      << "incorrect buffer size: " << bytes.size();
  UnencryptedAreasList list;
  // Decoding into a local list keeps out untouched on any failure.
  ULO_RETURN_IF_FAILED(op, SizeList(&list, bytes.size() / UnencryptedArea::kPackedSize)) << "failed to prepare buffer";
  for (std::size_t i = 0; i < list.size(); ++i)
    list.data()[i] = UnencryptedArea::Decode(bytes.data() + i * UnencryptedArea::kPackedSize);
  *out = std::move(list);
  return op.Return(0);
}

// ---- The value -------------------------------------------------------------------------------

ulo::ResultCode UnencryptedAreas::InitializeCommon(const UnencryptedArea* begin, const UnencryptedArea* end) noexcept {
  // Copies the range into a fresh holder and swaps it in only on success, so a failed copy keeps
  // the previous areas.
  ulo::trace::Operation op("fde::metadata::UnencryptedAreas::InitializeCommon");
  std::shared_ptr<UnencryptedAreasHolder> holder;
  try {
    holder = std::make_shared<UnencryptedAreasHolder>();
  } catch (...) {
    return op.Fail(result::kUnspecifiedError) << "failed to create shared ptr for UnencryptedAreasHolder";
  }
  ULO_RETURN_IF_FAILED(op, holder->list.append(begin, end)) << "failed to copy unencrypted areas";
  holder_ = std::move(holder);
  return op.Return(0);
}

ulo::ResultCode UnencryptedAreas::Initialize(const UnencryptedAreasList& list) noexcept {
  ulo::trace::Operation op("fde::metadata::UnencryptedAreas::Initialize");
  // An invalid list is refused before anything is allocated. The list is printed only when the
  // failure line is being recorded.
  if (!AreUnencryptedAreasValid(list.begin(), list.end())) {
    auto line = op.Fail(result::kInvalidArgument);
    line << "unencrypted areas are invalid: ";
    if (line) PrintUnencryptedAreasList(line.record(), list);
    return line;
  }
  ULO_RETURN_IF_FAILED(op, InitializeCommon(list.begin(), list.end())) << "failed to initialize";
  return op.Return(0);
}

// No validity check is made: any list, even an empty one, is taken as given.
ulo::ResultCode UnencryptedAreas::InitializeForRecovery(const UnencryptedAreasList& list) noexcept {
  ulo::trace::Operation op("fde::metadata::UnencryptedAreas::InitializeForRecovery");
  ULO_RETURN_IF_FAILED(op, InitializeCommon(list.begin(), list.end())) << "failed to initialize";
  return op.Return(0);
}

ulo::ResultCode UnencryptedAreas::Serialize(std::vector<std::uint8_t>* out) const noexcept {
  ulo::trace::Operation op("fde::metadata::UnencryptedAreas::Serialize");
  // A value that was never initialized has no holder.
  ULO_FAIL_IF(op, !holder_, result::kNotInitialized) << "unencrypted areas are not properly initialized";
  ULO_RETURN_IF_FAILED(op, SerializeUnencryptedAreas(holder_->list, out)) << "failed to serialize unencrypted areas";
  return op.Return(0);
}

ulo::ResultCode UnencryptedAreas::Deserialize(std::span<const std::uint8_t> bytes) noexcept {
  ulo::trace::Operation op("fde::metadata::UnencryptedAreas::Deserialize");
  UnencryptedAreasList list;
  ULO_RETURN_IF_FAILED(op, DeserializeUnencryptedAreas(&list, bytes)) << "failed to deserialize raw unencrypted areas";
  // Decoded areas must pass the same rule as Initialize before they replace the current ones.
  if (!AreUnencryptedAreasValid(list.begin(), list.end())) {
    auto line = op.Fail(result::kInvalidArgument);
    line << "unencrypted areas are invalid: ";
    if (line) PrintUnencryptedAreasList(line.record(), list);
    return line;
  }
  ULO_RETURN_IF_FAILED(op, InitializeCommon(list.begin(), list.end())) << "failed to create unencrypted areas";
  return op.Return(0);
}

ulo::ResultCode UnencryptedAreas::GetCustomAreas(UnencryptedAreasList* out) const noexcept {
  ulo::trace::Operation op("fde::metadata::UnencryptedAreas::GetCustomAreas");
  ULO_FAIL_IF(op, !holder_, result::kNotInitialized) << "unencrypted areas are not properly initialized";
  UnencryptedAreasList custom;
  // Custom areas are copied in list order, and out is written only after all appends succeed.
  for (const UnencryptedArea& a : holder_->list) {
    if (a.type != kCustomAreaType) continue;
    ULO_RETURN_IF_FAILED(op, custom.append(a)) << "failed to copy custom unencrypted areas";
  }
  *out = std::move(custom);
  return op.Return(0);
}

bool UnencryptedAreas::TryGetArea(std::uint32_t type, UnencryptedArea* out) const noexcept {
  if (!holder_) return false;
  const UnencryptedArea* a = FindUnencryptedArea(holder_->list, type);
  // Only the first area of the type is looked at; if it has zero length, the type counts as absent
  // even when a later one is nonempty.
  if (a == nullptr || a->location.length == 0) return false;
  if (out != nullptr) *out = *a;
  return true;
}

UnencryptedArea UnencryptedAreas::GetArea(std::uint32_t type) const noexcept {
  // The custom type never reads the list: it always gets an empty extent with both flags 1.
  if (type == kCustomAreaType) return UnencryptedArea(Extent{0, 0}, kCustomAreaType, 1, 1);
  if (holder_) {
    // An existing area is returned as stored, even with zero length.
    if (const UnencryptedArea* a = FindUnencryptedArea(holder_->list, type)) return *a;
  }
  // For a missing type the flags are 0 for the MBR and 1 otherwise, as in the three-argument
  // constructor.
  const std::uint8_t flag = type != 0 ? 1 : 0;
  return UnencryptedArea(Extent{0, 0}, type, flag, flag);
}

mbr::MetafileLocation UnencryptedAreas::GetMetafileLocation() const noexcept {
  mbr::MetafileLocation location;
  if (!holder_) return location;
  // Every area is visited, so for repeated types the last one wins. The length goes to 32 bits by
  // cast, so 0x100000200 becomes 0x200. Types missing from the list leave their fields
  // default-constructed.
  for (const UnencryptedArea& a : holder_->list) {
    if (a.type == predefined_area::Metadata0) {
      location.offsets[0] = a.location.offset;
      location.size = static_cast<std::uint32_t>(a.location.length);
    } else if (a.type == predefined_area::Metadata1) {
      location.offsets[1] = a.location.offset;
    } else if (a.type == predefined_area::Metadata2) {
      location.offsets[2] = a.location.offset;
    }
  }
  return location;
}

// Among the areas overlapping extent, finds the one with the lowest offset; with out null it
// returns at the first overlap. The result is a copy adjusted for the remapped view, never the
// stored area.
bool UnencryptedAreas::FindLowestIntersectingArea(const Extent& extent, UnencryptedArea* out) const noexcept {
  if (!holder_) return false;
  if (out != nullptr) out->location = Extent{0, 0};
  for (const UnencryptedArea& area : holder_->list) {
    UnencryptedArea w = area;
    // In the remapped view the MBR area is skipped and the remapped area is treated as starting at
    // offset 0, keeping its length.
    if (remappedView) {
      if (w.type == predefined_area::MBR) continue;
      if (w.type == predefined_area::RemappedArea) w.location.offset = 0;
    }
    if (extent.length == 0 || w.location.length == 0) continue;
    if (!Overlap(extent, w.location)) continue;
    if (out == nullptr) return true;
    // out->location was reset to {0,0}, so the first overlap always fills it. Later overlaps
    // replace it only with a lower offset, so ties keep the earlier one.
    if (out->location.length == 0 || out->location.offset > w.location.offset) *out = w;
  }
  // On false, out's location is {0,0}, but its other fields are as the caller left them.
  return out != nullptr && out->location.length != 0;
}

// Each call yields the next gap of remaining that neither list covers, or false when none is left.
// chunk is reset first, so after false it is {0,0}.
bool UnencryptedAreasExtentSplitter::Next() noexcept {
  chunk = Extent{0, 0};
  while (remaining.length != 0) {
    UnencryptedArea a = DefaultArea();
    UnencryptedArea b = DefaultArea();
    const bool found_a = list_a.FindLowestIntersectingArea(remaining, &a);
    const bool found_b = list_b.FindLowestIntersectingArea(remaining, &b);
    // Nothing left overlaps, so the rest of the extent is the final piece.
    if (!found_a && !found_b) {
      chunk = remaining;
      remaining = Extent{0, 0};
      return true;
    }
    Extent covering;
    if (found_a && found_b) {
      // The lowest areas are merged into one covering range when they overlap; otherwise the lower
      // one is taken, b on a tie. Example: remaining 0..100, a 10..20 and b 15..30 give covering
      // 10..30.
      if (a.location.length != 0 && b.location.length != 0 && Overlap(a.location, b.location)) {
        const std::uint64_t start = std::min(a.location.offset, b.location.offset);
        const std::uint64_t end = std::max(a.location.offset + a.location.length, b.location.offset + b.location.length);
        covering = Extent{start, end - start};
      } else {
        covering = a.location.offset < b.location.offset ? a.location : b.location;
      }
    } else {
      covering = found_a ? a.location : b.location;
    }
    const Extent inner = Intersect(remaining, covering);
    // An intersection outside remaining ends the walk by clearing remaining.
    if (!IsInside(inner, remaining)) {
      remaining = Extent{0, 0};
      continue;
    }
    // Continuing the example, before is 0..10 and remaining becomes 30..100.
    const Extent before{remaining.offset, inner.offset - remaining.offset};
    const std::uint64_t end = remaining.offset + remaining.length;
    remaining = Extent{inner.offset + inner.length, end - (inner.offset + inner.length)};
    // A zero-length gap means remaining began inside an area, so the loop searches again from that
    // area's end.
    if (before.length != 0) {
      chunk = before;
      return true;
    }
  }
  return false;
}

// ---- Versions 300 and 301 ----------------------------------------------------------------------

namespace version_0301 {

// Builds the 11 predefined areas in type order, without type 4, from the old service-area record,
// the metafile location and the MBR size.
ulo::ResultCode DeserializePredefinedAreas(const mbr::MetafileLocation& location, const DiskServiceAreas& areas,
                                           std::uint64_t mbr_size, UnencryptedAreasList* out) noexcept {
  ulo::trace::Operation op("fde::metadata::version_0301::DeserializePredefinedAreas");
  UnencryptedAreasList list;
  ULO_RETURN_IF_FAILED(op, SizeList(&list, 11)) << "failed to prepare buffer";
  // Reads the 16-byte offset/length pair that starts at the given byte of the record.
  auto extent_at = [&](std::size_t offset) {
    return Extent{detail::GetU64(areas.bytes.data() + offset), detail::GetU64(areas.bytes.data() + offset + 8)};
  };
  UnencryptedArea* e = list.data();
  // The MBR covers 0..mbr_size with both flags 0, and the three metadata copies share
  // location.size.
  e[0] = UnencryptedArea(Extent{0, mbr_size}, predefined_area::MBR, 0, 0);
  e[1] = UnencryptedArea(Extent{location.offsets[0], location.size}, predefined_area::Metadata0, 1, 1);
  e[2] = UnencryptedArea(Extent{location.offsets[1], location.size}, predefined_area::Metadata1, 1, 1);
  e[3] = UnencryptedArea(Extent{location.offsets[2], location.size}, predefined_area::Metadata2, 1, 1);
  // The record's pairs are not in type order: byte 0 holds the remapped area, 16 and 32 the
  // preboot image and log, and 48 through 96 the journals.
  e[4] = UnencryptedArea(extent_at(48), predefined_area::BrickMapJournal1, 1, 1);
  e[5] = UnencryptedArea(extent_at(64), predefined_area::BrickMapJournal2, 1, 1);
  e[6] = UnencryptedArea(extent_at(80), predefined_area::UserDataJournal, 1, 1);
  e[7] = UnencryptedArea(extent_at(96), predefined_area::DumpSectorsJournalHiber, 1, 1);
  e[8] = UnencryptedArea(extent_at(16), predefined_area::PrebootImage, 1, 1);
  e[9] = UnencryptedArea(extent_at(32), predefined_area::PrebootLog, 1, 1);
  e[10] = UnencryptedArea(extent_at(0), predefined_area::RemappedArea, 1, 1);
  *out = std::move(list);
  return op.Return(0);
}

// Reads a 4-byte count followed by count 24-byte records of offset, length and a read-only word.
// Each record becomes a custom area that is never zeroed on recovery.
ulo::ResultCode DeserializeCustomAreas(UnencryptedAreasList* out, std::span<const std::uint8_t> bytes) noexcept {
  ulo::trace::Operation op("fde::metadata::version_0301::DeserializeCustomAreas");
  // Empty data is a success that leaves out untouched.
  if (bytes.empty()) {
    op.Failed(0) << "stream is empty, does nothing";
    return op.Return(0);
  }
  ULO_FAIL_IF(op, bytes.size() < 4, result::kUnexpected) << "buffer does not contain areas count";
  const std::uint32_t count = detail::GetU32(bytes.data());
  // Computed in 64 bits, so a count of 0xFFFFFFFF asks for 103079215084 bytes rather than a
  // wrapped small value; one area needs 28.
  const std::uint64_t expected = 4 + 24ull * count;
  ULO_FAIL_IF(op, bytes.size() != expected, result::kUnexpected)
      << "expected buffer size: " << expected << ", actual buffer size: " << bytes.size() << ", areas count: " << count;
  UnencryptedAreasList list;
  ULO_RETURN_IF_FAILED(op, SizeList(&list, count)) << "failed to resize disk areas";
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* r = bytes.data() + 4 + 24ull * i;
    // Any nonzero read-only word becomes flag 1.
    list.data()[i] = UnencryptedArea(Extent{detail::GetU64(r), detail::GetU64(r + 8)}, kCustomAreaType,
                                     detail::GetU64(r + 16) != 0 ? 1 : 0, 0);
  }
  *out = std::move(list);
  return op.Return(0);
}

// Predefined areas come first, then the custom ones appended in stored order; empty custom data
// gives just the 11 predefined areas. out is written only when both parts decode.
ulo::ResultCode DeserializeUnencryptedAreas(const mbr::MetafileLocation& location, const DiskServiceAreas& areas,
                                            std::uint64_t mbr_size, std::span<const std::uint8_t> gpa,
                                            UnencryptedAreasList* out) noexcept {
  ulo::trace::Operation op("fde::metadata::version_0301::DeserializeUnencryptedAreas");
  UnencryptedAreasList list;
  ULO_RETURN_IF_FAILED(op, DeserializePredefinedAreas(location, areas, mbr_size, &list))
      << "failed to deserialize predefined areas";
  UnencryptedAreasList custom;
  ULO_RETURN_IF_FAILED(op, DeserializeCustomAreas(&custom, gpa)) << "failed to deserialize custom areas";
  ULO_RETURN_IF_FAILED(op, list.append(custom.begin(), custom.end())) << "failed to copy custom areas";
  *out = std::move(list);
  return op.Return(0);
}

}  // namespace version_0301
}  // namespace fde::metadata

#pragma once
// The byte sizes of the twelve protected areas of a disk, indexed by area type.

#include <cstdint>

#include "component/ulo/util/trace/trace_record.h"

namespace fde::deployment_support {

struct ProtectedAreasSizes {
  std::uint64_t mbr = 0;
  std::uint64_t metadata0 = 0;
  std::uint64_t metadata1 = 0;
  std::uint64_t metadata2 = 0;
  std::uint64_t auditLog = 0;
  std::uint64_t brickMapJournal1 = 0;
  std::uint64_t brickMapJournal2 = 0;
  std::uint64_t userDataJournal = 0;
  std::uint64_t dumpSectorsJournalHiber = 0;
  std::uint64_t prebootImage = 0;
  std::uint64_t prebootLog = 0;
  std::uint64_t remappedArea = 0;

  // The areas a disk cannot be encrypted without all have a size; the audit log, the
  // hibernation journal, the pre-boot image and log and the remap area may be left out.
  bool IsValid() const noexcept {
    return mbr != 0 && metadata0 != 0 && metadata1 != 0 && metadata2 != 0 && brickMapJournal1 != 0 &&
           brickMapJournal2 != 0 && userDataJournal != 0;
  }

  friend bool operator==(const ProtectedAreasSizes&, const ProtectedAreasSizes&) = default;
};

// "{mbr:N bytes,metadata0:N bytes,...,remappedArea:N bytes,}"
ulo::TraceRecord& PrintProtectedAreasSizes(ulo::TraceRecord& record, const ProtectedAreasSizes& sizes) noexcept;

}  // namespace fde::deployment_support

namespace fde {

// How many `unit`s (a power of two) cover `value`: (value + unit - 1) rounded down to a
// multiple of unit, divided by unit. The sum wraps for values within unit - 1 of 2^64,
// which no disk size or offset reaches.
constexpr std::uint64_t AlignUpAndDivideU64(std::uint64_t value, std::uint64_t unit) noexcept {
  return ((value + unit - 1) & ~(unit - 1)) / unit;
}

}  // namespace fde

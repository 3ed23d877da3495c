/*
 * Cuts windows out of a disk's sector stream for the pre-boot image, the boot log and the audit
 * log, using the byte extents of the matching unencrypted areas. The metadata overloads first read
 * the area list and then share the same checks. A missing area or one of length zero fails with
 * kNotFound. Each stream is made by CreateRelativeSectorStream over the area's location. The
 * output is written only after every step has succeeded, so a failed call leaves it unchanged.
 */
#include "endpoint/stream_sets/stream_sets.h"

#include "component/ulo/util/trace/operation.h"
#include "streams/create_relative_sector_stream.h"

namespace fde::metadata {
namespace {


// The first area of `type` in list order, present only with a non-zero length.
const UnencryptedArea* FirstAreaOfType(const UnencryptedAreas& areas, std::uint32_t type) noexcept {
  // An area list that is not set counts the same as one with no area of that type.
  const UnencryptedAreasList* list = areas.list();
  if (list == nullptr) return nullptr;
  for (const UnencryptedArea& area : *list) {
    // The search stops at the first area of the type. If that area has length 0, later areas of
    // the same type are never reached: with areas (0,0,4) and (4096,2048,4) the result is null.
    if (area.type == type) return area.location.length != 0 ? &area : nullptr;
  }
  return nullptr;
}

}  // namespace

ulo::ResultCode OpenBootStreamSet(const std::shared_ptr<streams::ISectorStream>& disk, const UnencryptedAreas& areas,
                                  BootStreamSet& out) noexcept {
  ulo::trace::Operation op("fde::metadata::OpenBootStreamSet");
  ULO_FAIL_IF(op, !disk, ulo::result::kInvalidArgument) << "stream is not valid";
  // An uninitialized area list is refused before any lookup.
  ULO_FAIL_IF(op, !areas.IsInitialized(), ulo::result::kInvalidArgument) << "unencrypted areas are not valid";
  UnencryptedArea image;
  // A zero-length image area counts as absent, the same as a missing one.
  const bool hasImage = areas.TryGetArea(predefined_area::PrebootImage, &image) && image.location.length != 0;
  ULO_FAIL_IF(op, !hasImage, ulo::result::kNotFound) << "preboot image area does not exists";
  UnencryptedArea log;
  const bool hasLog = areas.TryGetArea(predefined_area::PrebootLog, &log) && log.location.length != 0;
  ULO_FAIL_IF(op, !hasLog, ulo::result::kNotFound) << "boot log area does not exists";
  // Both streams are built in a local set so that `out` is untouched if the second creation fails
  // after the first one worked.
  BootStreamSet made;
  // The area location is given in bytes. A location that does not fit whole sectors makes this
  // fail with the stream's own code.
  ULO_RETURN_IF_FAILED(op, streams::CreateRelativeSectorStream(disk, image.location, streams::kExtentInBytes,
                                                               &made.prebootImage))
      << "failed to create PBE image stream";
  ULO_RETURN_IF_FAILED(op, streams::CreateRelativeSectorStream(disk, log.location, streams::kExtentInBytes,
                                                               &made.prebootLog))
      << "failed to create PBE boot log stream";
  out = std::move(made);
  return op.Return(0);
}

ulo::ResultCode OpenBootStreamSet(const std::shared_ptr<streams::ISectorStream>& disk, IMetadata& metadata,
                                  BootStreamSet& out) noexcept {
  ulo::trace::Operation op("fde::metadata::OpenBootStreamSet");
  ULO_FAIL_IF(op, !disk, ulo::result::kInvalidArgument) << "stream is not valid";
  UnencryptedAreas areas;
  ULO_RETURN_IF_FAILED(op, metadata.GetUnencryptedAreas(areas)) << "failed to get unencrypted areas";
  // Any failure is traced by both operations, the inner one and this one.
  ULO_RETURN_IF_FAILED(op, OpenBootStreamSet(disk, areas, out)) << "failed to open boot stream set";
  return op.Return(0);
}

ulo::ResultCode OpenAuditlogStreamSet(const std::shared_ptr<streams::ISectorStream>& disk, IMetadata& metadata,
                                      std::shared_ptr<streams::ISectorStream>& out) noexcept {
  ulo::trace::Operation op("fde::metadata::OpenAuditlogStreamSet");
  ULO_FAIL_IF(op, !disk, ulo::result::kInvalidArgument) << "stream is not valid";
  UnencryptedAreas areas;
  ULO_RETURN_IF_FAILED(op, metadata.GetUnencryptedAreas(areas)) << "failed to get unencrypted areas";
  // Only the first audit-log area is considered, and it must have a non-zero length.
  const UnencryptedArea* area = FirstAreaOfType(areas, predefined_area::AuditLog);
  ULO_FAIL_IF(op, area == nullptr, ulo::result::kNotFound) << "audit log area does not exists";
  std::shared_ptr<streams::ISectorStream> stream;
  ULO_RETURN_IF_FAILED(op, streams::CreateRelativeSectorStream(disk, area->location, streams::kExtentInBytes, &stream))
      << "failed to create audit log stream";
  // The caller's pointer changes only on success.
  out = std::move(stream);
  return op.Return(0);
}

ulo::ResultCode IsAuditlogStreamSetAvailable(IMetadata& metadata, bool& available) noexcept {
  ulo::trace::Operation op("fde::metadata::IsAuditlogStreamSetAvailable");
  UnencryptedAreas areas;
  ULO_RETURN_IF_FAILED(op, metadata.GetUnencryptedAreas(areas)) << "failed to get unencrypted areas";
  // An absent area still returns 0 with `available` false. `available` is written only after the
  // areas were read, so a read failure leaves it unchanged.
  available = FirstAreaOfType(areas, predefined_area::AuditLog) != nullptr;
  op.Note() << "Is audit log stream set available:" << (available ? 1 : 0);
  return op.Return(0);
}

}  // namespace fde::metadata

/*
 * Opens the disk access layer's three journal byte streams as windows of one disk sector stream.
 * The overload taking IMetadata reads the unencrypted areas and hands them to the overload taking
 * UnencryptedAreas. That one looks up all three areas, then builds a relative byte stream over
 * each area's location into a local set. The set moves into the caller's `set` only after all
 * three succeed.
 */
#include "metadata/disk_access_layer_stream_set.h"

#include "component/ulo/util/trace/operation.h"
#include "streams/create_relative_byte_stream.h"

namespace fde::metadata {

ulo::ResultCode OpenDiskAccessLayerStreamSet(const std::shared_ptr<streams::ISectorStream>& stream,
                                             const UnencryptedAreas& areas, DiskAccessLayerStreamSet& set) noexcept {
  ulo::trace::Operation op("fde::metadata::OpenDiskAccessLayerStreamSet");
  // A null stream or uninitialized areas fail with kInvalidArgument before any lookup.
  ULO_FAIL_IF(op, stream == nullptr, ulo::result::kInvalidArgument) << "stream is not valid";
  ULO_FAIL_IF(op, !areas.IsInitialized(), ulo::result::kInvalidArgument) << "unencrypted areas are not valid";
  // If any area is missing, the result is kNotFound and no stream has been made yet.
  UnencryptedArea journal1, journal2, userData;
  ULO_FAIL_IF(op, !areas.TryGetArea(predefined_area::BrickMapJournal1, &journal1), ulo::result::kNotFound)
      << "brick map journal(1) area does not exists";
  ULO_FAIL_IF(op, !areas.TryGetArea(predefined_area::BrickMapJournal2, &journal2), ulo::result::kNotFound)
      << "brick map journal(2) area does not exists";
  ULO_FAIL_IF(op, !areas.TryGetArea(predefined_area::UserDataJournal, &userData), ulo::result::kNotFound)
      << "user data journal area does not exists";
  // Streams go into a local set, so a failure on the second or third window leaves `set`
  // untouched.
  DiskAccessLayerStreamSet made;
  ULO_RETURN_IF_FAILED(op, streams::CreateRelativeByteStream(stream, journal1.location, &made.brickMapJournal1))
      << "failed to create 1st brick map journal stream";
  ULO_RETURN_IF_FAILED(op, streams::CreateRelativeByteStream(stream, journal2.location, &made.brickMapJournal2))
      << "failed to create 2nd brick map journal stream";
  ULO_RETURN_IF_FAILED(op, streams::CreateRelativeByteStream(stream, userData.location, &made.userDataJournal))
      << "failed to create user data journal stream";
  set = std::move(made);
  return op.Return(0);
}

// Fails with the first error from the null check, GetUnencryptedAreas or the areas overload.
ulo::ResultCode OpenDiskAccessLayerStreamSet(const std::shared_ptr<streams::ISectorStream>& stream,
                                             IMetadata& metadata, DiskAccessLayerStreamSet& set) noexcept {
  ulo::trace::Operation op("fde::metadata::OpenDiskAccessLayerStreamSet");
  ULO_FAIL_IF(op, stream == nullptr, ulo::result::kInvalidArgument) << "stream is not valid";
  UnencryptedAreas areas;
  ULO_RETURN_IF_FAILED(op, metadata.GetUnencryptedAreas(areas)) << "failed to get unencrypted areas";
  ULO_RETURN_IF_FAILED(op, OpenDiskAccessLayerStreamSet(stream, areas, set))
      << "failed to open disk access layer stream set";
  return op.Return(0);
}

}  // namespace fde::metadata

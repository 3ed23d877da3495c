#pragma once
// The three byte streams the disk access layer keeps its journals in, each a window of the
// disk over exactly its area: the brick-map journal instances (areas of types 5 and 6) and
// the user-data journal (type 7). A copy shares the streams and keeps the disk alive.

#include <memory>

#include "component/ulo/result/result_code.h"
#include "metadata/imetadata.h"
#include "metadata/unencrypted_areas.h"
#include "streams/byte_stream.h"
#include "streams/sector_stream.h"

namespace fde::metadata {

struct DiskAccessLayerStreamSet {
  std::shared_ptr<streams::IByteStream> brickMapJournal1;
  std::shared_ptr<streams::IByteStream> brickMapJournal2;
  std::shared_ptr<streams::IByteStream> userDataJournal;
};

// All three areas are looked up before any window is made; `set` is written only on success.
ulo::ResultCode OpenDiskAccessLayerStreamSet(const std::shared_ptr<streams::ISectorStream>& stream,
                                             const UnencryptedAreas& areas, DiskAccessLayerStreamSet& set) noexcept;
// The same with the areas the metadata holds.
ulo::ResultCode OpenDiskAccessLayerStreamSet(const std::shared_ptr<streams::ISectorStream>& stream,
                                             IMetadata& metadata, DiskAccessLayerStreamSet& set) noexcept;

}  // namespace fde::metadata

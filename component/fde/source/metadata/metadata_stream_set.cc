/*
 * Builds and checks the three byte windows over a sector disk that a metafile accessor is opened
 * on, one window per instance. It also wraps a disk so that writes are refused. Each window layers
 * a relative window, cut to one instance's extent, on a byte stream over the whole disk.
 */
#include "metadata/metadata_stream_set.h"

#include "component/ulo/util/trace/operation.h"
#include "streams/relative_byte_stream.h"
#include "streams/sector_based_byte_stream.h"

namespace fde::metadata {

namespace result = ulo::result;
using Shared = ulo_px::composition::shared_ptr;

// Builds two layers: a byte view of the whole sector disk, then a relative window limited to
// extent. out is assigned only after both layers are built and the range is set.
ulo::ResultCode CreateDiskByteWindow(const std::shared_ptr<streams::ISectorStream>& disk, const Extent& extent,
                                     std::shared_ptr<streams::IByteStream>* out) noexcept {
  ulo::trace::Operation op("fde::streams::CreateRelativeByteStream");
  std::shared_ptr<streams::IByteStream> whole;
  std::shared_ptr<streams::RelativeByteStream<Shared>> window;
  try {
    whole = std::make_shared<streams::SectorBasedByteStream<Shared>>(disk);
  } catch (...) {
    return op.Fail(result::kUnspecifiedError) << "Failed to construct global byte stream";
  }
  try {
    window = std::make_shared<streams::RelativeByteStream<Shared>>(whole);
  } catch (...) {
    return op.Fail(result::kUnspecifiedError) << "Failed to construct relative byte stream";
  }
  // A range that the underlying stream rejects fails the whole window, and no partial stream is
  // returned.
  if (const ulo::ResultCode rc = window->SetRange(extent); ulo::Failed(rc))
    return op.Fail(rc) << "Failed to set range for relative stream";
  *out = std::move(window);
  return 0;
}

ulo::ResultCode CreateMetadataStreamSet(const std::shared_ptr<streams::ISectorStream>& disk,
                                        const mbr::MetafileLocation& location, MetadataStreamSet* set) noexcept {
  ulo::trace::Operation op("fde::metadata::CreateMetadataStreamSet");
  if (!disk) return op.Fail(result::kInvalidArgument) << "disk stream is not valid";
  // Window i starts at offsets[i], and all three windows have the same length, location.size. A
  // failure part way leaves the earlier entries of set filled.
  for (std::uint32_t i = 0; i < 3; ++i) {
    ULO_RETURN_IF_FAILED(op, CreateDiskByteWindow(disk, Extent{location.offsets[i], location.size}, &set->streams[i]))
        << "failed to create stream for id " << i;
  }
  op.Failed(0) << "";
  return op.Return(0);
}

ulo::ResultCode ValidateStreamSet(const MetadataStreamSet& set) noexcept {
  const ulo::trace::Function fn("fde::metadata::ValidateStreamSet");
  for (std::uint32_t i = 0; i < 3; ++i) {
    // The null check on stream i comes before any size is read. At i = 0 this also guarantees
    // streams[0] is non-null before it is used as the reference size.
    ULO_FAIL_IF(fn, !set.streams[i], result::kInvalidArgument) << "stream " << i << " is not initialized";
    const std::uint64_t size = set.streams[i]->GetSize();
    const std::uint64_t first = set.streams[0]->GetSize();
    // Every stream must match the size of the first. For example, sizes 4096, 4096 and 8192 fail
    // at i = 2.
    ULO_FAIL_IF(fn, size != first, result::kInvalidArgument)
        << "stream(" << i << ") has invalid size: " << size << " bytes, compared to first stream size: " << first
        << " bytes";
  }
  return 0;
}

ulo::ResultCode MakeReadOnlySectorStream(std::shared_ptr<streams::ISectorStream> disk,
                                         std::shared_ptr<streams::ISectorStream>* out) noexcept {
  // Writes through the wrapper are refused while reads pass on. An allocation failure returns
  // kUnspecifiedError and leaves out untouched.
  try {
    *out = std::make_shared<ReadOnlySectorStream>(std::move(disk));
    return 0;
  } catch (...) {
    return result::kUnspecifiedError;
  }
}

}  // namespace fde::metadata

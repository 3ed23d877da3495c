/*
 * Checks that volume streams share sector size and length, and copies sectors between two such
 * streams through one aligned buffer, optionally only the sectors flagged in a bitmap. CopySectors
 * validates geometry through CheckStreamsHaveSameProperties before anything else. It returns at
 * the first failed read or write, leaving the earlier runs already copied.
 */
#include "ft/stream_helper.h"

#include <algorithm>

#include "component/ulo/util/trace/operation.h"
#include "endpoint/common/aligned_buffer.h"

namespace fde::ft {
namespace {

constexpr std::uint32_t kTransferBytes = 262144;

}  // namespace

ulo::ResultCode StreamHelper::CheckStreamsHaveSameProperties(const streams::ISectorStream& first,
                                                             const streams::ISectorStream& second,
                                                             std::uint64_t* sector_count) noexcept {
  ulo::trace::Operation op("fde::ft::StreamHelper::CheckStreamsHaveSameProperties");
  ULO_FAIL_IF(op, first.GetSectorSize() != second.GetSectorSize(), ulo::result::kInvalidArgument)
      << "Sector sizes not equal";
  ULO_FAIL_IF(op, first.GetStreamSize() != second.GetStreamSize(), ulo::result::kInvalidArgument)
      << "Sector count not equal";
  if (sector_count != nullptr) *sector_count = first.GetStreamSize();
  return op.Return(0);
}

ulo::ResultCode StreamHelper::CopySectors(const streams::ISectorStream& source, streams::ISectorStream& destination,
                                          const Bitmap* mask) noexcept {
  ulo::trace::Operation op("fde::ft::StreamHelper::CopySectors");
  std::uint64_t count = 0;
  ULO_RETURN_IF_FAILED(op, CheckStreamsHaveSameProperties(source, destination, &count))
      << "Streams has different properties";
  ULO_FAIL_IF(op, mask != nullptr && mask->bit_count() != count, ulo::result::kInvalidArgument)
      << "Bad size of dirty sectors mask";
  const std::uint16_t sector_size = source.GetSectorSize();
  // A zero sector size would divide by zero when the chunk length is computed below.
  ULO_FAIL_IF(op, sector_size == 0, ulo::result::kInvalidArgument) << "Streams has different properties";
  if (count == 0) return op.Return(0);
  // No run is longer than the streams: a small volume gets a buffer of its own size rather
  // than a full transfer's worth of zero-filled memory on every replication.
  const std::uint64_t chunk = std::min<std::uint64_t>(kTransferBytes / sector_size, count);
  streams::AlignedBuffer buffer;
  // The buffer takes the stricter of the two streams' alignments so that both the read and the
  // write accept it.
  const std::uint8_t exponent = std::max(source.GetIoAlignment(), destination.GetIoAlignment());
  ULO_FAIL_IF(op, ulo::Failed(buffer.Allocate(exponent, static_cast<std::uint32_t>(chunk * sector_size))),
              ulo::result::kInsufficientResources)
      << "Could not allocate buffer";

  std::uint64_t position = 0;
  std::uint64_t remaining = count;
  while (remaining > 0) {
    std::uint64_t run = remaining;
    if (mask != nullptr) {
      // Clear bits are skipped one sector at a time. Example: 16 sectors of 512 bytes give a chunk
      // of 16; with bits 3 and 4 set, sectors 0 to 2 are skipped, one run copies 3 and 4, then 5
      // to 15 are skipped.
      if (!mask->IsSet(static_cast<std::uint32_t>(position))) {
        ++position;
        --remaining;
        continue;
      }
      run = 1;
      while (run < remaining && run < chunk && mask->IsSet(static_cast<std::uint32_t>(position + run))) ++run;
    }
    // Only needed without a mask, where a run starts as all the remaining sectors.
    run = std::min(run, chunk);
    ULO_RETURN_IF_FAILED(op, source.Read(position, run, buffer.data())) << "Read failed";
    ULO_RETURN_IF_FAILED(op, destination.Write(position, run, buffer.data())) << "Write failed";
    position += run;
    remaining -= run;
  }
  return op.Return(0);
}

}  // namespace fde::ft

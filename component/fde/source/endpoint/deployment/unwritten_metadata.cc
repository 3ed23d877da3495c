#include "endpoint/deployment/unwritten_metadata.h"

#include <algorithm>
#include <span>

#include "component/ulo/util/trace/operation.h"

namespace fde::endpoint {
namespace {

// How much of a replica one read takes (at least a sector): the size comes from the areas
// list, a file on the disk, so memory must not follow it.
constexpr std::uint64_t kPieceBytes = 64 * 1024;

}  // namespace

ulo::ResultCode CheckMetadataUnwritten(const metadata::DiskStream& disk, const mbr::MetafileLocation& location,
                                       bool& unwritten) noexcept {
  ulo::trace::Operation op("fde::endpoint::CheckMetadataUnwritten");
  ULO_FAIL_IF(op, !disk || disk->GetSectorSize() == 0, ulo::result::kInvalidArgument) << "disk stream is not valid";
  const std::uint64_t sectorBytes = disk->GetSectorSize();
  ULO_FAIL_IF(op, !location.IsValid() || location.size % sectorBytes != 0, ulo::result::kInvalidArgument)
      << "Metadata replicas of " << location.size << " bytes do not fill whole sectors of " << sectorBytes << " bytes";
  for (std::uint32_t i = 0; i < location.offsets.size(); ++i) {
    ULO_FAIL_IF(op, location.offsets[i] % sectorBytes != 0, ulo::result::kInvalidArgument)
        << "Metadata replica " << i << " does not start on a sector";
  }
  const std::uint64_t replicaSectors = location.size / sectorBytes;
  const std::uint64_t pieceSectors = std::min(replicaSectors, std::max<std::uint64_t>(1, kPieceBytes / sectorBytes));
  streams::AlignedBuffer piece;
  ULO_RETURN_IF_FAILED(op, streams::ISectorStream::AllocateAlignedBuffer(*disk, piece, pieceSectors))
      << "Failed to allocate memory for a piece of a replica";
  bool written = false;
  for (std::uint32_t i = 0; i < location.offsets.size(); ++i) {
    const std::uint64_t first = location.offsets[i] / sectorBytes;
    for (std::uint64_t done = 0; done < replicaSectors;) {
      const std::uint64_t count = std::min(pieceSectors, replicaSectors - done);
      ULO_RETURN_IF_FAILED(op, disk->Read(first + done, count, piece.data()))
          << "Sectors " << done << " to " << done + count - 1 << " of metadata replica " << i << " cannot be read";
      // The area files are zeroed when they are made, and the metadata's creation zeroes every
      // replica again before its first header write, so anything but zeros was written by the
      // deployment: a replica whose header sector was zeroed still holds the rest of what was
      // written, the original sector 0 among it.
      const std::span<const std::uint8_t> bytes =
          streams::MakeBufferView(static_cast<const streams::IAlignedBuffer&>(piece))
              .first(static_cast<std::size_t>(count * sectorBytes));
      if (std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte != 0; })) {
        op.Note() << "Metadata replica " << i << " is not blank";
        written = true;
        break;
      }
      done += count;
    }
  }
  unwritten = !written;
  return op.Return(0);
}

}  // namespace fde::endpoint

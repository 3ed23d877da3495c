#include "endpoint/deployment/unwritten_metadata.h"

#include <algorithm>
#include <span>

#include "component/ulo/util/trace/operation.h"

namespace fde::endpoint {

ulo::ResultCode CheckMetadataUnwritten(const metadata::DiskStream& disk, const mbr::MetafileLocation& location,
                                       bool& unwritten) noexcept {
  ulo::trace::Operation op("fde::endpoint::CheckMetadataUnwritten");
  ULO_FAIL_IF(op, !disk || disk->GetSectorSize() == 0, ulo::result::kInvalidArgument) << "disk stream is not valid";
  const std::uint64_t sectorBytes = disk->GetSectorSize();
  streams::AlignedBuffer sector;
  ULO_RETURN_IF_FAILED(op, streams::ISectorStream::AllocateAlignedBuffer(*disk, sector, 1))
      << "Failed to allocate memory for a header sector";
  bool written = false;
  for (std::uint32_t i = 0; i < location.offsets.size(); ++i) {
    ULO_RETURN_IF_FAILED(op, disk->Read(location.offsets[i] / sectorBytes, 1, sector.data()))
        << "The header sector of metadata replica " << i << " cannot be read";
    // A replica may start inside a sector larger than the format's 512 bytes: its header is
    // the part from there on.
    const std::span<const std::uint8_t> header =
        streams::MakeBufferView(static_cast<const streams::IAlignedBuffer&>(sector))
            .subspan(static_cast<std::size_t>(location.offsets[i] % sectorBytes));
    // The area files are zeroed before the areas list names them, so anything but zeros here
    // was written by the deployment: a header that lost only its signature still holds the
    // rest of what was written, and so does a header write cut part way.
    if (std::any_of(header.begin(), header.end(), [](std::uint8_t byte) { return byte != 0; })) {
      op.Note() << "The header sector of metadata replica " << i << " is not blank";
      written = true;
    }
  }
  unwritten = !written;
  return op.Return(0);
}

}  // namespace fde::endpoint

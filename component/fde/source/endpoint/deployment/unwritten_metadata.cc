#include "endpoint/deployment/unwritten_metadata.h"

#include <span>

#include "component/ulo/util/trace/operation.h"
#include "metadata/metafile_format.h"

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
    if (metadata::metafile::FindTag(header, 0) != metadata::metafile::npos) {
      op.Note() << "The header sector of metadata replica " << i << " carries the metadata's signature";
      written = true;
    }
  }
  unwritten = !written;
  return op.Return(0);
}

}  // namespace fde::endpoint

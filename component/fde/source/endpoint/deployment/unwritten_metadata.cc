#include "endpoint/deployment/unwritten_metadata.h"

#include "component/ulo/util/trace/operation.h"

namespace fde::endpoint {

ulo::ResultCode CheckMetadataUnwritten(metadata::IMetadataSubsystem& subsystem, const metadata::DiskStream& disk,
                                       const mbr::MetafileLocation& location, bool& unwritten) noexcept {
  ulo::trace::Operation op("fde::endpoint::CheckMetadataUnwritten");
  ULO_FAIL_IF(op, !disk || disk->GetSectorSize() == 0, ulo::result::kInvalidArgument) << "disk stream is not valid";
  streams::AlignedBuffer sector;
  ULO_RETURN_IF_FAILED(op, streams::ISectorStream::AllocateAlignedBuffer(*disk, sector, 1))
      << "Failed to allocate memory for a header sector";
  for (std::uint32_t i = 0; i < location.offsets.size(); ++i) {
    ULO_RETURN_IF_FAILED(op, disk->Read(location.offsets[i] / disk->GetSectorSize(), 1, sector.data()))
        << "The header sector of metadata replica " << i << " cannot be read";
  }
  std::uint32_t version = 0;
  std::uint32_t verdict = metadata::recognition::kCurrent;
  ULO_RETURN_IF_FAILED(op, subsystem.RecognizeMetadata(disk, location, &version, &verdict))
      << "Failed to recognize metadata";
  unwritten = verdict == metadata::recognition::kNothing;
  return op.Return(0);
}

}  // namespace fde::endpoint

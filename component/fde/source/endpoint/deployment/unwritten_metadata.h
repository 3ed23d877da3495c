#pragma once
// Whether a deployment cut short wrote any of its metadata. The recognition alone cannot
// tell: it answers "nothing" for a replica header it could not read as well as for one that
// holds nothing, and a media error must never pass for a deployment that did not come near
// sector 0.

#include "component/ulo/result/result_code.h"
#include "metadata/metadata_subsystem.h"

namespace fde::endpoint {

// 0 with `unwritten` set when the header sector of every replica at `location` was read and
// the recognition finds no metadata there, 0 with `unwritten` cleared when it finds some. A
// header sector that cannot be read returns the read's code and leaves `unwritten` alone.
ulo::ResultCode CheckMetadataUnwritten(metadata::IMetadataSubsystem& subsystem, const metadata::DiskStream& disk,
                                       const mbr::MetafileLocation& location, bool& unwritten) noexcept;

}  // namespace fde::endpoint

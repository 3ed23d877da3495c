#pragma once
// Whether a deployment cut short wrote any of its metadata, read from the replicas' header
// sectors themselves. The recognition cannot tell: it answers "nothing" for a header sector it
// could not read, and for replicas whose headers name different format versions once none of
// them opens. A media error or damaged metadata must never pass for a deployment that did not
// come near sector 0.

#include "component/ulo/result/result_code.h"
#include "metadata/metadata_subsystem.h"

namespace fde::endpoint {

// 0 with `unwritten` set when the header sector of every replica at `location` was read and
// is blank: every byte zero from the replica's start to the sector's end, as the zeroed area
// files leave them. 0 with `unwritten` cleared when one is not, whatever it holds (a header of
// any version, a damaged one, one that lost its signature, a write cut part way): such
// replicas are written metadata, opened or not. A header sector that cannot be read returns
// the read's code and leaves `unwritten` alone.
ulo::ResultCode CheckMetadataUnwritten(const metadata::DiskStream& disk, const mbr::MetafileLocation& location,
                                       bool& unwritten) noexcept;

}  // namespace fde::endpoint

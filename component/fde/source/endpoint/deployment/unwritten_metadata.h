#pragma once
// Whether a deployment cut short wrote any of its metadata, read from the replicas themselves.
// The recognition cannot tell: it answers "nothing" for a header sector it could not read, and
// for replicas whose headers name different format versions once none of them opens. A media
// error or damaged metadata must never pass for a deployment that did not come near sector 0.

#include "component/ulo/result/result_code.h"
#include "metadata/metadata_subsystem.h"

namespace fde::endpoint {

// 0 with `unwritten` set when every replica at `location` was read whole and is blank: every
// byte zero from its first to its last, as the zeroed area files, and the metadata's creation
// before its first header write, leave them. 0 with `unwritten` cleared when one is not,
// whatever it holds (a header of any version, a damaged one, one that lost its signature or
// was zeroed, a write cut part way): such replicas are written metadata, opened or not.
// Replicas are read in pieces of a fixed size, whatever size `location` names. A piece that
// cannot be read returns the read's code and leaves `unwritten` alone. A location that is not
// valid, or whose replicas do not start on a sector of `disk` or fill whole sectors, is an
// invalid argument.
ulo::ResultCode CheckMetadataUnwritten(const metadata::DiskStream& disk, const mbr::MetafileLocation& location,
                                       bool& unwritten) noexcept;

}  // namespace fde::endpoint

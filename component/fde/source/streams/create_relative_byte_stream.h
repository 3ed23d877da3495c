#pragma once

#include <memory>

#include "component/ulo/result/result_code.h"
#include "endpoint/common/extent.h"
#include "streams/byte_stream.h"
#include "streams/sector_stream.h"

namespace fde::streams {

// A byte window {offset, length} of the sector stream: a relative byte stream over a byte
// stream of the whole sector stream. Each window owns its own byte stream; windows share only
// the parent. On failure `stream` is left as it was.
ulo::ResultCode CreateRelativeByteStream(std::shared_ptr<ISectorStream> parent, const Extent& bytes,
                                         std::shared_ptr<IByteStream>* stream) noexcept;

}  // namespace fde::streams

#pragma once
// Sector windows over a shared parent stream. Both forms trace BEGIN and END; on failure
// the out pointer is untouched.

#include <memory>

#include "component/ulo/result/result_code.h"
#include "endpoint/common/extent.h"
#include "streams/sector_stream.h"

namespace fde::streams {

// Says that an extent counts bytes (the areas listed in the metadata are byte extents).
struct ExtentInBytes {};
inline constexpr ExtentInBytes kExtentInBytes{};

// `sectors` is an extent of parent sectors.
ulo::ResultCode CreateRelativeSectorStream(std::shared_ptr<ISectorStream> parent, const Extent& sectors,
                                           std::shared_ptr<ISectorStream>* stream) noexcept;

// `bytes` is an extent of parent bytes whose offset and length are whole sectors:
//   CreateRelativeSectorStream(disk, area.location, kExtentInBytes, &window);
ulo::ResultCode CreateRelativeSectorStream(std::shared_ptr<ISectorStream> parent, const Extent& bytes,
                                           ExtentInBytes, std::shared_ptr<ISectorStream>* stream) noexcept;

}  // namespace fde::streams

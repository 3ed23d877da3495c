/*
 * The default CreatorInfo writes the product version into the first 8 bytes, major first, and
 * leaves the rest zero.
 */
#include "metadata/metadata_records.h"

namespace fde::metadata {

CreatorInfo::CreatorInfo() noexcept {
  const ulo::Version v = ulo::GetProductVersion();
  detail::PutU16(bytes.data(), v.major);
  detail::PutU16(bytes.data() + 2, v.minor);
  detail::PutU16(bytes.data() + 4, v.build);
  detail::PutU16(bytes.data() + 6, v.revision);
}

}  // namespace fde::metadata

#pragma once
// The raw authentication data blob, the form in which a disk's authentication data is
// stored in its metadata: the 32-byte authentication tag, then the serialized insensitive
// data. No length, magic or version frames it; the format version lies inside the data.

#include <memory>

#include "auth/core/common/sensitive_records.h"
#include "auth/core/common/system_utils.h"
#include "auth/core/controllers/blob_view.h"
#include "auth/core/controllers/sensitive_data_controller.h"
#include "auth/facade/types/value_types.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::facade {

// A non-owning byte range {begin, end}.
using MemoryView = core::BlobView;

namespace helpers {

class RawData {
 public:
  static constexpr std::size_t kAuthTagSize = 32;

  // The tag must hold exactly 32 bytes (0x80000046); `blob` is replaced only on success.
  static ulo::ResultCode SetUp(const ByteVector& authTag, const ByteVector& data, ByteVector& blob) noexcept;
  // Views into `blob`, which must outlive them: nothing is copied or examined. Fewer than
  // 32 bytes give 0x80000046 and leave both views as they were.
  static ulo::ResultCode Crack(MemoryView blob, MemoryView& data, MemoryView& authTag) noexcept;
};

// The controller's contents encrypted afresh with the ephemeral data and serialized as
// insensitive data in the current format.
ulo::ResultCode SaveAuthData(core::SensitiveDataController& controller,
                             const core::sensitive::DeviceEphemeral& ephemeralData,
                             const std::shared_ptr<ISystemUtils>& systemUtils, ByteVector& serialized) noexcept;
// The tag over `serialized`, keyed by the master key, framed in front of it.
ulo::ResultCode PrepareAuthData(const SecureByteVector& masterKeyMaterial, const ByteVector& serialized,
                                ByteVector& blob) noexcept;

}  // namespace helpers

namespace impl {

struct RawData {
  core::SensitiveDataController* controller = nullptr;                 // not owned
  const core::sensitive::DeviceEphemeral* ephemeralData = nullptr;     // not owned
  std::shared_ptr<ISystemUtils> systemUtils;

  // A freshly serialized and tagged blob; `blob` is replaced only on success.
  ulo::ResultCode GetRawData(ByteVector& blob) const noexcept;
};

}  // namespace impl
}  // namespace fde::auth::facade

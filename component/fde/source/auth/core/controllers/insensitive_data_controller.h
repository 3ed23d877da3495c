#pragma once
// The insensitive form of one disk's authentication data and its blob: Load reads a blob
// with the serializer of the blob's format version, Save writes the device back in the
// format it was loaded in (5.0 for data read as 4.0, and for a controller never loaded).
// The loading context is handed unchanged to every serializer the controller makes.

#include <cstdint>

#include "auth/core/common/byte_strings.h"
#include "auth/core/common/insensitive_records.h"
#include "auth/core/common/memory_input.h"
#include "auth/core/controllers/blob_view.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::core {

class InsensitiveDataController {
 public:
  explicit InsensitiveDataController(const serializer::BasicContext& loadingContext) noexcept
      : context(loadingContext) {}

  // On success `device` and `version` are replaced; on failure nothing changes.
  ulo::ResultCode Load(const BlobView& blob) noexcept;
  // The blob is meaningful only on success; `version` is not changed by saving.
  ulo::ResultCode Save(ByteVector& blob) const noexcept;
  // Credentials of the account and credential type holding at least one key of the status
  // (each credential counted once). Always 0.
  ulo::ResultCode GetAuthenticationBlocksAmount(std::uint32_t accountType, std::uint32_t credentialType,
                                                std::uint32_t status, std::uint32_t& count) const noexcept;

  // The blob's format version, major and minor; 0xA0221020 for data in no known format.
  static ulo::ResultCode GetDataFormatVersion(const BlobView& blob, std::uint32_t& major,
                                              std::uint32_t& minor) noexcept;
  // The format this implementation writes: 5.0.
  static ulo::ResultCode GetCurrentDataFormatVersion(std::uint32_t& major, std::uint32_t& minor) noexcept;

  insensitive::Device device;
  // The format version of the loaded or last saved-into data; 0 until then.
  std::uint32_t version = 0;
  serializer::BasicContext context;
};

}  // namespace fde::auth::core

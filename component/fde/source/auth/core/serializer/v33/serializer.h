#pragma once
// The read-only serializer of format 3.3 (0x30003). A 3.3 blob is one item "[service-data]"
// holding a "[collection]" of root items: "Data-Format-Version", the device section and the
// account list. Both saves refuse (0x80000042): data is written in the current format only.
// Every read makes its own input with the fixed context {2, 31}; the context given to
// `Create` is kept and not consulted.

#include <cstdint>
#include <memory>

#include "auth/core/serializer/v50/serializer_interface.h"

namespace fde::auth::core::serializer::v33 {

class Serializer final : public ISerializer {
 public:
  static constexpr std::uint32_t kVersion = 0x00030003;

  static ulo::ResultCode Create(const BasicContext& context, std::shared_ptr<ISerializer>& out) noexcept;
  // The version in "[service-data]" at the front of the bytes, not judged; anything after
  // that item is tolerated (a 5.0 blob's legacy header reports 0x50000).
  static ulo::ResultCode GetDataFormatVersion(const MemoryInput& input, std::uint32_t& version) noexcept;

  std::uint32_t GetVersion() const noexcept override { return version_; }
  bool IsWriteSupported() const noexcept override { return false; }
  ulo::ResultCode Load(const SecureByteVector& masterKey, const insensitive::Device& device,
                       sensitive::DevicePersistent& persistent,
                       sensitive::DeviceEphemeral& ephemeral) const noexcept override;
  ulo::ResultCode Load(const MemoryInput& input, insensitive::Device& device) const noexcept override;
  ulo::ResultCode Save(const sensitive::DevicePersistent& persistent, const sensitive::DeviceEphemeral& ephemeral,
                       RandomGenerator& random, insensitive::Device& device) const noexcept override;
  ulo::ResultCode Save(const insensitive::Device& device, ByteVector& blob) const noexcept override;

  explicit Serializer(const BasicContext& context) noexcept : basic_(context) {}

 private:
  const std::uint32_t version_ = kVersion;
  const BasicContext basic_;
};

}  // namespace fde::auth::core::serializer::v33

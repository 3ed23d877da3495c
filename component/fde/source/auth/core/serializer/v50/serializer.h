#pragma once
// The authentication data blob of formats 4.0 and 5.0: the legacy header, then the root
// "[collection]" holding "Data-Format-Version" (big-endian u32) and "[device]", the device
// record. The object always carries 0x50000: a 4.0 blob is handed to it but only a root
// version of 0x50000 loads.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "auth/core/serializer/item/serializable_item_helper.h"
#include "auth/core/serializer/v50/serializer_interface.h"

namespace fde::auth::core::serializer::v50 {

class Serializer final : public ISerializer {
 public:
  static constexpr std::uint32_t kVersion = 0x00050000;

  // The first and fifth names are the same: the root's version item and the header's.
  static constexpr std::array<std::string_view, 6> Names = {
      StoredName("Data-Format-Version"), StoredName("[device]"),
      StoredName("[service-data]"),      StoredName("[collection]"),
      StoredName("Data-Format-Version"), StoredName("Legacy Data Format Emulation")};

  static ulo::ResultCode Create(const BasicContext& context, std::shared_ptr<ISerializer>& out) noexcept;
  // The root collection's version; a legacy header's version plays no part.
  static ulo::ResultCode GetDataFormatVersion(const MemoryInput& input, std::uint32_t& version) noexcept;

  std::uint32_t GetVersion() const noexcept override { return version_; }
  bool IsWriteSupported() const noexcept override { return true; }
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

}  // namespace fde::auth::core::serializer::v50

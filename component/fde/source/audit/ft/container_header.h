#pragma once
// The labelled header at byte 0 of an audit-log area: 159 bytes, the same in memory and on
// disk. Every number is big-endian except the four 16-bit parts of the format version.
//
//   area:  header | 'H' padding to the sector end | volume 0 | volume 1 | footer sector | rest
//
// The sizes it records locate both volumes, so they are validated before any is used.

#include <array>
#include <cstdint>

#include "component/ulo/result/result_code.h"

namespace fde::audit::ft::v10 {

class Header {
 public:
  static constexpr std::uint32_t kSize = 159;
  static constexpr std::uint32_t kContainerVersion = 1;
  static constexpr std::uint32_t kVolumeAmount = 2;
  // "*CONTAINER-FOOT*" and its padding follow the second volume.
  static constexpr std::uint32_t kFooterSize = 16;

  // All labels in place, every number 0, format version 0.0.0.0.
  Header() noexcept;

  // Stamps format 6.0.0.0, the fixed sizes and versions, and the geometry.
  void Fill(std::uint32_t sector_size, std::uint32_t volume_size, std::uint32_t padding_size,
            std::uint64_t container_size) noexcept;

  // The ten checks in order; the first failure is traced and returned.
  ulo::ResultCode Validate(std::uint64_t stream_bytes) const noexcept;

  std::uint16_t GetFormatVersionPart(int index) const noexcept;
  std::uint32_t GetHeaderSize() const noexcept;
  std::uint32_t GetContainerVersion() const noexcept;
  std::uint32_t GetSectorSize() const noexcept;
  std::uint32_t GetVolumeAmount() const noexcept;
  std::uint32_t GetVolumeSize() const noexcept;
  std::uint32_t GetPaddingSize() const noexcept;
  std::uint64_t GetContainerSize() const noexcept;

  std::uint8_t* data() noexcept { return bytes_.data(); }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }

 private:
  std::array<std::uint8_t, kSize> bytes_{};
};

}  // namespace fde::audit::ft::v10

/*
 * Lays out, stamps and checks the fixed 159-byte header of an audit-log area. The constructor
 * copies the tag, signature and all seven label texts to fixed offsets; Fill writes the numbers
 * after them; the getters read those numbers back from the same offsets; Validate checks them
 * against the area's size in a fixed order. Validate compares the tag and signature but never the
 * label texts.
 */
#include "audit/ft/container_header.h"

#include <cstring>
#include <string_view>

#include "audit/v10/big_endian.h"
#include "audit/v10/trace_bytes.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::audit::ft::v10 {
namespace {

using audit::v10::LoadBigEndian;
using audit::v10::StoreBigEndian;

constexpr std::string_view kTag = "FDEAUDIT";
constexpr std::string_view kSignature = "*CONTAINER-HEAD*";

// Byte offsets of the header's fields; each number follows its label.
constexpr std::uint32_t kTagOffset = 0;
constexpr std::uint32_t kFormatVersionOffset = 8;
constexpr std::uint32_t kSignatureOffset = 16;

// Each label's value starts right after its text. Each label begins where the previous value ends,
// e.g. "@HEADER-SIZE:" at 32 is 13 bytes, so its value spans 45..48 and the next label starts at
// 49.
struct Label {
  std::uint32_t offset;
  std::string_view text;
  constexpr std::uint32_t ValueOffset() const noexcept { return offset + static_cast<std::uint32_t>(text.size()); }
};
constexpr Label kHeaderSizeLabel{32, "@HEADER-SIZE:"};
constexpr Label kHeaderVersionLabel{49, "@HEADER-VER:"};
constexpr Label kSectorSizeLabel{65, "@SECTOR-SIZE:"};
constexpr Label kVolumeAmountLabel{82, "@VOLUME-AMOUNT:"};
constexpr Label kVolumeSizeLabel{101, "@VOLUME-SIZE:"};
constexpr Label kPaddingSizeLabel{118, "@PADDING-SIZE:"};
constexpr Label kContainerSizeLabel{136, "@CONTANER-SIZE:"};  // spelled so on every disk
// The last value (8 bytes at 151) ends exactly at byte 159, so the labels tile the header with no
// gap and no overrun.
static_assert(kContainerSizeLabel.ValueOffset() + 8 == Header::kSize);

// Lets the expected tag and signature be handed to the byte-dump helper alongside the stored
// bytes.
const std::uint8_t* AsBytes(std::string_view text) noexcept {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

}  // namespace

Header::Header() noexcept {
  std::memcpy(bytes_.data() + kTagOffset, kTag.data(), kTag.size());
  std::memcpy(bytes_.data() + kSignatureOffset, kSignature.data(), kSignature.size());
  for (const Label& label : {kHeaderSizeLabel, kHeaderVersionLabel, kSectorSizeLabel, kVolumeAmountLabel,
                             kVolumeSizeLabel, kPaddingSizeLabel, kContainerSizeLabel}) {
    std::memcpy(bytes_.data() + label.offset, label.text.data(), label.text.size());
  }
}

void Header::Fill(std::uint32_t sector_size, std::uint32_t volume_size, std::uint32_t padding_size,
                  std::uint64_t container_size) noexcept {
  // Format 6.0.0.0: four little-endian 16-bit parts, major first.
  bytes_[kFormatVersionOffset] = 6;
  // Clears the major part's high byte and parts 1 to 3, so GetFormatVersionPart gives 6, 0, 0, 0.
  std::memset(bytes_.data() + kFormatVersionOffset + 1, 0, 7);
  // Recording kSize here is what Validate's header-size check later demands.
  StoreBigEndian<std::uint32_t>(bytes_.data() + kHeaderSizeLabel.ValueOffset(), kSize);
  StoreBigEndian<std::uint32_t>(bytes_.data() + kHeaderVersionLabel.ValueOffset(), kContainerVersion);
  StoreBigEndian<std::uint32_t>(bytes_.data() + kSectorSizeLabel.ValueOffset(), sector_size);
  StoreBigEndian<std::uint32_t>(bytes_.data() + kVolumeAmountLabel.ValueOffset(), kVolumeAmount);
  StoreBigEndian<std::uint32_t>(bytes_.data() + kVolumeSizeLabel.ValueOffset(), volume_size);
  StoreBigEndian<std::uint32_t>(bytes_.data() + kPaddingSizeLabel.ValueOffset(), padding_size);
  StoreBigEndian<std::uint64_t>(bytes_.data() + kContainerSizeLabel.ValueOffset(), container_size);
}

// Part 0 is the major part; each part is two bytes, low byte first, starting at byte 8.
std::uint16_t Header::GetFormatVersionPart(int index) const noexcept {
  const std::uint8_t* part = bytes_.data() + kFormatVersionOffset + 2 * index;
  return static_cast<std::uint16_t>(part[0] | (part[1] << 8));
}
std::uint32_t Header::GetHeaderSize() const noexcept {
  return LoadBigEndian<std::uint32_t>(bytes_.data() + kHeaderSizeLabel.ValueOffset());
}
std::uint32_t Header::GetContainerVersion() const noexcept {
  return LoadBigEndian<std::uint32_t>(bytes_.data() + kHeaderVersionLabel.ValueOffset());
}
std::uint32_t Header::GetSectorSize() const noexcept {
  return LoadBigEndian<std::uint32_t>(bytes_.data() + kSectorSizeLabel.ValueOffset());
}
std::uint32_t Header::GetVolumeAmount() const noexcept {
  return LoadBigEndian<std::uint32_t>(bytes_.data() + kVolumeAmountLabel.ValueOffset());
}
std::uint32_t Header::GetVolumeSize() const noexcept {
  return LoadBigEndian<std::uint32_t>(bytes_.data() + kVolumeSizeLabel.ValueOffset());
}
std::uint32_t Header::GetPaddingSize() const noexcept {
  return LoadBigEndian<std::uint32_t>(bytes_.data() + kPaddingSizeLabel.ValueOffset());
}
std::uint64_t Header::GetContainerSize() const noexcept {
  return LoadBigEndian<std::uint64_t>(bytes_.data() + kContainerSizeLabel.ValueOffset());
}

ulo::ResultCode Header::Validate(std::uint64_t stream_bytes) const noexcept {
  const ulo::trace::Function fn("fde::audit::ft::v10::Header::Validate");
  // The tag is compared before the signature, so a wrong tag is the one reported even when both
  // differ.
  if (std::memcmp(bytes_.data() + kTagOffset, kTag.data(), kTag.size()) != 0) {
    auto line = fn.Fail(ulo::result::kInvalidSignature);
    line << "Invalid tag! ";
    audit::v10::AppendExpectedProvided(line, AsBytes(kTag), bytes_.data() + kTagOffset, kTag.size());
    return line;
  }
  if (std::memcmp(bytes_.data() + kSignatureOffset, kSignature.data(), kSignature.size()) != 0) {
    auto line = fn.Fail(ulo::result::kInvalidSignature);
    line << "Invalid signature! ";
    audit::v10::AppendExpectedProvided(line, AsBytes(kSignature), bytes_.data() + kSignatureOffset,
                                       kSignature.size());
    return line;
  }
  ULO_FAIL_IF(fn, GetHeaderSize() != kSize, ulo::result::kInvalidSize)
      << "Invalid header size! Expected:" << kSize << ", Provided:" << GetHeaderSize();
  ULO_FAIL_IF(fn, GetContainerVersion() != kContainerVersion, ulo::result::kInvalidVersion)
      << "Invalid container version! Expected:" << kContainerVersion << ", Provided:" << GetContainerVersion();
  ULO_FAIL_IF(fn, GetVolumeAmount() != kVolumeAmount, ulo::result::kOutOfRange)
      << "Invalid amount of volumes! Expected:" << kVolumeAmount << ", Provided:" << GetVolumeAmount();
  const std::uint64_t container_size = GetContainerSize();
  // The header may claim less than the stream holds but never more, since both volumes must lie
  // inside the stream.
  ULO_FAIL_IF(fn, container_size > stream_bytes, ulo::result::kInvalidSize)
      << "Invalid container size! Expected:" << stream_bytes << ", Provided:" << container_size;
  const std::uint32_t volume_size = GetVolumeSize();
  ULO_FAIL_IF(fn, volume_size == 0, ulo::result::kInvalidSize)
      << "Invalid volume size! Expected: non-null, Provided:" << volume_size;
  // Zero is rejected on its own because 0 & (0 - 1) is 0 and would pass the power-of-two test. For
  // example, 512 & 511 is 0 and passes, while 768 & 767 is 512 and fails.
  const std::uint32_t sector_size = GetSectorSize();
  ULO_FAIL_IF(fn, sector_size == 0 || (sector_size & (sector_size - 1)) != 0, ulo::result::kInvalidSize)
      << "Invalid volume sector size! Expected: non-null, power of two. Provided:" << sector_size;
  // This comes after the sector check, so the modulo never divides by zero. For example, a
  // 4096-byte volume on 512-byte sectors passes.
  ULO_FAIL_IF(fn, volume_size % sector_size != 0, ulo::result::kInvalidArgument)
      << "Size of volume (" << volume_size << ") is not aligned by volume sector size (" << sector_size << ")";
  // The sum is in 64 bits so that twice a 32-bit volume size cannot wrap. For example, 159 + 353
  // padding + 2 * 4096 gives 8704, which the recorded container size must reach.
  const std::uint64_t actual = std::uint64_t{kSize} + GetPaddingSize() + 2 * std::uint64_t{volume_size};
  ULO_FAIL_IF(fn, container_size < actual, ulo::result::kInvalidSize)
      << "Specified in header container size " << container_size << " cannot be less than actual " << actual;
  return 0;
}

}  // namespace fde::audit::ft::v10

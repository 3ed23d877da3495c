/*
 * Builds the metafile label and finds the fixed header inside a raw buffer. The label widens a
 * text constant to two bytes per character. The header search uses the disk tag scanner and
 * accepts a hit only where the header records its own offset.
 */
#include "metadata/metafile_format.h"

#include <string_view>

#include "endpoint/disk_tag/disk_tag.h"
#include "mbr/mbr_layout.h"
#include "metadata/byte_order.h"

namespace fde::metadata::metafile {
namespace {

constexpr std::string_view kLabelText =
    "440052F4-EA15-46b2-A343-F2C193C60299.METAFILE.FULL DISK ENCRYPTION.QUINTAVEL LAB";
// The widened text must fill the label exactly, so a size change fails at compile time.
static_assert(kLabelText.size() * 2 == kLabelSize);

std::array<std::uint8_t, kLabelSize> MakeLabel() noexcept {
  std::array<std::uint8_t, kLabelSize> label{};
  // Character i goes to byte 2i, and byte 2i+1 keeps its zero from value-initialisation.
  for (std::size_t i = 0; i < kLabelText.size(); ++i) label[2 * i] = static_cast<std::uint8_t>(kLabelText[i]);
  return label;
}

}  // namespace

const std::array<std::uint8_t, kLabelSize>& Label() noexcept {
  static const std::array<std::uint8_t, kLabelSize> label = MakeLabel();
  return label;
}

std::size_t FindTag(std::span<const std::uint8_t> buffer, std::size_t minimum) noexcept {
  // The disk tag's own search; a metafile buffer never reaches 4 GiB.
  if (buffer.size() > 0xFFFFFFFFu || minimum > 0xFFFFFFFFu) return npos;
  const std::uint8_t* found = mbr::FindFdeTag(buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                                              static_cast<std::uint32_t>(minimum));
  return found == nullptr ? npos : static_cast<std::size_t>(found - buffer.data());
}

const std::uint8_t* FindFixedHeader(std::span<const std::uint8_t> buffer) noexcept {
  const std::size_t pos = FindTag(buffer, kFixedHeaderSize);
  if (pos == npos) return nullptr;
  const std::uint8_t* header = buffer.data() + pos;
  // A tag found at byte 512 must hold 512 at kMfOffset, otherwise a stray match is rejected.
  return detail::GetU32(header + kMfOffset) == pos ? header : nullptr;
}

std::uint8_t* FindFixedHeader(std::span<std::uint8_t> buffer) noexcept {
  // Reuses the const search, and the pointer it returns lies in the caller's mutable buffer.
  return const_cast<std::uint8_t*>(FindFixedHeader(std::span<const std::uint8_t>(buffer)));
}

}  // namespace fde::metadata::metafile

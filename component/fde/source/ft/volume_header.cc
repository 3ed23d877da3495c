/*
 * Keeps a volume header as its 128 raw on-disk bytes and converts fields on each access: 32-bit
 * fields through Read32/Write32, and the snapshot sequence through a 64-bit byte swap. A header
 * starts as the labelled template, as all zeros, or as a copy of stored bytes. Initialize and
 * IncrementSnapshot change fields and then recompute the CRC, and IsValid checks the signature,
 * size and CRC against those same bytes. ReadFromStream and WriteToStream move the bytes through a
 * sector-aligned buffer at sector 0, and neither of them validates.
 */
#include "ft/volume_header.h"

#include <bit>
#include <cstring>
#include <string_view>

#include "audit/common/swap_guid_byte_order.h"
#include "boot/image/sector_io/write_buffer_to_sector_stream.h"
#include "component/ulo/util/trace/operation.h"
#include "ft/crc32.h"
#include "streams/stream_helpers.h"

namespace fde::ft {
namespace {

constexpr platform::GUID kVolumeSignature = {
    0x85C94A62, 0x0AF5, 0x4E61, {0x8F, 0x67, 0x90, 0x10, 0x15, 0xF7, 0x55, 0xC0}};

struct Label {
  std::uint32_t offset;
  std::string_view text;
};

// The offsets match the header's layout table. Each text is copied without a terminator, so
// "*VOLUME*" fills bytes 0-7 and the signature starts right after it, at 8.
constexpr Label kLabels[] = {
    {0, "*VOLUME*"},         {24, "@HEADER-SIZE:"}, {41, "@HEADER-CRC:"},    {57, "@DATA-OFFSET:"},
    {74, "@DATA-SIZE:"},     {89, "@DATA-FLAGS:"},  {105, "@DATA-SNAPSHOT:"},
};

// The signature as stored: the GUID's fields big-endian, so the bytes read as its text.
std::array<std::uint8_t, 16> StoredSignature() noexcept {
  platform::GUID stored;
  // Initialize writes exactly these bytes and IsValid compares against them, so both agree on the
  // stored order.
  audit::SwapGuidByteOrder(stored, kVolumeSignature);
  std::array<std::uint8_t, 16> bytes;
  static_assert(sizeof(platform::GUID) == 16);
  std::memcpy(bytes.data(), &stored, 16);
  return bytes;
}

// "85 C9 4A ..." for a trace line.
class ByteListText {
 public:
  // Each of the 16 bytes becomes two hex digits, with a space before all but the first: 16 × 2 +
  // 15 = 47 characters, so the 48-byte array keeps a trailing zero. The caller must pass 16
  // readable bytes.
  explicit ByteListText(const std::uint8_t* bytes) noexcept {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i) {
      if (i != 0) text_[size_++] = ' ';
      text_[size_++] = kDigits[bytes[i] >> 4];
      text_[size_++] = kDigits[bytes[i] & 0xF];
    }
  }
  const char* data() const noexcept { return text_.data(); }
  std::size_t size() const noexcept { return size_; }

 private:
  std::array<char, 48> text_{};
  std::size_t size_ = 0;
};

}  // namespace

// bytes_{} zeroes all 128 bytes before the labels go in, so the signature, every field and the CRC
// start at 0.
VolumeHeader::VolumeHeader() noexcept : bytes_{} {
  for (const Label& label : kLabels) std::memcpy(bytes_.data() + label.offset, label.text.data(), label.text.size());
}

VolumeHeader VolumeHeader::Zeroed() noexcept { return VolumeHeader(ZeroTag{}); }

// Reads exactly kSize bytes from `bytes` without a check. ZeroTag skips the label copy because
// every byte is overwritten anyway.
VolumeHeader VolumeHeader::FromBytes(const std::uint8_t* bytes) noexcept {
  VolumeHeader header(ZeroTag{});
  std::memcpy(header.bytes_.data(), bytes, kSize);
  return header;
}

// Big-endian: the bytes 00 00 00 80 at kHeaderSizeOffset read as 128.
std::uint32_t VolumeHeader::Read32(std::uint32_t offset) const noexcept {
  return (std::uint32_t{bytes_[offset]} << 24) | (std::uint32_t{bytes_[offset + 1]} << 16) |
         (std::uint32_t{bytes_[offset + 2]} << 8) | std::uint32_t{bytes_[offset + 3]};
}

void VolumeHeader::Write32(std::uint32_t offset, std::uint32_t value) noexcept {
  bytes_[offset] = static_cast<std::uint8_t>(value >> 24);
  bytes_[offset + 1] = static_cast<std::uint8_t>(value >> 16);
  bytes_[offset + 2] = static_cast<std::uint8_t>(value >> 8);
  bytes_[offset + 3] = static_cast<std::uint8_t>(value);
}

std::uint64_t VolumeHeader::GetSnapshotSequence() const noexcept {
  std::uint64_t stored = 0;
  std::memcpy(&stored, bytes_.data() + kSnapshotOffset, 8);
  // The stored bytes are big-endian; read on a little-endian host they need the swap.
  static_assert(std::endian::native == std::endian::little);
  // Example: the stored bytes 00 … 00 01 load on a little-endian host as 0x0100000000000000, and
  // the swap turns that into 1.
  return streams::ByteSwap64(stored);
}

void VolumeHeader::SetSnapshotSequence(std::uint64_t sequence) noexcept {
  const std::uint64_t stored = streams::ByteSwap64(sequence);
  std::memcpy(bytes_.data() + kSnapshotOffset, &stored, 8);
}

// Labels are not written here, so a header that came from Zeroed stays without labels yet still
// gets a matching CRC.
void VolumeHeader::Initialize(std::uint32_t data_offset, std::uint32_t data_size) noexcept {
  const auto signature = StoredSignature();
  std::memcpy(bytes_.data() + kSignatureOffset, signature.data(), signature.size());
  Write32(kHeaderSizeOffset, kSize);
  Write32(kDataOffsetOffset, data_offset);
  Write32(kDataSizeOffset, data_size);
  Write32(kDataFlagsOffset, 0);
  SetSnapshotSequence(0);
  // The CRC covers every other byte, so it has to be the last step. A field changed after it makes
  // IsValid fail until UpdateCrc runs again.
  UpdateCrc();
}

void VolumeHeader::IncrementSnapshot() noexcept {
  SetSnapshotSequence(GetSnapshotSequence() + 1);
  UpdateCrc();
}

std::uint32_t VolumeHeader::CalculateCrc() const noexcept {
  std::array<std::uint8_t, kSize> copy = bytes_;
  // The CRC field is taken as zero on a copy, so the result does not depend on the stored CRC and
  // bytes_ stays unchanged.
  std::memset(copy.data() + kCrcOffset, 0, 4);
  return Crc32(copy.data(), kSize);
}

bool VolumeHeader::IsValid() const noexcept {
  const ulo::trace::Function fn("fde::ft::VolumeHeader::IsValid");
  const auto signature = StoredSignature();
  // The checks stop at the first mismatch, so a bad signature keeps any size or CRC fault out of
  // the trace.
  if (std::memcmp(bytes_.data() + kSignatureOffset, signature.data(), signature.size()) != 0) {
    fn.Note() << "Bad volume signature! Expected:" << ulo::trace::Guid(signature.data()) << ", Provided:"
              << ByteListText(bytes_.data() + kSignatureOffset);
    return false;
  }
  if (GetHeaderSize() != kSize) {
    fn.Note() << "Bad volume header size! Expected:" << kSize << ", Provided:" << GetHeaderSize();
    return false;
  }
  if (const std::uint32_t computed = CalculateCrc(); computed != GetCrc()) {
    fn.Note() << "Bad volume header crc! Expected:" << computed << ", Provided:" << GetCrc();
    return false;
  }
  return true;
}

ulo::ResultCode VolumeHeader::ReadFromStream(const streams::ISectorStream& stream) noexcept {
  ulo::trace::Operation op("fde::ft::VolumeHeader::ReadFromStream");
  const std::uint16_t sector_size = stream.GetSectorSize();
  streams::AlignedBuffer buffer;
  // A zero sector size is rejected before the rounding up. Otherwise 128 bytes take one sector at
  // any sector size of 128 or more, and two sectors at 64.
  ULO_RETURN_IF_FAILED(op, sector_size == 0 ? ulo::result::kInvalidArgument
                                            : streams::ISectorStream::AllocateAlignedBuffer(
                                                  stream, buffer, streams::BytesToSectorsRoundUp(kSize, sector_size)))
      << "Failed to allocate i/o buffer";
  ULO_RETURN_IF_FAILED(op, streams::ReadBufferFromSectorStream(stream, buffer, 0)) << "Failed to read volume header";
  // Only the first 128 bytes are kept; the rest of the read sectors is dropped.
  std::memcpy(bytes_.data(), buffer.data(), kSize);
  return op.Return(0);
}

ulo::ResultCode VolumeHeader::WriteToStream(streams::ISectorStream& stream) const noexcept {
  ulo::trace::Operation op("fde::ft::VolumeHeader::WriteToStream");
  streams::AlignedBuffer buffer;
  ULO_RETURN_IF_FAILED(op, streams::ISectorStream::AllocateAlignedBufferForBytes(stream, buffer, kSize))
      << "Failed to allocate i/o buffer";
  std::memcpy(buffer.data(), bytes_.data(), kSize);
  ULO_RETURN_IF_FAILED(op, streams::WriteBufferToSectorStream(stream, buffer, 0)) << "Failed to write volume header";
  return op.Return(0);
}

}  // namespace fde::ft

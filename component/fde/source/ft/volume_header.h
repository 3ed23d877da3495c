#pragma once
// The 128-byte header at the start of every volume of a fault-tolerant container. All
// numeric fields are big-endian and the labels are ASCII without terminators:
//
//   offset length content
//     0     8    "*VOLUME*"
//     8    16    signature: {85C94A62-0AF5-4E61-8F67-901015F755C0} in big-endian form
//    24    13    "@HEADER-SIZE:"     37  4  header size, always 128
//    41    12    "@HEADER-CRC:"      53  4  CRC-32 of the 128 bytes with these 4 taken as zero
//    57    13    "@DATA-OFFSET:"     70  4  byte offset of the data area in the volume stream
//    74    11    "@DATA-SIZE:"       85  4  byte length of the data area
//    89    12    "@DATA-FLAGS:"     101  4  bit 0: dirty (the data area is being changed)
//   105    15    "@DATA-SNAPSHOT:"  120  8  snapshot sequence
//
// The object is exactly these bytes in their on-disk order; fields are converted on access.
// Every change of a field is followed by UpdateCrc (or done by an operation that stores the
// CRC itself) before the header is written.

#include <array>
#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "streams/sector_stream.h"

namespace fde::ft {

class VolumeHeader {
 public:
  static constexpr std::uint32_t kSize = 128;
  static constexpr std::uint32_t kDirtyFlag = 1;

  // The template: labels and "*VOLUME*" in place, every other byte 0.
  VolumeHeader() noexcept;
  // 128 zero bytes: the header copy of a volume that is not loaded.
  static VolumeHeader Zeroed() noexcept;
  // A header made of stored bytes, as read from a volume.
  static VolumeHeader FromBytes(const std::uint8_t* bytes) noexcept;

  // The header of a new volume: signature, size 128, the data area, flags 0, sequence 0, CRC.
  void Initialize(std::uint32_t data_offset, std::uint32_t data_size) noexcept;
  // Snapshot sequence + 1 (wrapping in 64 bits), then the CRC.
  void IncrementSnapshot() noexcept;
  std::uint32_t CalculateCrc() const noexcept;
  void UpdateCrc() noexcept { SetCrc(CalculateCrc()); }
  // Signature, header size and CRC, in this order; a failure is traced as a note.
  bool IsValid() const noexcept;

  // Fills the header from sector 0 of the stream; does not validate.
  ulo::ResultCode ReadFromStream(const streams::ISectorStream& stream) noexcept;
  // Writes the header to sector 0 of the stream, the rest of the header's sectors zero.
  ulo::ResultCode WriteToStream(streams::ISectorStream& stream) const noexcept;

  std::uint32_t GetHeaderSize() const noexcept { return Read32(kHeaderSizeOffset); }
  std::uint32_t GetCrc() const noexcept { return Read32(kCrcOffset); }
  std::uint32_t GetDataOffset() const noexcept { return Read32(kDataOffsetOffset); }
  std::uint32_t GetDataSize() const noexcept { return Read32(kDataSizeOffset); }
  std::uint32_t GetDataFlags() const noexcept { return Read32(kDataFlagsOffset); }
  std::uint64_t GetSnapshotSequence() const noexcept;
  bool IsDirty() const noexcept { return (GetDataFlags() & kDirtyFlag) != 0; }
  void SetDirty(bool dirty) noexcept {
    Write32(kDataFlagsOffset, dirty ? GetDataFlags() | kDirtyFlag : GetDataFlags() & ~kDirtyFlag);
  }

  const std::array<std::uint8_t, kSize>& bytes() const noexcept { return bytes_; }

  // Field offsets.
  static constexpr std::uint32_t kSignatureOffset = 8;
  static constexpr std::uint32_t kHeaderSizeOffset = 37;
  static constexpr std::uint32_t kCrcOffset = 53;
  static constexpr std::uint32_t kDataOffsetOffset = 70;
  static constexpr std::uint32_t kDataSizeOffset = 85;
  static constexpr std::uint32_t kDataFlagsOffset = 101;
  static constexpr std::uint32_t kSnapshotOffset = 120;

 private:
  struct ZeroTag {};
  explicit VolumeHeader(ZeroTag) noexcept : bytes_{} {}

  std::uint32_t Read32(std::uint32_t offset) const noexcept;
  void Write32(std::uint32_t offset, std::uint32_t value) noexcept;
  void SetCrc(std::uint32_t crc) noexcept { Write32(kCrcOffset, crc); }
  void SetSnapshotSequence(std::uint64_t sequence) noexcept;

  std::array<std::uint8_t, kSize> bytes_;
};

}  // namespace fde::ft

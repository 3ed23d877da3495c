#pragma once
// The fixed pieces of a version-10 event blob: the event header, the value signatures and
// the array prefix. Every integer in a blob is big-endian.
//
//   0    67  event header ("*EVENT-HEADER*", type, format version, blob size)
//   67   95  the head's version, event id, disk id and two date-times, each tagged
//   162  n   custom part
//   162+n 14 "*EVENT-FOOTER*"

#include <array>
#include <cstddef>
#include <cstdint>

#include "component/ulo/result/result_code.h"

namespace fde::audit::v10::persistent {

inline constexpr std::uint32_t kFormatVersion = 0x00010000;
inline constexpr std::size_t kEventHeaderSize = 67;
inline constexpr std::size_t kCustomPartOffset = 162;
inline constexpr std::size_t kFooterSize = 14;
inline constexpr std::size_t kFixedBlobSize = kCustomPartOffset + kFooterSize;  // 176

inline constexpr std::size_t kSignatureSize = 9;
inline constexpr std::size_t kArrayPrefixSize = 6;
// An array's prefix and its one element signature.
inline constexpr std::size_t kArrayOverhead = kArrayPrefixSize + kSignatureSize;  // 15

using Signature = std::array<std::uint8_t, kSignatureSize>;

// "#", the four-letter kind, the width of one value in bits as three digits, ":". The width
// in bytes is taken modulo 256 before it is multiplied, as the stored form always had it.
constexpr Signature MakeSignature(const char (&kind)[5], std::size_t widthBytes) noexcept {
  const unsigned bits = static_cast<unsigned>(widthBytes % 256) * 8;
  return Signature{'#',
                   static_cast<std::uint8_t>(kind[0]),
                   static_cast<std::uint8_t>(kind[1]),
                   static_cast<std::uint8_t>(kind[2]),
                   static_cast<std::uint8_t>(kind[3]),
                   static_cast<std::uint8_t>('0' + bits / 100 % 10),
                   static_cast<std::uint8_t>('0' + bits / 10 % 10),
                   static_cast<std::uint8_t>('0' + bits % 10),
                   ':'};
}

inline constexpr Signature kEnumSignature = MakeSignature("ENUM", 4);
inline constexpr Signature kSint32Signature = MakeSignature("SINT", 4);
inline constexpr Signature kUint64Signature = MakeSignature("UINT", 8);
inline constexpr Signature kGuidSignature = MakeSignature("GUID", 16);
inline constexpr Signature kDateTimeSignature = MakeSignature("DATE", 11);
inline constexpr Signature kUint32Signature = MakeSignature("UINT", 4);
inline constexpr Signature kUint8Signature = MakeSignature("UINT", 1);

inline constexpr std::size_t kDateTimeSize = 11;

// Sizes of tagged values as the custom parts hold them.
inline constexpr std::size_t kEnumFieldSize = kSignatureSize + 4;            // 13
inline constexpr std::size_t kUint64FieldSize = kSignatureSize + 8;          // 17
inline constexpr std::size_t kFixedBlockSize = 64;
inline constexpr std::size_t kFixedBlockFieldSize = kArrayOverhead + kFixedBlockSize;  // 79

inline constexpr char kEventSignature[] = "*EVENT-HEADER*";
inline constexpr char kTypeSignature[] = "#TYPE-UINT032:";
inline constexpr char kVersionSignature[] = "#VER-UINT032:";
inline constexpr char kSizeSignature[] = "#SIZE-UINT032:";
inline constexpr char kFooter[] = "*EVENT-FOOTER*";

// '[', the element count big-endian, ']'.
struct ArrayPrefix {
  static constexpr std::uint8_t kHeaderSignature = 0x5B;
  static constexpr std::uint8_t kFooterSignature = 0x5D;

  static std::array<std::uint8_t, kArrayPrefixSize> Make(std::uint32_t count) noexcept;
  // Checks the '[' and ']' of the six bytes at `prefix` (0x8000005A).
  static ulo::ResultCode IsValid(const std::uint8_t* prefix) noexcept;
};

// The 67-byte event header.
class EventHeader {
 public:
  // The header of a blob of `type` and `blobSize` bytes in the current format.
  static std::array<std::uint8_t, kEventHeaderSize> Make(std::uint32_t type, std::uint32_t blobSize) noexcept;

  // Compares the four signatures of the 67 bytes at `data` and keeps the bytes; type,
  // version and size are not judged here. The caller has checked that 67 bytes are there.
  ulo::ResultCode Load(const std::uint8_t* data) noexcept;

  std::uint32_t type() const noexcept;
  std::uint32_t version() const noexcept;
  std::uint32_t size() const noexcept;

 private:
  std::array<std::uint8_t, kEventHeaderSize> bytes_{};
};

}  // namespace fde::audit::v10::persistent

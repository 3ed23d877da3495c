#pragma once
// The encryption MBR: a 512-byte MBR whose boot-code area carries a layout header that binds
// the disk to its metadata through the disk tag, sealed by a SHA-1 digest of that tag.
//
// Sector as written (version 5 and later), little-endian:
//     0 350  boot code
//   350  90  FdeMbrLayoutV5: disk tag 52 | algorithm u32 = 2 | digest size u16 = 4 |
//            digest 4 | version u8 | operation mode u8 | creator version 4 x u16 |
//            pre-boot image first sector u64 | 10 reserved zero bytes
//   440   6  disk signature and the two bytes after it
//   446  64  partition table
//   510   2  0x55 0xAA
// Version 3 (read only) sits wherever its tag lies: pre-boot image sector u64 at tag - 8,
// then the tag, algorithm, digest size 20 and a 32-byte digest area holding the full SHA-1.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "component/ulo/result/result_code.h"
#include "endpoint/disk_tag/disk_tag.h"

namespace fde::mbr {

inline constexpr std::size_t kMbrSize = 512;
inline constexpr std::size_t kLayoutOffset = 350;
inline constexpr std::size_t kDiskSignatureOffset = 440;
inline constexpr std::size_t kDiskSignatureEnd = 446;  // the signature and the two bytes after it
inline constexpr std::size_t kPartitionTableOffset = 446;
inline constexpr std::size_t kBootSignatureOffset = 510;

// Offsets relative to the disk tag.
inline constexpr std::size_t kAlgorithmOffset = 52;
inline constexpr std::size_t kDigestSizeOffset = 56;
inline constexpr std::size_t kDigestOffset = 58;
inline constexpr std::size_t kVersionOffset = 62;
inline constexpr std::size_t kOperationModeOffset = 63;
inline constexpr std::size_t kCreatorVersionOffset = 64;
inline constexpr std::size_t kPbeImageLocationOffset = 72;

inline constexpr std::size_t kTagSearchMinimum = 58;    // tag, algorithm, digest size
inline constexpr std::size_t kMbrDigestBaseSize = 72;   // modern: tag to creator version
inline constexpr std::size_t kFdeMbrLayoutV5Size = 90;
inline constexpr std::size_t kFdeMbrLayoutHeaderSize = 90;  // V3: tag and 32-byte digest area
inline constexpr std::size_t kBootMbrLayoutV3Size = 98;     // V3 with the location before the tag

inline constexpr std::uint16_t kV3DigestSize = 20;
inline constexpr std::uint16_t kModernDigestSize = 4;
inline constexpr std::uint8_t kCurrentLayoutVersion = 5;

enum MbrValidity : std::uint32_t {
  NotFound = 0,
  Invalid = 1,
  DigestMismatch = 2,
  LayoutIncorrect = 3,
  Valid = 4,
};

struct CreatorVersion {
  std::array<std::uint16_t, 4> parts{};  // major, minor, build, revision
  friend bool operator==(const CreatorVersion&, const CreatorVersion&) = default;
};

class IMbrRecognitionResult {
 public:
  virtual ~IMbrRecognitionResult() = default;
  virtual std::uint32_t GetValidity() const noexcept = 0;
  virtual std::uint8_t GetVersion() const noexcept = 0;
  virtual DiskTag GetHeader() const noexcept = 0;
  virtual std::uint64_t GetPbeImageLocation() const noexcept = 0;
  virtual std::uint8_t GetOperationMode() const noexcept = 0;
  virtual CreatorVersion GetCreatorVersion() const noexcept = 0;
};

// Classifies the MBR in [begin, end). 0 for every buffer, tag or no tag; 0x80000041 when the
// result cannot be allocated. Reads nothing outside the range.
ulo::ResultCode RecognizeMbr(const std::uint8_t* begin, const std::uint8_t* end,
                             std::unique_ptr<IMbrRecognitionResult>* result) noexcept;

// The first "QVFDE=3=" with at least `minimum` bytes from it to the end of the data.
const std::uint8_t* FindFdeTag(const std::uint8_t* data, std::uint32_t size, std::uint32_t minimum) noexcept;

// Digest of the layout header at `header` (a disk tag followed by algorithm and digest size;
// at least 58 readable bytes) into [begin, end), whose size must be the header's digest size
// (else 0x8000005C). The digest covers the 52 bytes of the disk tag only.
ulo::ResultCode HashRecalculate(const std::uint8_t* header, std::uint8_t* begin, std::uint8_t* end) noexcept;

}  // namespace fde::mbr

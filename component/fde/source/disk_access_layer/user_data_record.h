#pragma once
// One slot of the user-data journal: a data area of one brick, then the record header, then
// fill bytes up to the next sector boundary.
//
//   V2 header, 36 bytes LE: u64 sequence, u64 location.offset, u64 location.length,
//                           u32 dataChecksum, u32 recordType, u32 headerChecksum (CRC-32 of 0..31)
//   V1 header, 28 bytes LE: u64 sequence, u64 location.offset, u64 location.length,
//                           u32 dataChecksum (XOR of the CRC-32s of 4096-byte pieces)
//
// Headers are decoded from the slot's bytes, judged as a whole, and only then followed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "component/ulo/result/result_code.h"
#include "component/ulo/util/trace/trace_record.h"
#include "disk_access_layer/brick_map_params.h"
#include "endpoint/common/aligned_buffer.h"
#include "endpoint/common/extent.h"

namespace fde::disk_access_layer {

enum UserDataRecordType : std::uint32_t {
  kNoDataRecord = 1,
  kUserDataRecord = 2,
  kSyncDataRecord = 3,
};

// The data checksum of records without data and the header checksum of the V2 NoData header.
inline constexpr std::uint32_t kNoDataChecksum = 0xFFFFFFFFu;
inline constexpr std::uint32_t kNoDataHeaderChecksum = 0x3B6B125Eu;

struct UserDataRecordHeaderV2 {
  static constexpr std::uint32_t kSize = 36;
  std::uint64_t sequence = 0;
  Extent dataLocation{};
  std::uint32_t dataChecksum = 0;
  std::uint32_t recordType = 0;
  std::uint32_t headerChecksum = 0;

  void Encode(std::uint8_t* out) const noexcept;
  static UserDataRecordHeaderV2 Decode(const std::uint8_t* in) noexcept;
  // CRC-32 of the first 32 encoded bytes.
  std::uint32_t ComputeHeaderChecksum() const noexcept;
  friend bool operator==(const UserDataRecordHeaderV2&, const UserDataRecordHeaderV2&) = default;
};

struct UserDataRecordHeaderV1 {
  static constexpr std::uint32_t kSize = 28;
  std::uint64_t sequence = 0;
  Extent dataLocation{};
  std::uint32_t dataChecksum = 0;

  void Encode(std::uint8_t* out) const noexcept;
  static UserDataRecordHeaderV1 Decode(const std::uint8_t* in) noexcept;
  friend bool operator==(const UserDataRecordHeaderV1&, const UserDataRecordHeaderV1&) = default;
};

bool IsNoDataHeader(const UserDataRecordHeaderV2& header) noexcept;
bool IsNoDataHeader(const UserDataRecordHeaderV1& header) noexcept;

// 0, or 0x80000046 after one error line naming the first rule the header breaks.
ulo::ResultCode CheckHeaderValidity(const BrickMapParams& params, const UserDataRecordHeaderV2& header) noexcept;
ulo::ResultCode CheckHeaderValidity(const BrickMapParams& params, const UserDataRecordHeaderV1& header) noexcept;

// "UserDataRecordHeaderV2{seq,{0x..:0x..},0xCRC,type,0xCRC}" / "UserDataRecordHeaderV1{seq,{..},0xCRC}";
// the text streams into a trace line as counted 8-bit text.
class UserDataRecordHeaderText {
 public:
  explicit UserDataRecordHeaderText(const UserDataRecordHeaderV2& header) noexcept;
  explicit UserDataRecordHeaderText(const UserDataRecordHeaderV1& header) noexcept;
  const char* data() const noexcept { return text_.data(); }
  std::size_t size() const noexcept { return size_; }

 private:
  std::array<char, 160> text_{};
  std::size_t size_ = 0;
};
ulo::TraceRecord& AppendUserDataRecordHeader(ulo::TraceRecord& record, const UserDataRecordHeaderV2& header) noexcept;
ulo::TraceRecord& AppendUserDataRecordHeader(ulo::TraceRecord& record, const UserDataRecordHeaderV1& header) noexcept;

// The V1 data checksum: the CRC-32s of consecutive 4096-byte pieces combined by XOR.
std::uint32_t ChunkedCrc32(const std::uint8_t* data, std::uint32_t length) noexcept;

// alignUp(brickSize + header size, sectorSize).
std::uint32_t GetUserDataRecordSize(std::uint32_t dataSize, std::uint32_t headerSize, std::uint16_t sectorSize) noexcept;

// The record held in a shared aligned buffer laid out as a slot; the header is read and
// written in place. `Header` is the version's header, `Derived` the version's record class.
template <class Header, class Derived>
class UserDataRecordBase {
 public:
  using HeaderType = Header;

  explicit UserDataRecordBase(const BrickMapParams& params) noexcept : params_(params) {}
  UserDataRecordBase(const UserDataRecordBase&) = delete;
  UserDataRecordBase& operator=(const UserDataRecordBase&) = delete;
  virtual ~UserDataRecordBase() = default;

  static std::uint32_t RecordSize(const BrickMapParams& params) noexcept {
    return GetUserDataRecordSize(params.brickSize, Header::kSize, params.sectorSize);
  }
  // A zero-filled buffer of the record size, alignment exponent 0; `out` is set only on success.
  static ulo::ResultCode CreateAlignedBuffer(const BrickMapParams& params,
                                             std::shared_ptr<streams::IAlignedBuffer>& out) noexcept;
  // 0, the header check's code, or 0x8000005A when the data checksum does not hold.
  static ulo::ResultCode CheckRecordValidity(const streams::IAlignedBuffer& buffer, const BrickMapParams& params) noexcept {
    return Derived::CheckRecordValidityImpl(buffer, params);
  }

  ulo::ResultCode Initialize(std::shared_ptr<streams::IAlignedBuffer> buffer) noexcept;
  bool IsInitialized() const noexcept {
    return params_.brickSize != 0 && buffer_ != nullptr && buffer_->size() == RecordSize(params_);
  }
  ulo::ResultCode SetDataLocation(const Extent& location) noexcept;

  Header GetHeader() const noexcept { return Header::Decode(buffer_->data() + params_.brickSize); }
  void PutHeader(const Header& header) noexcept { header.Encode(buffer_->data() + params_.brickSize); }
  std::uint32_t GetRecordType() const noexcept { return Derived::RecordTypeOf(GetHeader()); }

  const BrickMapParams& params() const noexcept { return params_; }
  const std::shared_ptr<streams::IAlignedBuffer>& buffer() const noexcept { return buffer_; }

 protected:
  static std::string_view TraceName() noexcept { return Derived::kTraceName; }

  BrickMapParams params_;
  std::shared_ptr<streams::IAlignedBuffer> buffer_;
};

class UserDataRecordV2 : public UserDataRecordBase<UserDataRecordHeaderV2, UserDataRecordV2> {
 public:
  static constexpr std::string_view kTraceName = "fde::disk_access_layer::UserDataRecordV2";
  static constexpr bool kHasSyncData = true;
  using UserDataRecordBase::UserDataRecordBase;

  static std::uint32_t RecordTypeOf(const UserDataRecordHeaderV2& header) noexcept { return header.recordType; }
  static ulo::ResultCode CheckRecordValidityImpl(const streams::IAlignedBuffer& buffer,
                                                 const BrickMapParams& params) noexcept;
  // dataChecksum (0xFFFFFFFF for SyncData, else CRC-32 of the data area), then headerChecksum.
  void UpdateChecksums() noexcept;
  // The whole buffer zero, then the NoData header.
  void MakeNoDataRecord() noexcept;
};

class UserDataRecordV1 : public UserDataRecordBase<UserDataRecordHeaderV1, UserDataRecordV1> {
 public:
  static constexpr std::string_view kTraceName = "fde::disk_access_layer::UserDataRecordV1";
  static constexpr bool kHasSyncData = false;
  using UserDataRecordBase::UserDataRecordBase;

  static std::uint32_t RecordTypeOf(const UserDataRecordHeaderV1& header) noexcept {
    return IsNoDataHeader(header) ? kNoDataRecord : kUserDataRecord;
  }
  static ulo::ResultCode CheckRecordValidityImpl(const streams::IAlignedBuffer& buffer,
                                                 const BrickMapParams& params) noexcept;
  // The whole buffer zero: V1's empty slot.
  void MakeNoDataRecord() noexcept;
};

extern template class UserDataRecordBase<UserDataRecordHeaderV2, UserDataRecordV2>;
extern template class UserDataRecordBase<UserDataRecordHeaderV1, UserDataRecordV1>;

}  // namespace fde::disk_access_layer

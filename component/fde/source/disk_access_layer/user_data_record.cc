/*
 * Encodes, decodes and judges the headers of both user-data journal record versions, and
 * implements the record object that keeps one header in place after a brick of data in a shared
 * aligned buffer. Checking a slot runs in a fixed order: `DataArea` confirms the buffer can hold
 * data plus header, the header is decoded at offset `brickSize`, `CheckHeaderValidity` applies the
 * version's rules, and only then is the data checksum compared. The record object gets its buffer
 * from `CreateAlignedBuffer`, and `Initialize` accepts it only at exactly `RecordSize`. After
 * that, the header accessors, `SetDataLocation`, `UpdateChecksums` and `MakeNoDataRecord` all read
 * and write that same buffer in place.
 */
#include "disk_access_layer/user_data_record.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "component/ulo/util/trace/operation.h"
#include "disk_access_layer/trace_name.h"
#include "ft/crc32.h"
#include "mbr/disk_access_helpers.h"
#include "metadata/byte_order.h"

namespace fde::disk_access_layer {
namespace {

using metadata::detail::GetU32;
using metadata::detail::GetU64;
using metadata::detail::PutU32;
using metadata::detail::PutU64;

// Piece size for the V1 checksum; a 10000-byte brick is hashed as 4096, 4096 and 1808 bytes.
constexpr std::uint32_t kChunkedCrcPiece = 4096;
// Covers the 28 common bytes plus `recordType`, so the stored `headerChecksum` at bytes 32..35 is
// never part of its own input.
constexpr std::uint32_t kHeaderChecksumCoverage = 32;

// Writes bytes 0..27, which both versions share; V2 appends its own fields after them.
void EncodeCommon(std::uint8_t* out, std::uint64_t sequence, const Extent& location, std::uint32_t dataChecksum) noexcept {
  PutU64(out, sequence);
  PutU64(out + 8, location.offset);
  PutU64(out + 16, location.length);
  PutU32(out + 24, dataChecksum);
}

// The error line every refusal of a header writes.
ulo::trace::ReturnLine Refuse(const ulo::trace::Function& fn, std::uint32_t line = __builtin_LINE()) noexcept {
  // The default `__builtin_LINE()` is evaluated at the call site, so the error line names the rule
  // that refused the header, not this helper.
  return fn.Fail(ulo::result::kInvalidArgument, ulo::trace_level::kError, line);
}

// The extent must lie within the disk, from 0 up to `diskSize`.
bool IsInsideDisk(const BrickMapParams& params, const Extent& location) noexcept {
  return IsExtentInside(location, Extent{0, params.diskSize});
}

// Data area of a record buffer, or null when the buffer cannot hold the record layout.
template <class Header>
const std::uint8_t* DataArea(const streams::IAlignedBuffer& buffer, const BrickMapParams& params) noexcept {
  // The sum is widened to 64 bits so a brick size near the 32-bit limit cannot wrap. Only data
  // plus header is required; the sector fill bytes are not.
  if (buffer.data() == nullptr || std::uint64_t{buffer.size()} < std::uint64_t{params.brickSize} + Header::kSize)
    return nullptr;
  return buffer.data();
}

}  // namespace

// ---- Headers -----------------------------------------------------------------------------

void UserDataRecordHeaderV2::Encode(std::uint8_t* out) const noexcept {
  // Adds `recordType` at 28 and `headerChecksum` at 32, making the 36-byte V2 header.
  EncodeCommon(out, sequence, dataLocation, dataChecksum);
  PutU32(out + 28, recordType);
  PutU32(out + 32, headerChecksum);
}

UserDataRecordHeaderV2 UserDataRecordHeaderV2::Decode(const std::uint8_t* in) noexcept {
  UserDataRecordHeaderV2 h;
  h.sequence = GetU64(in);
  h.dataLocation = Extent{GetU64(in + 8), GetU64(in + 16)};
  h.dataChecksum = GetU32(in + 24);
  h.recordType = GetU32(in + 28);
  h.headerChecksum = GetU32(in + 32);
  return h;
}

std::uint32_t UserDataRecordHeaderV2::ComputeHeaderChecksum() const noexcept {
  std::uint8_t bytes[kSize];
  // The checksum is taken over the encoded bytes, which are the same bytes that reach the disk,
  // rather than over the struct's in-memory layout.
  Encode(bytes);
  return ft::Crc32(bytes, kHeaderChecksumCoverage);
}

void UserDataRecordHeaderV1::Encode(std::uint8_t* out) const noexcept {
  EncodeCommon(out, sequence, dataLocation, dataChecksum);
}

UserDataRecordHeaderV1 UserDataRecordHeaderV1::Decode(const std::uint8_t* in) noexcept {
  UserDataRecordHeaderV1 h;
  h.sequence = GetU64(in);
  h.dataLocation = Extent{GetU64(in + 8), GetU64(in + 16)};
  h.dataChecksum = GetU32(in + 24);
  return h;
}

// The offset of an empty slot is not looked at.
bool IsNoDataHeader(const UserDataRecordHeaderV2& header) noexcept {
  return header.recordType == kNoDataRecord && header.sequence == 0 && header.dataLocation.length == 0 &&
         header.dataChecksum == kNoDataChecksum && header.headerChecksum == kNoDataHeaderChecksum;
}

bool IsNoDataHeader(const UserDataRecordHeaderV1& header) noexcept {
  // V1 has no type or header checksum, so an empty slot is recognised by zero sequence, length and
  // data checksum, the values an all-zero slot decodes to.
  return header.sequence == 0 && header.dataLocation.length == 0 && header.dataChecksum == 0;
}

ulo::ResultCode CheckHeaderValidity(const BrickMapParams& params, const UserDataRecordHeaderV2& header) noexcept {
  const ulo::trace::Function fn("fde::disk_access_layer::CheckHeaderValidity");
  const Extent& location = header.dataLocation;
  // Only the first broken rule is reported, so the order of these tests decides the message. For
  // example, a zero `recordType` is refused before anything else is looked at, while a V2 empty
  // slot carries `kNoDataRecord` and passes.
  if (!location.IsValid()) return Refuse(fn) << "data location is invalid";
  if (header.recordType == 0) return Refuse(fn) << "invalid record type";
  // The empty slot is accepted before the sequence, checksum and disk tests, none of which it
  // would pass.
  if (IsNoDataHeader(header)) return 0;
  if (header.sequence == 0) return Refuse(fn) << "invalid sequence value";
  if (location.length == 0) return Refuse(fn) << "data location is empty";
  // A header that claims the NoData type but differs from the exact empty pattern is refused here.
  if (header.recordType == kNoDataRecord) return Refuse(fn) << "header type cannot be NoData";
  // The header checksum is tested before the disk bounds, so a torn header is reported as a
  // checksum error.
  if (header.ComputeHeaderChecksum() != header.headerChecksum)
    return Refuse(fn) << "incorrect checksum: " << header.headerChecksum;
  if (!IsInsideDisk(params, location)) return Refuse(fn) << "data location is outside of disk: " << ExtentText(location);
  switch (header.recordType) {
    case kUserDataRecord:
      // A user-data record holds at most one brick: with `brickSize` 4096, lengths 1..4096 pass
      // and 4097 fails.
      if (location.length > params.brickSize)
        return Refuse(fn) << "data location is greater than brick size: " << location.length << " bytes";
      return 0;
    case kSyncDataRecord:
      // A sync-data length must be a whole number of bricks: with 4096, 8192 passes and 6000
      // fails. The zero test keeps the modulo from dividing by zero.
      if (params.brickSize == 0 || location.length % params.brickSize != 0)
        return Refuse(fn) << "data location is not aligned to brick size: " << location.length << " bytes";
      return 0;
    default:
      return Refuse(fn) << "unknown record type: " << header.recordType;
  }
}

// V1 tests the brick size before the disk.
ulo::ResultCode CheckHeaderValidity(const BrickMapParams& params, const UserDataRecordHeaderV1& header) noexcept {
  const ulo::trace::Function fn("fde::disk_access_layer::CheckHeaderValidity");
  const Extent& location = header.dataLocation;
  if (!location.IsValid()) return Refuse(fn) << "data location is invalid";
  // Unlike V2, V1 takes the empty slot right after the location test, with no type check before
  // it.
  if (IsNoDataHeader(header)) return 0;
  if (header.sequence == 0) return Refuse(fn) << "invalid sequence value";
  if (location.length == 0) return Refuse(fn) << "data location is empty";
  if (location.length > params.brickSize)
    return Refuse(fn) << "data location is greater than brick size: " << location.length << " bytes";
  if (!IsInsideDisk(params, location)) return Refuse(fn) << "data location is outside of disk: " << ExtentText(location);
  return 0;
}

UserDataRecordHeaderText::UserDataRecordHeaderText(const UserDataRecordHeaderV2& header) noexcept {
  const int n = std::snprintf(text_.data(), text_.size(),
                              "UserDataRecordHeaderV2{%llu,{0x%016llX:0x%016llX},0x%08X,%u,0x%08X}",
                              static_cast<unsigned long long>(header.sequence),
                              static_cast<unsigned long long>(header.dataLocation.offset),
                              static_cast<unsigned long long>(header.dataLocation.length), header.dataChecksum,
                              header.recordType, header.headerChecksum);
  // `snprintf` returns the length it wanted to write, so the count is clamped to the array less
  // its terminator when the text was cut. A negative return becomes 0.
  size_ = n > 0 ? std::min<std::size_t>(static_cast<std::size_t>(n), text_.size() - 1) : 0;
}

UserDataRecordHeaderText::UserDataRecordHeaderText(const UserDataRecordHeaderV1& header) noexcept {
  const int n = std::snprintf(text_.data(), text_.size(), "UserDataRecordHeaderV1{%llu,{0x%016llX:0x%016llX},0x%08X}",
                              static_cast<unsigned long long>(header.sequence),
                              static_cast<unsigned long long>(header.dataLocation.offset),
                              static_cast<unsigned long long>(header.dataLocation.length), header.dataChecksum);
  size_ = n > 0 ? std::min<std::size_t>(static_cast<std::size_t>(n), text_.size() - 1) : 0;
}

ulo::TraceRecord& AppendUserDataRecordHeader(ulo::TraceRecord& record, const UserDataRecordHeaderV2& header) noexcept {
  const UserDataRecordHeaderText text(header);
  // The append is counted by `size()`, not by a terminator.
  return record.Append(text.data(), static_cast<std::uint32_t>(text.size()));
}

ulo::TraceRecord& AppendUserDataRecordHeader(ulo::TraceRecord& record, const UserDataRecordHeaderV1& header) noexcept {
  const UserDataRecordHeaderText text(header);
  return record.Append(text.data(), static_cast<std::uint32_t>(text.size()));
}

std::uint32_t ChunkedCrc32(const std::uint8_t* data, std::uint32_t length) noexcept {
  std::uint32_t combined = 0;
  // Each step hashes at most one 4096-byte piece and XORs it in; a zero length leaves the result
  // 0.
  for (std::uint32_t done = 0; done < length;) {
    const std::uint32_t piece = std::min(kChunkedCrcPiece, length - done);
    combined ^= ft::Crc32(data + done, piece);
    done += piece;
  }
  return combined;
}

std::uint32_t GetUserDataRecordSize(std::uint32_t dataSize, std::uint32_t headerSize, std::uint16_t sectorSize) noexcept {
  // The sum is taken in 64 bits before rounding; data 4096 plus header 36 with 512-byte sectors
  // gives 4132, rounded up to 4608.
  return static_cast<std::uint32_t>(RoundUp(std::uint64_t{dataSize} + headerSize, sectorSize));
}

// ---- The record object -------------------------------------------------------------------

template <class Header, class Derived>
ulo::ResultCode UserDataRecordBase<Header, Derived>::CreateAlignedBuffer(
    const BrickMapParams& params, std::shared_ptr<streams::IAlignedBuffer>& out) noexcept {
  const ulo::trace::Function fn(FDE_DAL_TRACE_NAME(Derived::kTraceName, "CreateAlignedBuffer"));
  std::shared_ptr<streams::AlignedBuffer> made;
  // `make_shared` may throw `bad_alloc`. Since this function is `noexcept`, an escaping exception
  // would terminate, so it becomes an error code instead.
  try {
    made = std::make_shared<streams::AlignedBuffer>();
  } catch (const std::bad_alloc&) {
    return fn.Fail(ulo::result::kUnspecifiedError) << "failed to construct buffer for user data record";
  }
  const std::uint32_t size = RecordSize(params);
  ULO_RETURN_IF_FAILED(fn, made->Allocate(0, size)) << "failed to allocate buffer, bytes requested: " << size;
  // `out` is replaced only once allocation has succeeded, so a failure leaves the caller's pointer
  // as it was.
  out = std::move(made);
  return 0;
}

template <class Header, class Derived>
ulo::ResultCode UserDataRecordBase<Header, Derived>::Initialize(std::shared_ptr<streams::IAlignedBuffer> buffer) noexcept {
  const ulo::trace::Function fn(FDE_DAL_TRACE_NAME(Derived::kTraceName, "Initialize"));
  // A record takes its buffer once; a second `Initialize` fails with `kAlreadyDone`.
  ULO_FAIL_IF(fn, IsInitialized(), ulo::result::kAlreadyDone) << "record already initialized";
  const std::uint32_t expected = RecordSize(params_);
  const std::uint32_t actual = buffer ? buffer->size() : 0;
  // A null buffer counts as 0 bytes and fails the size test, and a zero brick size is refused
  // outright. Without these tests, `IsInitialized` could never become true afterwards.
  ULO_FAIL_IF(fn, params_.brickSize == 0 || actual != expected, ulo::result::kInvalidArgument)
      << "buffer has improper size: " << actual << ", expected: " << expected;
  buffer_ = std::move(buffer);
  return 0;
}

template <class Header, class Derived>
ulo::ResultCode UserDataRecordBase<Header, Derived>::SetDataLocation(const Extent& location) noexcept {
  const ulo::trace::Function fn(FDE_DAL_TRACE_NAME(Derived::kTraceName, "SetDataLocation"));
  ULO_FAIL_IF(fn, !IsInitialized(), ulo::result::kNotInitialized) << "user-data record is not initialized";
  ULO_FAIL_IF(fn, location.length == 0, ulo::result::kInvalidArgument) << "cannot handle empty data location";
  // This is a read-modify-write of the header, so the other fields are kept. The checksums are
  // left unchanged; on V2, `UpdateChecksums` recomputes them.
  Header header = GetHeader();
  header.dataLocation = location;
  PutHeader(header);
  return 0;
}

// These explicit instantiations match the `extern template` declarations, so the member
// definitions in this file are emitted here only.
template class UserDataRecordBase<UserDataRecordHeaderV2, UserDataRecordV2>;
template class UserDataRecordBase<UserDataRecordHeaderV1, UserDataRecordV1>;

ulo::ResultCode UserDataRecordV2::CheckRecordValidityImpl(const streams::IAlignedBuffer& buffer,
                                                          const BrickMapParams& params) noexcept {
  const ulo::trace::Function fn("fde::disk_access_layer::UserDataRecordV2::CheckRecordValidityImpl");
  const std::uint8_t* data = DataArea<UserDataRecordHeaderV2>(buffer, params);
  ULO_FAIL_IF(fn, data == nullptr, ulo::result::kInvalidArgument) << "record header is invalid";
  // The header begins right after the brick-sized data area.
  const auto header = UserDataRecordHeaderV2::Decode(data + params.brickSize);
  ULO_RETURN_IF_FAILED(fn, CheckHeaderValidity(params, header)) << "record header is invalid";
  // Only user-data records carry a data CRC; NoData and sync-data records stand on their header
  // alone.
  if (header.recordType != kUserDataRecord) return 0;
  // The CRC covers the whole brick even when the header's location length is shorter.
  const std::uint32_t actual = ft::Crc32(data, params.brickSize);
  ULO_FAIL_IF(fn, actual != header.dataChecksum, ulo::result::kInvalidSignature)
      << "incorrect CRC, dataChecksum: " << header.dataChecksum << ", actualCrc: " << actual;
  return 0;
}

void UserDataRecordV2::UpdateChecksums() noexcept {
  UserDataRecordHeaderV2 header = GetHeader();
  // `dataChecksum` is set first because the header checksum covers bytes 24..27, where it is
  // stored.
  header.dataChecksum =
      header.recordType == kSyncDataRecord ? kNoDataChecksum : ft::Crc32(buffer_->data(), params_.brickSize);
  header.headerChecksum = header.ComputeHeaderChecksum();
  PutHeader(header);
}

void UserDataRecordV2::MakeNoDataRecord() noexcept {
  // Data, header and fill bytes are all cleared; the header that follows keeps sequence 0 and an
  // empty location from its defaults.
  std::memset(buffer_->data(), 0, buffer_->size());
  UserDataRecordHeaderV2 header;
  header.dataChecksum = kNoDataChecksum;
  header.recordType = kNoDataRecord;
  header.headerChecksum = header.ComputeHeaderChecksum();
  PutHeader(header);
}

ulo::ResultCode UserDataRecordV1::CheckRecordValidityImpl(const streams::IAlignedBuffer& buffer,
                                                          const BrickMapParams& params) noexcept {
  const ulo::trace::Function fn("fde::disk_access_layer::UserDataRecordV1::CheckRecordValidityImpl");
  const std::uint8_t* data = DataArea<UserDataRecordHeaderV1>(buffer, params);
  ULO_FAIL_IF(fn, data == nullptr, ulo::result::kInvalidArgument) << "record header is invalid";
  const auto header = UserDataRecordHeaderV1::Decode(data + params.brickSize);
  ULO_RETURN_IF_FAILED(fn, CheckHeaderValidity(params, header)) << "record header is invalid";
  // An empty V1 slot has no data CRC to compare.
  if (IsNoDataHeader(header)) return 0;
  const std::uint32_t actual = ChunkedCrc32(data, params.brickSize);
  ULO_FAIL_IF(fn, actual != header.dataChecksum, ulo::result::kInvalidSignature)
      << "incorrect CRC, dataChecksum: " << header.dataChecksum << ", actualCrc: " << actual;
  return 0;
}

// With every byte zero, the decoded header satisfies the V1 `IsNoDataHeader`.
void UserDataRecordV1::MakeNoDataRecord() noexcept { std::memset(buffer_->data(), 0, buffer_->size()); }

}  // namespace fde::disk_access_layer

/*
 * Turns a head plus an already encoded custom part into one blob, and a blob back into those two
 * parts. Serialize sizes the blob at 176 bytes plus the custom part, then writes the header,
 * tagged head fields, custom part and footer in that order. Deserialize reads the header and head
 * through DeserializeBasic, copies everything from offset 162 up to the footer as the custom part,
 * and checks the footer. GetEventInfo reads only the 67-byte header, so a caller learns type and
 * blob size before holding the whole blob. Outputs are assigned only after success.
 */
#include "audit/v10/serializer.h"

#include <cstring>

#include "audit/traced_operation.h"
#include "audit/v10/persistent.h"
#include "audit/v10/value_codec.h"

namespace fde::audit::v10 {
namespace {

using persistent::kCustomPartOffset;
using persistent::kEventHeaderSize;
using persistent::kFixedBlobSize;
using persistent::kFooterSize;

// The event header and the tagged head from `pos`.
ulo::ResultCode DeserializeBasic(ByteView blob, std::size_t& pos, BaseEvent& head) noexcept {
  // Only the type is taken from the event header; its version and size are not checked on this
  // path.
  const ulo::trace::Function fn("fde::audit::v10::DeserializeBasic");
  persistent::EventHeader header;
  ULO_RETURN_IF_FAILED(fn, header.Load(blob.data() + pos)) << "Failed to load header";
  pos += kEventHeaderSize;
  head.type = header.type();
  // The order must match Serialize's writer calls, and each reader advances `pos`. The field sizes
  // are 13+17+25+20+20=95, so a well-formed head ends at 67+95=162.
  ULO_RETURN_IF_FAILED(fn, DeserializeEnum(blob, pos, head.version)) << "Failed to load item";
  ULO_RETURN_IF_FAILED(fn, DeserializeUint64(blob, pos, head.eventId)) << "Failed to load item";
  ULO_RETURN_IF_FAILED(fn, DeserializeGuid(blob, pos, head.diskId)) << "Failed to load item";
  ULO_RETURN_IF_FAILED(fn, DeserializeDateTime(blob, pos, head.eventTime)) << "Failed to load item";
  ULO_RETURN_IF_FAILED(fn, DeserializeDateTime(blob, pos, head.recordTime)) << "Failed to load item";
  return 0;
}

}  // namespace

std::uint32_t Serializer::GetVersion() const noexcept { return persistent::kFormatVersion; }

ulo::ResultCode Serializer::Serialize(const BaseEvent& head, const ByteVector& customPart,
                                      ByteVector& out) const noexcept {
  const TracedOperation op("fde::audit::v10::Serializer::Serialize");
  // A 30-byte custom part gives a 206-byte blob, with the custom part at 162 and the footer at
  // 192.
  const std::size_t blobSize = kFixedBlobSize + customPart.size();
  ByteVector blob;
  // A blob over 4 GiB cannot be had from the vector, so the size field below never wraps.
  ULO_RETURN_IF_FAILED(op, PrepareBlobSize(blobSize, blob)) << "Failed to prepare blob size";
  BlobWriter writer(blob.data());
  // The recorded size is that of the whole blob, header and footer included.
  const auto header = persistent::EventHeader::Make(head.type, static_cast<std::uint32_t>(blobSize));
  writer.Raw(header.data(), header.size());
  writer.Enum(head.version);
  writer.Uint64(head.eventId);
  writer.Guid(head.diskId);
  writer.DateTime(head.eventTime);
  writer.DateTime(head.recordTime);
  writer.Raw(customPart.data(), customPart.size());
  writer.Raw(persistent::kFooter, kFooterSize);
  out = std::move(blob);
  return op.Succeed();
}

ulo::ResultCode Serializer::Deserialize(const ByteVector& blob, BaseEvent& head,
                                        ByteVector& customPart) const noexcept {
  const TracedOperation op("fde::audit::v10::Serializer::Deserialize");
  const ByteView bytes = View(blob);
  // This check against the 176 fixed bytes comes before any read, including the header load at
  // offset 0.
  ULO_RETURN_IF_FAILED(op, CheckBlobSize(kFixedBlobSize, bytes)) << "Failed to check blob size";
  BaseEvent local;
  std::size_t pos = 0;
  ULO_RETURN_IF_FAILED(op, DeserializeBasic(bytes, pos, local)) << "Failed to load base item";
  // The blob's own length decides where the custom part ends, not its recorded size.
  const std::size_t customSize = bytes.size() - kFixedBlobSize;
  ByteVector custom;
  // A 206-byte blob gives a customSize of 30. A blob of exactly 176 bytes gives an empty custom
  // part, and the memcpy is skipped.
  ULO_RETURN_IF_FAILED(op, PrepareBlobSize(customSize, custom)) << "Failed to prepare blob size";
  if (customSize != 0) std::memcpy(custom.data(), bytes.data() + kCustomPartOffset, customSize);
  // `pos` is set from the blob length rather than carried on from the head read, so the footer is
  // expected in the last 14 bytes.
  pos = kCustomPartOffset + customSize;
  ULO_RETURN_IF_FAILED(op, DeserializeFooter(bytes, pos)) << "Failed to load base item(2)";
  // The caller's head and custom part change only after the footer has been accepted.
  head = local;
  customPart = std::move(custom);
  if (auto note = op.Note(); note) {
    note << "Event ID:" << local.eventId << ", Type:" << local.type << ", Time:";
    note.record().AppendDateTime(local.recordTime);
  }
  return op.Succeed();
}

ulo::ResultCode Serializer::GetEventInfo(const std::uint8_t* data, std::uint32_t size, std::uint32_t& type,
                                         std::uint32_t& blobSize) const noexcept {
  const TracedOperation op("fde::audit::v10::Serializer::GetEventInfo");
  ULO_FAIL_IF(op, data == nullptr, ulo::result::kInvalidArgument) << "Invalid data";
  // The size must exceed 67, so a buffer of exactly 67 bytes is refused even though the header
  // would fit.
  ULO_FAIL_IF(op, size <= kEventHeaderSize, ulo::result::kInvalidArgument)
      << "Invalid data size! Expected:" << kEventHeaderSize << ", Provided:" << size;
  persistent::EventHeader header;
  ULO_RETURN_IF_FAILED(op, header.Load(data)) << "Failed to load header";
  // Unlike Deserialize, this path rejects any header whose format version is not the current one.
  ULO_FAIL_IF(op, header.version() != persistent::kFormatVersion, ulo::result::kInvalidVersion)
      << "Invalid data format version! " << "Expected:" << ulo::trace::Code(persistent::kFormatVersion)
      << "Provided:" << ulo::trace::Code(header.version());
  type = header.type();
  // This is the size recorded in the header; it is not compared with `size`.
  blobSize = header.size();
  return op.Succeed();
}

}  // namespace fde::audit::v10

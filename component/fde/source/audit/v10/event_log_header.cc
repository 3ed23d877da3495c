/*
 * Builds, reads, checks and writes the fixed event-log header record: a byte array that begins
 * with a 16-byte signature, followed by label and value pairs. impl::Header owns the bytes, the
 * big-endian field access, and the load and save against a stream. v10::Header wraps one such
 * image and maps each IHeader getter and setter to a field offset. Loading validates into a
 * temporary before taking the result, and saving stamps the header size into a copy. HeaderCreator
 * hands out either a fresh header or one loaded from a stream.
 */
#include "audit/v10/event_log_header.h"

#include <cstring>
#include <string_view>

#include "audit/common/swap_guid_byte_order.h"
#include "audit/try_make_shared.h"
#include "audit/v10/big_endian.h"
#include "audit/v10/trace_bytes.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::audit::v10 {
namespace impl {
namespace {

// Sixteen characters, filling bytes 0 to 15 so that the first label starts at 16. LoadHeader
// compares exactly these bytes.
constexpr std::string_view kSignature = "*QVFDE-EVENT-LOG";
// Stamped by the constructor and required by LoadHeader, so a stream holding any other value fails
// with kInvalidVersion.
constexpr std::uint32_t kHeaderVersion = 0x10000;
constexpr std::uint32_t kEventHeld = 1;  // bit 0 of the event state

// Each value offset is the label offset plus the label's length. For example, @LOG-VER: is 9
// characters at 16, so the log version sits at 25. @EVENT-BODY: at 98 plus 12 puts the body at
// 110, and its 1024 bytes end at 1134, where @EVENT-STATE: begins. @STORAGE-TAIL: ends at 1261,
// and its 4-byte value ends at 1265, the header size.
struct Label {
  std::uint32_t offset;
  std::string_view text;
};
// Every label sits right before its value.
constexpr Label kLabels[] = {
    {16, "@LOG-VER:"},       {29, "@HEADER-VER:"},      {45, "@HEADER-SIZE:"},   {62, "@SERIALIZER-VER:"},
    {82, "@EVENT-SIZE:"},    {98, "@EVENT-BODY:"},      {1134, "@EVENT-STATE:"}, {1151, "@EVENT-ID:"},
    {1169, "@DISK-ID:"},     {1194, "@STORAGE-VER:"},   {1211, "@STORAGE-SIZE:"}, {1229, "@STORAGE-HEAD:"},
    {1247, "@STORAGE-TAIL:"},
};

}  // namespace

// Starts from all zero bytes, then writes the signature and every label, so a fresh header already
// has the stored layout and only its values need setting.
Header::Header() noexcept {
  std::memcpy(bytes_.data(), kSignature.data(), kSignature.size());
  for (const Label& label : kLabels) std::memcpy(bytes_.data() + label.offset, label.text.data(), label.text.size());
  SetU32(offset::kHeaderVersion, kHeaderVersion);
}

// No bounds check is made. Callers pass the offset constants, and the widest reaches (8 bytes from
// 1161, 4 bytes from 1261) still end within the 1265 bytes.
std::uint32_t Header::GetU32(std::uint32_t at) const noexcept { return LoadBigEndian<std::uint32_t>(bytes_.data() + at); }
void Header::SetU32(std::uint32_t at, std::uint32_t value) noexcept { StoreBigEndian(bytes_.data() + at, value); }
std::uint64_t Header::GetU64(std::uint32_t at) const noexcept { return LoadBigEndian<std::uint64_t>(bytes_.data() + at); }
void Header::SetU64(std::uint32_t at, std::uint64_t value) noexcept { StoreBigEndian(bytes_.data() + at, value); }

ulo::ResultCode Header::SaveHeader(streams::IByteStream& stream) const noexcept {
  const ulo::trace::Function fn("fde::audit::v10::impl::Header::SaveHeader");
  fn.Note() << "Head:" << GetU32(offset::kStorageHead) << ", Tail:" << GetU32(offset::kStorageTail)
            << ", Size:" << GetU32(offset::kStorageSize);
  // The header size is stamped only into this copy, which is what the stream receives. Stream
  // bytes beyond 1265 are not touched.
  Header copy = *this;
  copy.SetU32(offset::kHeaderSize, kEventLogHeaderSize);
  fn.Note() << "Header version:" << ulo::trace::Code(copy.GetU32(offset::kHeaderVersion))
            << ", Header size:" << copy.GetU32(offset::kHeaderSize);
  ULO_RETURN_IF_FAILED(fn, stream.Write(0, kEventLogHeaderSize, copy.data())) << "Failed to write header data";
  return 0;
}

// Reads and checks into a temporary; the object changes only when everything passed.
ulo::ResultCode Header::LoadHeader(const streams::IByteStream& stream) noexcept {
  const ulo::trace::Function fn("fde::audit::v10::impl::Header::LoadHeader");
  // Built with its labels, but the read overwrites all 1265 bytes. Only the signature is compared
  // afterwards, so the labels are kept as read.
  Header loaded;
  const std::uint64_t size = stream.GetSize();
  ULO_FAIL_IF(fn, size < kEventLogHeaderSize, ulo::result::kInvalidSize)
      << "Stream size is not valid! Required: " << kEventLogHeaderSize << ", Provided:" << size;
  ULO_RETURN_IF_FAILED(fn, stream.Read(0, kEventLogHeaderSize, loaded.data())) << "Failed to read header data";
  const auto* expected = reinterpret_cast<const std::uint8_t*>(kSignature.data());
  if (std::memcmp(loaded.data(), expected, kSignature.size()) != 0) {
    auto line = fn.Fail(ulo::result::kInvalidSignature);
    line << "Invalid header signature! Provided:";
    AppendByteList(line, loaded.data(), kSignature.size());
    line << ", Expected:";
    AppendByteList(line, expected, kSignature.size());
    return line;
  }
  const std::uint32_t header_size = loaded.GetU32(offset::kHeaderSize);
  ULO_FAIL_IF(fn, header_size != kEventLogHeaderSize, ulo::result::kInvalidSize)
      << "Invalid header size! Required: " << kEventLogHeaderSize << ", Provided:" << header_size;
  const std::uint32_t header_version = loaded.GetU32(offset::kHeaderVersion);
  ULO_FAIL_IF(fn, header_version != kHeaderVersion, ulo::result::kInvalidVersion)
      << "Invalid header version! Required: " << ulo::trace::Code(kHeaderVersion)
      << ", Provided: " << ulo::trace::Code(header_version);
  const std::uint32_t event_size = loaded.GetU32(offset::kEventSize);
  // Without this bound, GetEvent would copy past the 1024-byte body. A size of exactly 1024
  // passes.
  ULO_FAIL_IF(fn, event_size > kHeldEventCapacity, ulo::result::kInvalidSize)
      << "Invalid header event size! Expected:" << kHeldEventCapacity << ", Provided:" << event_size;
  fn.Note() << "Header version:" << ulo::trace::Code(header_version) << ", Header size:" << header_size;
  fn.Note() << "Head:" << loaded.GetU32(offset::kStorageHead) << ", Tail:" << loaded.GetU32(offset::kStorageTail)
            << ", Size:" << loaded.GetU32(offset::kStorageSize);
  *this = loaded;
  return 0;
}

}  // namespace impl

ulo::ResultCode Header::Load(const streams::IByteStream& stream) noexcept {
  const ulo::trace::Function fn("fde::audit::v10::Header::Load");
  impl::Header loaded;
  ULO_RETURN_IF_FAILED(fn, loaded.LoadHeader(stream)) << "Failed to load header";
  image_ = loaded;
  return 0;
}

std::uint32_t Header::GetHeaderVersion() const noexcept { return image_.GetU32(impl::offset::kHeaderVersion); }
std::uint32_t Header::GetLogVersion() const noexcept { return image_.GetU32(impl::offset::kLogVersion); }
void Header::SetLogVersion(std::uint32_t version) noexcept { image_.SetU32(impl::offset::kLogVersion, version); }
std::uint32_t Header::GetSerializerVersion() const noexcept {
  return image_.GetU32(impl::offset::kSerializerVersion);
}
void Header::SetSerializerVersion(std::uint32_t version) noexcept {
  image_.SetU32(impl::offset::kSerializerVersion, version);
}
std::uint32_t Header::GetBufferVersion() const noexcept { return image_.GetU32(impl::offset::kStorageVersion); }
void Header::SetBufferVersion(std::uint32_t version) noexcept {
  image_.SetU32(impl::offset::kStorageVersion, version);
}

// `state` must point to a valid BufferState. The three values are copied as stored, with no check
// of head and tail against size.
void Header::GetBufferState(BufferState* state) const noexcept {
  state->size = image_.GetU32(impl::offset::kStorageSize);
  state->head = image_.GetU32(impl::offset::kStorageHead);
  state->tail = image_.GetU32(impl::offset::kStorageTail);
}
void Header::SetBufferState(const BufferState& state) noexcept {
  image_.SetU32(impl::offset::kStorageSize, state.size);
  image_.SetU32(impl::offset::kStorageHead, state.head);
  image_.SetU32(impl::offset::kStorageTail, state.tail);
}

// Only bit 0 counts. SetEvent sets it and keeps the other bits, while RemoveEvent clears the whole
// word.
bool Header::HasEvent() const noexcept { return (image_.GetU32(impl::offset::kEventState) & impl::kEventHeld) != 0; }

ulo::ResultCode Header::GetEvent(ByteVector* event) const noexcept {
  // A loaded header's event size was checked; one built in memory never exceeds the body.
  const std::uint32_t size = image_.GetU32(impl::offset::kEventSize);
  const std::uint8_t* body = image_.data() + impl::offset::kEventBody;
  // The state bit is not consulted, so the result is as many body bytes as the size field says.
  // The copy is built apart, so `*event` changes only if the append succeeded.
  ByteVector copy;
  if (const ulo::ResultCode rc = copy.append(body, body + size); ulo::Failed(rc)) return rc;
  *event = std::move(copy);
  return 0;
}

ulo::ResultCode Header::SetEvent(const ByteVector& event) noexcept {
  // The body has room for 1024 bytes; more would run over the fields behind it.
  if (event.size() > kHeldEventCapacity) return ulo::result::kInvalidArgument;
  std::uint8_t* body = image_.data() + impl::offset::kEventBody;
  // The whole body is zeroed first, so a shorter event leaves nothing of a longer earlier one.
  // Writing 10 bytes after 20 leaves bytes 10 to 19 as zero.
  std::memset(body, 0, kHeldEventCapacity);
  // An empty event skips the copy and stores size 0, yet the header is still marked as holding an
  // event.
  if (!event.empty()) std::memcpy(body, event.data(), event.size());
  image_.SetU32(impl::offset::kEventSize, static_cast<std::uint32_t>(event.size()));
  image_.SetU32(impl::offset::kEventState, image_.GetU32(impl::offset::kEventState) | impl::kEventHeld);
  return 0;
}

// Only the state word and the body are cleared; the size field keeps its last value.
ulo::ResultCode Header::RemoveEvent() noexcept {
  image_.SetU32(impl::offset::kEventState, 0);
  std::memset(image_.data() + impl::offset::kEventBody, 0, kHeldEventCapacity);
  return 0;
}

void Header::GetDiskId(platform::GUID* disk_id) const noexcept {
  platform::GUID stored;
  // The GUID is stored with its byte order swapped. memcpy is used because the bytes at 1178 carry
  // no alignment guarantee for a GUID object.
  std::memcpy(&stored, image_.data() + impl::offset::kDiskId, sizeof(stored));
  SwapGuidByteOrder(*disk_id, stored);
}
void Header::SetDiskId(const platform::GUID& disk_id) noexcept {
  platform::GUID stored;
  SwapGuidByteOrder(stored, disk_id);
  std::memcpy(image_.data() + impl::offset::kDiskId, &stored, sizeof(stored));
}

// Eight bytes at 1161, big-endian like the 32-bit fields.
std::uint64_t Header::GetEventId() const noexcept { return image_.GetU64(impl::offset::kEventId); }
void Header::SetEventId(const std::uint64_t& event_id) noexcept { image_.SetU64(impl::offset::kEventId, event_id); }

ulo::ResultCode Header::SaveHeader(streams::IByteStream& stream) const noexcept { return image_.SaveHeader(stream); }

}  // namespace fde::audit::v10

namespace fde::audit {

// The new header carries only the constructor's defaults, so versions, buffer state and disk id
// are the caller's to set before saving.
ulo::ResultCode HeaderCreator::CreateHeader(std::shared_ptr<v10::IHeader>* out) noexcept {
  const ulo::trace::Function fn("fde::audit::HeaderCreator::CreateHeader");
  auto header = TryMakeShared<v10::Header>();
  ULO_FAIL_IF(fn, header == nullptr, ulo::result::kUnspecifiedError) << "Failed to allocate object";
  *out = std::move(header);
  return 0;
}

ulo::ResultCode HeaderCreator::LoadHeader(const streams::IByteStream& stream,
                                          std::shared_ptr<v10::IHeader>* out) noexcept {
  const ulo::trace::Function fn("fde::audit::HeaderCreator::LoadHeader");
  auto header = TryMakeShared<v10::Header>();
  // A failed allocation is reported as kUnspecifiedError. A failed load passes on the load's own
  // code.
  ULO_FAIL_IF(fn, header == nullptr, ulo::result::kUnspecifiedError) << "Failed to allocate object";
  ULO_RETURN_IF_FAILED(fn, header->Load(stream)) << "Failed to load object";
  *out = std::move(header);
  return 0;
}

}  // namespace fde::audit

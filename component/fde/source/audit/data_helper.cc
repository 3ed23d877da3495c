/*
 * Implements the DataHelper functions that create, inspect and open an event log. Each opener
 * first loads the header through HeaderCreator and reads its buffer state. It then wraps the
 * caller's stream in a RelativeByteStream cut down to the ring's range, so the ring or enumerator
 * that BufferCreator builds for the header's buffer version sees offset 0 at the first slot.
 * Results go to the outputs only after every step has passed, and each failure returns at once
 * with its trace message.
 */
#include "audit/data_helper.h"

#include "audit/common/swap_guid_byte_order.h"
#include "audit/traced_operation.h"
#include "audit/try_make_shared.h"
#include "streams/composition.h"
#include "streams/relative_byte_stream.h"

namespace fde::audit {
namespace {

namespace composition = ulo_px::composition;

// Both are stamped into every header CreateStorage makes; kLogVersion equals
// AuditSubsystem::kCurrentLogVersion.
constexpr std::uint32_t kLogVersion = 0x10000;
constexpr std::uint32_t kSerializerVersion = 0x10000;

// The ring starts right after the header and runs for the size the buffer state records. For
// example, a 9216-byte ring behind a 1265-byte header spans bytes 1265 to 10480 of the stream.
Extent RingExtent(const v10::IHeader& header, const BufferState& state) noexcept {
  return Extent{header.GetHeaderSize(), state.size};
}

}  // namespace

// Reads only the header, and writes the four outputs once it has loaded; nothing past the header
// is read here.
ulo::ResultCode DataHelper::LoadVersions(const streams::IByteStream& stream, std::uint32_t* header_version,
                                         std::uint32_t* buffer_version, std::uint32_t* serializer_version,
                                         std::uint32_t* log_version) noexcept {
  const TracedOperation op("fde::audit::DataHelper::LoadVersions");
  std::shared_ptr<v10::IHeader> header;
  ULO_RETURN_IF_FAILED(op, HeaderCreator::LoadHeader(stream, &header)) << "Failed to load header";
  *header_version = header->GetHeaderVersion();
  *buffer_version = header->GetBufferVersion();
  *serializer_version = header->GetSerializerVersion();
  *log_version = header->GetLogVersion();
  op.Note() << "Header version:" << ulo::trace::Code(*header_version) << ", "
            << "Buffer version:" << ulo::trace::Code(*buffer_version) << ", "
            << "Serializer version:" << ulo::trace::Code(*serializer_version) << ", "
            << "Log version:" << ulo::trace::Code(*log_version) << ".";
  return op.Succeed();
}

ulo::ResultCode DataHelper::LoadForWrite(const std::shared_ptr<streams::IByteStream>& stream,
                                         std::shared_ptr<v10::IHeader>* header,
                                         std::shared_ptr<IBuffer>* ring) noexcept {
  const TracedOperation op("fde::audit::DataHelper::LoadForWrite");
  std::shared_ptr<v10::IHeader> loaded;
  ULO_RETURN_IF_FAILED(op, HeaderCreator::LoadHeader(*stream, &loaded)) << "Failed to load header";
  BufferState state;
  loaded->GetBufferState(&state);
  // The window holds the stream through a shared_ptr; a null result means the window could not be
  // made.
  auto window = TryMakeShared<streams::RelativeByteStream<composition::shared_ptr>>(stream);
  ULO_FAIL_IF(op, window == nullptr, ulo::result::kUnspecifiedError) << "Failed to create buffer stream";
  ULO_RETURN_IF_FAILED(op, window->SetRange(RingExtent(*loaded, state))) << "Failed to set relative stream";
  std::shared_ptr<IBuffer> buffer;
  // The ring format comes from the stored buffer version, so a log is opened with the ring kind it
  // was written with.
  ULO_RETURN_IF_FAILED(op, BufferCreator::CreateBuffer(loaded->GetBufferVersion(), window, state, buffer))
      << "Failed to create buffer";
  *header = std::move(loaded);
  *ring = std::move(buffer);
  return op.Succeed();
}

ulo::ResultCode DataHelper::LoadForEnumerate(const std::shared_ptr<const streams::IByteStream>& stream,
                                             std::shared_ptr<v10::IHeader>* header,
                                             std::shared_ptr<IBufferEnumerator>* enumerator) noexcept {
  const TracedOperation op("fde::audit::DataHelper::LoadForEnumerate");
  std::shared_ptr<v10::IHeader> loaded;
  ULO_RETURN_IF_FAILED(op, HeaderCreator::LoadHeader(*stream, &loaded)) << "Failed to load header";
  BufferState state;
  loaded->GetBufferState(&state);
  // Same path as LoadForWrite, but over a const stream, giving an enumerator that only reads the
  // ring.
  auto window = TryMakeShared<streams::RelativeByteStream<composition::const_shared_ptr>>(stream);
  ULO_FAIL_IF(op, window == nullptr, ulo::result::kUnspecifiedError) << "Failed to create buffer stream";
  ULO_RETURN_IF_FAILED(op, window->SetRange(RingExtent(*loaded, state))) << "Failed to set relative stream";
  std::shared_ptr<IBufferEnumerator> walker;
  ULO_RETURN_IF_FAILED(op, BufferCreator::CreateEnumerator(loaded->GetBufferVersion(), window, state, walker))
      << "Failed to create enumerator";
  *header = std::move(loaded);
  *enumerator = std::move(walker);
  return op.Succeed();
}

ulo::ResultCode DataHelper::CreateStorage(const platform::GUID& disk_id, std::uint64_t event_id,
                                          const std::shared_ptr<streams::IByteStream>& stream) noexcept {
  const TracedOperation op("fde::audit::DataHelper::CreateStorage");
  const std::uint64_t size = stream->GetSize();
  ULO_FAIL_IF(op, size < v10::kEventLogHeaderSize, ulo::result::kInvalidArgument)
      << "Invalid storage size! At least expected:" << v10::kEventLogHeaderSize << ", Provided:" << size;
  // Only whole slots count. An 11005-byte stream leaves 9740 bytes after the 1265-byte header,
  // which rounds down to 9 slots: a 9216-byte ring, with the last 524 bytes unused. A stream of
  // exactly the header size gets a ring of size 0.
  const std::uint64_t ring_size = (size - v10::kEventLogHeaderSize) / v10::kSlotSize * v10::kSlotSize;
  // The ring size must fit the 32-bit size field of BufferState, into which it is cast below.
  ULO_FAIL_IF(op, ring_size > 0xFFFFFFFFu, ulo::result::kInvalidArgument) << "Buffer size overflow";
  std::shared_ptr<v10::IHeader> header;
  ULO_RETURN_IF_FAILED(op, HeaderCreator::CreateHeader(&header)) << "Failed to create header";
  auto window = TryMakeShared<streams::RelativeByteStream<composition::shared_ptr>>(stream);
  ULO_FAIL_IF(op, window == nullptr, ulo::result::kUnspecifiedError) << "Failed to create old byte buffer stream";
  ULO_RETURN_IF_FAILED(op, window->SetRange(Extent{v10::kEventLogHeaderSize, ring_size}))
      << "Failed to set relative stream";
  // A ring of that size, with the two other state fields at zero.
  const BufferState state{static_cast<std::uint32_t>(ring_size), 0, 0};
  std::shared_ptr<IBuffer> ring;
  // New logs always get v10::kRingVersion, and the header then records the version the ring itself
  // reports.
  ULO_RETURN_IF_FAILED(op, BufferCreator::CreateBuffer(v10::kRingVersion, window, state, ring))
      << "Failed to create buffer";
  header->SetBufferState(state);
  header->SetEventId(event_id);
  header->SetDiskId(disk_id);
  header->SetBufferVersion(ring->GetVersion());
  header->SetSerializerVersion(kSerializerVersion);
  header->SetLogVersion(kLogVersion);

  // Read back from the header, so the trace shows the state as it will be saved.
  BufferState recorded;
  header->GetBufferState(&recorded);
  platform::GUID stored_disk_id;
  SwapGuidByteOrder(stored_disk_id, disk_id);  // reads in the order of the GUID's text
  op.Note() << "Created audit log. Version:" << ulo::trace::Code(kLogVersion);
  op.Note() << "Header version:" << ulo::trace::Code(header->GetHeaderVersion())
            << ", header size:" << header->GetHeaderSize();
  op.Note() << "Buffer version:" << ulo::trace::Code(header->GetBufferVersion()) << ", buffer size:" << recorded.size;
  op.Note() << "Serializer version:" << ulo::trace::Code(header->GetSerializerVersion());
  op.Note() << "First event id:" << header->GetEventId();
  op.Note() << "Disk id:" << ulo::trace::Guid(stored_disk_id);
  ring.reset();
  window.reset();
  // The header is written last, so a failure in any earlier step leaves the stream without a new
  // header.
  ULO_RETURN_IF_FAILED(op, header->SaveHeader(*stream)) << "Failed to save header";
  return op.Succeed();
}

}  // namespace fde::audit

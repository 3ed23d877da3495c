/*
 * Stores items in a ring of fixed 1024-byte slots over a byte stream of exactly the ring's size.
 * Each item starts at a slot boundary as a big-endian length word followed by its bytes. head is
 * the slot the next push writes, tail the oldest item, and one slot always stays free so that head
 * == tail means empty. The shared core checks the stream and positions and reads and writes single
 * slots; the buffer pushes, pops and drops, while the enumerator walks from tail to head over a
 * read-only stream. Positions live only in the object, and GetState is how callers read them back
 * out.
 */
#include "audit/v10/circular_buffer.h"

#include <string_view>
#include <type_traits>
#include <vector>

#include "audit/traced_operation.h"
#include "audit/try_make_shared.h"
#include "audit/v10/big_endian.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::audit::v10 {
namespace {

// The addition is done in 64 bits so that it cannot wrap in 32. Example: with size 8192, position
// 7168 plus 1024 gives 8192 % 8192 = 0, the first slot.
constexpr std::uint32_t Next(std::uint32_t position, std::uint32_t size) noexcept {
  return static_cast<std::uint32_t>((std::uint64_t{position} + kSlotSize) % size);
}

// Builds the fixed trace names for the core's methods as string literals, one set per stream
// constness.
#define AUDIT_RING_CORE(stream) \
  "fde::audit::v10::details::CircularFixedSizeBase<class ulo_px::shared_ptr<class " stream ">,1024>"

// The read-only specialisation has no kWriteItem, since WriteItem exists only for writable
// streams.
template <bool kWritable>
struct CoreNames {
  static constexpr std::string_view kInit = AUDIT_RING_CORE("fde::streams::IByteStream") "::Init";
  static constexpr std::string_view kReadItem = AUDIT_RING_CORE("fde::streams::IByteStream") "::ReadItem";
  static constexpr std::string_view kWriteItem = AUDIT_RING_CORE("fde::streams::IByteStream") "::WriteItem";
};
template <>
struct CoreNames<false> {
  static constexpr std::string_view kInit = AUDIT_RING_CORE("fde::streams::IByteStream const ") "::Init";
  static constexpr std::string_view kReadItem = AUDIT_RING_CORE("fde::streams::IByteStream const ") "::ReadItem";
};
#undef AUDIT_RING_CORE

// The ring core over a writable (Stream = IByteStream) or a read-only stream.
template <class Stream>
class CircularFixedSizeBase {
  static constexpr bool kWritable = !std::is_const_v<Stream>;
  using Names = CoreNames<kWritable>;

 public:
  // Range checks first, then alignment, then the minimum.
  ulo::ResultCode Init(const std::shared_ptr<Stream>& stream, std::uint32_t size, std::uint32_t head,
                       std::uint32_t tail) noexcept {
    // Nothing is stored until every check passes, so a failed Init leaves size 0 and no stream.
    // Example: size 8192, head 3072, tail 0 passes, while head 8192 fails the range check.
    const ulo::trace::Function fn(Names::kInit);
    ULO_FAIL_IF(fn, stream == nullptr || stream->GetSize() != std::uint64_t{size}, ulo::result::kInvalidArgument)
        << "Incorrect stream size";
    ULO_FAIL_IF(fn, head >= size, ulo::result::kInvalidArgument)
        << "Invalid head position! Size:" << size << ", Head:" << head;
    ULO_FAIL_IF(fn, tail >= size, ulo::result::kInvalidArgument)
        << "Invalid tail position! Size:" << size << ", Tail:" << tail;
    ULO_FAIL_IF(fn, size % kSlotSize != 0, ulo::result::kInvalidArgument)
        << "Size is not aligned! Size:" << size << ", Item:" << kSlotSize;
    ULO_FAIL_IF(fn, head % kSlotSize != 0, ulo::result::kInvalidArgument)
        << "Head is not aligned! Head:" << head << ", Item:" << kSlotSize;
    ULO_FAIL_IF(fn, tail % kSlotSize != 0, ulo::result::kInvalidArgument)
        << "Tail is not aligned! Tail:" << tail << ", Item:" << kSlotSize;
    ULO_FAIL_IF(fn, size < kSmallestRing, ulo::result::kInvalidArgument)
        << "Size is too short! Size:" << size << ", Min:" << kSmallestRing;
    size_ = size;
    head_ = head;
    tail_ = tail;
    stream_ = stream;
    return 0;
  }

  // The length word is checked before anything else is read; `item` changes only on success.
  ulo::ResultCode ReadItem(std::uint32_t position, ByteVector* item) const noexcept {
    const ulo::trace::Function fn(Names::kReadItem);
    std::uint8_t word[kLengthWordSize];
    ULO_RETURN_IF_FAILED(fn, stream_->Read(position, kLengthWordSize, word)) << "Failed to read data size";
    // A damaged length word is caught here: setting its third byte to 0x7F, as the storage test
    // does, gives at least 0x7F00 = 32512, far beyond one slot.
    const std::uint32_t length = LoadBigEndian<std::uint32_t>(word);
    ULO_FAIL_IF(fn, length > kLargestItem, ulo::result::kUnexpected)
        << "Invalid data size! Provided: " << length << ", Expected:" << kSlotSize;
    // An empty item has no data to read (a read into no buffer would be refused).
    std::vector<std::uint8_t> bytes(length);
    if (length != 0) {
      ULO_RETURN_IF_FAILED(fn, stream_->Read(std::uint64_t{position} + kLengthWordSize, length, bytes.data()))
          << "Failed to read item data";
    }
    ByteVector local;
    // Appending can fail with a code of its own, which is returned before item is touched.
    ULO_RETURN_IF_FAILED(fn, local.append(bytes.data(), bytes.data() + length)) << "Failed to resize item data";
    *item = std::move(local);
    return 0;
  }

  ulo::ResultCode WriteItem(std::uint32_t position, const ByteVector& item) noexcept
    requires kWritable
  {
    const ulo::trace::Function fn(Names::kWriteItem);
    // The size limit is checked against the unnarrowed size, so the cast cannot hide an oversized
    // item.
    const std::uint32_t length = static_cast<std::uint32_t>(item.size());
    ULO_FAIL_IF(fn, item.size() > kLargestItem, ulo::result::kInvalidArgument)
        << "Invalid item size! Expected:" << kSlotSize << ", Provided:" << item.size();
    std::uint8_t word[kLengthWordSize];
    StoreBigEndian(word, length);
    // The length word is written before the data. If the data write then fails, PushItem has not
    // yet moved head, so that slot is still outside the ring.
    ULO_RETURN_IF_FAILED(fn, stream_->Write(position, kLengthWordSize, word)) << "Failed to write item size";
    if (length != 0) {
      ULO_RETURN_IF_FAILED(fn, stream_->Write(std::uint64_t{position} + kLengthWordSize, length, item.data()))
          << "Failed to write item data";
    }
    return 0;
  }

  // Measures the bytes from tail to head modulo the size. Example: size 8192, head 1024, tail 6144
  // gives (1024 + 8192 − 6144) % 8192 = 3072, which is 3 items.
  std::uint32_t Count() const noexcept { return ((head_ + size_ - tail_) % size_) / kSlotSize; }

 protected:
  std::shared_ptr<Stream> stream_;
  std::uint32_t size_ = 0;
  std::uint32_t head_ = 0;
  std::uint32_t tail_ = 0;
};

class CircularFixedSizeBuffer final : public IBuffer, private CircularFixedSizeBase<streams::IByteStream> {
 public:
  using CircularFixedSizeBase::Init;

  std::uint32_t GetVersion() const noexcept override { return kRingVersion; }
  // One slot is kept free, so 8 slots hold at most 7 items, or 7168 bytes.
  ulo::ResultCode GetCapacity(std::uint32_t* bytes) const noexcept override {
    *bytes = size_ - kSlotSize;
    return 0;
  }
  ulo::ResultCode GetFreeSpace(std::uint32_t* bytes) const noexcept override {
    // An empty ring's gap is the whole size. Example: 11 slots (11264 bytes) with head 10240 and
    // tail 0 give a gap of 1024, so no free space remains, which is the full ring of 10 items.
    const std::uint32_t gap = head_ == tail_ ? size_ : (tail_ + size_ - head_) % size_;
    *bytes = gap - kSlotSize;
    return 0;
  }
  ulo::ResultCode PushItem(const ByteVector& item) noexcept override {
    const ulo::trace::Function fn("fde::audit::v10::CircularFixedSizeBuffer<1024,65536>::PushItem");
    const std::uint32_t next = Next(head_, size_);
    // Fullness is tested before writing, so a full ring's stream is never touched.
    ULO_FAIL_IF(fn, next == tail_, ulo::result::kOutOfSpace) << "Buffer is full";
    ULO_RETURN_IF_FAILED(fn, WriteItem(head_, item)) << "Failed to write item";
    head_ = next;
    return 0;
  }
  bool HasItems() const noexcept override { return head_ != tail_; }
  ulo::ResultCode PopItem(ByteVector* item) noexcept override {
    const ulo::trace::Function fn("fde::audit::v10::CircularFixedSizeBuffer<1024,65536>::PopItem");
    // Reading the free slot at the tail would move the tail past the head.
    ULO_FAIL_IF(fn, head_ == tail_, ulo::result::kInvalidState) << "Buffer is empty";
    const std::uint32_t next = Next(tail_, size_);
    // tail moves only after a successful read, so a slot that ReadItem refuses stays the oldest
    // until DropItem skips it.
    ULO_RETURN_IF_FAILED(fn, ReadItem(tail_, item)) << "Failed to read item";
    tail_ = next;
    return 0;
  }
  void GetState(BufferState* state) const noexcept override { *state = BufferState{size_, head_, tail_}; }
  ulo::ResultCode DropItem() noexcept override {
    const ulo::trace::Function fn("fde::audit::v10::CircularFixedSizeBuffer<1024,65536>::DropItem");
    ULO_FAIL_IF(fn, head_ == tail_, ulo::result::kInvalidState) << "Buffer is empty";
    // DropItem discards without reading, so it can get past slots that PopItem cannot. Each drop
    // is traced at error level with its offset.
    fn.Note(ulo::trace_level::kError) << "Item dropped unread at:" << tail_;
    tail_ = Next(tail_, size_);
    return 0;
  }
};

// Works on its own copy of the positions over a const stream, so walking it changes neither the
// ring nor its data.
class CircularFixedSizeEnumerator final : public IBufferEnumerator,
                                          private CircularFixedSizeBase<const streams::IByteStream> {
 public:
  ulo::ResultCode Init(const std::shared_ptr<const streams::IByteStream>& stream, const BufferState& state) noexcept {
    const ulo::trace::Function fn("fde::audit::v10::CircularFixedSizeEnumerator<1024,65536>::Init");
    ULO_RETURN_IF_FAILED(fn, CircularFixedSizeBase::Init(stream, state.size, state.head, state.tail))
        << "Failed to initialize base";
    current_ = tail_;
    return 0;
  }

  std::uint32_t GetVersion() const noexcept override { return kRingVersion; }
  ulo::ResultCode GetCount(std::uint32_t* count) const noexcept override {
    *count = Count();
    return 0;
  }
  ulo::ResultCode Reset() noexcept override {
    current_ = tail_;
    return 0;
  }
  ulo::ResultCode MoveNext() noexcept override {
    // Returns kUnspecifiedError when already at the end, kFalse on stepping onto head, and 0 while
    // items remain.
    if (current_ == head_) return ulo::result::kUnspecifiedError;
    current_ = Next(current_, size_);
    return current_ == head_ ? ulo::result::kFalse : 0;
  }
  ulo::ResultCode GetCurrent(ByteVector* item) const noexcept override {
    // Returns kInvalidState at the end without opening a trace.
    if (current_ == head_) return ulo::result::kInvalidState;
    const ulo::trace::Function fn("fde::audit::v10::CircularFixedSizeEnumerator<1024,65536>::GetCurrent");
    ULO_RETURN_IF_FAILED(fn, ReadItem(current_, item)) << "Failed to read item";
    return 0;
  }
  bool HasCurrent() const noexcept override { return current_ != head_; }

 private:
  std::uint32_t current_ = 0;
};

}  // namespace
}  // namespace fde::audit::v10

namespace fde::audit {

ulo::ResultCode BufferCreator::CreateBuffer(std::uint32_t version, const std::shared_ptr<streams::IByteStream>& stream,
                                            const BufferState& state, std::shared_ptr<IBuffer>& out) noexcept {
  const TracedOperation op("fde::audit::BufferCreator::CreateBuffer");
  // Only kRingVersion is accepted. Allocation failure gives kUnspecifiedError instead of an
  // exception, and out is assigned only after Init succeeds.
  ULO_FAIL_IF(op, version != v10::kRingVersion, ulo::result::kInvalidVersion) << "Invalid version:" << version;
  auto buffer = TryMakeShared<v10::CircularFixedSizeBuffer>();
  ULO_FAIL_IF(op, buffer == nullptr, ulo::result::kUnspecifiedError) << "Failed to allocate object";
  ULO_RETURN_IF_FAILED(op, buffer->Init(stream, state.size, state.head, state.tail)) << "Failed to initialize object";
  out = std::move(buffer);
  return op.Succeed();
}

ulo::ResultCode BufferCreator::CreateEnumerator(std::uint32_t version,
                                                const std::shared_ptr<const streams::IByteStream>& stream,
                                                const BufferState& state,
                                                std::shared_ptr<IBufferEnumerator>& out) noexcept {
  const TracedOperation op("fde::audit::BufferCreator::CreateEnumerator");
  // Applies the same version, allocation and state checks as CreateBuffer; the enumerator starts
  // at the state's tail.
  ULO_FAIL_IF(op, version != v10::kRingVersion, ulo::result::kInvalidVersion) << "Invalid version:" << version;
  auto enumerator = TryMakeShared<v10::CircularFixedSizeEnumerator>();
  ULO_FAIL_IF(op, enumerator == nullptr, ulo::result::kUnspecifiedError) << "Failed to allocate object";
  ULO_RETURN_IF_FAILED(op, enumerator->Init(stream, state)) << "Failed to initialize object";
  out = std::move(enumerator);
  return op.Succeed();
}

}  // namespace fde::audit

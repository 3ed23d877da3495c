#pragma once
// The ring of the event log: fixed 1024-byte slots over a byte stream, each holding one item
// as a big-endian u32 length and at most 1020 bytes (the rest of the slot is left as it
// was). Items lie from tail forward, wrapping at the ring's end, up to but not including
// head; one slot always stays free, so head == tail means empty. The state lives in memory
// only; the event-log header keeps it between uses.

#include <cstdint>
#include <memory>

#include "audit/events.h"
#include "audit/v10/buffer_state.h"
#include "component/ulo/result/result_code.h"
#include "streams/byte_stream.h"

namespace fde::audit {

class IBuffer {
 public:
  virtual std::uint32_t GetVersion() const noexcept = 0;
  virtual ulo::ResultCode GetCapacity(std::uint32_t* bytes) const noexcept = 0;
  virtual ulo::ResultCode GetFreeSpace(std::uint32_t* bytes) const noexcept = 0;
  virtual ulo::ResultCode PushItem(const ByteVector& item) noexcept = 0;
  virtual bool HasItems() const noexcept = 0;
  // 0x8000006A on an empty ring.
  virtual ulo::ResultCode PopItem(ByteVector* item) noexcept = 0;
  virtual void GetState(BufferState* state) const noexcept = 0;
  // Gives up the oldest slot without reading it: the way past a slot whose length word is
  // damaged, which PopItem refuses for good. 0x8000006A on an empty ring.
  virtual ulo::ResultCode DropItem() noexcept = 0;
  virtual ~IBuffer() = default;
};

class IBufferEnumerator {
 public:
  virtual std::uint32_t GetVersion() const noexcept = 0;
  // Items in the whole ring, wherever the enumerator stands.
  virtual ulo::ResultCode GetCount(std::uint32_t* count) const noexcept = 0;
  virtual ulo::ResultCode Reset() noexcept = 0;
  // 0 on another item, 1 on reaching the end, 0x8000004B when already there.
  virtual ulo::ResultCode MoveNext() noexcept = 0;
  // 0x8000006A at the end.
  virtual ulo::ResultCode GetCurrent(ByteVector* item) const noexcept = 0;
  virtual bool HasCurrent() const noexcept = 0;
  virtual ~IBufferEnumerator() = default;
};

namespace v10 {

inline constexpr std::uint32_t kSlotSize = 1024;
inline constexpr std::uint32_t kRingVersion = 0x10000;
inline constexpr std::uint32_t kLengthWordSize = 4;
inline constexpr std::uint32_t kLargestItem = kSlotSize - kLengthWordSize;
inline constexpr std::uint32_t kSmallestRing = 2 * kSlotSize;

}  // namespace v10

class BufferCreator {
 public:
  // Only version 0x10000 (0x8000005B); a state that does not fit the stream is refused
  // (0x80000046). `out` is set only on success.
  static ulo::ResultCode CreateBuffer(std::uint32_t version, const std::shared_ptr<streams::IByteStream>& stream,
                                      const BufferState& state, std::shared_ptr<IBuffer>& out) noexcept;
  // Standing on the oldest item.
  static ulo::ResultCode CreateEnumerator(std::uint32_t version,
                                          const std::shared_ptr<const streams::IByteStream>& stream,
                                          const BufferState& state, std::shared_ptr<IBufferEnumerator>& out) noexcept;
};

}  // namespace fde::audit

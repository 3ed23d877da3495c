#pragma once
// Small pieces for the tests of the ring, the storage and the data helpers: a byte stream
// of an exact length in memory, a clock that always reads the same time, and stored event
// blobs with a chosen id and type.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "audit/serialization_helper.h"
#include "audit/v10/serializer.h"
#include "sample_events.h"
#include "streams/byte_stream.h"
#include "system/datetime_provider.h"

namespace fde::audit::test {

class MemoryByteStream final : public streams::IByteStream {
 public:
  explicit MemoryByteStream(std::size_t size, std::uint8_t fill = 0xCC) : bytes(size, fill) {}
  ulo::ResultCode Read(std::uint64_t offset, std::uint32_t count, void* buffer) const noexcept override {
    if (buffer == nullptr || offset + count < offset || offset + count > bytes.size()) {
      return ulo::result::kInvalidArgument;
    }
    if (count != 0) std::memcpy(buffer, bytes.data() + offset, count);
    return 0;
  }
  ulo::ResultCode Write(std::uint64_t offset, std::uint32_t count, const void* data) noexcept override {
    if (data == nullptr || offset + count < offset || offset + count > bytes.size()) {
      return ulo::result::kInvalidArgument;
    }
    ++writes;
    if (count != 0) std::memcpy(bytes.data() + offset, data, count);
    return 0;
  }
  std::uint64_t GetSize() const noexcept override { return bytes.size(); }
  ulo::ResultCode SetSize(std::uint64_t) noexcept override { return ulo::result::kNotSupported; }

  std::vector<std::uint8_t> bytes;
  int writes = 0;
};

class FixedClock final : public system::DatetimeProvider {
 public:
  ulo::ResultCode GetCurrentDateTime(system::DateTime& now) noexcept override {
    now = time;
    return 0;
  }
  system::DateTime time{2025, 6, 1, 12, 0, 0, 0, 0};
};

// A stored event of `type` (not 3) with `id`; its custom part is empty.
inline ByteVector EventBlob(const ISerializer& serializer, std::uint64_t id, std::uint32_t type = 8) {
  DiskUnlockedEvent record;
  FillHead(record, type, id);
  ByteVector blob;
  if (SerializationHelper::Serialize(serializer, record, blob) != 0) std::abort();
  return blob;
}

inline BaseEvent HeadOf(const ISerializer& serializer, const ByteVector& blob) {
  BaseEvent head;
  ByteVector custom_part;
  if (serializer.Deserialize(blob, head, custom_part) != 0) std::abort();
  return head;
}

inline OverflowEvent OverflowOf(const ISerializer& serializer, const ByteVector& blob) {
  OverflowEvent record;
  if (SerializationHelper::Deserialize(serializer, blob, record) != 0) std::abort();
  return record;
}

}  // namespace fde::audit::test

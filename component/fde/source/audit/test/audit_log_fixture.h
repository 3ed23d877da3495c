#pragma once
// Small pieces for the tests of the ring, the storage and the data helpers: a byte stream
// of an exact length in memory, a clock that always reads the same time, and stored event
// blobs with a chosen id and type.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "audit/serialization_helper.h"
#include "audit/v10/serializer.h"
#include "sample_events.h"
#include "streams/byte_stream.h"
#include "system/datetime_provider.h"

namespace fde::audit::test {

// Ends the running test as failed when a step it builds on fails: the test framework
// catches the exception, reports `step` with its code and goes on with the next test.
inline void RequireSuccess(ulo::ResultCode rc, const char* step) {
  if (rc == 0) return;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(rc));
  throw std::runtime_error(std::string(step) + " failed with " + code);
}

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
  RequireSuccess(SerializationHelper::Serialize(serializer, record, blob), "Serializing a sample event");
  return blob;
}

inline BaseEvent HeadOf(const ISerializer& serializer, const ByteVector& blob) {
  BaseEvent head;
  ByteVector custom_part;
  RequireSuccess(serializer.Deserialize(blob, head, custom_part), "Decoding a stored event's head");
  return head;
}

inline OverflowEvent OverflowOf(const ISerializer& serializer, const ByteVector& blob) {
  OverflowEvent record;
  RequireSuccess(SerializationHelper::Deserialize(serializer, blob, record), "Decoding an overflow record");
  return record;
}

}  // namespace fde::audit::test

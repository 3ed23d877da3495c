#pragma once
// The fuzzers' byte stream over the input, and the event-log cycle they drive over a
// loaded header and ring.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "audit/storage.h"
#include "audit/v10/merger.h"
#include "audit/v10/serializer.h"
#include "streams/byte_stream.h"

namespace fde::audit::fuzz {

// The input as a byte stream of exactly its size.
class InputByteStream final : public streams::IByteStream {
 public:
  InputByteStream(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {}
  // Takes new bytes into the storage it has: a stream reused across inputs faults no new
  // pages in.
  void Assign(const std::uint8_t* data, std::size_t size) { bytes_.assign(data, data + size); }
  ulo::ResultCode Read(std::uint64_t offset, std::uint32_t count, void* buffer) const noexcept override {
    if (!Inside(offset, count, buffer)) return ulo::result::kInvalidArgument;
    if (count != 0) std::memcpy(buffer, bytes_.data() + offset, count);
    return 0;
  }
  ulo::ResultCode Write(std::uint64_t offset, std::uint32_t count, const void* data) noexcept override {
    if (!Inside(offset, count, data)) return ulo::result::kInvalidArgument;
    if (count != 0) std::memcpy(bytes_.data() + offset, data, count);
    return 0;
  }
  std::uint64_t GetSize() const noexcept override { return bytes_.size(); }
  ulo::ResultCode SetSize(std::uint64_t) noexcept override { return ulo::result::kNotSupported; }

 private:
  bool Inside(std::uint64_t offset, std::uint32_t count, const void* buffer) const noexcept {
    return buffer != nullptr && offset + count >= offset && offset + count <= bytes_.size();
  }
  std::vector<std::uint8_t> bytes_;
};

// Walks every item an enumerator offers; the walk must end within the ring's slot count.
inline void WalkAll(IBufferEnumerator& walker, std::uint32_t slots) {
  std::uint32_t count = 0;
  walker.GetCount(&count);
  if (count >= slots && slots != 0) __builtin_trap();
  ByteVector item;
  std::uint32_t steps = 0;
  while (walker.HasCurrent()) {
    if (walker.GetCurrent(&item) == 0 && item.size() > 1020) __builtin_trap();
    walker.MoveNext();
    if (++steps > count) __builtin_trap();
  }
}

// The reads and the write a log sees: front, pop, and a push that may merge.
inline void ExerciseStorage(const std::shared_ptr<v10::IHeader>& header, const std::shared_ptr<IBuffer>& ring) {
  std::shared_ptr<IStorage> storage;
  if (StorageCreator::CreateStorage(header, ring, storage) != 0) return;
  ByteVector front;
  storage->GetFront(&front);
  storage->Pop();
  auto serializer = std::make_shared<v10::Serializer>();
  platform::GUID disk_id;
  header->GetDiskId(&disk_id);
  v10::Merger merger(3, header->GetEventId() + 2, disk_id, serializer, std::make_shared<system::DatetimeProvider>());
  ByteVector event;
  for (std::uint8_t b : {1, 2, 3, 4}) event.append(b);
  // Pushing until the ring fills makes the next push evict and merge whatever the input held.
  std::uint32_t capacity = 0;
  ring->GetCapacity(&capacity);
  for (std::uint32_t i = 0; i <= capacity / 1024 + 1; ++i) {
    if (storage->Push(event, merger) != 0) break;
  }
}

}  // namespace fde::audit::fuzz

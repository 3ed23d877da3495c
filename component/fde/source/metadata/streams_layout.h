#pragma once
// The stream directory of a metafile instance before or after a resize: entries in the
// directory format {u32 id, u32 streamMfOffset, u32 size}, where the first area begins
// (header end) and where the last one ends (occupied end).

#include <cstdint>
#include <memory>

#include "component/ulo/result/result_code.h"
#include "endpoint/common/aligned_buffer.h"

namespace fde::metadata {

class StreamsLayout {
 public:
  struct Entry {
    std::uint32_t id;
    std::uint32_t offset;
    std::uint32_t size;
  };

  ulo::ResultCode PopulateFrom(const std::uint8_t* entries, std::uint16_t count, bool reserve) noexcept;
  ulo::ResultCode DuplicateFrom(const StreamsLayout& other) noexcept;
  // Appends an entry into the room PopulateFrom reserved.
  void AppendReserved(std::uint32_t id) noexcept;
  bool Find(std::uint32_t id, std::uint16_t* index) const noexcept;
  // Sequential allocation after the header region of `header` (a fixed header).
  void Compute(const std::uint8_t* header) noexcept;

  Entry GetEntry(std::uint16_t index) const noexcept;
  void SetSize(std::uint16_t index, std::uint32_t size) noexcept;

  std::uint16_t count() const noexcept { return count_; }
  std::uint64_t header_end() const noexcept { return header_end_; }
  std::uint64_t occupied_end() const noexcept { return occupied_end_; }
  const std::shared_ptr<streams::AlignedBuffer>& holder() const noexcept { return holder_; }

 private:
  std::shared_ptr<streams::AlignedBuffer> holder_ = std::make_shared<streams::AlignedBuffer>();
  std::uint16_t count_ = 0;
  std::uint64_t header_end_ = 0;
  std::uint64_t occupied_end_ = 0;
};

}  // namespace fde::metadata

#pragma once
// One metafile instance (replica) reached through a byte stream that presents exactly it:
// recognition, load with its four validity flags, creation, sealing with the embedded
// digest, verification, replication from a sound instance and stream-area resizing.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "component/ulo/result/result_code.h"
#include "crypto/digest_context.h"
#include "endpoint/common/aligned_buffer.h"
#include "endpoint/disk_tag/disk_tag.h"
#include "metadata/metafile_format.h"
#include "streams/byte_stream.h"

namespace fde::metadata {

// The four properties of an instance, also the shape of a load's requested options
// (1 = the property is required).
struct ValidationSummary {
  std::uint8_t validHeaderTag = 0;
  std::uint8_t validVersion = 0;
  std::uint8_t validAllocations = 0;
  std::uint8_t validSignature = 0;

  static constexpr ValidationSummary All() noexcept { return {1, 1, 1, 1}; }
  static constexpr ValidationSummary None() noexcept { return {0, 0, 0, 0}; }
  bool IsValid() const noexcept { return validHeaderTag && validVersion && validAllocations && validSignature; }
  void SetAll(bool value) noexcept {
    validHeaderTag = validVersion = validAllocations = validSignature = value ? 1 : 0;
  }
};

struct StreamExtent {
  std::uint64_t offset = ~0ull;
  std::uint64_t size = 0;
  bool found = false;
};

class StreamsLayout;

class MetafileInstanceAccessorBase {
 public:
  MetafileInstanceAccessorBase(std::uint32_t index, std::shared_ptr<streams::IByteStream> stream) noexcept
      : index_(index), stream_(std::move(stream)) {}
  virtual ~MetafileInstanceAccessorBase() = default;
  MetafileInstanceAccessorBase(const MetafileInstanceAccessorBase&) = delete;
  MetafileInstanceAccessorBase& operator=(const MetafileInstanceAccessorBase&) = delete;

  std::uint32_t GetInstanceIndex() const noexcept { return index_; }
  std::uint64_t GetOccupiedSize() const noexcept { return occupied_size_; }
  std::uint64_t GetAllocationSize() const noexcept { return allocation_size_; }
  // This instance's disk offset from the header's metafile location; all bits set when the
  // header tag was not found.
  std::uint64_t GetDiskOffset() const noexcept;
  const std::uint8_t* GetHeader() const noexcept;
  std::uint8_t* GetHeader() noexcept;
  const std::shared_ptr<streams::AlignedBuffer>& GetHeaderHolder() const noexcept { return holder_; }
  const std::uint8_t* GetDigest() const noexcept;
  const ValidationSummary& GetValidationSummary() const noexcept { return summary_; }
  bool IsValid() const noexcept { return summary_.IsValid(); }
  std::uint64_t GetGeneration() const noexcept;
  const std::shared_ptr<streams::IByteStream>& GetStream() const noexcept { return stream_; }

  ulo::ResultCode Load(const ValidationSummary& options) noexcept;
  ulo::ResultCode Create(const streams::IAlignedBuffer& source, const std::uint8_t* alias) noexcept;
  ulo::ResultCode Seal() noexcept;
  ulo::ResultCode VerifyOnDisk() noexcept;
  ulo::ResultCode ReplicateFrom(const MetafileInstanceAccessorBase& master) noexcept;
  StreamExtent FindStream(std::uint32_t id) const noexcept;

  // Resizing (planned as a pair of layouts, then carried out in place).
  ulo::ResultCode ProjectStreamAreaResize(std::uint32_t id, std::uint32_t length, StreamsLayout& pre,
                                          StreamsLayout& post) noexcept;
  ulo::ResultCode ResizeStreamAreaExtentInternal(const StreamsLayout& pre, const StreamsLayout& post) noexcept;
  ulo::ResultCode MoveSectorsRelative(std::uint64_t destination, std::uint64_t source, std::uint64_t count) noexcept;

 private:
  std::uint32_t index_;
  std::shared_ptr<streams::IByteStream> stream_;
  std::shared_ptr<streams::AlignedBuffer> holder_;
  std::uint64_t allocation_size_ = 0;
  std::uint64_t occupied_size_ = 0;
  ValidationSummary summary_{};
};

// A 512-byte header holder for a new instance: label, fixed header carrying the disk tag
// built from `disk_id` and `location`, version 302, generation 1, empty directory.
ulo::ResultCode MetafileComposeEmptyHeader(const mbr::DiskId& disk_id, const mbr::MetafileLocation& location,
                                           std::shared_ptr<streams::AlignedBuffer>* holder,
                                           std::uint8_t** alias) noexcept;

// Header recognition in a buffer that holds the instance from offset 0. `flags` receives
// the header-tag and version flags; `header` the fixed header or null.
ulo::ResultCode RecognizePreloadedHeader(const ValidationSummary& options, std::span<const std::uint8_t> buffer,
                                         ValidationSummary* flags, const std::uint8_t** header) noexcept;

// As RecognizePreloadedHeader, and the instance is identified: its index among the three
// offsets of the header's metafile location and its allocation size.
ulo::ResultCode RecognizeHeader(const ValidationSummary& options, std::span<const std::uint8_t> buffer,
                                std::uint64_t disk_offset, ValidationSummary* flags, std::uint32_t* index,
                                std::uint64_t* allocation_size, const std::uint8_t** header) noexcept;

// Raises the generation, writes the header, digests [0, occupied) from the stream and
// writes the header again with the digest.
ulo::ResultCode Seal(streams::IByteStream& stream, streams::IAlignedBuffer& holder, std::uint64_t occupied,
                     std::uint8_t* alias) noexcept;
ulo::ResultCode HashForUpdate(std::uint8_t* header, const streams::IByteStream& stream,
                              std::uint64_t occupied) noexcept;
ulo::ResultCode HashRecalculate(const std::uint8_t* header, const streams::IByteStream& stream, std::uint64_t occupied,
                                std::span<std::uint8_t, 32> out) noexcept;
// Digests [0, length) of the stream without the 38-byte record at `record_offset`.
ulo::ResultCode HashSectors(crypto::DigestContext& context, const streams::IByteStream& stream, std::uint64_t length,
                            std::uint64_t record_offset) noexcept;
ulo::ResultCode CopyStream(streams::IByteStream& destination, const streams::IByteStream& source) noexcept;
ulo::ResultCode MoveSectorsRelative(streams::IByteStream& stream, std::uint64_t destination, std::uint64_t source,
                                    std::uint64_t count) noexcept;

}  // namespace fde::metadata

namespace fde::streams {
// Zeroes [offset, offset + count) of the stream.
ulo::ResultCode FillWithValue(IByteStream& stream, std::uint64_t offset, std::uint32_t count) noexcept;
}  // namespace fde::streams

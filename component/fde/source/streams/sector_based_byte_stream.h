#pragma once
// A whole sector stream presented as a byte stream with byte granularity. A write that
// covers a sector only in part reads that sector first and writes it back whole. Nothing
// here is traced; failures of the parent pass through with their own codes.

#include <cstdint>
#include <cstring>

#include "endpoint/common/aligned_buffer.h"
#include "streams/byte_stream.h"
#include "streams/composition.h"
#include "streams/sector_stream.h"
#include "streams/stream_helpers.h"

namespace fde::streams {

template <class P>
class SectorBasedByteStream final : public IByteStream {
  using Holder = ParentHolder<P, ISectorStream>;

 public:
  explicit SectorBasedByteStream(typename Holder::Argument parent) noexcept : parent_(parent) {}

  ulo::ResultCode Read(std::uint64_t offset, std::uint32_t byte_count, void* buffer) const noexcept override {
    Span span;
    if (const ulo::ResultCode rc = Validate(offset, byte_count, buffer, &span); rc != 0 || byte_count == 0) return rc;
    AlignedBuffer covered;
    if (const ulo::ResultCode rc = ISectorStream::AllocateAlignedBuffer(parent_.get(), covered, span.sector_count);
        ulo::Failed(rc)) {
      return rc;
    }
    if (const ulo::ResultCode rc = parent_.get().Read(span.first_sector, span.sector_count, covered.data());
        ulo::Failed(rc)) {
      return rc;
    }
    std::memcpy(buffer, covered.data() + span.head, byte_count);
    return 0;
  }

  ulo::ResultCode Write(std::uint64_t offset, std::uint32_t byte_count, const void* data) noexcept override {
    Span span;
    if (const ulo::ResultCode rc = Validate(offset, byte_count, data, &span); rc != 0 || byte_count == 0) return rc;
    AlignedBuffer covered;
    if (const ulo::ResultCode rc = PrepareCoveredSectors(byte_count, span, covered); ulo::Failed(rc)) {
      return rc;
    }
    if constexpr (!Holder::kWritable) {
      // Prepared like a write so that a bad range or an unreadable parent reports as such,
      // then refused: nothing is ever written through a const parent.
      return ulo::result::kNotSupported;
    } else {
      std::memcpy(covered.data() + span.head, data, byte_count);
      return parent_.get().Write(span.first_sector, span.sector_count, covered.data());
    }
  }

  std::uint64_t GetSize() const noexcept override {
    return parent_.get().GetStreamSize() * parent_.get().GetSectorSize();
  }
  ulo::ResultCode SetSize(std::uint64_t) noexcept override { return ulo::result::kNotSupported; }

 private:
  struct Span {
    std::uint64_t head = 0;
    std::uint64_t first_sector = 0;
    std::uint64_t sector_count = 0;
  };

  // Steps shared by Read and Write: the argument checks and the covered sectors.
  ulo::ResultCode Validate(std::uint64_t offset, std::uint32_t byte_count, const void* buffer,
                           Span* span) const noexcept {
    if (buffer == nullptr) return ulo::result::kInvalidArgument;
    const std::uint64_t end = offset + byte_count;
    if (end < offset || end > GetSize()) return ulo::result::kInvalidArgument;
    if (byte_count == 0) return 0;
    const std::uint16_t sector_size = parent_.get().GetSectorSize();
    span->head = offset % sector_size;
    span->first_sector = offset / sector_size;
    span->sector_count = BytesToSectorsRoundUp(span->head + byte_count, sector_size);
    if (span->sector_count * sector_size > 0xFFFFFFFFu) return ulo::result::kInvalidArgument;
    return 0;
  }

  // The buffer of the covered sectors; a range that covers a sector only in part brings
  // that sector's current bytes (the first and, when different, the last) along.
  ulo::ResultCode PrepareCoveredSectors(std::uint32_t byte_count, const Span& span,
                                        AlignedBuffer& covered) const noexcept {
    const ISectorStream& parent = parent_.get();
    if (const ulo::ResultCode rc = ISectorStream::AllocateAlignedBuffer(parent, covered, span.sector_count);
        ulo::Failed(rc)) {
      return rc;
    }
    const std::uint32_t sector_size = parent.GetSectorSize();
    if (span.head == 0 && span.sector_count * sector_size == byte_count) return 0;
    AlignedBuffer one;
    if (const ulo::ResultCode rc = ISectorStream::AllocateAlignedBuffer(parent, one, 1); ulo::Failed(rc)) return rc;
    if (const ulo::ResultCode rc = ReadBufferFromSectorStream(parent, one, span.first_sector); ulo::Failed(rc)) {
      return rc;
    }
    std::memcpy(covered.data(), one.data(), sector_size);
    if (span.sector_count >= 2) {
      const std::uint64_t last = span.first_sector + span.sector_count - 1;
      if (const ulo::ResultCode rc = ReadBufferFromSectorStream(parent, one, last); ulo::Failed(rc)) return rc;
      std::memcpy(covered.data() + (span.sector_count - 1) * sector_size, one.data(), sector_size);
    }
    return 0;
  }

  Holder parent_;
};

}  // namespace fde::streams

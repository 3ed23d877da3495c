/*
 * Requests are counted in sectors. Read and Write check first and count against the window length
 * and the buffer against the parent's I/O alignment, then add the window's start to address the
 * parent. Sector size and alignment come from the parent at each call. P chooses, through
 * ParentHolder, whether the parent is owned and whether writes reach it.
 */
#pragma once
// A window of sectors [offset, offset + length) of a parent sector stream, presented as a
// sector stream whose sector 0 is the parent's sector `offset`. A new window is empty; only
// SetRange gives it an extent, and a refused extent leaves the previous one in force.

#include <cstdint>

#include "component/ulo/util/trace/operation.h"
#include "endpoint/common/extent.h"
#include "streams/composition.h"
#include "streams/sector_stream.h"
#include "streams/trace_text.h"

namespace fde::streams {

template <class P>
class RelativeSectorStream final : public ISectorStream {
  using Holder = ParentHolder<P, ISectorStream>;

 public:
  explicit RelativeSectorStream(typename Holder::Argument parent) noexcept : parent_(parent) {}

  ulo::ResultCode Read(std::uint64_t first, std::uint64_t count, void* buffer) const noexcept override {
    const ulo::trace::Function fn("fde::streams::RelativeSectorStream<P>::Read");
    ULO_RETURN_IF_FAILED(fn, ValidateReadWriteArguments(first, count, buffer)) << "ValidateReadWriteArguments() failed.";
    // This sum cannot wrap, because first + count <= length_ and SetRange kept offset_ + length_
    // within the parent. With window {2048, 64}, first 10 reaches parent sector 2058.
    ULO_RETURN_IF_FAILED(fn, parent_.get().Read(first + offset_, count, buffer)) << "Base stream Read() failed.";
    return 0;
  }

  ulo::ResultCode Write(std::uint64_t first, std::uint64_t count, const void* data) noexcept override {
    const ulo::trace::Function fn("fde::streams::RelativeSectorStream<P>::Write");
    ULO_RETURN_IF_FAILED(fn, ValidateReadWriteArguments(first, count, data)) << "ValidateReadWriteArguments() failed.";
    // This is compiled out for const holders, whose parent Write is not callable; those return
    // kNotSupported once the arguments pass.
    if constexpr (Holder::kWritable) {
      ULO_RETURN_IF_FAILED(fn, parent_.get().Write(first + offset_, count, data)) << "Base stream Write() failed.";
      return 0;
    } else {
      return fn.Fail(ulo::result::kNotSupported) << "Base stream Write() failed.";
    }
  }

  std::uint64_t GetStreamSize() const noexcept override { return length_; }
  ulo::ResultCode SetStreamSize(std::uint64_t) noexcept override { return ulo::result::kNotSupported; }
  std::uint16_t GetSectorSize() const noexcept override { return parent_.get().GetSectorSize(); }
  std::uint8_t GetIoAlignment() const noexcept override { return parent_.get().GetIoAlignment(); }

  // Moves the window to `extent` (in parent sectors); it must end inside the parent.
  ulo::ResultCode SetRange(const Extent& extent) noexcept {
    const ulo::trace::Function fn("fde::streams::RelativeSectorStream<P>::SetRange");
    const std::uint64_t parent_size = parent_.get().GetStreamSize();
    ULO_FAIL_IF(fn, !extent.IsValid(), ulo::result::kInvalidArgument)
        << "relativeExtent.offset + relativeExtent.length overflow. relativeExtent=" << ExtentText(extent);
    // With a parent of 4096 sectors, {4000, 96} ends exactly at the end and passes, while {4000,
    // 97} fails.
    ULO_FAIL_IF(fn, extent.offset + extent.length > parent_size, ulo::result::kInvalidArgument)
        << "relativeExtent extends beyond the parent stream." << " relativeExtent=" << ExtentText(extent)
        << ", parent stream size=" << parent_size << " sectors";
    offset_ = extent.offset;
    length_ = extent.length;
    return 0;
  }

  ulo::ResultCode ValidateReadWriteArguments(std::uint64_t first, std::uint64_t count,
                                             const void* buffer) const noexcept {
    const ulo::trace::Function fn("fde::streams::RelativeSectorStream<P>::ValidateReadWriteArguments");
    ULO_FAIL_IF(fn, buffer == nullptr, ulo::result::kInvalidArgument) << "buffer is null.";
    // The alignment is a power-of-two exponent: the buffer address must be a multiple of
    // 2^exponent.
    const std::uint8_t exponent = GetIoAlignment();
    const auto address = reinterpret_cast<std::uintptr_t>(buffer);
    // Exponent 9 gives mask 0x1FF, so 0x1200 passes and 0x1210 fails. Exponent 0 accepts any
    // address, and 64 or more skips the test because the shift would be undefined.
    ULO_FAIL_IF(fn, exponent < 64 && (address & ((std::uint64_t{1} << exponent) - 1)) != 0,
                ulo::result::kInvalidArgument)
        << "buffer " << HexText(address) << " is not aligned to " << ulo::trace::HexByte(exponent) << " bits.";
    // This is checked before the bound so that a wrapped sum, such as first 2^64 - 1 with count 2,
    // cannot slip under length_.
    ULO_FAIL_IF(fn, first + count < first, ulo::result::kInvalidArgument) << "offset + sectorCount overflow.";
    ULO_FAIL_IF(fn, first + count > length_, ulo::result::kInvalidArgument)
        << "Requested access beyond the stream range. offset=" << first << " sectors, sectorCount=" << count
        << " sectors, streamSize=" << length_ << " sectors";
    return 0;
  }

 private:
  // The extent stays zero until SetRange succeeds, so before then only zero-sector accesses at
  // sector 0 pass.
  Holder parent_;
  std::uint64_t offset_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace fde::streams

/*
 * P picks a ParentHolder, which fixes how the parent is kept and whether writes reach it. Read and
 * Write check each request against the window length, then add the window's start to address the
 * parent. GetSize reports the window length, and SetSize is refused.
 */
#pragma once
// A window of bytes [offset, offset + length) of a parent byte stream. A new window is
// empty; only SetRange gives it an extent, and a refused extent leaves the previous one.

#include <cstdint>

#include "component/ulo/util/trace/operation.h"
#include "endpoint/common/extent.h"
#include "streams/byte_stream.h"
#include "streams/composition.h"

namespace fde::streams {

template <class P>
class RelativeByteStream final : public IByteStream {
  using Holder = ParentHolder<P, IByteStream>;

 public:
  explicit RelativeByteStream(typename Holder::Argument parent) noexcept : parent_(parent) {}

  ulo::ResultCode Read(std::uint64_t offset, std::uint32_t byte_count, void* buffer) const noexcept override {
    const ulo::trace::Function fn("fde::streams::RelativeByteStream<P>::Read");
    ULO_RETURN_IF_FAILED(fn, ValidateReadWriteArguments(offset, byte_count, buffer))
        << "ValidateReadWriteArguments() failed.";
    // This sum cannot wrap, because offset + byte_count <= length_ and SetRange kept offset_ +
    // length_ within the parent. With window {4096, 1024}, offset 100 maps to parent byte 4196.
    ULO_RETURN_IF_FAILED(fn, parent_.get().Read(offset + offset_, byte_count, buffer)) << "Base stream Read() failed.";
    return 0;
  }

  ulo::ResultCode Write(std::uint64_t offset, std::uint32_t byte_count, const void* data) noexcept override {
    const ulo::trace::Function fn("fde::streams::RelativeByteStream<P>::Write");
    ULO_RETURN_IF_FAILED(fn, ValidateReadWriteArguments(offset, byte_count, data))
        << "ValidateReadWriteArguments() failed.";
    // This branch is discarded for const holders, where get() returns a const parent whose Write
    // cannot be called. Arguments are still checked first, so bad ones fail with kInvalidArgument.
    if constexpr (Holder::kWritable) {
      ULO_RETURN_IF_FAILED(fn, parent_.get().Write(offset + offset_, byte_count, data))
          << "Base stream Write() failed.";
      return 0;
    } else {
      return fn.Fail(ulo::result::kNotSupported) << "Base stream Write() failed.";
    }
  }

  std::uint64_t GetSize() const noexcept override { return length_; }
  ulo::ResultCode SetSize(std::uint64_t) noexcept override { return ulo::result::kNotSupported; }

  ulo::ResultCode SetRange(const Extent& extent) noexcept {
    const ulo::trace::Function fn("fde::streams::RelativeByteStream<P>::SetRange");
    // The parent's size is read on each call, so the extent is checked against the parent's size
    // at this moment.
    const std::uint64_t parent_size = parent_.get().GetSize();
    ULO_FAIL_IF(fn, !extent.IsValid(), ulo::result::kInvalidArgument)
        << "relativeExtent.offset + relativeExtent.length overflow. relativeExtent=" << ExtentText(extent);
    // With a parent of 1000 bytes, {900, 100} ends exactly at the end and passes, while {900, 101}
    // fails.
    ULO_FAIL_IF(fn, extent.offset + extent.length > parent_size, ulo::result::kInvalidArgument)
        << "relativeExtent extends beyond the parent stream." << " relativeExtent=" << ExtentText(extent)
        << ", parent stream size=" << parent_size << " bytes";
    offset_ = extent.offset;
    length_ = extent.length;
    return 0;
  }

  ulo::ResultCode ValidateReadWriteArguments(std::uint64_t offset, std::uint32_t byte_count,
                                             const void* buffer) const noexcept {
    const ulo::trace::Function fn("fde::streams::RelativeByteStream<P>::ValidateReadWriteArguments");
    ULO_FAIL_IF(fn, buffer == nullptr, ulo::result::kInvalidArgument) << "buffer is null.";
    // Offset 2^64 - 1 with 2 bytes wraps to 1, which is below offset, so it is refused before the
    // bound check.
    ULO_FAIL_IF(fn, offset + byte_count < offset, ulo::result::kInvalidArgument) << "offset + byteCount overflow.";
    ULO_FAIL_IF(fn, offset + byte_count > length_, ulo::result::kInvalidArgument)
        << "Requested access beyond the stream range. offset=" << offset << " bytes, byteCount=" << byte_count
        << " bytes, streamSize=" << length_ << " bytes";
    return 0;
  }

 private:
  // Both window fields stay zero until SetRange succeeds, so before then only zero-byte accesses
  // at offset 0 pass.
  Holder parent_;
  std::uint64_t offset_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace fde::streams

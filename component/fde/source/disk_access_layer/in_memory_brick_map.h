/*
 * Implements every brick-map operation that does not touch the specific-state mask, once for both
 * map versions, over a buffer the map adopts rather than copies. Initialize checks the buffer
 * against Map::BufferSize, then caches the brick size as a shift and the bitmap's offset and
 * length from GetBrickMapLayout. The state queries and setters turn extents into brick spans with
 * ToBricks and read or write bits at Bitmap() through the bits helpers. The derived Map builds its
 * own specific-state operations on Mask(), BitmapRun and params(). Because the buffer is shared,
 * every other holder of it sees each bit change at once.
 */
#pragma once
// The in-memory brick map shared by both versions. `Map` (BrickMapV1 or BrickMapV2) gives
// its buffer size, its trace names and the six operations on the specific state; the rest
// is one code path for both.

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "component/ulo/util/trace/operation.h"
#include "disk_access_layer/brick_bits.h"
#include "disk_access_layer/ibrick_map.h"
#include "mbr/disk_access_helpers.h"

// The qualified names under which a version's shared operations trace.
#define FDE_BRICK_MAP_TRACE_NAMES(Version)                                                                \
  static constexpr std::string_view kInitializeName = FDE_BRICK_MAP_BASE_NAME(Version) "::Initialize";  \
  static constexpr std::string_view kCreateAlignedBufferName =                                          \
      FDE_BRICK_MAP_BASE_NAME(Version) "::CreateAlignedBuffer";                                         \
  static constexpr std::string_view kCopyDataToName = FDE_BRICK_MAP_BASE_NAME(Version) "::CopyDataTo";  \
  static constexpr std::string_view kCopyDataFromName = FDE_BRICK_MAP_BASE_NAME(Version) "::CopyDataFrom"
// The #Version stringising and adjacent-literal concatenation build each trace name as one
// compile-time literal, so the names cost nothing at run time and live as long as the program.
#define FDE_BRICK_MAP_BASE_NAME(Version)                                                \
  "fde::disk_access_layer::InMemoryBrickMapBase<class fde::disk_access_layer::" #Version \
  ",class fde::disk_access_layer::IBrickMap>"

namespace fde::disk_access_layer {

// The bricks [first, first + count) that hold any byte of an extent.
struct BrickSpan {
  std::uint32_t first;
  std::uint32_t count;
};

// Map supplies the static BufferSize and the trace-name constants used below; the destructor is
// protected, so objects are made through a class derived from this one.
template <class Map, class Interface>
class InMemoryBrickMapBase : public Interface {
 public:
  InMemoryBrickMapBase() noexcept = default;
  // A copy would hold the same record pointer, so two maps would write the same bits.
  InMemoryBrickMapBase(const InMemoryBrickMapBase&) = delete;
  InMemoryBrickMapBase& operator=(const InMemoryBrickMapBase&) = delete;

  // Adopts `buffer` as the map's record, as it is: a record read from a journal becomes a
  // map without a copy. The caller keeps seeing the map's changes through its pointer.
  ulo::ResultCode Initialize(const BrickMapParams& params, std::shared_ptr<streams::IAlignedBuffer> buffer) noexcept {
    const ulo::trace::Function fn(Map::kInitializeName);
    // A second Initialize fails before anything changes; members are assigned only after the
    // params and size checks pass, so a failed call leaves the map uninitialised.
    ULO_FAIL_IF(fn, IsInitialized(), ulo::result::kAlreadyDone) << "brick map already initialized";
    if (!params.IsValid()) {
      auto line = fn.Fail(ulo::result::kInvalidArgument);
      line << "invalid brick map params: ";
      if (line) PrintBrickMapParams(line.record(), params);
      return line;
    }
    const std::uint32_t expected = Map::BufferSize(params);
    // A null buffer counts as size 0 and so fails the size check.
    const std::uint32_t actual = buffer ? buffer->size() : 0;
    ULO_FAIL_IF(fn, actual != expected, ulo::result::kInvalidArgument)
        << "incorrect buffer size: " << actual << ", expected " << expected;
    record_ = std::move(buffer);
    record_sector_size_ = params.sectorSize;
    params_ = params;
    // ToBricks divides by shifting and takes remainders with brickSize - 1 as a mask, which holds
    // only for a power-of-two brickSize; for 4096 the shift is 12.
    brick_size_shift_ = static_cast<std::uint8_t>(std::countr_zero(params.brickSize));
    const BrickMapLayout layout = GetBrickMapLayout(params);
    brick_count_ = layout.brickCount;
    bitmap_offset_ = layout.headerArea;
    bitmap_bytes_ = layout.bitmapBytes;
    return 0;
  }

  // A new zero-filled buffer (every brick not encrypted, specific state 1) of this version's
  // size for `params`, alignment exponent 0.
  static ulo::ResultCode CreateAlignedBuffer(const BrickMapParams& params,
                                             std::shared_ptr<streams::IAlignedBuffer>& buffer) noexcept {
    const ulo::trace::Function fn(Map::kCreateAlignedBufferName);
    if (!params.IsValid()) {
      auto line = fn.Fail(ulo::result::kInvalidArgument);
      line << "invalid brick map params: ";
      if (line) PrintBrickMapParams(line.record(), params);
      return line;
    }
    std::shared_ptr<streams::AlignedBuffer> made;
    try {
      // make_shared may throw std::bad_alloc; letting it leave this noexcept function would call
      // std::terminate, so it becomes an error code instead.
      made = std::make_shared<streams::AlignedBuffer>();
    } catch (const std::bad_alloc&) {
      return fn.Fail(ulo::result::kUnspecifiedError) << "failed to construct buffer for brick map record";
    }
    const std::uint32_t size = Map::BufferSize(params);
    ULO_RETURN_IF_FAILED(fn, made->Allocate(0, size)) << "failed to allocate buffer, bytes requested: " << size;
    std::memset(made->data(), 0, made->size());
    buffer = std::move(made);
    return 0;
  }

  bool IsInitialized() const noexcept {
    // The size is rechecked on every call because the caller that passed the buffer still holds
    // it.
    return record_ != nullptr && params_.IsValid() && record_->size() == Map::BufferSize(params_);
  }

  BrickMapParams GetParams() const noexcept override { return params_; }
  std::uint32_t GetBrickCount() const noexcept override { return brick_count_; }

  Extent AlignExtentToBricks(const Extent& extent) const noexcept override {
    const BrickSpan span = ToBricks(extent);
    // For example, span {1, 3} with 4096-byte bricks gives {4096, 12288}.
    const Extent aligned{std::uint64_t{span.first} * params_.brickSize, std::uint64_t{span.count} * params_.brickSize};
    // The sum is formed in 64 bits so first + count cannot wrap; only a span ending at the last
    // brick is cut back to diskSize.
    if (std::uint64_t{span.first} + span.count != brick_count_) return aligned;
    return IntersectExtents(aligned, Extent{0, params_.diskSize});
  }

  bool IsExtentEncrypted(const Extent& extent) const noexcept override {
    const BrickSpan span = ToBricks(extent);
    return bits::AllEqual(Bitmap(), span.first, span.count, true);
  }
  bool IsExtentNotEncrypted(const Extent& extent) const noexcept override {
    const BrickSpan span = ToBricks(extent);
    return bits::AllEqual(Bitmap(), span.first, span.count, false);
  }
  void SetExtentState(const Extent& extent, std::uint32_t state) noexcept override {
    const BrickSpan span = ToBricks(extent);
    bits::Fill(Bitmap(), span.first, span.count, state == 1);
  }
  void SetBrickState(std::uint32_t brick, std::uint32_t state) noexcept override {
    bits::Put(Bitmap(), brick, state == 1);
  }
  std::uint32_t GetBrickState(std::uint32_t brick) const noexcept override { return bits::Get(Bitmap(), brick) ? 1 : 0; }

  ulo::ResultCode CopyDataFrom(ByteRange source) noexcept override {
    const ulo::trace::Function fn(Map::kCopyDataFromName);
    ULO_FAIL_IF(fn, !IsInitialized(), ulo::result::kNotInitialized) << "brick map is not initialized";
    const std::uint32_t size = record_->size();
    // A null source, or one whose end is not past its start, yields 0 bytes and fails as too
    // small.
    const std::uint64_t available = source.first != nullptr && source.second > source.first
                                        ? static_cast<std::uint64_t>(source.second - source.first)
                                        : 0;
    ULO_FAIL_IF(fn, available < size, ulo::result::kBufferTooSmall)
        << "expected size: " << size << ", got: " << available;
    // memmove rather than memcpy, so the source may overlap the map's own buffer.
    std::memmove(record_->data(), source.first, size);
    return 0;
  }

  ulo::ResultCode CopyDataTo(streams::IAlignedBuffer& target, std::uint32_t* size) const noexcept override {
    const ulo::trace::Function fn(Map::kCopyDataToName);
    ULO_FAIL_IF(fn, !IsInitialized(), ulo::result::kNotInitialized) << "brick map is not initialized";
    const std::uint32_t needed = record_->size();
    if (size != nullptr) *size = needed;
    ULO_FAIL_IF(fn, target.size() < needed, ulo::result::kBufferTooSmall)
        << "expected size: " << needed << ", got: " << target.size();
    // Only the first `needed` bytes of target are written; the rest keeps its old contents.
    std::memmove(target.data(), record_->data(), needed);
    return 0;
  }

  streams::IAlignedBuffer* GetDataBuffer() const noexcept override { return record_.get(); }

  std::uint64_t GetEncryptedSize() const noexcept override {
    if (brick_count_ == 0) return 0;
    // Set bits times brickSize, done by shift: 3 encrypted 4096-byte bricks give 3 << 12 = 12288.
    std::uint64_t size = bits::CountSet(Bitmap(), brick_count_) << brick_size_shift_;
    // Only an encrypted last brick can have been counted past diskSize, so the correction applies
    // just then.
    if (GetBrickState(brick_count_ - 1) == 1) {
      const Extent covered{0, std::uint64_t{brick_count_} * params_.brickSize};
      size -= SubtractExtent(Extent{0, params_.diskSize}, covered).length;
    }
    return size;
  }
  std::uint64_t GetNotEncryptedSize() const noexcept override { return params_.diskSize - GetEncryptedSize(); }

 protected:
  ~InMemoryBrickMapBase() = default;

  // first = offset / b; count = ceil(((offset mod b) + length) / b).
  BrickSpan ToBricks(const Extent& extent) const noexcept {
    const std::uint64_t b = params_.brickSize;
    const std::uint64_t within = (extent.offset & (b - 1)) + extent.length;
    return BrickSpan{static_cast<std::uint32_t>(extent.offset >> brick_size_shift_),
                     static_cast<std::uint32_t>((within >> brick_size_shift_) + ((within & (b - 1)) != 0 ? 1 : 0))};
  }

  // Const yet returns a writable pointer, because the bits live in the shared buffer and not in
  // the map object.
  std::uint8_t* Bitmap() const noexcept { return record_->data() + bitmap_offset_; }
  // V2 only: the mask follows the bitmap.
  std::uint8_t* Mask() const noexcept { return Bitmap() + bitmap_bytes_; }

  // A start at or past the brick count yields an empty run with state 0; otherwise the run is the
  // stretch from start, up to the last brick, whose bits equal the bit at start.
  BrickRun BitmapRun(std::uint32_t start, std::uint32_t* state) const noexcept {
    if (start >= brick_count_) {
      if (state != nullptr) *state = 0;
      return BrickRun{start, 0};
    }
    const bool value = bits::Get(Bitmap(), start);
    if (state != nullptr) *state = value ? 1 : 0;
    return BrickRun{start, bits::RunLength(Bitmap(), start, brick_count_, value)};
  }

  // Gives the derived Map read access to the private params_.
  const BrickMapParams& params() const noexcept { return params_; }

 private:
  BrickMapParams params_{};
  // log2 of brickSize, set in Initialize.
  std::uint8_t brick_size_shift_ = 0;
  std::uint32_t brick_count_ = 0;
  std::shared_ptr<streams::IAlignedBuffer> record_;
  std::uint16_t record_sector_size_ = 0;
  // Bytes of header area ahead of the bitmap in the record.
  std::uint32_t bitmap_offset_ = 0;
  // Bitmap length in bytes; Mask() starts this far past Bitmap().
  std::uint32_t bitmap_bytes_ = 0;
};

}  // namespace fde::disk_access_layer

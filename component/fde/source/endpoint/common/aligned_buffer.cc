/*
 * Implements the aligned buffer. One private helper over-allocates a zero-filled byte array and
 * picks the first suitably aligned address inside it; every way of filling a buffer goes through
 * that helper. Allocate takes storage once, Reallocate swaps in new storage and may carry bytes
 * over, and CopyFrom is a Reallocate followed by a copy. The two factory functions wrap creation
 * for callers that hold a shared_ptr to the interface. Every function reports failure as a result
 * code rather than throwing.
 */
#include "endpoint/common/aligned_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace fde::streams {
namespace {

// Larger exponents have no use for memory buffers and would overflow the arithmetic.
constexpr std::uint8_t kMaxExponent = 31;

// The owning array and the aligned address inside it; data is meaningful only while raw holds that
// array.
struct Storage {
  std::unique_ptr<std::uint8_t[]> raw;
  std::uint8_t* data = nullptr;
};

// size + 2^exponent - 1 zero-filled bytes, data rounded up to the alignment.
ulo::ResultCode AllocateStorage(std::uint8_t exponent, std::uint32_t size, Storage* out) noexcept {
  // Reaching an aligned address skips at most alignment - 1 bytes, so that many extra bytes keep
  // data + size inside the array. Example: exponent 12 and size 1000 give a total of 5095; a raw
  // address of 0x1010 rounds up to 0x2000, an offset of 4080, and 4080 + 1000 fits.
  const std::size_t alignment = std::size_t{1} << exponent;
  const std::size_t total = std::size_t{size} + alignment - 1;
  // The nothrow form yields null instead of throwing, and the () zero-fills every byte, including
  // those after the aligned start.
  std::unique_ptr<std::uint8_t[]> raw(new (std::nothrow) std::uint8_t[total]());
  if (!raw) return ulo::result::kInsufficientResources;
  const auto address = reinterpret_cast<std::uintptr_t>(raw.get());
  const std::uintptr_t aligned = (address + alignment - 1) & ~(static_cast<std::uintptr_t>(alignment) - 1);
  out->data = raw.get() + (aligned - address);
  out->raw = std::move(raw);
  return 0;
}

}  // namespace

ulo::ResultCode AlignedBuffer::Allocate(std::uint8_t exponent, std::uint32_t size) noexcept {
  if (size == 0 || exponent > kMaxExponent) return ulo::result::kInvalidArgument;
  // Arguments are checked first, so bad ones give kInvalidArgument even on a buffer that already
  // holds storage.
  if (raw_) return ulo::result::kInvalidState;
  Storage storage;
  // Members are written only after the helper succeeds, so a failed allocation leaves the buffer
  // empty.
  if (const ulo::ResultCode rc = AllocateStorage(exponent, size, &storage); ulo::Failed(rc)) return rc;
  raw_ = std::move(storage.raw);
  data_ = storage.data;
  size_ = size;
  exponent_ = exponent;
  return 0;
}

ulo::ResultCode AlignedBuffer::Reallocate(std::uint8_t exponent, std::uint32_t size, bool keep_contents) noexcept {
  if (size == 0 || exponent > kMaxExponent) return ulo::result::kInvalidArgument;
  Storage storage;
  // The new storage is allocated first, and the old storage is freed only by the assignment below.
  // The old bytes are therefore still readable for the copy, and a failure leaves everything as it
  // was.
  if (const ulo::ResultCode rc = AllocateStorage(exponent, size, &storage); ulo::Failed(rc)) return rc;
  // Copies min(old, new) bytes: growing from 512 to 1024 keeps the first 512 and leaves the rest
  // zero. A never-allocated buffer has null data and copies nothing.
  if (keep_contents && data_ != nullptr) std::memcpy(storage.data, data_, std::min(size_, size));
  raw_ = std::move(storage.raw);
  data_ = storage.data;
  size_ = size;
  exponent_ = exponent;
  return 0;
}

ulo::ResultCode AlignedBuffer::CopyFrom(const IAlignedBuffer& source) noexcept {
  if (source.size() == 0 || source.data() == nullptr) return ulo::result::kInvalidArgument;
  // Contents need not be kept because the memcpy below overwrites every byte; the source's
  // exponent and size still pass through Reallocate's checks.
  if (const ulo::ResultCode rc = Reallocate(source.alignment(), source.size(), false); ulo::Failed(rc)) return rc;
  std::memcpy(data_, source.data(), source.size());
  return 0;
}

ulo::ResultCode ConstructAlignedBuffer(std::shared_ptr<IAlignedBuffer>* out) noexcept {
  // make_shared may throw bad_alloc. It is turned into a result code because this function is
  // noexcept, and an escaping exception would terminate the process.
  try {
    *out = std::make_shared<AlignedBuffer>();
    return 0;
  } catch (const std::bad_alloc&) {
    return ulo::result::kUnspecifiedError;
  }
}

// *out is assigned only after every step succeeds, so a failure leaves the caller's pointer
// untouched.
ulo::ResultCode MakeAlignedBuffer(std::span<const std::uint8_t> bytes, std::uint8_t exponent,
                                  std::shared_ptr<IAlignedBuffer>* out) noexcept {
  if (bytes.empty()) return ulo::result::kInvalidArgument;
  std::shared_ptr<AlignedBuffer> buffer;
  try {
    buffer = std::make_shared<AlignedBuffer>();
  } catch (const std::bad_alloc&) {
    return ulo::result::kUnspecifiedError;
  }
  // Allocate takes a 32-bit size, so longer ranges are refused here rather than truncated; a range
  // of 2^32 + 5 bytes would otherwise narrow to 5.
  if (bytes.size() > 0xFFFFFFFFu) return ulo::result::kInvalidArgument;
  if (const ulo::ResultCode rc = buffer->Allocate(exponent, static_cast<std::uint32_t>(bytes.size()));
      ulo::Failed(rc)) {
    return rc;
  }
  std::memcpy(buffer->data(), bytes.data(), bytes.size());
  *out = std::move(buffer);
  return 0;
}

}  // namespace fde::streams

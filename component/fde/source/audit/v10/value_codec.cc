/*
 * Implements the tagged-value layer of the blob. BlobWriter writes a signature and then the value
 * in big-endian order at a raw cursor, and the Deserialize and ReadString functions walk a
 * ByteView with a caller-owned position. Each reader first bounds-checks with CheckBlobSize, then
 * compares the expected signature bytes, and only then converts the payload and advances `pos`, so
 * a failed read leaves the position where it was. Arrays are a count prefix, an element signature
 * and the elements; ReadArray reads the count, checks the whole array fits, allocates, and hands
 * off to DeserializeArray. GUIDs are swapped between native and stored byte order on both sides.
 */
#include "audit/v10/value_codec.h"

#include <cstring>

#include "audit/common/swap_guid_byte_order.h"
#include "audit/v10/big_endian.h"
#include "audit/v10/trace_bytes.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::audit::v10 {
namespace {

using persistent::kArrayOverhead;
using persistent::kArrayPrefixSize;
using persistent::kSignatureSize;
using persistent::Signature;

// The GUID is copied as raw bytes both ways, so its in-memory size must be exactly the 16 bytes
// the format reserves.
static_assert(sizeof(platform::GUID) == 16, "a GUID is stored as its 16 bytes");
// SwapGuidByteOrder is applied unconditionally, which yields the stored order only when the host
// layout is little-endian; a big-endian build stops here.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the stored GUID form is built from the native one");

// A fresh vector of n zero elements, replacing `out` only on success.
template <class T>
ulo::ResultCode ResizeZeroed(std::size_t n, ulo_px::vector_t<T>& out) noexcept {
  // Building in `fresh` and moving at the end keeps `out` untouched when reserve or any append
  // fails; reserving first means the appends do not reallocate. With n = 0 the result is an empty
  // vector that still replaces `out`.
  ulo_px::vector_t<T> fresh;
  if (const ulo::ResultCode rc = fresh.reserve(n); ulo::Failed(rc)) return rc;
  for (std::size_t i = 0; i < n; ++i) {
    if (const ulo::ResultCode rc = fresh.append(T{}); ulo::Failed(rc)) return rc;
  }
  out = std::move(fresh);
  return 0;
}

// The signature at `pos`, then `width` value bytes; `value` points at them on success.
ulo::ResultCode DeserializeValue(ByteView bytes, std::size_t& pos, const Signature& expected, std::size_t width,
                                 const std::uint8_t*& value) noexcept {
  const ulo::trace::Function fn("fde::audit::v10::DeserializeValue");
  // The sum is taken in 64 bits so a large `pos` cannot wrap past the check; e.g. pos = 10 and
  // width 4 needs at least 10 + kSignatureSize + 4 bytes.
  if (const ulo::ResultCode rc = CheckBlobSize(std::uint64_t{pos} + kSignatureSize + width, bytes); ulo::Failed(rc)) {
    return rc;
  }
  const std::uint8_t* provided = bytes.data() + pos;
  if (std::memcmp(expected.data(), provided, kSignatureSize) != 0) {
    auto line = fn.Fail(ulo::result::kInvalidSignature);
    line << "Invalid signature! ";
    AppendExpectedProvided(line, expected.data(), provided, kSignatureSize);
    return line;
  }
  // `pos` moves only here, after both checks, so on failure the caller's position still points at
  // the signature.
  value = provided + kSignatureSize;
  pos += kSignatureSize + width;
  return 0;
}

// The element count of the array prefix at `pos`, which does not move.
ulo::ResultCode ReadSize(ByteView bytes, std::size_t pos, std::uint32_t& count) noexcept {
  const ulo::trace::Function fn("fde::audit::v10::ReadSize");
  // Written as pos > size - prefix after checking size >= prefix, so the subtraction cannot
  // underflow and pos + prefix is never formed.
  if (bytes.size() < kArrayPrefixSize || pos > bytes.size() - kArrayPrefixSize) {
    return fn.Fail(ulo::result::kInvalidSize) << "Invalid size! Provided:" << bytes.size() << ", Expected:"
                                              << "6" << " + " << pos << ".";
  }
  // IsValid judges the prefix bytes themselves; the count is then the four big-endian bytes after
  // the first prefix byte, read without moving `pos`, so DeserializeArray can read the same prefix
  // again.
  ULO_RETURN_IF_FAILED(fn, persistent::ArrayPrefix::IsValid(bytes.data() + pos)) << "Failed to validate array header";
  count = LoadBigEndian<std::uint32_t>(bytes.data() + pos + 1);
  return 0;
}

// The array at `pos` into `out`, whose size the caller has set: the prefix must carry that
// size, the element signature must match, and the elements follow.
template <class T>
ulo::ResultCode DeserializeArray(ByteView bytes, std::size_t& pos, const Signature& elementSignature,
                                 T* out, std::size_t count) noexcept {
  const ulo::trace::Function fn("fde::audit::v10::DeserializeArray");
  // The required length covers prefix, element signature and count elements; the count checked is
  // the caller's (a vector's or the fixed block's size), not one taken from the bytes.
  if (const ulo::ResultCode rc = CheckBlobSize(std::uint64_t{pos} + kArrayOverhead + count * sizeof(T), bytes);
      ulo::Failed(rc)) {
    return rc;
  }
  // The expected prefix is rebuilt from `count` and compared as bytes, so a stored count that
  // differs from the caller's fails here as a signature mismatch instead of being trusted.
  const auto prefix = persistent::ArrayPrefix::Make(static_cast<std::uint32_t>(count));
  const std::uint8_t* at = bytes.data() + pos;
  if (std::memcmp(prefix.data(), at, kArrayPrefixSize) != 0) {
    auto line = fn.Fail(ulo::result::kInvalidSignature);
    line << "Invalid array size signature! ";
    AppendExpectedProvided(line, prefix.data(), at, kArrayPrefixSize);
    return line;
  }
  at += kArrayPrefixSize;
  if (std::memcmp(elementSignature.data(), at, kSignatureSize) != 0) {
    auto line = fn.Fail(ulo::result::kInvalidSignature);
    line << "Invalid array type signature! ";
    AppendExpectedProvided(line, elementSignature.data(), at, kSignatureSize);
    return line;
  }
  at += kSignatureSize;
  // Each element is converted from big-endian separately; for a one-byte T that is a plain byte
  // copy.
  for (std::size_t i = 0; i < count; ++i, at += sizeof(T)) out[i] = LoadBigEndian<T>(at);
  // Advances by exactly the length the bounds check covered.
  pos += kArrayOverhead + count * sizeof(T);
  return 0;
}

template <class T>
ulo::ResultCode ReadArray(ByteView bytes, std::size_t& pos, const Signature& elementSignature,
                          ulo_px::vector_t<T>& out) noexcept {
  const ulo::trace::Function fn("fde::audit::v10::ReadString");
  std::uint32_t count = 0;
  // ReadSize leaves `pos` on the prefix, so the count is read ahead and the same prefix is read
  // again by DeserializeArray below.
  ULO_RETURN_IF_FAILED(fn, ReadSize(bytes, pos, count)) << "Failed to load credential id size";
  // The whole array must be there before anything is allocated for it: a count read from
  // the disk may be anything up to 2^32 - 1.
  ULO_RETURN_IF_FAILED(fn, CheckBlobSize(std::uint64_t{pos} + kArrayOverhead + std::uint64_t{count} * sizeof(T), bytes))
      << "Failed to check medium blob size";
  // The count is below 2^32 and T is at most four bytes in the two uses here, so the 64-bit
  // product above cannot overflow. Decoding into `local` and moving at the end keeps `out` as it
  // was when any step fails.
  ulo_px::vector_t<T> local;
  ULO_RETURN_IF_FAILED(fn, ResizeZeroed(count, local)) << "Failed to resize array";
  // Passing local.size() makes DeserializeArray rebuild the prefix from the count just read, so
  // the prefix is checked once by IsValid and once byte for byte.
  ULO_RETURN_IF_FAILED(fn, DeserializeArray(bytes, pos, elementSignature, local.data(), local.size()))
      << "Failed to load item";
  out = std::move(local);
  return 0;
}

}  // namespace

void BlobWriter::Raw(const void* bytes, std::size_t count) noexcept {
  // memcpy with a null source is undefined even for zero bytes, and an empty vector's data() may
  // be null, so zero-length writes skip the copy.
  if (count != 0) std::memcpy(at_, bytes, count);
  at_ += count;
}

void BlobWriter::Enum(std::uint32_t value) noexcept {
  Raw(persistent::kEnumSignature.data(), kSignatureSize);
  // StoreBigEndian writes at the cursor without moving it, so each typed write advances `at_` by
  // the value's width afterwards; Raw has already moved it past the signature.
  StoreBigEndian(at_, value);
  at_ += 4;
}

void BlobWriter::Sint32(std::int32_t value) noexcept {
  Raw(persistent::kSint32Signature.data(), kSignatureSize);
  // The signed value is stored by its two's-complement bit pattern, e.g. -1 becomes FF FF FF FF.
  StoreBigEndian(at_, static_cast<std::uint32_t>(value));
  at_ += 4;
}

void BlobWriter::Uint64(std::uint64_t value) noexcept {
  Raw(persistent::kUint64Signature.data(), kSignatureSize);
  StoreBigEndian(at_, value);
  at_ += 8;
}

void BlobWriter::Guid(const platform::GUID& value) noexcept {
  Raw(persistent::kGuidSignature.data(), kSignatureSize);
  platform::GUID stored;
  // The native GUID is converted into `stored` and written as 16 raw bytes; DeserializeGuid
  // applies the same swap in reverse.
  SwapGuidByteOrder(stored, value);
  Raw(&stored, sizeof stored);
}

void BlobWriter::DateTime(const system::DateTime& value) noexcept {
  Raw(persistent::kDateTimeSignature.data(), kSignatureSize);
  // Each field is cut to its stored width.
  StoreBigEndian(at_, static_cast<std::uint16_t>(value.year));
  at_[2] = static_cast<std::uint8_t>(value.month);
  at_[3] = static_cast<std::uint8_t>(value.day);
  at_[4] = static_cast<std::uint8_t>(value.hour);
  at_[5] = static_cast<std::uint8_t>(value.minute);
  at_[6] = static_cast<std::uint8_t>(value.second);
  // Millisecond and reserved take two bytes each at offsets 7 and 9, so the fields fill offsets 0
  // through 10 of the value.
  StoreBigEndian(at_ + 7, static_cast<std::uint16_t>(value.millisecond));
  StoreBigEndian(at_ + 9, static_cast<std::uint16_t>(value.reserved));
  // The cursor then advances by kDateTimeSize, which must agree with the offsets written above.
  at_ += persistent::kDateTimeSize;
}

void BlobWriter::ByteArray(const ByteVector& bytes) noexcept {
  const auto prefix = persistent::ArrayPrefix::Make(static_cast<std::uint32_t>(bytes.size()));
  Raw(prefix.data(), prefix.size());
  // Count prefix, element signature, then the bytes, the layout ReadString expects;
  // ByteArrayFieldSize gives this total for sizing the blob beforehand.
  Raw(persistent::kUint8Signature.data(), kSignatureSize);
  Raw(bytes.data(), bytes.size());
}

void BlobWriter::FixedBlock(const std::array<std::uint8_t, persistent::kFixedBlockSize>& block) noexcept {
  // The count is the constant block size, so this encoding always has the same length and
  // DeserializeFixedBlock can compare its prefix directly.
  const auto prefix = persistent::ArrayPrefix::Make(persistent::kFixedBlockSize);
  Raw(prefix.data(), prefix.size());
  Raw(persistent::kUint8Signature.data(), kSignatureSize);
  Raw(block.data(), block.size());
}

void BlobWriter::Uint32Array(const ulo_px::vector_t<std::uint32_t>& list) noexcept {
  const auto prefix = persistent::ArrayPrefix::Make(static_cast<std::uint32_t>(list.size()));
  Raw(prefix.data(), prefix.size());
  Raw(persistent::kUint32Signature.data(), kSignatureSize);
  // Elements go out one at a time in big-endian order, mirroring the per-element loads in
  // DeserializeArray.
  for (const std::uint32_t value : list) {
    StoreBigEndian(at_, value);
    at_ += 4;
  }
}

ulo::ResultCode PrepareBlobSize(std::size_t n, ByteVector& blob) noexcept {
  const ulo::trace::Function fn("fde::audit::v10::PrepareBlobSize");
  // The zeroed vector is exactly n bytes, so a BlobWriter can then write straight into
  // blob.data().
  ULO_RETURN_IF_FAILED(fn, ResizeZeroed(n, blob)) << "Failed to allocate:" << n;
  return 0;
}

ulo::ResultCode CheckBlobSize(std::uint64_t n, ByteView bytes) noexcept {
  const ulo::trace::Function fn("fde::audit::v10::CheckBlobSize");
  // `n` is 64-bit so callers can pass sums that would wrap in size_t.
  ULO_FAIL_IF(fn, bytes.size() < n, ulo::result::kInvalidSize)
      << "Invalid blob size! Expected:" << n << ", Provided:" << bytes.size();
  return 0;
}

ulo::ResultCode DeserializeEnum(ByteView bytes, std::size_t& pos, std::uint32_t& value) noexcept {
  const ulo::trace::Function fn("fde::audit::v10::DeserializeEnum");
  const std::uint8_t* raw = nullptr;
  // The value is read only after DeserializeValue has checked bounds and signature, so `value`
  // stays as it was on failure.
  ULO_RETURN_IF_FAILED(fn, DeserializeValue(bytes, pos, persistent::kEnumSignature, 4, raw)) << "Failed to load value";
  value = LoadBigEndian<std::uint32_t>(raw);
  return 0;
}

ulo::ResultCode DeserializeSint32(ByteView bytes, std::size_t& pos, std::int32_t& value) noexcept {
  const std::uint8_t* raw = nullptr;
  if (const ulo::ResultCode rc = DeserializeValue(bytes, pos, persistent::kSint32Signature, 4, raw); ulo::Failed(rc)) {
    return rc;
  }
  // The unsigned load is cast back, inverting the bit-pattern store in BlobWriter::Sint32.
  value = static_cast<std::int32_t>(LoadBigEndian<std::uint32_t>(raw));
  return 0;
}

ulo::ResultCode DeserializeUint64(ByteView bytes, std::size_t& pos, std::uint64_t& value) noexcept {
  const std::uint8_t* raw = nullptr;
  if (const ulo::ResultCode rc = DeserializeValue(bytes, pos, persistent::kUint64Signature, 8, raw); ulo::Failed(rc)) {
    return rc;
  }
  value = LoadBigEndian<std::uint64_t>(raw);
  return 0;
}

ulo::ResultCode DeserializeGuid(ByteView bytes, std::size_t& pos, platform::GUID& value) noexcept {
  const std::uint8_t* raw = nullptr;
  if (const ulo::ResultCode rc = DeserializeValue(bytes, pos, persistent::kGuidSignature, 16, raw); ulo::Failed(rc)) {
    return rc;
  }
  platform::GUID stored;
  // Copied out of the buffer first, since `raw` carries no alignment guarantee for a GUID.
  std::memcpy(&stored, raw, sizeof stored);
  SwapGuidByteOrder(value, stored);
  return 0;
}

ulo::ResultCode DeserializeDateTime(ByteView bytes, std::size_t& pos, system::DateTime& value) noexcept {
  const std::uint8_t* raw = nullptr;
  if (const ulo::ResultCode rc =
          DeserializeValue(bytes, pos, persistent::kDateTimeSignature, persistent::kDateTimeSize, raw);
      ulo::Failed(rc)) {
    return rc;
  }
  // Fields are read at the same offsets BlobWriter::DateTime writes; no range check is applied to
  // month, day or the others.
  value.year = LoadBigEndian<std::uint16_t>(raw);
  value.month = raw[2];
  value.day = raw[3];
  value.hour = raw[4];
  value.minute = raw[5];
  value.second = raw[6];
  value.millisecond = LoadBigEndian<std::uint16_t>(raw + 7);
  value.reserved = LoadBigEndian<std::uint16_t>(raw + 9);
  return 0;
}

ulo::ResultCode ReadString(ByteView bytes, std::size_t& pos, ByteVector& out) noexcept {
  return ReadArray(bytes, pos, persistent::kUint8Signature, out);
}

ulo::ResultCode ReadString(ByteView bytes, std::size_t& pos, ulo_px::vector_t<std::uint32_t>& out) noexcept {
  return ReadArray(bytes, pos, persistent::kUint32Signature, out);
}

ulo::ResultCode DeserializeFixedBlock(ByteView bytes, std::size_t& pos,
                                      std::array<std::uint8_t, persistent::kFixedBlockSize>& block) noexcept {
  // Decoding into `local` keeps `block` unchanged if the bounds, prefix or signature check fails.
  std::array<std::uint8_t, persistent::kFixedBlockSize> local{};
  if (const ulo::ResultCode rc =
          DeserializeArray(bytes, pos, persistent::kUint8Signature, local.data(), local.size());
      ulo::Failed(rc)) {
    return rc;
  }
  block = local;
  return 0;
}

ulo::ResultCode DeserializeFooter(ByteView bytes, std::size_t& pos) noexcept {
  const ulo::trace::Function fn("fde::audit::v10::DeserializeFooter");
  constexpr std::size_t kSize = persistent::kFooterSize;
  if (const ulo::ResultCode rc = CheckBlobSize(std::uint64_t{pos} + kSize, bytes); ulo::Failed(rc)) return rc;
  // The footer constant is compared as raw bytes over kFooterSize; the size check before it keeps
  // the read inside `bytes`.
  const auto* expected = reinterpret_cast<const std::uint8_t*>(persistent::kFooter);
  const std::uint8_t* provided = bytes.data() + pos;
  if (std::memcmp(expected, provided, kSize) != 0) {
    auto line = fn.Fail(ulo::result::kInvalidSignature);
    line << "Invalid footer! ";
    AppendExpectedProvided(line, expected, provided, kSize);
    return line;
  }
  pos += kSize;
  return 0;
}

}  // namespace fde::audit::v10

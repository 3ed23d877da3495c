#pragma once
// Tagged values of the version-10 event blob: the writer that fills a blob sized exactly
// beforehand, and the readers that check each value's signature as they take it.
//
// Every reader checks that what it reads lies inside the bytes it is given, whatever the
// counts in them say; the decoders' own size checks come first and keep the stored
// messages, so the readers' checks only stand guard.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "audit/events.h"
#include "audit/v10/persistent.h"
#include "component/ulo/px/vector.h"
#include "component/ulo/result/result_code.h"
#include "platform/com.h"
#include "system/datetime_provider.h"

namespace fde::audit::v10 {

using ByteView = std::span<const std::uint8_t>;

inline ByteView View(const ByteVector& bytes) noexcept { return ByteView(bytes.data(), bytes.size()); }

// Encoded sizes of arrays.
inline std::size_t ByteArrayFieldSize(const ByteVector& bytes) noexcept {
  return persistent::kArrayOverhead + bytes.size();
}
inline std::size_t Uint32ArrayFieldSize(const ulo_px::vector_t<std::uint32_t>& list) noexcept {
  return persistent::kArrayOverhead + 4 * list.size();
}

// Writes at a running position into storage that the caller has sized for everything
// written; no write checks bounds.
class BlobWriter {
 public:
  explicit BlobWriter(std::uint8_t* at) noexcept : at_(at) {}

  void Raw(const void* bytes, std::size_t count) noexcept;
  void Enum(std::uint32_t value) noexcept;
  void Sint32(std::int32_t value) noexcept;
  void Uint64(std::uint64_t value) noexcept;
  void Guid(const platform::GUID& value) noexcept;
  void DateTime(const system::DateTime& value) noexcept;
  void ByteArray(const ByteVector& bytes) noexcept;
  void FixedBlock(const std::array<std::uint8_t, persistent::kFixedBlockSize>& block) noexcept;
  void Uint32Array(const ulo_px::vector_t<std::uint32_t>& list) noexcept;

 private:
  std::uint8_t* at_;
};

// A fresh vector of exactly n zero bytes in `blob` (one allocation); "Failed to allocate:"
// and the vector's code when it cannot be had.
ulo::ResultCode PrepareBlobSize(std::size_t n, ByteVector& blob) noexcept;

// 0x8000005C when `bytes` holds fewer than n bytes.
ulo::ResultCode CheckBlobSize(std::uint64_t n, ByteView bytes) noexcept;

// Single values at `pos`, which moves past the signature and the value on success.
ulo::ResultCode DeserializeEnum(ByteView bytes, std::size_t& pos, std::uint32_t& value) noexcept;
ulo::ResultCode DeserializeSint32(ByteView bytes, std::size_t& pos, std::int32_t& value) noexcept;
ulo::ResultCode DeserializeUint64(ByteView bytes, std::size_t& pos, std::uint64_t& value) noexcept;
ulo::ResultCode DeserializeGuid(ByteView bytes, std::size_t& pos, platform::GUID& value) noexcept;
ulo::ResultCode DeserializeDateTime(ByteView bytes, std::size_t& pos, system::DateTime& value) noexcept;

// A byte string or a u32 list at `pos` into `out` (replaced only on success). The whole
// array must lie inside `bytes` before anything is allocated for it.
ulo::ResultCode ReadString(ByteView bytes, std::size_t& pos, ByteVector& out) noexcept;
ulo::ResultCode ReadString(ByteView bytes, std::size_t& pos, ulo_px::vector_t<std::uint32_t>& out) noexcept;

// The fixed 64-byte block: prefix with count 64, "#UINT008:", exactly 64 bytes.
ulo::ResultCode DeserializeFixedBlock(ByteView bytes, std::size_t& pos,
                                      std::array<std::uint8_t, persistent::kFixedBlockSize>& block) noexcept;

// "*EVENT-FOOTER*" at `pos`.
ulo::ResultCode DeserializeFooter(ByteView bytes, std::size_t& pos) noexcept;

}  // namespace fde::audit::v10

#pragma once
// The system's own SHA-1. It seals on-disk records (the MBR layout header, the
// metafile replicas, the disk access layer's snapshots and journals) and the log's
// end marker, so it must not depend on the external crypto module being loaded.

#include <cstdint>

#include "component/ulo/result/result_code.h"

namespace fde::crypto {

// Algorithm number of SHA-1; digest records on disk carry the same number.
inline constexpr std::uint32_t kDigestAlgorithmSha1 = 2;
inline constexpr std::uint32_t kSha1DigestSize = 20;

// A plain 96-byte record that lives on the caller's stack for one digest. Callers
// that always use SHA-1 may prepare it in place: zero all bytes and load the five
// initial chaining words; that is exactly what Initialize(2) does.
struct DigestContext {
  std::uint32_t state[5];
  std::uint32_t bitCountLow;
  std::uint32_t bitCountHigh;
  std::uint8_t block[64];
  std::uint32_t fill;

  // 0, or 0x8000004B for any number but 2 (the context is then left untouched).
  ulo::ResultCode Initialize(std::uint32_t algorithm) noexcept;
  // Feeds [begin, end); one call takes at most 0xFFFFFFFF bytes.
  void Update(const std::uint8_t* begin, const std::uint8_t* end) noexcept;
  // Zero-fills [begin, end), then copies the first min(20, length) digest bytes to
  // its start. The context must be initialised again before the next message.
  void Finalize(std::uint8_t* begin, std::uint8_t* end) noexcept;
};

static_assert(sizeof(DigestContext) == 96, "the digest context is a fixed 96-byte record");

}  // namespace fde::crypto

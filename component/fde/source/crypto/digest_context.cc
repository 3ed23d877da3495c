/*
 * Implements the streaming SHA-1 of DigestContext. Initialize loads the standard initial chaining
 * values. Update buffers partial input in block and compresses whole 64-byte blocks with
 * Sha1Compress. Finalize pads, appends the 64-bit bit count big-endian and writes out the digest.
 * The bit count and fill carry state from one call to the next, so each message needs this order
 * of calls.
 */
#include "crypto/digest_context.h"

#include <cstring>

#include "crypto/sha1_compress.h"

namespace fde::crypto {
namespace {

constexpr std::uint32_t kInitialState[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u,
                                            0xC3D2E1F0u};

inline void StoreBigEndian(std::uint8_t* p, std::uint32_t v) noexcept {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

}  // namespace

ulo::ResultCode DigestContext::Initialize(std::uint32_t algorithm) noexcept {
  if (algorithm != kDigestAlgorithmSha1) return ulo::result::kUnspecifiedError;
  // Also zeroes the bit count, the block and fill, which a reused record needs.
  std::memset(this, 0, sizeof(*this));
  std::memcpy(state, kInitialState, sizeof(state));
  return ulo::result::kNoError;
}

void DigestContext::Update(const std::uint8_t* begin, const std::uint8_t* end) noexcept {
  const std::uint32_t length = static_cast<std::uint32_t>(end - begin);
  if (length == 0) return;

  const std::uint32_t previousLow = bitCountLow;
  // length << 3 drops the top three bits, which are added to the high word below; for length
  // 0x20000000 the low word gains 0 and the high word 1, that is 2^32 bits.
  bitCountLow += length << 3;
  if (bitCountLow < previousLow) ++bitCountHigh;
  bitCountHigh += length >> 29;

  const std::uint8_t* input = begin;
  std::uint32_t remaining = length;
  if (fill > 0) {
    // Example: fill 60 plus 3 bytes stays buffered at 63; fill 60 plus 4 bytes completes the
    // block, which is then compressed.
    if (remaining < 64 && fill + remaining < 64) {
      std::memcpy(block + fill, input, remaining);
      fill += remaining;
      return;
    }
    const std::uint32_t take = 64 - fill;
    std::memcpy(block + fill, input, take);
    Sha1Compress()(state, block, 1);
    fill = 0;
    std::memset(block, 0, sizeof(block));
    input += take;
    remaining -= take;
  }
  // Whole blocks straight from the caller's memory.
  const std::uint32_t whole = remaining / 64;
  if (whole != 0) {
    Sha1Compress()(state, input, whole);
    input += static_cast<std::size_t>(whole) * 64;
    remaining -= whole * 64;
  }
  std::memcpy(block, input, remaining);
  fill = remaining;
}

void DigestContext::Finalize(std::uint8_t* begin, std::uint8_t* end) noexcept {
  std::uint32_t position = fill;
  block[position++] = 0x80;
  // With fill 55 the marker lands at index 55 and the count still fits in this block; with fill 56
  // position becomes 57, so the padding spills into an extra block.
  if (position > 56) {
    std::memset(block + position, 0, 64 - position);
    Sha1Compress()(state, block, 1);
    position = 0;
  }
  std::memset(block + position, 0, 56 - position);
  StoreBigEndian(block + 56, bitCountHigh);
  StoreBigEndian(block + 60, bitCountLow);
  Sha1Compress()(state, block, 1);
  fill = 0;
  std::memset(block, 0, sizeof(block));

  std::uint8_t digest[kSha1DigestSize];
  for (int i = 0; i < 5; ++i) StoreBigEndian(digest + 4 * i, state[i]);
  const std::size_t length = static_cast<std::size_t>(end - begin);
  if (length == 0) return;
  std::memset(begin, 0, length);
  std::memcpy(begin, digest, length < kSha1DigestSize ? length : kSha1DigestSize);
}

}  // namespace fde::crypto

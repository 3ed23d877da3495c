#include "crypto/digest_context.h"

#include <cstring>

namespace fde::crypto {
namespace {

constexpr std::uint32_t kInitialState[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u,
                                            0xC3D2E1F0u};

inline std::uint32_t Rotl(std::uint32_t x, int n) noexcept { return (x << n) | (x >> (32 - n)); }

inline std::uint32_t LoadBigEndian(const std::uint8_t* p) noexcept {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

inline void StoreBigEndian(std::uint8_t* p, std::uint32_t v) noexcept {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// The message schedule is kept as a rolling window of 16 words: round t >= 16 rewrites
// w[t & 15] in place, so the whole schedule stays in registers and L1.
#define SHA1_W(t) (w[(t) & 15] = Rotl(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t) & 15], 1))

#define SHA1_CH(b, c, d) ((((c) ^ (d)) & (b)) ^ (d))
#define SHA1_PARITY(b, c, d) ((b) ^ (c) ^ (d))
// The two terms have no bit in common, so adding them equals or-ing them and lets
// the additions into e run in parallel.
#define SHA1_MAJ(b, c, d) (((b) & (c)) + (((b) ^ (c)) & (d)))

// One round with the variables renamed instead of shifted: e += f + rotl(a,5) + k + w;
// b = rotl(b, 30).
#define SHA1_ROUND(a, b, c, d, e, f, k, wt)               \
  do {                                                    \
    (e) += Rotl((a), 5) + f((b), (c), (d)) + (k) + (wt);  \
    (b) = Rotl((b), 30);                                  \
  } while (0)

#define SHA1_FIVE(t, f, k, wexpr)                         \
  SHA1_ROUND(a, b, c, d, e, f, k, wexpr(t));              \
  SHA1_ROUND(e, a, b, c, d, f, k, wexpr((t) + 1));        \
  SHA1_ROUND(d, e, a, b, c, f, k, wexpr((t) + 2));        \
  SHA1_ROUND(c, d, e, a, b, f, k, wexpr((t) + 3));        \
  SHA1_ROUND(b, c, d, e, a, f, k, wexpr((t) + 4))

#define SHA1_W_LOADED(t) (w[(t)])

void Compress(std::uint32_t state[5], const std::uint8_t* data, std::size_t blocks) noexcept {
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (; blocks != 0; --blocks, data += 64) {
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = LoadBigEndian(data + 4 * i);
    const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d, e0 = e;

    SHA1_FIVE(0, SHA1_CH, 0x5A827999u, SHA1_W_LOADED);
    SHA1_FIVE(5, SHA1_CH, 0x5A827999u, SHA1_W_LOADED);
    SHA1_FIVE(10, SHA1_CH, 0x5A827999u, SHA1_W_LOADED);
    SHA1_ROUND(a, b, c, d, e, SHA1_CH, 0x5A827999u, w[15]);
    SHA1_ROUND(e, a, b, c, d, SHA1_CH, 0x5A827999u, SHA1_W(16));
    SHA1_ROUND(d, e, a, b, c, SHA1_CH, 0x5A827999u, SHA1_W(17));
    SHA1_ROUND(c, d, e, a, b, SHA1_CH, 0x5A827999u, SHA1_W(18));
    SHA1_ROUND(b, c, d, e, a, SHA1_CH, 0x5A827999u, SHA1_W(19));

    SHA1_FIVE(20, SHA1_PARITY, 0x6ED9EBA1u, SHA1_W);
    SHA1_FIVE(25, SHA1_PARITY, 0x6ED9EBA1u, SHA1_W);
    SHA1_FIVE(30, SHA1_PARITY, 0x6ED9EBA1u, SHA1_W);
    SHA1_FIVE(35, SHA1_PARITY, 0x6ED9EBA1u, SHA1_W);

    SHA1_FIVE(40, SHA1_MAJ, 0x8F1BBCDCu, SHA1_W);
    SHA1_FIVE(45, SHA1_MAJ, 0x8F1BBCDCu, SHA1_W);
    SHA1_FIVE(50, SHA1_MAJ, 0x8F1BBCDCu, SHA1_W);
    SHA1_FIVE(55, SHA1_MAJ, 0x8F1BBCDCu, SHA1_W);

    SHA1_FIVE(60, SHA1_PARITY, 0xCA62C1D6u, SHA1_W);
    SHA1_FIVE(65, SHA1_PARITY, 0xCA62C1D6u, SHA1_W);
    SHA1_FIVE(70, SHA1_PARITY, 0xCA62C1D6u, SHA1_W);
    SHA1_FIVE(75, SHA1_PARITY, 0xCA62C1D6u, SHA1_W);

    a += a0;
    b += b0;
    c += c0;
    d += d0;
    e += e0;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
  state[4] = e;
}

#undef SHA1_W
#undef SHA1_CH
#undef SHA1_PARITY
#undef SHA1_MAJ
#undef SHA1_ROUND
#undef SHA1_FIVE
#undef SHA1_W_LOADED

}  // namespace

ulo::ResultCode DigestContext::Initialize(std::uint32_t algorithm) noexcept {
  if (algorithm != kDigestAlgorithmSha1) return ulo::result::kUnspecifiedError;
  std::memset(this, 0, sizeof(*this));
  std::memcpy(state, kInitialState, sizeof(state));
  return ulo::result::kNoError;
}

void DigestContext::Update(const std::uint8_t* begin, const std::uint8_t* end) noexcept {
  const std::uint32_t length = static_cast<std::uint32_t>(end - begin);
  if (length == 0) return;

  const std::uint32_t previousLow = bitCountLow;
  bitCountLow += length << 3;
  if (bitCountLow < previousLow) ++bitCountHigh;
  bitCountHigh += length >> 29;

  const std::uint8_t* input = begin;
  std::uint32_t remaining = length;
  if (fill > 0) {
    if (remaining < 64 && fill + remaining < 64) {
      std::memcpy(block + fill, input, remaining);
      fill += remaining;
      return;
    }
    const std::uint32_t take = 64 - fill;
    std::memcpy(block + fill, input, take);
    Compress(state, block, 1);
    fill = 0;
    std::memset(block, 0, sizeof(block));
    input += take;
    remaining -= take;
  }
  // Whole blocks straight from the caller's memory.
  const std::uint32_t whole = remaining / 64;
  if (whole != 0) {
    Compress(state, input, whole);
    input += static_cast<std::size_t>(whole) * 64;
    remaining -= whole * 64;
  }
  std::memcpy(block, input, remaining);
  fill = remaining;
}

void DigestContext::Finalize(std::uint8_t* begin, std::uint8_t* end) noexcept {
  std::uint32_t position = fill;
  block[position++] = 0x80;
  if (position > 56) {
    std::memset(block + position, 0, 64 - position);
    Compress(state, block, 1);
    position = 0;
  }
  std::memset(block + position, 0, 56 - position);
  StoreBigEndian(block + 56, bitCountHigh);
  StoreBigEndian(block + 60, bitCountLow);
  Compress(state, block, 1);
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

#include "crypto/sha1_compress.h"

namespace fde::crypto {
namespace {

inline std::uint32_t Rotl(std::uint32_t x, int n) noexcept { return (x << n) | (x >> (32 - n)); }

inline std::uint32_t LoadBigEndian(const std::uint8_t* p) noexcept {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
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

}  // namespace

void Sha1CompressPortable(std::uint32_t state[5], const std::uint8_t* data,
                          std::size_t blocks) noexcept {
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

}  // namespace fde::crypto

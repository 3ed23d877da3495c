// SHA-1's block function on the x86 SHA extensions. Only these functions are built
// for the extensions (target attributes), so the rest of the program still runs on
// any x86-64; DigestContext calls them only after the processor has said it has them.
#include "crypto/sha1_compress.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <immintrin.h>

#include <utility>

#define SHA1_EXTENSIONS_TARGET __attribute__((target("sha,ssse3,sse4.1")))

namespace fde::crypto {
namespace {

// The chaining words as the instructions want them: A..D in one register (A in the
// top lane), E in the top lane of another.
struct Sha1Lanes {
  __m128i abcd;
  __m128i e0;
  __m128i e1;
  __m128i message[4];  // message[i % 4] holds schedule words 4i .. 4i+3
};

// Rounds 4*kGroup .. 4*kGroup+3, and the schedule steps that can run beside them:
// words 4(kGroup+1).. are finished here, words up to 4(kGroup+3) are started.
// Groups alternate between e0 and e1: one carries this group's E, the other keeps
// A as it was before the group, from which the next group's E is derived.
template <int kGroup>
SHA1_EXTENSIONS_TARGET __attribute__((always_inline)) inline void Sha1Group(
    Sha1Lanes& s, const std::uint8_t* block, __m128i byteSwap) {
  constexpr int i = kGroup;
  __m128i& e = (i % 2 == 0) ? s.e0 : s.e1;
  __m128i& previousA = (i % 2 == 0) ? s.e1 : s.e0;
  __m128i* m = s.message;

  if constexpr (i < 4)
    m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)),
                            byteSwap);
  if constexpr (i == 0)
    e = _mm_add_epi32(e, m[0]);
  else
    e = _mm_sha1nexte_epu32(e, m[i % 4]);
  previousA = s.abcd;
  if constexpr (i >= 3 && i <= 18) m[(i + 1) % 4] = _mm_sha1msg2_epu32(m[(i + 1) % 4], m[i % 4]);
  s.abcd = _mm_sha1rnds4_epu32(s.abcd, e, i / 5);
  if constexpr (i >= 1 && i <= 16) m[(i + 3) % 4] = _mm_sha1msg1_epu32(m[(i + 3) % 4], m[i % 4]);
  if constexpr (i >= 2 && i <= 17) m[(i + 2) % 4] = _mm_xor_si128(m[(i + 2) % 4], m[i % 4]);
}

template <std::size_t... kGroups>
SHA1_EXTENSIONS_TARGET __attribute__((always_inline)) inline void Sha1AllGroups(
    Sha1Lanes& s, const std::uint8_t* block, __m128i byteSwap, std::index_sequence<kGroups...>) {
  (Sha1Group<static_cast<int>(kGroups)>(s, block, byteSwap), ...);
}

bool DetectShaExtensions() noexcept {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool ssse3 = (ecx & bit_SSSE3) != 0;
  const bool sse41 = (ecx & bit_SSE4_1) != 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  return ssse3 && sse41 && (ebx & bit_SHA) != 0;
}

}  // namespace

bool Sha1ShaExtensionsAvailable() noexcept {
  static const bool available = DetectShaExtensions();
  return available;
}

SHA1_EXTENSIONS_TARGET void Sha1CompressShaExtensions(std::uint32_t state[5],
                                                      const std::uint8_t* data,
                                                      std::size_t blocks) noexcept {
  // SHA-1 reads its words big-endian; this reverses all 16 bytes, which also puts
  // the first word in the top lane where the instructions expect it.
  const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  Sha1Lanes s;
  s.abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  s.e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  s.e1 = _mm_setzero_si128();
  for (; blocks != 0; --blocks, data += 64) {
    const __m128i abcdBefore = s.abcd;
    const __m128i eBefore = s.e0;
    Sha1AllGroups(s, data, byteSwap, std::make_index_sequence<20>());
    s.e0 = _mm_sha1nexte_epu32(s.e0, eBefore);
    s.abcd = _mm_add_epi32(s.abcd, abcdBefore);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(s.abcd, 0x1B));
  state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(s.e0, 3));
}

}  // namespace fde::crypto

#else  // not x86

namespace fde::crypto {

bool Sha1ShaExtensionsAvailable() noexcept { return false; }

void Sha1CompressShaExtensions(std::uint32_t state[5], const std::uint8_t* data,
                               std::size_t blocks) noexcept {
  Sha1CompressPortable(state, data, blocks);
}

}  // namespace fde::crypto

#endif

/*
 * Checks DigestContext's SHA-1 against known-answer digests, block-boundary lengths, a message
 * whose bit count passes 32 bits, and split feeding. The call order is Initialize with an
 * algorithm number, then Update over [begin, end) ranges any number of times, then Finalize into
 * an output range. Sha1Hex wraps that sequence for one-shot messages. Some tests also read or set
 * the public fields `state` and `fill` directly.
 */
#include "crypto/digest_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace fde::crypto::test {
namespace {

// One Update over the whole string. The empty string passes an empty range, which must still
// finalize to the correct digest.
std::string Sha1Hex(const std::string& message) {
  DigestContext context;
  EXPECT_EQ(context.Initialize(kDigestAlgorithmSha1), 0);
  const auto* data = reinterpret_cast<const std::uint8_t*>(message.data());
  context.Update(data, data + message.size());
  Bytes digest(20);
  context.Finalize(digest.data(), digest.data() + digest.size());
  return ToHex(digest);
}

TEST(DigestContext, Fips180KnownAnswers) {
  // Standard SHA-1 vectors: the empty message, 3 bytes, 56 bytes and 112 bytes.
  EXPECT_EQ(Sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(Sha1Hex("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"),
            "a49b2446a02c645bf419f995b67091253a04a259");
}

TEST(DigestContext, MillionTimesA) {
  const std::string block(1000, 'a');
  DigestContext context;
  ASSERT_EQ(context.Initialize(kDigestAlgorithmSha1), 0);
  const auto* data = reinterpret_cast<const std::uint8_t*>(block.data());
  // 1000 is not a multiple of 64 (15 × 64 + 40), so a partial block carries over between calls.
  for (int i = 0; i < 1000; ++i) context.Update(data, data + block.size());
  Bytes digest(20);
  context.Finalize(digest.data(), digest.data() + 20);
  EXPECT_EQ(ToHex(digest), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// A message of 2^29 + 1 zero bytes: its bit count (2^32 + 8) needs the high word of the
// counter. The digest was computed independently (Python's hashlib).
TEST(DigestContext, BitCountCrossing32Bits) {
  // 512 × 2^20 = 2^29 bytes plus one more byte makes 2^29 + 1 bytes.
  const std::vector<std::uint8_t> zeros(1u << 20, 0);
  DigestContext context;
  ASSERT_EQ(context.Initialize(kDigestAlgorithmSha1), 0);
  for (int i = 0; i < 512; ++i) context.Update(zeros.data(), zeros.data() + zeros.size());
  context.Update(zeros.data(), zeros.data() + 1);
  Bytes digest(20);
  context.Finalize(digest.data(), digest.data() + 20);
  EXPECT_EQ(ToHex(digest), "3e1bb536d18494c32e66ef9f479d65bbe0d863de");
}

// Lengths around the one- and two-block padding paths.
TEST(DigestContext, PaddingBoundaries) {
  // 55 bytes is the longest message whose 0x80 byte and 8-byte length fit in one block (55 + 1 + 8
  // = 64). 56 needs a second block. 63, 64, 65 and 127, 128 sit around one and two whole blocks.
  const struct {
    std::size_t length;
    const char* digest;
  } cases[] = {
      {55, "c1c8bbdc22796e28c0e15163d20899b65621d65a"},  {56, "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {63, "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},  {64, "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {65, "11655326c708d70319be2610e8a57d9a5b959d3b"},  {127, "89d95fa32ed44a7c610b7ee38517ddf57e0bb975"},
      {128, "ad5b3fdbcb526778c2839d2f151ea753995e26a0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Sha1Hex(std::string(c.length, 'a')), c.digest) << c.length;
}

TEST(DigestContext, PiecewiseFeedingMatchesOneCall) {
  std::vector<std::uint8_t> message(1000);
  // A byte pattern that differs across positions, so misplaced or repeated pieces would change the
  // digest.
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i * 7 + 3);
  DigestContext whole;
  ASSERT_EQ(whole.Initialize(2), 0);
  whole.Update(message.data(), message.data() + message.size());
  Bytes expected(20);
  whole.Finalize(expected.data(), expected.data() + 20);

  // 1, 63, 64, 65 bytes, then many small and empty calls.
  const std::size_t pieces[] = {1, 63, 64, 65, 0, 3, 7, 11, 13, 0, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53};
  DigestContext pieced;
  ASSERT_EQ(pieced.Initialize(2), 0);
  std::size_t at = 0;
  // The listed pieces add up to 567 bytes. The remaining 433 go in as 86 steps of 5 and a final
  // step of 3, which std::min produces.
  for (std::size_t n : pieces) {
    pieced.Update(message.data() + at, message.data() + at + n);
    at += n;
  }
  while (at < message.size()) {
    const std::size_t n = std::min<std::size_t>(5, message.size() - at);
    pieced.Update(message.data() + at, message.data() + at + n);
    at += n;
  }
  Bytes digest(20);
  pieced.Finalize(digest.data(), digest.data() + 20);
  EXPECT_EQ(digest, expected);
}

TEST(DigestContext, OnlyAlgorithmTwoIsKnown) {
  // Value-initialized, then `fill` is set to a marker. The refused numbers 0, 1 and 3 must leave
  // that marker unchanged.
  DigestContext context{};
  context.fill = 0x55;
  for (std::uint32_t algorithm : {0u, 1u, 3u}) {
    EXPECT_EQ(context.Initialize(algorithm), static_cast<std::int32_t>(0x8000004B));
    EXPECT_EQ(context.fill, 0x55u) << "a refused number leaves the context untouched";
  }
  ASSERT_EQ(context.Initialize(2), 0);
  // Algorithm 2 loads SHA-1's first initial word and resets `fill` to 0.
  EXPECT_EQ(context.state[0], 0x67452301u);
  EXPECT_EQ(context.fill, 0u);
}

// In-place preparation (zero, load the initial words) is the same as Initialize(2).
TEST(DigestContext, InPlacePreparationMatchesInitialize) {
  DigestContext prepared;
  // Zeroing the whole object and loading the five initial words gives the same "abc" digest as
  // after Initialize(2).
  std::memset(&prepared, 0, sizeof(prepared));
  const std::uint32_t initial[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  std::memcpy(prepared.state, initial, sizeof(initial));
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  prepared.Update(abc, abc + 3);
  Bytes digest(20);
  prepared.Finalize(digest.data(), digest.data() + 20);
  EXPECT_EQ(ToHex(digest), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(DigestContext, FinalizeFillsAndTruncatesTheOutputRange) {
  const std::string full = Sha1Hex("abc");
  // Finalize writes into [begin, end). The extra 0xEE byte past that end shows that nothing beyond
  // the range is written.
  auto finalize = [](std::size_t size) {
    DigestContext context;
    EXPECT_EQ(context.Initialize(2), 0);
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    context.Update(abc, abc + 3);
    Bytes out(size + 1, 0xEE);  // one guard byte behind the range
    context.Finalize(out.data(), out.data() + size);
    return out;
  };
  const Bytes wide = finalize(32);
  EXPECT_EQ(ToHex(Bytes(wide.begin(), wide.begin() + 20)), full);
  // A 32-byte range gets the 20 digest bytes and then zeros at positions 20 through 31.
  EXPECT_EQ(Bytes(wide.begin() + 20, wide.begin() + 32), Bytes(12, 0));
  EXPECT_EQ(wide[32], 0xEE);
  const Bytes narrow = finalize(8);
  // An 8-byte range gets the first 8 digest bytes, which are 16 hex characters, and a zero-length
  // range gets nothing.
  EXPECT_EQ(ToHex(Bytes(narrow.begin(), narrow.begin() + 8)), full.substr(0, 16));
  EXPECT_EQ(narrow[8], 0xEE);
  EXPECT_EQ(finalize(0), Bytes(1, 0xEE));
}

}  // namespace
}  // namespace fde::crypto::test

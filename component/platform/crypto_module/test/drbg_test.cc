// HMAC_DRBG-SHA-256: the standard's known answer with operating-system mixing
// switched off, the mixing itself, and the end of a generator's life.
#include "test_support.h"

#include <cstring>

namespace crypto_module::test {
namespace {

// Switches a module-wide test setting for one test and restores it.
class ScopedConfig {
 public:
  ScopedConfig(std::uint32_t id, std::uint32_t value) : id_(id) {
    EXPECT_EQ(Table().CmSetConfig(id, value), kCmSuccess);
  }
  ~ScopedConfig() { EXPECT_EQ(Table().CmSetConfig(id_, 0), kCmSuccess); }

 private:
  std::uint32_t id_;
};

// A plain HMAC_DRBG-SHA-256 written from the standard's pseudo-code over the
// reference HMAC of test_support.h, to cross-check inputs the CAVP vector below
// does not exercise (personalization and additional input).
class ReferenceDrbg {
 public:
  ReferenceDrbg(const Bytes& entropy, const Bytes& nonce, const Bytes& personalization)
      : key_(32, 0x00), value_(32, 0x01) {
    Bytes seed = entropy;
    seed.insert(seed.end(), nonce.begin(), nonce.end());
    seed.insert(seed.end(), personalization.begin(), personalization.end());
    Update(seed);
  }
  Bytes Generate(std::size_t count, const Bytes& additional) {
    if (!additional.empty()) Update(additional);
    Bytes out;
    while (out.size() < count) {
      value_ = ReferenceHmac(key_, value_);
      out.insert(out.end(), value_.begin(), value_.end());
    }
    out.resize(count);
    Update(additional);
    return out;
  }

 private:
  void Update(const Bytes& provided) {
    for (std::uint8_t separator : {0x00, 0x01}) {
      if (separator == 0x01 && provided.empty()) return;
      Bytes input = value_;
      input.push_back(separator);
      input.insert(input.end(), provided.begin(), provided.end());
      key_ = ReferenceHmac(key_, input);
      value_ = ReferenceHmac(key_, value_);
    }
  }
  Bytes key_, value_;
};

// NIST CAVP HMAC_DRBG, [SHA-256], no prediction resistance, no reseed,
// 256-bit entropy, 128-bit nonce, no personalization or additional input,
// 1024 returned bits, COUNT = 0: the second of two generate calls is compared.
TEST(HmacDrbg, CavpKnownAnswerWhenDeterministic) {
  ScopedConfig deterministic(idConfigTestDeterministicDrbg, 1);
  Object drbg = MakeDrbg(Hex("ca851911349384bffe89de1cbdc46e6831e44d34a4fb935ee285dd14b71a7488"),
                         Hex("659ba96c601dc69fc902940805ec0ca8"), {});
  Generate(drbg.handle, 128);
  EXPECT_EQ(ToHex(Generate(drbg.handle, 128)),
            "e528e9abf2dece54d47c7e75e5fe302149f817ea9fb4bee6f4199697d04d5b89"
            "d54fbb978a15b5c443c9ec21036d2460b6f73ebad0dc2aba6e624abf07745bc1"
            "07694bb7547bb0995f70de25d6b29e2d3011bb19d27676c07162c8b5ccde0668"
            "961df86803482cb37ed6d5c0bb8d50cf1f50d476aa0458bdaba806f48be9dcb8");
}

TEST(HmacDrbg, PersonalizationAndAdditionalInputMatchTheReference) {
  ScopedConfig deterministic(idConfigTestDeterministicDrbg, 1);
  const Bytes entropy = Repeat(0x11, 32), nonce = Repeat(0x22, 16),
              personalization = Text("personal");
  Object drbg = MakeDrbg(entropy, nonce, personalization);
  ReferenceDrbg reference(entropy, nonce, personalization);
  EXPECT_EQ(Generate(drbg.handle, 40), reference.Generate(40, {}));
  EXPECT_EQ(Generate(drbg.handle, 7, Text("extra")), reference.Generate(7, Text("extra")));
  EXPECT_EQ(Generate(drbg.handle, 64), reference.Generate(64, {}));
}

TEST(HmacDrbg, OperatingSystemEntropyKeepsSameSeededGeneratorsApart) {
  const Bytes entropy = Repeat(0x33, 32), nonce = Repeat(0x44, 16);
  Object first = MakeDrbg(entropy, nonce, {});
  Object second = MakeDrbg(entropy, nonce, {});
  EXPECT_NE(Generate(first.handle, 32), Generate(second.handle, 32));

  ScopedConfig deterministic(idConfigTestDeterministicDrbg, 1);
  Object third = MakeDrbg(entropy, nonce, {});
  Object fourth = MakeDrbg(entropy, nonce, {});
  EXPECT_EQ(Generate(third.handle, 32), Generate(fourth.handle, 32));
}

TEST(HmacDrbg, ContinuationFlagDropsWhenTheReseedCounterIsExhausted) {
  ScopedConfig limit(idConfigTestDrbgReseedLimit, 3);
  Object drbg = MakeDrbg(Repeat(0x55, 32), Repeat(0x66, 16), {});
  std::uint32_t flag = 7;
  Generate(drbg.handle, 16, {}, &flag);
  EXPECT_EQ(flag, 1u);
  Generate(drbg.handle, 16, {}, &flag);
  EXPECT_EQ(flag, 1u);
  Generate(drbg.handle, 16, {}, &flag);
  EXPECT_EQ(flag, 0u);
  Bytes out(16, 0xEE);
  flag = 9;
  EXPECT_EQ(Table().CmDrbgGenerate(drbg.handle, nullptr, 0, 16, out.data(), &flag),
            kCmBadArgument);
  EXPECT_EQ(out, Repeat(0xEE, 16));
  EXPECT_EQ(flag, 9u);
}

// One request may ask for 2^19 bits and no more: the largest request gives the reference
// generator's bytes, one byte more is refused without touching the output or the state.
TEST(HmacDrbg, RequestLimitIsExactly65536Bytes) {
  constexpr std::uint32_t kDrbgMaxRequest = 1u << 16;
  ScopedConfig deterministic(idConfigTestDeterministicDrbg, 1);
  const Bytes entropy = Repeat(0x77, 32), nonce = Repeat(0x88, 16);
  Object drbg = MakeDrbg(entropy, nonce, {});
  ReferenceDrbg reference(entropy, nonce, {});
  EXPECT_EQ(Generate(drbg.handle, kDrbgMaxRequest), reference.Generate(kDrbgMaxRequest, {}));

  Bytes out(kDrbgMaxRequest + 1, 0xEE);
  std::uint32_t flag = 9;
  EXPECT_EQ(Table().CmDrbgGenerate(drbg.handle, nullptr, 0, kDrbgMaxRequest + 1, out.data(), &flag),
            kCmBadArgument);
  EXPECT_EQ(out, Repeat(0xEE, kDrbgMaxRequest + 1));
  EXPECT_EQ(flag, 9u);
  // The refused request consumed nothing.
  EXPECT_EQ(Generate(drbg.handle, 32), reference.Generate(32, {}));
}

// The test switches end with the module's de-initialisation.
TEST(HmacDrbg, DeinitializeEndsTheTestSwitches) {
  ASSERT_EQ(Table().CmSetConfig(idConfigTestDeterministicDrbg, 1), kCmSuccess);
  ASSERT_EQ(Table().CmSetConfig(idConfigTestDrbgReseedLimit, 1), kCmSuccess);
  ASSERT_EQ(Table().CmDeinitialize(), kCmSuccess);
  ASSERT_EQ(Table().CmInitialize(), kCmSuccess);
  {
    const Bytes entropy = Repeat(0x99, 32), nonce = Repeat(0xAA, 16);
    Object first = MakeDrbg(entropy, nonce, {});
    Object second = MakeDrbg(entropy, nonce, {});
    std::uint32_t flag = 0;
    const Bytes drawn = Generate(first.handle, 32, {}, &flag);
    EXPECT_EQ(flag, 1u) << "the standard reseed limit again";
    EXPECT_NE(drawn, Generate(second.handle, 32)) << "operating-system entropy mixed in again";
  }
  // The connection made here ends here: the registry's life follows the connections.
  EXPECT_EQ(Table().CmDeinitialize(), kCmSuccess);
}

}  // namespace
}  // namespace crypto_module::test

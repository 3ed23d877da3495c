// The random generator's seeding rules, its section IVs and seeds.
#include "auth/core/common/random_generator.h"

#include "auth_test_support.h"
#include "crypto/crypto_module_proxies.h"

namespace fde::auth::core::test {
namespace {


// Builds a DRBG parameter set with the given sizes, each buffer filled with its own constant byte,
// so a test can put a single size below its minimum.
DrbgContextStruct Context(std::size_t entropy, std::size_t nonce, std::size_t personalization) {
  DrbgContextStruct context;
  context.entropy = Make<SecureByteVector>(Bytes(entropy, 0x11));
  context.nonce = Make<SecureByteVector>(Bytes(nonce, 0x22));
  context.personalization = Make<SecureByteVector>(Bytes(personalization, 0x33));
  return context;
}

using IvCall = ulo::ResultCode (RandomGenerator::*)(ByteVector&) noexcept;
// All five IV generators share one signature, so the tests loop over them through member pointers.
constexpr IvCall kIvCalls[] = {
    &RandomGenerator::GenerateEncryptedKeySensitiveDataIv, &RandomGenerator::GenerateCredentialSensitiveDataIv,
    &RandomGenerator::GenerateKeyStorageSensitiveDataIv,   &RandomGenerator::GenerateDeviceSensitiveDataIv,
    &RandomGenerator::GenerateAccountSensitiveDataIv,
};

using RandomGeneratorModule = fde::crypto::test::RealModuleTest;

// The minimums are 64 bytes of entropy, 16 of nonce and 4 of personalization; one byte short of
// any of them is refused with kInvalidArgument and a trace naming both sizes.
TEST_F(RandomGeneratorModule, ParametersBelowTheMinimalSizesAreRefused) {
  const struct {
    std::size_t entropy, nonce, personalization;
    const char* text;
  } cases[] = {
      {63, 16, 4, "Invalid entropy size. Provided:63, Required:64"},
      {64, 15, 4, "Invalid nonce size. Provided:15, Required:16"},
      {64, 16, 3, "Invalid personalization size. Provided:3, Required:4"},
  };
  for (const auto& c : cases) {
    RandomGenerator generator;
    DrbgContextStruct context = Context(c.entropy, c.nonce, c.personalization);
    EXPECT_EQ(generator.Init(nullptr, context), ulo::result::kInvalidArgument);
    // A refused consuming Init must not move out of the caller's context.
    EXPECT_EQ(context.entropy.size(), c.entropy);  // untouched
    EXPECT_FALSE(generator.IsValid());
    // tracer_.Find returns the matching trace line, or an empty string when there is none.
    EXPECT_NE(tracer_.Find(c.text), "") << c.text;
  }
}

TEST_F(RandomGeneratorModule, ConsumingInitTakesTheParametersCopyingInitLeavesThem) {
  RandomGenerator consuming;
  DrbgContextStruct context = Context(64, 16, 4);
  ASSERT_EQ(consuming.Init(nullptr, context), 0);
  EXPECT_TRUE(consuming.IsValid());
  // The overload taking a non-const context moves out all three buffers on success, leaving them
  // empty.
  EXPECT_TRUE(context.entropy.empty() && context.nonce.empty() && context.personalization.empty());

  RandomGenerator copying;
  const DrbgContextStruct kept = Context(100, 20, 8);  // larger buffers are taken as they are
  // The const overload copies, so the caller's buffers keep their sizes; buffers above the
  // minimums are accepted.
  ASSERT_EQ(copying.Init(kept, nullptr), 0);
  EXPECT_TRUE(copying.IsValid());
  EXPECT_EQ(kept.entropy.size(), 100u);
  EXPECT_EQ(kept.personalization.size(), 8u);

  // A failed Init leaves the generator ready with its earlier DRBG.
  EXPECT_EQ(copying.Init(Context(64, 16, 3), nullptr), ulo::result::kInvalidArgument);
  // After the refused re-Init the earlier DRBG is still in place: IsValid stays true and an IV can
  // still be drawn.
  EXPECT_TRUE(copying.IsValid());
  ByteVector iv;
  EXPECT_EQ(copying.GenerateDeviceSensitiveDataIv(iv), 0);
}

TEST_F(RandomGeneratorModule, IvsAreSixteenFreshBytes) {
  RandomGenerator generator;
  ASSERT_EQ(generator.Init(Context(64, 16, 4), nullptr), 0);
  Bytes previous;
  for (const IvCall call : kIvCalls) {
    // The output is seeded with one byte to show that each call replaces it with exactly 16 bytes.
    ByteVector iv = Make(Hex("aa"));
    ASSERT_EQ((generator.*call)(iv), 0);
    ASSERT_EQ(iv.size(), 16u);
    // previous starts empty, so the first comparison always passes; after that, each IV must
    // differ from the one before.
    EXPECT_NE(ToBytes(iv), previous);
    previous = ToBytes(iv);
  }
}

TEST_F(RandomGeneratorModule, Seeds) {
  RandomGenerator generator;
  ASSERT_EQ(generator.Init(Context(64, 16, 4), nullptr), 0);
  SecureByteVector seed = Make<SecureByteVector>(Hex("aabb"));
  // A seed size of 0 leaves the earlier contents ("aabb") in place, while 31 yields a 31-byte
  // seed.
  ASSERT_EQ(generator.GenerateSeed(0, seed), 0);
  EXPECT_EQ(ToHex(seed), "aabb");
  ASSERT_EQ(generator.GenerateSeed(31, seed), 0);
  EXPECT_EQ(seed.size(), 31u);
}

// Without a successful Init every draw returns kInvalidState and leaves its output as it was.
TEST_F(RandomGeneratorModule, WithoutACoreNothingIsDrawn) {
  RandomGenerator generator;
  EXPECT_FALSE(generator.IsValid());
  for (const IvCall call : kIvCalls) {
    ByteVector iv = Make(Hex("aa"));
    EXPECT_EQ((generator.*call)(iv), ulo::result::kInvalidState);
    EXPECT_EQ(ToHex(iv), "aa");
  }
  SecureByteVector seed = Make<SecureByteVector>(Hex("aa"));
  EXPECT_EQ(generator.GenerateSeed(0, seed), ulo::result::kInvalidState);
  EXPECT_EQ(generator.GenerateSeed(16, seed), ulo::result::kInvalidState);
  EXPECT_EQ(ToHex(seed), "aa");
  EXPECT_NE(tracer_.Find("Core is not valid!"), "");
}

// Once the module reports its DRBG spent, the generator stops being valid and an IV
// request leaves its output empty.
TEST_F(RandomGeneratorModule, SpentDrbgEmptiesTheIv) {
  // A reseed limit of 1 in the module's test configuration lets exactly one draw succeed before
  // the DRBG counts as spent.
  ASSERT_EQ(CmSetConfig(crypto_module::idConfigTestDrbgReseedLimit, 1), 0);
  RandomGenerator generator;
  ASSERT_EQ(generator.Init(Context(64, 16, 4), nullptr), 0);
  ByteVector iv;
  ASSERT_EQ(generator.GenerateAccountSensitiveDataIv(iv), 0);
  EXPECT_EQ(iv.size(), 16u);
  EXPECT_FALSE(generator.IsValid());
  EXPECT_EQ(generator.GenerateAccountSensitiveDataIv(iv), ulo::result::kInvalidState);
  // Here a failed IV request clears its output, unlike the never-initialized case, where it is
  // kept; the seed below is still kept.
  EXPECT_TRUE(iv.empty());
  EXPECT_NE(tracer_.Find("Drbg generator is not valid!"), "");
  SecureByteVector seed = Make<SecureByteVector>(Hex("aa"));
  EXPECT_EQ(generator.GenerateSeed(8, seed), ulo::result::kInvalidState);
  EXPECT_EQ(ToHex(seed), "aa");
}

}  // namespace
}  // namespace fde::auth::core::test

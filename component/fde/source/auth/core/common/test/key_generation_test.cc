// Key identifiers, generated keys, DRBG parameter derivation and single random bytes.
#include <memory>

#include "auth/core/common/internal_key_assistant.h"
#include "auth/core/common/random_generator.h"
#include "auth_test_support.h"
#include "crypto/crypto_module_proxies.h"
#include "system_utils_double.h"

namespace fde::auth::core::test {
namespace {


// Fixed DRBG parameters: 64 bytes of entropy, 16 of nonce and 4 of personalization. These are the
// sizes DeriveDrbgParams produces and the smallest that DrbgParameterMinimums accepts.
DrbgContextStruct Seed() {
  DrbgContextStruct context;
  context.entropy = Make<SecureByteVector>(Bytes(64, 0x11));
  context.nonce = Make<SecureByteVector>(Bytes(16, 0x22));
  context.personalization = Make<SecureByteVector>(Bytes(4, 0x33));
  return context;
}

// Half-open range: the bytes at first up to, but not including, last.
Bytes Slice(const ByteVector& bytes, std::size_t first, std::size_t last) {
  return Bytes(bytes.data() + first, bytes.data() + last);
}

class KeyGeneration : public fde::crypto::test::RealModuleTest {
 protected:
  void SetUp() override {
    RealModuleTest::SetUp();
    // A fresh clock for each test, so a reading, read count or failure never carries over from one
    // test to the next.
    clock_ = std::make_shared<FixedClock>();
  }
  // Two generators from the same parameters draw the same bytes only without the
  // operating system's entropy: the second one replays what the first one consumed.
  void Deterministic() { ASSERT_EQ(CmSetConfig(crypto_module::idConfigTestDeterministicDrbg, 1), 0); }
  void Ready(RandomGenerator& generator) { ASSERT_EQ(generator.Init(Seed(), clock_), 0); }
  // GenerateSeed serves as a raw draw of `count` bytes, to compare with what the other generator
  // consumed.
  Bytes Draw(RandomGenerator& generator, std::uint32_t count) {
    SecureByteVector seed;
    EXPECT_EQ(generator.GenerateSeed(count, seed), 0);
    return ToBytes(seed);
  }

  std::shared_ptr<FixedClock> clock_;
};

// A 16-byte identifier is a 9-byte stamp, 6 drawn bytes and 1 kind byte. The stamp has the year in
// two bytes, then month, day, hour, minute and second in one byte each, then the millisecond in
// two bytes. For example, 2026,11,31,23,59,58,999 gives 07ea 0b 1f 17 3b 3a 03e7. In the third
// case, 0x12345 keeps 2345 and 0x101 keeps 01, and the eighth field, 7, never appears.
TEST_F(KeyGeneration, IdentifierCarriesTheClockSixDrawnBytesAndItsKind) {
  const struct {
    fde::system::DateTime time;
    const char* stamp;
  } cases[] = {
      {{2024, 0, 1, 12, 0, 0, 0, 0}, "07e800010c00000000"},
      {{2026, 11, 31, 23, 59, 58, 999, 0}, "07ea0b1f173b3a03e7"},
      {{0x12345, 0x101, 0x102, 0x103, 0x104, 0x105, 0x10203, 7}, "234501020304050203"},  // low bits only
  };
  for (const auto& c : cases) {
    clock_->now = c.time;
    RandomGenerator generator;
    Ready(generator);
    ByteVector encrypted;
    ASSERT_EQ(generator.GenerateEncryptedKeyId(encrypted), 0);
    ASSERT_EQ(encrypted.size(), 16u);
    EXPECT_EQ(ToHex(Slice(encrypted, 0, 9)), c.stamp);
    EXPECT_EQ(encrypted[15], 'E');

    ByteVector again;
    ASSERT_EQ(generator.GenerateEncryptedKeyId(again), 0);
    // The clock is fixed, so the stamp repeats while the drawn part must change.
    EXPECT_EQ(Slice(again, 0, 9), Slice(encrypted, 0, 9));  // the same millisecond
    EXPECT_NE(Slice(again, 9, 15), Slice(encrypted, 9, 15));

    DataEncryptionKey key;
    ASSERT_EQ(generator.GenerateUserKey(key), 0);
    ASSERT_EQ(key.id.size(), 16u);
    EXPECT_EQ(ToHex(Slice(key.id, 0, 9)), c.stamp);
    // User key identifiers end in 'P', encrypted key identifiers in 'E'.
    EXPECT_EQ(key.id[15], 'P');
  }
}

TEST_F(KeyGeneration, KeysHaveTheirSizesAndAFreshIdentifier) {
  RandomGenerator generator;
  Ready(generator);
  DataEncryptionKey user;
  MasterKey master;
  DataEncryptionKey dek;
  ServiceDataKey service;
  ASSERT_EQ(generator.GenerateUserKey(user), 0);
  ASSERT_EQ(generator.GenerateMasterKey(master), 0);
  ASSERT_EQ(generator.GenerateDataEncryptionKey(dek), 0);
  ASSERT_EQ(generator.GenerateServiceDataKey(service), 0);
  EXPECT_EQ(user.material.size(), 32u);
  EXPECT_EQ(master.material.size(), 32u);
  // The data encryption key is twice the size of the others, two 32-byte halves that must differ.
  EXPECT_EQ(dek.material.size(), 64u);
  EXPECT_EQ(service.material.size(), 32u);
  EXPECT_TRUE(dek.metadata.IsEmpty());
  EXPECT_NE(ToBytes(user.id), ToBytes(master.id));
  EXPECT_NE(ToBytes(user.material), ToBytes(master.material));
  const Bytes xts = ToBytes(dek.material);
  EXPECT_NE(Bytes(xts.begin(), xts.begin() + 32), Bytes(xts.begin() + 32, xts.end()));  // two different halves

  SecureByteVector sscd;
  ASSERT_EQ(generator.GenerateServiceCredentialDataKeyMaterial(sscd), 0);
  EXPECT_EQ(sscd.size(), 32u);
  ByteVector salt;
  ASSERT_EQ(generator.GenerateSalt(salt), 0);
  EXPECT_EQ(salt.size(), 32u);
  ByteVector iv;
  ASSERT_EQ(generator.GenerateSscdIv(iv), 0);
  EXPECT_EQ(iv.size(), 16u);
}

// The clock is read first, the identifier's six bytes are drawn before the material, and
// DRBG parameters take their entropy before their personalization.
TEST_F(KeyGeneration, DrawOrder) {
  // Must be set before both generators are initialised, or they would not replay each other.
  Deterministic();
  RandomGenerator generator;
  RandomGenerator replay;
  Ready(generator);
  Ready(replay);

  DataEncryptionKey key;
  ASSERT_EQ(generator.GenerateUserKey(key), 0);
  // The replay draws 6 bytes and then 32, so a match proves the identifier is drawn before the
  // material.
  EXPECT_EQ(Slice(key.id, 9, 15), Draw(replay, 6));
  EXPECT_EQ(ToBytes(key.material), Draw(replay, 32));

  DrbgContextStruct derived;
  ASSERT_EQ(generator.DeriveDrbgParams(derived), 0);
  EXPECT_EQ(ToBytes(derived.entropy), Draw(replay, 64));
  // 32 hex zeros are a 16-byte nonce of zeros that is not drawn, so the replay's next draw after
  // the entropy matches the personalization.
  EXPECT_EQ(ToHex(derived.nonce), std::string(32, '0'));
  EXPECT_EQ(ToBytes(derived.personalization), Draw(replay, 4));

  unsigned char number = 0;
  ASSERT_EQ(generator.GenerateRandomNumber(number), 0);
  EXPECT_EQ(Bytes{number}, Draw(replay, 1));

  // A failing clock fails the request with its code and draws nothing.
  clock_->failure = static_cast<ulo::ResultCode>(0x80070005);
  // The identifier is seeded with 0xaa to show that a failed request leaves the record as it was.
  MasterKey master = {};
  ASSERT_EQ(master.id.append(0xAA), 0);
  EXPECT_EQ(generator.GenerateMasterKey(master), clock_->failure);
  EXPECT_EQ(ToHex(master.id), "aa");
  EXPECT_TRUE(master.material.empty());
  ByteVector id = Make(Hex("bb"));
  EXPECT_EQ(generator.GenerateEncryptedKeyId(id), clock_->failure);
  EXPECT_EQ(ToHex(id), "bb");
  EXPECT_NE(tracer_.Find("Failed to invoke GetCurrentDateTime!"), "");
  // Equal output after the failures shows that the failed requests consumed nothing.
  EXPECT_EQ(Draw(generator, 16), Draw(replay, 16));
}

TEST_F(KeyGeneration, DerivedParametersSeedANextGenerator) {
  RandomGenerator generator;
  Ready(generator);
  DrbgContextStruct derived;
  // A one-byte entropy shows that derivation replaces the parameters instead of appending to them.
  derived.entropy = Make<SecureByteVector>(Hex("ff"));
  ASSERT_EQ(generator.DeriveDrbgParams(derived), 0);
  EXPECT_EQ(derived.entropy.size(), 64u);
  EXPECT_EQ(derived.nonce.size(), 16u);
  EXPECT_EQ(derived.personalization.size(), 4u);
  RandomGenerator next;
  EXPECT_EQ(next.Init(derived, clock_), 0);
  EXPECT_TRUE(next.IsValid());
}

// Entropy below 64 bytes and personalization below 4 bytes are refused. A size of 0x20000000 times
// 8 bits is 2^32, which a 32-bit bit count cannot hold.
TEST_F(KeyGeneration, DrbgParameterMinimums) {
  fde::crypto::Drbg drbg;
  DrbgContextStruct seed = Seed();
  ASSERT_EQ(drbg.Create(crypto_module::kDrbgHmacSha256, crypto_module::kDrbgBits, seed.entropy, seed.nonce,
                        seed.personalization),
            0);
  const struct {
    bool entropy;
    std::uint32_t size;
    ulo::ResultCode rc;
    const char* note;
  } cases[] = {
      {true, 63, ulo::result::kInvalidArgument, "Requested entropy size (63) is too short."},
      {true, 64, 0, nullptr},
      {true, 100, 0, nullptr},
      {true, 0x20000000, ulo::result::kInvalidArgument, "Invalid entropy size"},  // 8n bits would wrap to 0
      {false, 3, ulo::result::kInvalidArgument, "Requested personalization size (3) is too short."},
      {false, 4, 0, nullptr},
  };
  for (const auto& c : cases) {
    tracer_.Clear();
    // A refused request must leave the 0xaa byte in place; an accepted one must fill exactly the
    // requested size.
    SecureByteVector out = Make<SecureByteVector>(Hex("aa"));
    const ulo::ResultCode rc = c.entropy ? InternalKeyAssistant::GenerateDrbgEntropy(c.size, drbg, out)
                                         : InternalKeyAssistant::GenerateDrbgPersonalizatoin(c.size, drbg, out);
    EXPECT_EQ(rc, c.rc) << c.size;
    if (c.note != nullptr) {
      EXPECT_EQ(ToHex(out), "aa");
      const std::string line = tracer_.Find(c.note);
      EXPECT_NE(line, "") << c.note;
    } else {
      EXPECT_EQ(out.size(), c.size);
    }
  }
}

// A generator that was never initialised refuses every request with kInvalidState, leaves each
// output as it was and never reads the clock.
TEST_F(KeyGeneration, WithoutACoreNothingIsMade) {
  RandomGenerator generator;
  DataEncryptionKey key;
  ASSERT_EQ(key.id.append(0x01), 0);
  MasterKey master;
  ServiceDataKey service;
  ByteVector bytes = Make(Hex("aa"));
  SecureByteVector secure = Make<SecureByteVector>(Hex("bb"));
  DrbgContextStruct params = Seed();
  unsigned char number = 7;
  EXPECT_EQ(generator.GenerateEncryptedKeyId(bytes), ulo::result::kInvalidState);
  EXPECT_EQ(generator.GenerateUserKey(key), ulo::result::kInvalidState);
  EXPECT_EQ(generator.GenerateMasterKey(master), ulo::result::kInvalidState);
  EXPECT_EQ(generator.GenerateDataEncryptionKey(key), ulo::result::kInvalidState);
  EXPECT_EQ(generator.GenerateServiceDataKey(service), ulo::result::kInvalidState);
  EXPECT_EQ(generator.GenerateServiceCredentialDataKeyMaterial(secure), ulo::result::kInvalidState);
  EXPECT_EQ(generator.DeriveDrbgParams(params), ulo::result::kInvalidState);
  EXPECT_EQ(generator.GenerateSscdIv(bytes), ulo::result::kInvalidState);
  EXPECT_EQ(generator.GenerateSalt(bytes), ulo::result::kInvalidState);
  EXPECT_EQ(generator.GenerateRandomNumber(number), ulo::result::kInvalidState);
  EXPECT_EQ(ToHex(bytes), "aa");
  EXPECT_EQ(ToHex(secure), "bb");
  EXPECT_EQ(ToHex(key.id), "01");
  // The 64-byte entropy from Seed is still there, so nothing was derived into it.
  EXPECT_EQ(params.entropy.size(), 64u);
  EXPECT_EQ(number, 7);
  EXPECT_EQ(clock_->reads, 0);
}

// Once the module declares the DRBG spent, key requests fail before drawing and a single
// byte request fails in the wrapper.
TEST_F(KeyGeneration, SpentDrbg) {
  // With a reseed limit of 1, the single salt draw spends the DRBG and IsValid turns false.
  ASSERT_EQ(CmSetConfig(crypto_module::idConfigTestDrbgReseedLimit, 1), 0);
  RandomGenerator generator;
  Ready(generator);
  ByteVector salt;
  ASSERT_EQ(generator.GenerateSalt(salt), 0);
  ASSERT_FALSE(generator.IsValid());
  DataEncryptionKey key;
  EXPECT_EQ(generator.GenerateDataEncryptionKey(key), ulo::result::kInvalidState);
  // No clock read shows that validity is checked before the clock.
  EXPECT_EQ(clock_->reads, 0);
  EXPECT_NE(tracer_.Find("Drbg generator is not valid!"), "");
  unsigned char number = 7;
  // The single byte request fails with kNotInitialized rather than kInvalidState.
  EXPECT_EQ(generator.GenerateRandomNumber(number), ulo::result::kNotInitialized);
  EXPECT_EQ(number, 7);
  ByteVector iv = Make(Hex("aa"));
  EXPECT_EQ(generator.GenerateSscdIv(iv), ulo::result::kInvalidState);
  // Unlike the key requests, a failing IV request clears its output.
  EXPECT_TRUE(iv.empty());
}

}  // namespace
}  // namespace fde::auth::core::test

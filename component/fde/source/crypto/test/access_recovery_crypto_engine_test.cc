/*
 * Tests the access-recovery crypto engine in two setups. Against the real module, engines built
 * with and without a DRBG run key exchange, symmetric blobs, RSA, and the checks on formats and on
 * a missing DRBG. Against a fake export table, fake DRBG and asymmetric entries script the
 * module's answers to the measure-then-encrypt sequence of FdertPublicEncrypt, so the engine's
 * checks on those answers can be observed. The fakes share namespace-level state that persists
 * across tests, so SetUp resets it before each test.
 */
#include "crypto/access_recovery/access_recovery_crypto_engine.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace fde::access_recovery {
namespace {

using fde::crypto::test::Bytes;
using fde::crypto::test::Make;
using fde::crypto::test::Text;
using fde::crypto::test::ToBytes;

constexpr std::int32_t kInvalidArgument = static_cast<std::int32_t>(0x80000046);
constexpr std::int32_t kInvalidState = static_cast<std::int32_t>(0x8000006A);
constexpr std::int32_t kUnexpected = static_cast<std::int32_t>(0x80000040);

// The two vectors use different fill bytes, so each seed value gives a distinct DRBG; for 0x0A the
// second vector is filled with 0x0A ^ 0xFF = 0xF5, and the third is empty.
fde::crypto::Drbg::Params Seed(std::uint8_t value) {
  return fde::crypto::Drbg::Params(2, 256, Make<SecureByteVector>(Bytes(32, value)),
                                   Make<SecureByteVector>(Bytes(16, value ^ 0xFF)), SecureByteVector());
}

class EngineTest : public fde::crypto::test::RealModuleTest {
 protected:
  void SetUp() override {
    RealModuleTest::SetUp();
    auto seedA = Seed(0x0A);
    auto seedB = Seed(0x0B);
    // a_ and b_ get different seeds and so produce different key pairs, while bare_ has no DRBG
    // and is used to show which operations can run without one.
    ASSERT_EQ(CreateAccessRecoveryCryptoEngine(seedA, a_), 0);
    ASSERT_EQ(CreateAccessRecoveryCryptoEngine(seedB, b_), 0);
    ASSERT_EQ(CreateAccessRecoveryCryptoEngineWithoutDrbg(bare_), 0);
  }
  void TearDown() override {
    // The engines are released before the base class's teardown runs.
    a_.reset();
    b_.reset();
    bare_.reset();
    RealModuleTest::TearDown();
  }

  AccessRecoveryCryptoEnginePtr a_, b_, bare_;
};

// A with format 2 and B with format 1; each derives over the other's public key in the
// other's format.
TEST_F(EngineTest, ExchangeWithCrossedFormats) {
  SecureByteVector privateA, privateB;
  ByteVector publicA, publicB;
  // The format numbers differ on purpose: each side derives over the other's public key, naming
  // that key's format.
  ASSERT_EQ(a_->PrebootGenerateKeyPair(2, privateA, publicA), 0);
  ASSERT_EQ(b_->PrebootGenerateKeyPair(1, privateB, publicB), 0);
  SecureByteVector sessionA, sessionB;
  ASSERT_EQ(a_->PrebootDeriveSessionKey(1, privateA, publicB, sessionA), 0);
  // bare_ stands in for B here; the check shows that deriving needs only the keys and no DRBG.
  ASSERT_EQ(bare_->PrebootDeriveSessionKey(2, privateB, publicA, sessionB), 0) << "deriving needs no DRBG";

  std::uint32_t algorithmA = 0, modeA = 0, algorithmB = 0, modeB = 0;
  SecureByteVector keyA, keyB;
  ASSERT_EQ(a_->DeserializeSymmetricKey(sessionA, algorithmA, modeA, keyA), 0);
  ASSERT_EQ(b_->DeserializeSymmetricKey(sessionB, algorithmB, modeB, keyB), 0);
  EXPECT_EQ(algorithmA, 2u);
  EXPECT_EQ(modeA, 18u);
  EXPECT_EQ(algorithmB, 2u);
  EXPECT_EQ(modeB, 18u);
  EXPECT_EQ(keyA.size(), 32u);
  // Both ends must reach the same 32-byte key, and the serialised session names algorithm 2 and
  // mode 18.
  EXPECT_EQ(ToBytes(keyA), ToBytes(keyB));

  // A blob sealed by one end opens at the other; nothing is added to it.
  const Bytes message = Text("the response to the challenge");
  ByteVector ciphertext;
  ASSERT_EQ(a_->PrebootEncryptBlob(sessionA, ByteRange(message.data(), static_cast<std::uint32_t>(message.size())),
                                   ciphertext),
            0);
  // The ciphertext length must equal the message length, so nothing is added to the blob.
  EXPECT_EQ(ciphertext.size(), message.size());
  EXPECT_NE(ToBytes(ciphertext), message);
  SecureByteVector opened;
  ASSERT_EQ(bare_->PrebootDecryptBlob(sessionB, ciphertext, opened), 0);
  EXPECT_EQ(ToBytes(opened), message);
}

TEST_F(EngineTest, EmptyBlobsLeaveTheOutput) {
  SecureByteVector serialized;
  const Bytes key(32, 0x77);
  ASSERT_EQ(a_->SerializeSymmetricKey(2, 18, ByteRange(key.data(), 32), serialized), 0);
  ByteVector ciphertext = Make(Bytes{1, 2});
  // An empty input still returns 0 from the engine and leaves the earlier output bytes {1, 2} in
  // place.
  EXPECT_EQ(a_->PrebootEncryptBlob(serialized, ByteRange(), ciphertext), 0);
  EXPECT_EQ(ToBytes(ciphertext), (Bytes{1, 2}));
  SecureByteVector plaintext = Make<SecureByteVector>(Bytes{3});
  EXPECT_EQ(a_->PrebootDecryptBlob(serialized, ByteRange(), plaintext), 0);
  EXPECT_EQ(ToBytes(plaintext), Bytes{3});

  std::uint32_t algorithm = 0, mode = 0;
  SecureByteVector material;
  // A key serialised by a_ must deserialise in bare_ to the same algorithm, mode and raw bytes.
  ASSERT_EQ(bare_->DeserializeSymmetricKey(serialized, algorithm, mode, material), 0);
  EXPECT_EQ(algorithm, 2u);
  EXPECT_EQ(mode, 18u);
  EXPECT_EQ(ToBytes(material), key);
}

TEST_F(EngineTest, RsaRoundTrip) {
  SecureByteVector privateKey;
  ByteVector publicKey;
  ASSERT_EQ(a_->FdertGenerateKeyPair(privateKey, publicKey), 0);
  const Bytes secret = Text("recovery key material");
  ByteVector ciphertext;
  ASSERT_EQ(b_->FdertPublicEncrypt(publicKey, ByteRange(secret.data(), static_cast<std::uint32_t>(secret.size())),
                                   ciphertext),
            0);
  SecureByteVector plaintext;
  // Decryption with the private key needs no DRBG, so bare_ opens what b_ encrypted with a_'s
  // public key.
  ASSERT_EQ(bare_->FdertPrivateDecrypt(privateKey, ciphertext, plaintext), 0);
  EXPECT_EQ(ToBytes(plaintext), secret);
}

TEST_F(EngineTest, FormatsAndMissingDrbg) {
  SecureByteVector privateKey;
  ByteVector publicKey;
  for (std::uint32_t format : {0u, 3u}) {
    tracer_.Clear();
    // Formats 0 and 3 are refused with kInvalidArgument even by bare_, so the format check comes
    // before the DRBG check.
    EXPECT_EQ(bare_->PrebootGenerateKeyPair(format, privateKey, publicKey), kInvalidArgument) << "format before DRBG";
    EXPECT_NE(tracer_.Find("Unexpected public key format: " + std::to_string(format)), "");
    EXPECT_EQ(a_->PrebootDeriveSessionKey(format, ByteRange(), ByteRange(), privateKey), kInvalidArgument);
  }
  // With a valid format, bare_ fails on its missing DRBG instead.
  EXPECT_EQ(bare_->PrebootGenerateKeyPair(1, privateKey, publicKey), kInvalidState);
  EXPECT_NE(tracer_.Find("returned 0x8000006A code, message: DRBG must be initialized to generate keys"), "");
  EXPECT_EQ(bare_->FdertGenerateKeyPair(privateKey, publicKey), kInvalidState);
  ByteVector ciphertext;
  EXPECT_EQ(bare_->FdertPublicEncrypt(ByteRange(), ByteRange(), ciphertext), kInvalidState);
  EXPECT_NE(tracer_.Find("DRBG must be initialized for RSA encryption"), "");
  // None of the failed calls wrote a private key.
  EXPECT_TRUE(privateKey.empty());
}

TEST_F(EngineTest, MalformedKeysAreRefused) {
  const Bytes junk(40, 0x99);
  SecureByteVector session;
  // 40 bytes of 0x99 are not a valid key; any failure code is negative as a signed 32-bit value,
  // so each call is expected below 0.
  EXPECT_LT(a_->PrebootDeriveSessionKey(2, ByteRange(junk.data(), 40), ByteRange(junk.data(), 40), session), 0);
  EXPECT_NE(tracer_.Find("Failed to import local private blob"), "");
  ByteVector ciphertext;
  EXPECT_LT(a_->PrebootEncryptBlob(ByteRange(junk.data(), 40), ByteRange(junk.data(), 40), ciphertext), 0);
  EXPECT_NE(tracer_.Find("Failed to import key"), "");
  EXPECT_LT(a_->FdertPublicEncrypt(ByteRange(junk.data(), 40), ByteRange(junk.data(), 4), ciphertext), 0);
  EXPECT_NE(tracer_.Find("Could not import public key"), "");
  // The failed calls leave both outputs empty.
  EXPECT_TRUE(session.empty());
  EXPECT_TRUE(ciphertext.empty());
}

// ---- Against fake entries: the engine's checks of the module's answers ----------------

namespace fake {
// Counts calls to the fake Encrypt entry.
std::uint32_t encryptCalls = 0;
// What the measuring Encrypt call returns; SetUp sets it to the code the engine expects there.
CmResult firstAnswer = 0;
// Seed length reported by the data call, which the engine compares with the 32 reported when
// measuring.
std::uint32_t secondSeedLength = 0;
// Starts at 0 and is pre-incremented, so no fake handle is 0, the value the crypto classes treat
// as not initialised.
std::uint32_t handles = 0;

CmResult Create(std::uint8_t* buffer, std::uint32_t* size, CmHandle* handle) {
  // A null buffer is a measuring call: it reports 8 bytes and returns the same code firstAnswer
  // defaults to.
  if (buffer == nullptr) {
    *size = 8;
    return static_cast<CmResult>(0x80000044);
  }
  *handle = ++handles;
  return 0;
}
CmResult DrbgCreate(std::int32_t, std::int32_t, const std::uint8_t*, std::uint32_t, const std::uint8_t*,
                    std::uint32_t, const std::uint8_t*, std::uint32_t, std::uint8_t* buffer, std::uint32_t* size,
                    CmHandle* handle) {
  return Create(buffer, size, handle);
}
CmResult DrbgGenerate(CmHandle, const std::uint8_t*, std::uint32_t, std::uint32_t count, std::uint8_t* out,
                      std::uint32_t* more) {
  // The generated bytes are a fixed 0x42 pattern, so nothing in these tests depends on real
  // randomness.
  std::memset(out, 0x42, count);
  *more = 1;
  return 0;
}
CmResult AsymmetricCreate(std::uint32_t, std::uint32_t, const std::uint8_t*, std::uint32_t, std::uint8_t* buffer,
                          std::uint32_t* size, CmHandle* handle) {
  return Create(buffer, size, handle);
}
CmResult Destroy(CmHandle) { return 0; }
CmResult Encrypt(CmHandle, std::uint32_t, const std::uint8_t*, std::uint32_t, const std::uint8_t* seed,
                 std::uint32_t* seedLength, std::uint8_t* output, std::uint32_t* outputSize) {
  ++encryptCalls;
  // A null seed marks the measuring call: it reports a 32-byte seed and a 16-byte output and
  // returns firstAnswer.
  if (seed == nullptr) {
    *seedLength = 32;
    *outputSize = 16;
    return firstAnswer;
  }
  // The data call fills the measured output size with 0xC1 and reports secondSeedLength, which
  // lets a test change the seed size between the two calls.
  if (output != nullptr) std::memset(output, 0xC1, *outputSize);
  *seedLength = secondSeedLength;
  return 0;
}
}  // namespace fake

class EngineAgainstFakes : public fde::crypto::test::FakeTableTest {
 protected:
  void SetUp() override {
    FakeTableTest::SetUp();
    // Only the entries the engine's creation and RSA encryption reach are replaced in the fake
    // table.
    table_.CmDrbgCreate = &fake::DrbgCreate;
    table_.CmDrbgGenerate = &fake::DrbgGenerate;
    table_.CmDrbgDestroy = &fake::Destroy;
    table_.CmAsymmetricCreate = &fake::AsymmetricCreate;
    table_.CmAsymmetricDestroy = &fake::Destroy;
    table_.CmAsymmetricEncrypt = &fake::Encrypt;
    // The globals outlive each test, so SetUp restores the measuring answer and seed length every
    // time.
    fake::firstAnswer = static_cast<CmResult>(0x80000044);
    fake::secondSeedLength = 32;
    auto seed = Seed(1);
    ASSERT_EQ(CreateAccessRecoveryCryptoEngine(seed, engine_), 0);
  }
  void TearDown() override {
    engine_.reset();
    FakeTableTest::TearDown();
  }
  AccessRecoveryCryptoEnginePtr engine_;
};

TEST_F(EngineAgainstFakes, MeasuringEncryptionThatSucceedsIsUnexpected) {
  // The measuring call now succeeds, which the engine must reject with kUnexpected and leave the
  // ciphertext empty.
  fake::firstAnswer = 0;
  const Bytes key(8, 1), plain(4, 2);
  ByteVector ciphertext;
  EXPECT_EQ(engine_->FdertPublicEncrypt(ByteRange(key.data(), 8), ByteRange(plain.data(), 4), ciphertext), kUnexpected);
  EXPECT_NE(tracer_.Find("EncryptEx succeeded unexpectedly"), "");
  EXPECT_TRUE(ciphertext.empty());
}

TEST_F(EngineAgainstFakes, ChangedSeedLengthIsUnexpected) {
  // The data call now reports 48 instead of the 32 measured, which the engine must reject.
  fake::secondSeedLength = 48;
  const Bytes key(8, 1), plain(4, 2);
  ByteVector ciphertext;
  EXPECT_EQ(engine_->FdertPublicEncrypt(ByteRange(key.data(), 8), ByteRange(plain.data(), 4), ciphertext), kUnexpected);
  EXPECT_NE(tracer_.Find("Seed size changed from 32 to 48"), "");
  EXPECT_TRUE(ciphertext.empty());
  // With the seed size consistent again, the same engine succeeds, and the ciphertext takes the 16
  // bytes the measuring call reported.
  fake::secondSeedLength = 32;
  EXPECT_EQ(engine_->FdertPublicEncrypt(ByteRange(key.data(), 8), ByteRange(plain.data(), 4), ciphertext), 0);
  EXPECT_EQ(ciphertext.size(), 16u);
}

}  // namespace
}  // namespace fde::access_recovery

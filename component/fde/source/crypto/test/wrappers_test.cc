// The wrappers through the real module (brief known answers; the module's own tests
// cover the vectors in depth) and through fake tables (the wrappers' own rules).
#include <gtest/gtest.h>

#include "crypto/asymmetric_context.h"
#include "crypto/drbg.h"
#include "crypto/hash.h"
#include "crypto/key_agreement.h"
#include "crypto/mac.h"
#include "crypto/symmetric_cipher.h"
#include "test_support.h"

namespace fde::crypto::test {
namespace {

// Result codes that the wrappers pass through from the module, named by the situations in which
// these tests expect them.
constexpr std::int32_t kAlreadyInitialized = static_cast<std::int32_t>(0x8000006A);
constexpr std::int32_t kNotInitialized = static_cast<std::int32_t>(0x8000006B);
constexpr std::int32_t kBufferTooSmall = static_cast<std::int32_t>(0x80000044);
constexpr std::int32_t kBadArgument = static_cast<std::int32_t>(0x80000046);

using RealModule = RealModuleTest;

// A second Create is refused while a handle is held. Finish can be repeated and gives the same
// digest. Destroy returns 0 the first time and 1 when there is nothing left to destroy. After
// that, every call reports kNotInitialized.
TEST_F(RealModule, HashSha256) {
  Hash hash;
  ASSERT_EQ(hash.Create(), 0);
  EXPECT_EQ(hash.Create(), kAlreadyInitialized);
  const Bytes abc = Text("abc");
  ASSERT_EQ(hash.Proceed(abc.data(), 3), 0);
  ByteVector digest;
  ASSERT_EQ(hash.Finish(digest), 0);
  EXPECT_EQ(ToHex(digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  ByteVector again;  // finishing does not spoil the context
  ASSERT_EQ(hash.Finish(again), 0);
  EXPECT_EQ(ToBytes(again), ToBytes(digest));
  EXPECT_EQ(hash.Destroy(), 0);
  EXPECT_EQ(hash.Destroy(), 1);
  EXPECT_EQ(hash.Proceed(abc.data(), 3), kNotInitialized);
  EXPECT_EQ(hash.Finish(digest), kNotInitialized);
}

// RFC 4231 test case 2.
TEST_F(RealModule, HmacSha256) {
  // CreateWithKey moves the key into mac.key and leaves the caller's vector empty. Update and
  // finish then go straight to the module entries with mac.handle.
  SecureByteVector key = Make<SecureByteVector>(Text("Jefe"));
  Mac mac;
  ASSERT_EQ(mac.CreateWithKey(key), 0);
  EXPECT_TRUE(key.empty());
  EXPECT_EQ(ToBytes(mac.key), Text("Jefe"));
  const Bytes data = Text("what do ya want for nothing?");
  ASSERT_EQ(CmMacUpdate(mac.handle, data.data(), static_cast<std::uint32_t>(data.size())), 0);
  Bytes tag(32);
  ASSERT_EQ(CmMacFinish(mac.handle, tag.data(), 32), 0);
  EXPECT_EQ(ToHex(tag), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(mac.Destroy(), 0);
  EXPECT_EQ(mac.Destroy(), 1);
}

TEST_F(RealModule, Aes256EcbAndCtr) {
  // FIPS-197 C.3 (ECB, no IV).
  SymmetricCipher ecb;
  // ECB takes an empty range as its IV.
  ASSERT_EQ(ecb.InternalrCreate(2, 1, 256,
                                Make<SecureByteVector>(Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"))),
            0);
  ByteVector ciphertext;
  ASSERT_EQ(ecb.Xcrypt(ByteRange(), Make(Hex("00112233445566778899aabbccddeeff")), ciphertext), 0);
  EXPECT_EQ(ToHex(ciphertext), "8ea2b7ca516745bfeafc49904b496089");

  // SP 800-38A F.5.5 (CTR), first block.
  SymmetricCipher ctr;
  ASSERT_EQ(ctr.InternalrCreate(2, 18, 256,
                                Make<SecureByteVector>(Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"))),
            0);
  const ByteVector iv = Make(Hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"));
  ASSERT_EQ(ctr.Xcrypt(iv, Make(Hex("6bc1bee22e409f96e93d7e117393172a")), ciphertext), 0);
  EXPECT_EQ(ToHex(ciphertext), "601ec313775789a5b7a7f504bbf3d228");
  SecureByteVector plain;
  // The same Xcrypt call, with the same IV, turns the CTR ciphertext back into plaintext, here
  // into a SecureByteVector output.
  ASSERT_EQ(ctr.Xcrypt(iv, ciphertext, plain), 0);
  EXPECT_EQ(ToHex(plain), "6bc1bee22e409f96e93d7e117393172a");

  // An empty input returns 1 and leaves the output alone.
  EXPECT_EQ(ctr.Xcrypt(iv, ByteVector(), ciphertext), 1);
  EXPECT_EQ(ToHex(ciphertext), "601ec313775789a5b7a7f504bbf3d228");

  // The getters report the algorithm and mode that were passed to InternalrCreate. Once the cipher
  // is destroyed, they report kNotInitialized.
  std::uint32_t value = 0;
  ASSERT_EQ(ctr.GetAlgorithm(&value), 0);
  EXPECT_EQ(value, 2u);
  ASSERT_EQ(ctr.GetMode(&value), 0);
  EXPECT_EQ(value, 18u);
  EXPECT_EQ(ctr.Destroy(), 0);
  EXPECT_EQ(ctr.GetAlgorithm(&value), kNotInitialized);
}

// IEEE 1619 XTS-AES-256 vector 10, first block of the 512-byte unit.
TEST_F(RealModule, XtsAes256) {
  // The 64-byte key is passed with a size of 256, and GetKeySizeInBits reports 256 back. The tweak
  // is 0xff in its first byte and zero elsewhere.
  SymmetricCipher xts;
  ASSERT_EQ(xts.InternalrCreate(2, 6, 256,
                                Make<SecureByteVector>(Hex("2718281828459045235360287471352662497757247093699959574966967627"
                                                           "3141592653589793238462643383279502884197169399375105820974944592"))),
            0);
  Bytes tweak(16, 0);
  tweak[0] = 0xff;
  Bytes unit;
  // The 512-byte unit is 00..ff twice. Only the first 32 bytes of the output are compared.
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 256; ++i) unit.push_back(static_cast<std::uint8_t>(i));
  ByteVector ciphertext;
  ASSERT_EQ(xts.Xcrypt(Make(tweak), Make(unit), ciphertext), 0);
  ASSERT_EQ(ciphertext.size(), 512u);
  EXPECT_EQ(ToHex(ciphertext).substr(0, 64), "1c3b3a102f770386e4836c99e370cf9bea00803f5e482357a4ae12d414a3e63b");
  std::uint32_t bits = 0;
  ASSERT_EQ(xts.GetKeySizeInBits(&bits), 0);
  EXPECT_EQ(bits, 256u);
}

// ConvertKey works in both directions. Given an algorithm and mode by value, it serializes the
// key. Given pointers, it parses the serialized form and writes the algorithm, mode and key
// material back. The 9s prove the values are overwritten.
TEST_F(RealModule, ConvertKeyRoundTrip) {
  const Bytes key = Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  SecureByteVector serialized;
  ASSERT_EQ(SymmetricCipher::ConvertKey(2, 18, serialized, Make<SecureByteVector>(key)), 0);
  std::uint32_t algorithm = 9, mode = 9;
  SecureByteVector material;
  ASSERT_EQ(SymmetricCipher::ConvertKey(&algorithm, &mode, serialized, material), 0);
  EXPECT_EQ(algorithm, 2u);
  EXPECT_EQ(mode, 18u);
  EXPECT_EQ(ToBytes(material), key);
  // The wrapper traces its entry and its end with the result code.
  EXPECT_NE(tracer_.Find("fde_pdk\tSymmetricCipher::ConvertKey("), "");
  EXPECT_NE(tracer_.Find(")\tEND: 0x00000000"), "");
}

// NIST CAVP HMAC_DRBG SHA-256 COUNT 0 with the module's deterministic switch.
TEST_F(RealModule, DrbgKnownAnswerAndDerivation) {
  // The switch has to be on before Create. The fixture destructor sets it back to 0.
  ASSERT_EQ(CmSetConfig(crypto_module::idConfigTestDeterministicDrbg, 1), 0);
  Drbg drbg;
  SecureByteVector entropy = Make<SecureByteVector>(Hex("ca851911349384bffe89de1cbdc46e6831e44d34a4fb935ee285dd14b71a7488"));
  SecureByteVector nonce = Make<SecureByteVector>(Hex("659ba96c601dc69fc902940805ec0ca8"));
  SecureByteVector personalization;
  ASSERT_EQ(drbg.Create(2, 256, entropy, nonce, personalization), 0);
  EXPECT_TRUE(entropy.empty()) << "moved in on success";
  SecureByteVector out;
  // The test expects the second of two 128-byte outputs, and out holds only that output rather
  // than both appended.
  ASSERT_EQ(drbg.Generate(ByteRange(), 128, out), 0);
  ASSERT_EQ(drbg.Generate(ByteRange(), 128, out), 0);
  EXPECT_EQ(ToHex(out),
            "e528e9abf2dece54d47c7e75e5fe302149f817ea9fb4bee6f4199697d04d5b89"
            "d54fbb978a15b5c443c9ec21036d2460b6f73ebad0dc2aba6e624abf07745bc1"
            "07694bb7547bb0995f70de25d6b29e2d3011bb19d27676c07162c8b5ccde0668"
            "961df86803482cb37ed6d5c0bb8d50cf1f50d476aa0458bdaba806f48be9dcb8");

  // A refused Create leaves its inputs alone, while a successful one moves the entropy in.
  SecureByteVector other = Make<SecureByteVector>(Bytes(32, 1));
  SecureByteVector otherNonce, otherPersonalization;
  EXPECT_EQ(drbg.Create(2, 256, other, otherNonce, otherPersonalization), kAlreadyInitialized);
  EXPECT_EQ(other.size(), 32u) << "a refused create leaves the inputs";

  // The child parameters carry the same algorithm and bits, 32 fresh bytes of entropy and a copy
  // of the parent's nonce. The parent keeps its own nonce.
  Drbg::Params child;
  ASSERT_EQ(drbg.DeriveDrbgContext(child, ByteRange()), 0);
  EXPECT_EQ(child.algorithm, 2);
  EXPECT_EQ(child.bits, 256);
  EXPECT_EQ(child.entropy.size(), 32u);
  EXPECT_EQ(ToHex(child.nonce), "659ba96c601dc69fc902940805ec0ca8");
  EXPECT_EQ(ToBytes(drbg.params.nonce), ToBytes(child.nonce));
  EXPECT_EQ(drbg.Destroy(), 0);
  EXPECT_EQ(drbg.Destroy(), 1);
  EXPECT_EQ(drbg.Generate(ByteRange(), 16, out), kNotInitialized);
}

TEST_F(RealModule, SpentDrbgIsDestroyedAfterItsLastOutput) {
  // With a limit of 2, the second Generate still delivers its 16 bytes, but the wrapper then
  // destroys the handle. The next call reports kNotInitialized.
  ASSERT_EQ(CmSetConfig(crypto_module::idConfigTestDrbgReseedLimit, 2), 0);
  Drbg::Params params(2, 256, Make<SecureByteVector>(Bytes(32, 0x55)), Make<SecureByteVector>(Bytes(16, 0x66)),
                      SecureByteVector());
  Drbg drbg;
  ASSERT_EQ(drbg.Create(params), 0);
  SecureByteVector out;
  ASSERT_EQ(drbg.Generate(ByteRange(), 16, out), 0);
  ASSERT_EQ(drbg.Generate(ByteRange(), 16, out), 0);
  EXPECT_EQ(out.size(), 16u);
  EXPECT_EQ(drbg.handle, 0u);
  EXPECT_EQ(drbg.Generate(ByteRange(), 16, out), kNotInitialized);
}

TEST_F(RealModule, RsaOaepThroughAsymmeticContext) {
  Drbg drbg;
  Drbg::Params params(2, 256, Make<SecureByteVector>(Bytes(32, 0x11)), Make<SecureByteVector>(Bytes(16, 0x22)),
                      SecureByteVector());
  ASSERT_EQ(drbg.Create(params), 0);
  AsymmeticContext pair;
  // Create with a DRBG handle makes a key pair. GetKey exports its public key, from which a
  // separate encrypt-only context is built.
  ASSERT_EQ(pair.Create(drbg.handle), 0);
  EXPECT_EQ(pair.Create(drbg.handle), kAlreadyInitialized);
  ByteVector publicKey;
  ASSERT_EQ(pair.GetKey(publicKey), 0);

  AsymmeticContext encryptor;
  ASSERT_EQ(encryptor.Create(2, publicKey), 0);
  const ByteVector message = Make(Text("recovery secret"));
  std::uint32_t seedLength = 0;
  ByteVector ciphertext;
  // With an empty seed, EncryptEx only measures: it returns kBufferTooSmall and writes the seed
  // length the scheme needs, here 32. That length is then drawn from the DRBG and passed in.
  EXPECT_EQ(encryptor.EncryptEx(2, message, ByteRange(), &seedLength, ciphertext), kBufferTooSmall);
  EXPECT_EQ(seedLength, 32u);
  SecureByteVector seed;
  ASSERT_EQ(drbg.Generate(ByteRange(), seedLength, seed), 0);
  ASSERT_EQ(encryptor.EncryptEx(2, message, seed, &seedLength, ciphertext), 0);
  EXPECT_EQ(ciphertext.size(), 256u);

  SecureByteVector plain;
  // DecryptEx trims its output to the plaintext length the module reports.
  ASSERT_EQ(pair.DecryptEx(ciphertext, plain), 0);
  EXPECT_EQ(ToBytes(plain), Text("recovery secret")) << "shrunk to the size the module reports";
}

TEST_F(RealModule, KeyAgreementParties) {
  Drbg drbg;
  Drbg::Params params(2, 256, Make<SecureByteVector>(Bytes(32, 0x31)), Make<SecureByteVector>(Bytes(16, 0x32)),
                      SecureByteVector());
  ASSERT_EQ(drbg.Create(params), 0);
  KeyAgreementDomain domain;
  ASSERT_EQ(InitializeKeyAgreementDomain(domain, 1, 1), 0);
  KeyAgreementParty a, b;
  // Each party draws its own key from the same DRBG. A second Initialize is refused, and the first
  // object is kept.
  ASSERT_EQ(a.Initialize(domain, drbg.handle), 0);
  const CmHandle first = a.context.object;
  EXPECT_EQ(a.Initialize(domain, drbg.handle), static_cast<std::int32_t>(0x80000067));
  EXPECT_EQ(a.context.object, first);
  ASSERT_EQ(b.Initialize(domain, drbg.handle), 0);
  SecureByteVector publicA, publicB, keyAB, keyBA;
  ASSERT_EQ(a.GetPublicContext(publicA), 0);
  ASSERT_EQ(b.GetPublicContext(publicB), 0);
  // Each side combines its own key with the other's public context. Both must arrive at the same
  // 32 bytes.
  ASSERT_EQ(a.ComputeKey(publicB, keyAB), 0);
  ASSERT_EQ(b.ComputeKey(publicA, keyBA), 0);
  EXPECT_EQ(keyAB.size(), 32u);
  EXPECT_EQ(ToBytes(keyAB), ToBytes(keyBA));
  // A peer point off the curve is refused by the module.
  SecureByteVector offCurve = Make<SecureByteVector>(ToBytes(publicB));
  // Flipping the low bit of the last byte moves the point off the curve. The refusal leaves the
  // output empty.
  offCurve[offCurve.size() - 1] ^= 0x01;
  SecureByteVector refused;
  EXPECT_LT(a.ComputeKey(offCurve, refused), 0);
  EXPECT_TRUE(refused.empty());

  // A party that was never initialized reports kNotInitialized for ComputeKey and for releasing
  // its context.
  KeyAgreementParty empty;
  EXPECT_EQ(empty.ComputeKey(publicA, refused), kNotInitialized);
  EXPECT_EQ(empty.context.Release(), kNotInitialized);
}

// ---- The wrappers' own rules against fake entries ------------------------------------

namespace fake {

// State shared by the fake entries. FakeWrappers::SetUp resets destroyResult, measureAnswer and
// secondSeedLength. keyBits is set by the test that uses it.
CmResult destroyResult = 0;
std::uint32_t keyBits = 0;
CmResult measureAnswer = 0;
std::uint32_t secondSeedLength = 0;

// Follows the two-call protocol. A null buffer makes it report a size of 8 and return
// kBufferTooSmall. The call with a buffer then hands out handle 7.
CmResult CreateHash(std::uint32_t, std::uint32_t, std::uint8_t* buffer, std::uint32_t* size, CmHandle* handle) {
  if (buffer == nullptr) {
    *size = 8;
    return kBufferTooSmall;
  }
  *handle = 7;
  return 0;
}
// Fails on every call, including the measuring one.
CmResult CreateMac(std::int32_t, std::int32_t, std::int32_t, const std::uint8_t*, std::uint32_t, std::uint8_t*,
                   std::uint32_t*, CmHandle*) {
  return kBadArgument;
}
CmResult Destroy(CmHandle) { return destroyResult; }
CmResult KeyBits(CmHandle, std::uint32_t, std::uint32_t* value) {
  *value = keyBits;
  return 0;
}
// Fills exactly the *size bytes the wrapper asks for, so the key length seen by the test is the
// wrapper's own choice.
CmResult Compute(CmHandle, const std::uint8_t*, std::uint32_t, std::uint8_t* out, std::uint32_t* size) {
  for (std::uint32_t i = 0; i < *size; ++i) out[i] = static_cast<std::uint8_t>(i);
  return 0;
}
// The measuring answer is taken from measureAnswer, so a test can make this step return success
// when kBufferTooSmall is expected.
CmResult CreateDomain(std::uint32_t, std::uint32_t, std::uint8_t* buffer, std::uint32_t* size, CmHandle* handle) {
  if (buffer == nullptr) {
    *size = 4;
    return measureAnswer;
  }
  *handle = 3;
  return 0;
}
CmResult ImportContext(const std::uint8_t*, std::uint32_t, std::uint8_t* buffer, std::uint32_t* size,
                       CmHandle* handle) {
  if (buffer == nullptr) {
    *size = 4;
    return kBufferTooSmall;
  }
  *handle = 9;
  return 0;
}
// A scheme that needs a 32-byte seed; the second call reports `secondSeedLength`.
CmResult Encrypt(CmHandle, std::uint32_t, const std::uint8_t*, std::uint32_t, const std::uint8_t* seed,
                 std::uint32_t* seedLength, std::uint8_t* output, std::uint32_t* outputSize) {
  // A null seed or output makes this a measuring call. It asks for a 32-byte seed and 16 output
  // bytes, and returns measureAnswer. Otherwise it fills the output with 0xC1 and reports
  // secondSeedLength.
  if (seed == nullptr || output == nullptr) {
    *seedLength = 32;
    *outputSize = 16;
    return measureAnswer;
  }
  *seedLength = secondSeedLength;
  std::memset(output, 0xC1, *outputSize);
  return 0;
}

}  // namespace fake

class FakeWrappers : public FakeTableTest {
 protected:
  // The fake globals outlive each test, so values changed by an earlier test must be reset here.
  void SetUp() override {
    FakeTableTest::SetUp();
    fake::destroyResult = 0;
    fake::measureAnswer = kBufferTooSmall;
    fake::secondSeedLength = 32;
  }
};

// Hash::Destroy returns 0 and clears its handle even when the module entry fails, and it traces
// the failure code. Mac::Destroy passes the failure on but still clears its handle.
TEST_F(FakeWrappers, DestroyResults) {
  table_.CmHashCreate = &fake::CreateHash;
  table_.CmHashDestroy = &fake::Destroy;
  fake::destroyResult = kBadArgument;
  Hash hash;
  ASSERT_EQ(hash.Create(), 0);
  EXPECT_EQ(hash.Destroy(), 0) << "Hash::Destroy ignores the module's answer";
  EXPECT_EQ(hash.handle, 0u);
  EXPECT_NE(tracer_.Find("Hash::Destroy("), "");
  EXPECT_NE(tracer_.Find("), result code is 0x80000046 "), "");

  Mac mac;
  mac.handle = 5;  // as if created
  table_.CmMacDestroy = &fake::Destroy;
  EXPECT_EQ(mac.Destroy(), kBadArgument);
  EXPECT_EQ(mac.handle, 0u);
}

// The key is consumed even when creation fails. The trace records both the failed measuring step
// and the failed create.
TEST_F(FakeWrappers, FailedMacCreationStillConsumesTheKey) {
  table_.CmMacCreate = &fake::CreateMac;
  SecureByteVector key = Make<SecureByteVector>(Bytes(16, 0x42));
  Mac mac;
  EXPECT_EQ(mac.CreateWithKey(key), kBadArgument);
  EXPECT_TRUE(key.empty());
  EXPECT_NE(tracer_.Find("Mac::InternalCreate(") , "");
  EXPECT_NE(tracer_.Find("code, message: Failed to measure context"), "");
  EXPECT_NE(tracer_.Find("code, message: Failed to create mac context"), "");
}

// Without a connection, the proxy answers the measuring call with kNotInitialized, and Create
// passes that on. The test reconnects afterwards because TearDown disconnects.
TEST_F(FakeWrappers, WithoutModuleTheMeasuringStepFails) {
  CmProxyDisconnect();
  Hash hash;
  EXPECT_EQ(hash.Create(), kNotInitialized);
  EXPECT_NE(tracer_.Find(") returned 0x8000006B code, message: Failed to measure"), "");
  ASSERT_EQ(CmProxyConnect(kFakeModulePath), 0);  // for TearDown
}

// The fake reports 129 bits, which the wrapper rounds up to whole bytes: (129 + 7) / 8 = 17.
TEST_F(FakeWrappers, ComputedKeyLengthRoundsBitsUp) {
  table_.CmKeyAgreementContextImport = &fake::ImportContext;
  table_.CmKeyAgreementGetProperty = &fake::KeyBits;
  table_.CmKeyAgreementComputeKey = &fake::Compute;
  table_.CmKeyAgreementContextDestroy = &fake::Destroy;
  fake::keyBits = 129;
  KeyAgreementParty party;
  const Bytes exported(4, 1);
  ASSERT_EQ(party.Import(ByteRange(exported.data(), 4)), 0);
  SecureByteVector key;
  ASSERT_EQ(party.ComputeKey(ByteRange(exported.data(), 4), key), 0);
  EXPECT_EQ(key.size(), 17u);
}

// A measuring call that returns 0 rather than kBufferTooSmall counts as unexpected. It yields
// 0x80000040, is traced, and leaves the domain uninitialized.
TEST_F(FakeWrappers, CryptoObjectInitializationAndRelease) {
  table_.CmKeyAgreementDomainCreate = &fake::CreateDomain;
  table_.CmKeyAgreementDomainDestroy = &fake::Destroy;
  fake::measureAnswer = 0;  // a measuring call that already succeeds
  KeyAgreementDomain domain;
  EXPECT_EQ(InitializeKeyAgreementDomain(domain, 1, 1), static_cast<std::int32_t>(0x80000040));
  EXPECT_NE(tracer_.Find("Crypto object initialization routine returned unexpected code: 0x00000000"), "");
  EXPECT_FALSE(domain.IsInitialized());

  fake::measureAnswer = kBufferTooSmall;
  ASSERT_EQ(InitializeKeyAgreementDomain(domain, 1, 1), 0);
  EXPECT_EQ(InitializeKeyAgreementDomain(domain, 1, 1), static_cast<std::int32_t>(0x80000067));
  // A failed destroy is returned as is, and the object stays initialized. The next successful
  // Release clears it.
  fake::destroyResult = kBadArgument;
  EXPECT_EQ(domain.Release(), kBadArgument);
  EXPECT_TRUE(domain.IsInitialized()) << "a failed destroy leaves the object";
  EXPECT_NE(tracer_.Find("CryptoObject<struct CmKeyAgreementDomainObject *,struct KeyArgeementDomainTraits>::Release("),
            "");
  fake::destroyResult = 0;
  EXPECT_EQ(domain.Release(), 0);
  EXPECT_FALSE(domain.IsInitialized());
}

// The fake needs a 32-byte seed. A 31-byte seed is refused with kBufferTooSmall and the needed
// length, and out stays at 3 bytes. A 32-byte seed resizes out to the reported 16, and a longer
// seed is also accepted.
TEST_F(FakeWrappers, EncryptExSeedRules) {
  table_.CmAsymmetricEncrypt = &fake::Encrypt;
  AsymmeticContext context;
  context.handle = 4;  // as if created
  const Bytes input(8, 1);
  const Bytes shortSeed(31, 2), exactSeed(32, 2), longSeed(40, 2);
  std::uint32_t needed = 0;
  ByteVector out = Make(Bytes(3, 9));
  EXPECT_EQ(context.EncryptEx(2, ByteRange(input.data(), 8), ByteRange(shortSeed.data(), 31), &needed, out),
            kBufferTooSmall);
  EXPECT_EQ(needed, 32u);
  EXPECT_EQ(out.size(), 3u);
  ASSERT_EQ(context.EncryptEx(2, ByteRange(input.data(), 8), ByteRange(exactSeed.data(), 32), &needed, out), 0);
  EXPECT_EQ(out.size(), 16u);
  ASSERT_EQ(context.EncryptEx(2, ByteRange(input.data(), 8), ByteRange(longSeed.data(), 40), &needed, out), 0);
  // When the measuring call succeeds outright, the scheme takes no seed, so the short seed passes
  // unchecked.
  fake::measureAnswer = 0;  // needs no seed: no seed check
  ASSERT_EQ(context.EncryptEx(2, ByteRange(input.data(), 8), ByteRange(shortSeed.data(), 31), &needed, out), 0);
  // Clears the handle set by hand, so the context ends with no handle, as it began.
  context.handle = 0;
}

}  // namespace
}  // namespace fde::crypto::test

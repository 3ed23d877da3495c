// RSA: key pairs, the caller-seed encryption protocol, OAEP decryption, the
// public-key blob, and agreement with the openssl command line.
#include "test_support.h"

namespace crypto_module::test {
namespace {

// The suite shares one 2048-bit key pair, held as DER bytes in keyPair_. It is allocated once in
// SetUpTestSuite and freed in TearDownTestSuite. Each test loads its own object from those bytes
// and destroys it through Object.
class Rsa : public ::testing::Test {
 protected:
  // One key pair for the whole suite: generation is the slow part.
  static void SetUpTestSuite() {
    const auto& t = Table();
    Object drbg = MakeDrbg(Repeat(0x31, 32), Repeat(0x32, 16), Text("rsa"));
    std::uint32_t size = 0;
    // The first call, with a null buffer and size 0, only measures. The second call fills a buffer
    // of exactly that size.
    ASSERT_EQ(t.CmAsymmetricGenerateKeyPair(kAsymmetricAlgorithmRsa, 2048, 65537, drbg.handle,
                                            nullptr, &size),
              kCmBufferTooSmall);
    keyPair_ = new Bytes(size);
    ASSERT_EQ(t.CmAsymmetricGenerateKeyPair(kAsymmetricAlgorithmRsa, 2048, 65537, drbg.handle,
                                            keyPair_->data(), &size),
              kCmSuccess);
    // The size written back by the fill may be below the measured one; resize keeps only the bytes
    // the module wrote.
    ASSERT_LE(size, keyPair_->size());
    keyPair_->resize(size);
  }
  static void TearDownTestSuite() {
    delete keyPair_;
    keyPair_ = nullptr;
  }

  static Object Load(std::uint32_t format, const Bytes& key) {
    const auto& t = Table();
    return Create(t.CmAsymmetricDestroy, [&](std::uint8_t* b, std::uint32_t* s, CmHandle* h) {
      return t.CmAsymmetricCreate(kAsymmetricAlgorithmRsa, format, key.data(),
                                  static_cast<std::uint32_t>(key.size()), b, s, h);
    });
  }
  static Bytes GetKey(CmHandle rsa, std::uint32_t kind) {
    return Fetch([&](std::uint8_t* b, std::uint32_t* s) {
      return Table().CmAsymmetricGetKey(rsa, kind, b, s);
    });
  }
  // The two calls of the caller-seed protocol.
  static Bytes Encrypt(CmHandle rsa, std::uint32_t scheme, const Bytes& message,
                       const Bytes& seedSource) {
    // The first call passes null seed and output pointers and must answer BufferTooSmall. It
    // reports both the seed length the scheme needs and the ciphertext size. The second call
    // passes seedSource, which may be longer than seedLength.
    const auto& t = Table();
    std::uint32_t seedLength = 0, outSize = 0;
    EXPECT_EQ(t.CmAsymmetricEncrypt(rsa, scheme, message.data(),
                                    static_cast<std::uint32_t>(message.size()), nullptr,
                                    &seedLength, nullptr, &outSize),
              kCmBufferTooSmall);
    // 256 bytes = 2048-bit modulus / 8.
    EXPECT_EQ(outSize, 256u);
    EXPECT_LE(seedLength, seedSource.size());
    Bytes out(outSize);
    EXPECT_EQ(t.CmAsymmetricEncrypt(rsa, scheme, message.data(),
                                    static_cast<std::uint32_t>(message.size()),
                                    seedSource.data(), &seedLength, out.data(), &outSize),
              kCmSuccess);
    return out;
  }
  static Bytes Decrypt(CmHandle rsa, const Bytes& cipher) {
    return Fetch([&](std::uint8_t* b, std::uint32_t* s) {
      return Table().CmAsymmetricDecrypt(rsa, kSchemeOaepSha256, cipher.data(),
                                         static_cast<std::uint32_t>(cipher.size()), b, s);
    });
  }

  // An inline static member needs no definition outside the class.
  static inline Bytes* keyPair_ = nullptr;
};

// SHA-256 serves both as the OAEP hash and as the MGF1 hash, matching kSchemeOaepSha256.
const char kOaepOptions[] =
    " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256";

TEST_F(Rsa, KeyPairIsPkcs1Der2048BitsWithExponent65537) {
  ScratchDir dir;
  dir.Write("key.der", *keyPair_);
  // -check makes openssl verify the private key's consistency; it returns false on a bad key.
  EXPECT_TRUE(RunOpenssl("rsa -inform DER -in " + dir.File("key.der") + " -check -noout"));
  EXPECT_TRUE(RunOpenssl("rsa -inform DER -in " + dir.File("key.der") + " -noout -text | grep -q "
                         "'Private-Key: (2048 bit'"));
  EXPECT_TRUE(RunOpenssl("rsa -inform DER -in " + dir.File("key.der") + " -noout -text | grep -q "
                         "'publicExponent: 65537'"));
  Object pair = Load(kKeyFormatPkcs1Der, *keyPair_);
  // The module gives back the private key as exactly the DER it was loaded from.
  EXPECT_EQ(GetKey(pair.handle, kKeyKindPrivate), *keyPair_);
}

TEST_F(Rsa, OaepCiphertextDecryptsWithOpenssl) {
  Object pair = Load(kKeyFormatPkcs1Der, *keyPair_);
  const Bytes message = Text("access recovery session secret");
  const Bytes cipher = Encrypt(pair.handle, kSchemeOaepSha256, message, Repeat(0xA5, 32));
  ScratchDir dir;
  dir.Write("key.der", *keyPair_);
  dir.Write("cipher.bin", cipher);
  ASSERT_TRUE(RunOpenssl("pkeyutl -decrypt -keyform DER -inkey " + dir.File("key.der") +
                         kOaepOptions + " -in " + dir.File("cipher.bin") + " -out " +
                         dir.File("plain.bin")));
  EXPECT_EQ(dir.Read("plain.bin"), message);
  EXPECT_EQ(Decrypt(pair.handle, cipher), message);
}

TEST_F(Rsa, OpensslOaepCiphertextDecryptsInTheModule) {
  Object pair = Load(kKeyFormatPkcs1Der, *keyPair_);
  const Bytes publicKey = GetKey(pair.handle, kKeyKindPublic);
  // 190 = 256 - 2 * 32 - 2, the OAEP limit for a 32-byte hash.
  const Bytes message = Repeat(0x5C, 190);  // the most OAEP-SHA-256 carries in 2048 bits
  ScratchDir dir;
  dir.Write("pub.der", publicKey);
  dir.Write("plain.bin", message);
  ASSERT_TRUE(RunOpenssl("pkeyutl -encrypt -pubin -keyform DER -inkey " + dir.File("pub.der") +
                         kOaepOptions + " -in " + dir.File("plain.bin") + " -out " +
                         dir.File("cipher.bin")));
  EXPECT_EQ(Decrypt(pair.handle, dir.Read("cipher.bin")), message);
}

TEST_F(Rsa, Pkcs1V15CiphertextDecryptsWithOpenssl) {
  Object pair = Load(kKeyFormatPkcs1Der, *keyPair_);
  const Bytes message = Text("certificate credential");
  // Zero bytes in the caller's seed must not end the padding early.
  Bytes seed(256 - 3 - message.size(), 0x00);
  // With a 22-byte message the seed is 256 - 3 - 22 = 231 bytes. Positions 0, 3, 6, … get their
  // index (so seed[0] is still 0), and every other position stays 0x00. openssl must still recover
  // the message.
  for (std::size_t i = 0; i < seed.size(); i += 3) seed[i] = static_cast<std::uint8_t>(i);
  const auto& t = Table();
  std::uint32_t seedLength = 0, outSize = 0;
  ASSERT_EQ(t.CmAsymmetricEncrypt(pair.handle, kSchemePkcs1V15, message.data(),
                                  static_cast<std::uint32_t>(message.size()), nullptr,
                                  &seedLength, nullptr, &outSize),
            kCmBufferTooSmall);
  // The module asks for exactly the 231 bytes of v1.5 padding the message leaves.
  EXPECT_EQ(seedLength, seed.size());
  const Bytes cipher = Encrypt(pair.handle, kSchemePkcs1V15, message, seed);
  ScratchDir dir;
  dir.Write("key.der", *keyPair_);
  dir.Write("cipher.bin", cipher);
  ASSERT_TRUE(RunOpenssl("pkeyutl -decrypt -keyform DER -inkey " + dir.File("key.der") +
                         " -in " + dir.File("cipher.bin") + " -out " + dir.File("plain.bin")));
  EXPECT_EQ(dir.Read("plain.bin"), message);
}

TEST_F(Rsa, TheSeedAloneDecidesTheCiphertext) {
  Object pair = Load(kKeyFormatPkcs1Der, *keyPair_);
  const Bytes message = Text("m");
  // Repeating the seed must repeat the ciphertext, and changing it must change the ciphertext.
  const Bytes a = Encrypt(pair.handle, kSchemeOaepSha256, message, Repeat(1, 32));
  EXPECT_EQ(Encrypt(pair.handle, kSchemeOaepSha256, message, Repeat(1, 32)), a);
  EXPECT_NE(Encrypt(pair.handle, kSchemeOaepSha256, message, Repeat(2, 32)), a);

  // A longer seed is accepted; the seed length reported back is the one used.
  const auto& t = Table();
  const Bytes seed = Repeat(3, 48);
  // 48 bytes are offered; the module takes 32, the SHA-256 length, and writes that back.
  std::uint32_t seedLength = 48, outSize = 256;
  Bytes out(256);
  ASSERT_EQ(t.CmAsymmetricEncrypt(pair.handle, kSchemeOaepSha256, message.data(), 1,
                                  seed.data(), &seedLength, out.data(), &outSize),
            kCmSuccess);
  EXPECT_EQ(seedLength, 32u);
  // A short seed is measured again, and nothing is written.
  Bytes untouched(256, 0xEE);
  // 31 < 32, so the call answers BufferTooSmall, writes 32 back and leaves the output's 0xEE fill
  // alone.
  seedLength = 31;
  ASSERT_EQ(t.CmAsymmetricEncrypt(pair.handle, kSchemeOaepSha256, message.data(), 1,
                                  seed.data(), &seedLength, untouched.data(), &outSize),
            kCmBufferTooSmall);
  EXPECT_EQ(seedLength, 32u);
  EXPECT_EQ(untouched, Repeat(0xEE, 256));
}

TEST_F(Rsa, PublicKeyBlobBuiltFromComponentsEncryptsForThePair) {
  const auto& t = Table();
  Object pair = Load(kKeyFormatPkcs1Der, *keyPair_);
  const Bytes publicDer = GetKey(pair.handle, kKeyKindPublic);
  // RSAPublicKey: 30 82 01 0a | 02 82 01 01 00 <256 modulus bytes> | 02 03 01 00 01
  ASSERT_EQ(publicDer.size(), 270u);
  ASSERT_EQ(ToHex(Bytes(publicDer.begin(), publicDer.begin() + 9)), "3082010a0282010100");
  // Bytes 9..264: the modulus without the leading 0x00 at offset 8.
  const Bytes modulus(publicDer.begin() + 9, publicDer.begin() + 265);
  ASSERT_EQ(ToHex(Bytes(publicDer.begin() + 265, publicDer.end())), "0203010001");
  const Bytes exponent = Hex("010001");

  CmRsaKeyComponents components{};
  components.bitLength = 2048;
  components.publicExponent = {exponent.data(), 3};
  components.modulus = {modulus.data(), 256};
  std::uint32_t required = 0;
  // The first call (null output, capacity 0) fills required. The second passes that capacity and
  // no required pointer.
  ASSERT_EQ(t.CmAsymmetricBuildRsaKey(&components, nullptr, 0, &required), kCmBufferTooSmall);
  Bytes blob(required);
  ASSERT_EQ(t.CmAsymmetricBuildRsaKey(&components, blob.data(), required, nullptr), kCmSuccess);

  // The built blob loads as a public-only key whose public DER matches the pair's.
  Object publicOnly = Load(kKeyFormatRsaPublicBlob, blob);
  EXPECT_EQ(GetKey(publicOnly.handle, kKeyKindPublic), publicDer);
  const Bytes message = Text("wrapped for a certificate");
  EXPECT_EQ(Decrypt(pair.handle, Encrypt(publicOnly.handle, kSchemeOaepSha256, message,
                                         Repeat(9, 32))),
            message);

  // A public key has no private part to give or to decrypt with.
  std::uint32_t size = 0;
  // A null buffer with size 0 would otherwise measure; BadArgument shows the private kind itself
  // is refused.
  EXPECT_EQ(t.CmAsymmetricGetKey(publicOnly.handle, kKeyKindPrivate, nullptr, &size),
            kCmBadArgument);
  const Bytes cipher(256, 1);
  EXPECT_EQ(t.CmAsymmetricDecrypt(publicOnly.handle, kSchemeOaepSha256, cipher.data(), 256,
                                  nullptr, &size),
            kCmBadArgument);
  // The public DER loads as format 2 as well.
  Object fromDer = Load(kKeyFormatPkcs1Der, publicDer);
  EXPECT_EQ(GetKey(fromDer.handle, kKeyKindPublic), publicDer);
}

}  // namespace
}  // namespace crypto_module::test

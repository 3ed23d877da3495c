// AES-256 in ECB, CTR and XTS against SP 800-38A and IEEE 1619, and the
// context's key handling.
#include "test_support.h"

namespace crypto_module::test {
namespace {

const char kSp80038aKey[] = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char kSp80038aPlain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

Object MakeCipher(std::uint32_t mode, const Bytes& key, std::uint32_t bits = 256) {
  const auto& t = Table();
  return Create(t.CmSymmetricDestroy, [&](std::uint8_t* b, std::uint32_t* s, CmHandle* h) {
    return t.CmSymmetricCreate(kSymmetricAlgorithmAes256, mode, bits, key.data(),
                               static_cast<std::uint32_t>(key.size()), b, s, h);
  });
}

// Runs one encrypt or decrypt call into an output buffer the size of the input, since every mode
// used here keeps the length. An empty iv goes in as a null pointer with length 0, which is how
// ECB is called. size is in and out: the capacity goes in, the bytes written come back, and those
// must equal the input length.
Bytes Crypt(bool encrypt, CmHandle cipher, const Bytes& input, const Bytes& iv) {
  const auto& t = Table();
  Bytes out(input.size());
  std::uint32_t size = static_cast<std::uint32_t>(input.size());
  // Both entries share one signature, so a single call site serves both directions.
  const auto entry = encrypt ? t.CmSymmetricEncrypt : t.CmSymmetricDecrypt;
  EXPECT_EQ(entry(cipher, input.data(), static_cast<std::uint32_t>(input.size()),
                  iv.empty() ? nullptr : iv.data(), static_cast<std::uint32_t>(iv.size()),
                  out.data(), &size),
            kCmSuccess);
  EXPECT_EQ(size, input.size());
  return out;
}

// Each case encrypts the shared plaintext and compares it with the published ciphertext. It then
// decrypts that ciphertext on the same handle, so one handle is also checked to work in both
// directions in turn.
TEST(Aes256, Sp80038aEcbAndCtr) {
  struct Case {
    const char* name;
    std::uint32_t mode;
    const char* iv;
    const char* cipher;
  };
  const Case cases[] = {
      {"F.1.5 ECB-AES256", kSymmetricModeEcb, "",
       "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
       "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
      {"F.5.5 CTR-AES256", kSymmetricModeCtr, "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
       "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
       "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
  };
  // A fresh cipher is made for each case. Hex("") gives an empty iv for ECB.
  for (const Case& c : cases) {
    Object cipher = MakeCipher(c.mode, Hex(kSp80038aKey));
    EXPECT_EQ(ToHex(Crypt(true, cipher.handle, Hex(kSp80038aPlain), Hex(c.iv))), c.cipher)
        << c.name;
    EXPECT_EQ(ToHex(Crypt(false, cipher.handle, Hex(c.cipher), Hex(c.iv))), kSp80038aPlain)
        << c.name;
  }
}

// With the IV ff..ff, the second counter block can only be 00..00 if the increment carries through
// all 16 bytes. A 21-byte input (one block plus 5 bytes) checks that CTR returns exactly 21 bytes
// rather than a padded block.
TEST(Aes256, CtrCountsAcrossAll128BitsAndKeepsOddLengths) {
  Object ctr = MakeCipher(kSymmetricModeCtr, Hex(kSp80038aKey));
  Object ecb = MakeCipher(kSymmetricModeEcb, Hex(kSp80038aKey));
  // Counter blocks ff..ff and then 00..00: the keystream is their ECB encryption.
  const Bytes iv = Repeat(0xff, 16);
  // Growing to 32 bytes appends 16 zero bytes, which is the expected second counter block.
  Bytes counters = Repeat(0xff, 16);
  counters.resize(32, 0x00);
  // ECB without an iv encrypts the two counter blocks on their own, giving 32 bytes of reference
  // keystream.
  const Bytes keystream = Crypt(true, ecb.handle, counters, {});
  const Bytes zeros(21, 0);
  // Encrypting zeros yields the keystream itself, since x XOR 0 = x. Its 21 bytes reach 5 bytes
  // into the block after the wrap.
  const Bytes stream = Crypt(true, ctr.handle, zeros, iv);
  EXPECT_EQ(stream, Bytes(keystream.begin(), keystream.begin() + 21));
}

// IEEE 1619-2007, XTS-AES-256 vector 10: data unit sequence number 0xff,
// 512 bytes 00..ff 00..ff. The IV is the 16-byte tweak (the sequence number,
// little-endian).
TEST(Aes256, Ieee1619XtsVector10) {
  // XTS-AES-256 takes two AES-256 keys, so this key is 64 bytes, one per half.
  const Bytes key = Hex(
      "2718281828459045235360287471352662497757247093699959574966967627"
      "3141592653589793238462643383279502884197169399375105820974944592");
  // The tweak is little-endian, so the sequence number 0xff goes in byte 0 and the other 15 bytes
  // stay zero.
  Bytes tweak(16, 0);
  tweak[0] = 0xff;
  // Two runs of 0..255 build the 512-byte data unit.
  Bytes plain;
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 256; ++i) plain.push_back(static_cast<std::uint8_t>(i));
  const std::string expected =
      "1c3b3a102f770386e4836c99e370cf9bea00803f5e482357a4ae12d414a3e63b"
      "5d31e276f8fe4a8d66b317f9ac683f44680a86ac35adfc3345befecb4bb188fd"
      "5776926c49a3095eb108fd1098baec70aaa66999a72a82f27d848b21d4a741b0"
      "c5cd4d5fff9dac89aeba122961d03a757123e9870f8acf1000020887891429ca"
      "2a3e7a7d7df7b10355165c8b9a6d0a7de8b062c4500dc4cd120c0f7418dae3d0"
      "b5781c34803fa75421c790dfe1de1834f280d7667b327f6c8cd7557e12ac3a0f"
      "93ec05c52e0493ef31a12d3d9260f79a289d6a379bc70c50841473d1a8cc81ec"
      "583e9645e07b8d9670655ba5bbcfecc6dc3966380ad8fecb17b6ba02469a020a"
      "84e18e8f84252070c13e9f1f289be54fbc481457778f616015e1327a02b140f1"
      "505eb309326d68378f8374595c849d84f4c333ec4423885143cb47bd71c5edae"
      "9be69a2ffeceb1bec9de244fbe15992b11b77c040f12bd8f6a975a44a0f90c29"
      "a9abc3d4d893927284c58754cce294529f8614dcd2aba991925fedc4ae74ffac"
      "6e333b93eb4aff0479da9a410e4450e0dd7ae4c6e2910900575da401fc07059f"
      "645e8b7e9bfdef33943054ff84011493c27b3429eaedb4ed5376441a77ed4385"
      "1ad77f16f541dfd269d50d6a5f14fb0aab1cbb4c1550be97f7ab4066193c4caa"
      "773dad38014bd2092fa755c824bb5e54c4f36ffda9fcea70b9c6e693e148c151";
  Object xts = MakeCipher(kSymmetricModeXts, key);
  EXPECT_EQ(ToHex(Crypt(true, xts.handle, plain, tweak)), expected);
  // Decrypting the published ciphertext on the same handle must restore the 512 input bytes.
  EXPECT_EQ(Crypt(false, xts.handle, Hex(expected), tweak), plain);
  // The key-bits property reports 256 for the 64-byte key, not 512.
  std::uint32_t bits = 0;
  ASSERT_EQ(Table().CmSymmetricGetProperty(xts.handle, kSymmetricPropertyKeyBits, &bits),
            kCmSuccess);
  EXPECT_EQ(bits, 256u);
  // Created with 8 times its key length in bits, it is the same cipher.
  Object xts512 = MakeCipher(kSymmetricModeXts, key, 512);
  // The 512-bit request must produce ciphertext identical to the 256-bit one.
  EXPECT_EQ(ToHex(Crypt(true, xts512.handle, plain, tweak)), expected);
}

// A CTR cipher is exported to a blob and imported into a new object. The test then checks the raw
// key, three properties, and that both handles give the same output.
TEST(Aes256, ExportImportGetKeyAndProperties) {
  const auto& t = Table();
  const Bytes key = Hex(kSp80038aKey);
  Object original = MakeCipher(kSymmetricModeCtr, key);
  // Fetch asks for the blob size first, then fills a buffer of that size.
  const Bytes blob = Fetch([&](std::uint8_t* b, std::uint32_t* s) {
    return t.CmSymmetricExport(original.handle, b, s);
  });
  // Import follows the same two-call convention as creation, so the new object gets its own
  // buffer. blob outlives both calls.
  Object imported = Create(t.CmSymmetricDestroy, [&](std::uint8_t* b, std::uint32_t* s,
                                                     CmHandle* h) {
    return t.CmSymmetricImport(blob.data(), static_cast<std::uint32_t>(blob.size()), b, s, h);
  });
  // The imported object must return the original 32 key bytes.
  EXPECT_EQ(Fetch([&](std::uint8_t* b, std::uint32_t* s) {
              return t.CmSymmetricGetKey(imported.handle, b, s);
            }),
            key);
  std::uint32_t algorithm = 0, mode = 0, bits = 0;
  ASSERT_EQ(t.CmSymmetricGetProperty(imported.handle, kSymmetricPropertyAlgorithm, &algorithm),
            kCmSuccess);
  ASSERT_EQ(t.CmSymmetricGetProperty(imported.handle, kSymmetricPropertyMode, &mode), kCmSuccess);
  ASSERT_EQ(t.CmSymmetricGetProperty(imported.handle, kSymmetricPropertyKeyBits, &bits),
            kCmSuccess);
  EXPECT_EQ(algorithm, 2u);
  EXPECT_EQ(mode, 18u);
  EXPECT_EQ(bits, 256u);
  // 33 bytes (two blocks plus one byte) under the same IV must match when both handles hold the
  // same key and mode.
  const Bytes iv = Repeat(0x42, 16);
  EXPECT_EQ(Crypt(true, imported.handle, Repeat(7, 33), iv),
            Crypt(true, original.handle, Repeat(7, 33), iv));
}

// The two DRBGs are built from identical entropy (32 bytes of 1), nonce (16 bytes of 2) and an
// empty personalization. The test config flag is 1 while they are created and is set back to 0
// afterwards.
TEST(Aes256, GeneratedKeysComeFromTheCallersGenerator) {
  const auto& t = Table();
  ASSERT_EQ(t.CmSetConfig(idConfigTestDeterministicDrbg, 1), kCmSuccess);
  Object first = MakeDrbg(Repeat(1, 32), Repeat(2, 16), {});
  Object second = MakeDrbg(Repeat(1, 32), Repeat(2, 16), {});
  ASSERT_EQ(t.CmSetConfig(idConfigTestDeterministicDrbg, 0), kCmSuccess);
  // Because generate goes through Fetch, GenerateKey is called twice per key: once to measure with
  // a null buffer, then once to fill.
  const auto generate = [&](std::uint32_t mode, CmHandle drbg) {
    return Fetch([&](std::uint8_t* b, std::uint32_t* s) {
      return t.CmSymmetricGenerateKey(kSymmetricAlgorithmAes256, mode, 256, drbg, b, s);
    });
  };
  const Bytes ctrKey = generate(kSymmetricModeCtr, first.handle);
  EXPECT_EQ(ctrKey.size(), 32u);
  // The measuring call draws nothing, so both generators are still in step.
  EXPECT_EQ(ctrKey, Generate(second.handle, 32));
  // The XTS key is drawn from first after the 32-byte CTR key. The ASSERT keeps the half-split
  // below within bounds.
  const Bytes xtsKey = generate(kSymmetricModeXts, first.handle);
  ASSERT_EQ(xtsKey.size(), 64u);
  // The two 32-byte halves must differ.
  EXPECT_NE(Bytes(xtsKey.begin(), xtsKey.begin() + 32), Bytes(xtsKey.begin() + 32, xtsKey.end()));
  // The generated key must be accepted for XTS; Create's checks report a failure, and the
  // temporary object is destroyed at the end of the statement.
  MakeCipher(kSymmetricModeXts, xtsKey);
}

}  // namespace
}  // namespace crypto_module::test

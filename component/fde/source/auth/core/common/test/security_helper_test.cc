// Section encryption and key wrapping through the real crypto module, judged by the
// openssl command line (AES-256 in CTR mode for sections, ECB without padding for wraps).
#include "auth/core/common/security_helper.h"

#include <functional>

#include "auth/core/common/cipher_primitives.h"
#include "auth_test_support.h"

namespace fde::auth::core::test {
namespace {


using Range = fde::crypto::ByteRange;
using SectionEncrypt = ulo::ResultCode (*)(const SecureByteVector&, Range, Range, ByteVector&) noexcept;
using SectionDecrypt = ulo::ResultCode (*)(const SecureByteVector&, Range, Range, SecureByteVector&) noexcept;
using WrapCall = ulo::ResultCode (*)(const SecureByteVector&, Range, ByteVector&) noexcept;
using UnwrapCall = ulo::ResultCode (*)(const SecureByteVector&, Range, SecureByteVector&) noexcept;

// Byte i is seed + 7·i, wrapping modulo 256; for example, seed 3 gives 03 0a 11 18, so the data is
// neither constant nor all zeros.
Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

// A 32-byte key, as AES-256 needs, and a 16-byte IV, one AES block.
const Bytes kKey = Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const Bytes kIv = Hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");

// Each section's encrypt and decrypt share one signature, so a single loop can check every section
// the same way.
const struct {
  const char* name;
  SectionEncrypt encrypt;
  SectionDecrypt decrypt;
} kSectionPairs[] = {
    {"device", &SecurityHelper::EncryptDeviceSensitiveData, &SecurityHelper::DecryptDeviceSensitiveData},
    {"account", &SecurityHelper::EncryptAccountSensitiveData, &SecurityHelper::DecryptAccountSensitiveData},
    {"credential", &SecurityHelper::EncryptCredentialSensitiveData, &SecurityHelper::DecryptCredentialSensitiveData},
    {"encrypted key", &SecurityHelper::EncryptEncryptedKeySensitiveData,
     &SecurityHelper::DecryptEncryptedKeySensitiveData},
    {"key storage", &SecurityHelper::EncryptKeyStorageSensitiveData, &SecurityHelper::DecryptKeyStorageSensitiveData},
    {"verification data", &SecurityHelper::EncryptCredentialSensitiveServiceData,
     &SecurityHelper::DecryptCredentialSensitiveServiceData},
};

// size is the plain length each wrap expects; all of these are whole multiples of the 16-byte
// block, since the wrap uses no padding.
const struct {
  const char* name;
  WrapCall wrap;
  UnwrapCall unwrap;
  std::size_t size;
} kWrapPairs[] = {
    {"DEK", &SecurityHelper::EncryptDek, &SecurityHelper::DecryptDek, 64},
    {"service data key", &SecurityHelper::EncryptServiceKey, &SecurityHelper::DecryptServiceKey, 32},
    {"DRBG parameters", &SecurityHelper::EncryptDrbgParams, &SecurityHelper::DecryptDrbgParams, 96},
    {"Sscd key", &SecurityHelper::EncryptCredentialServiceKey, &SecurityHelper::DecryptCredentialServiceKey, 32},
    {"master key", &SecurityHelper::EncryptMasterKey, &SecurityHelper::DecryptMasterKey, 32},
    {"user key", &SecurityHelper::EncryptUserKey, &SecurityHelper::DecryptUserKey, 32},
};

using SecurityHelperModule = fde::crypto::test::RealModuleTest;

TEST_F(SecurityHelperModule, SectionsEqualAes256CtrAndComeBack) {
  const SecureByteVector key = Make<SecureByteVector>(kKey);
  // 100 bytes is six whole blocks and 4 more; CTR keeps the length, so the ciphertext must also be
  // 100 bytes.
  const Bytes plaintext = Pattern(100, 3);  // not a whole number of blocks
  // OpenSslEnc runs the openssl command line with these options to give an independent expected
  // ciphertext.
  const Bytes expected = OpenSslEnc("-aes-256-ctr -K " + ToHex(kKey) + " -iv " + ToHex(kIv), plaintext);
  ASSERT_EQ(expected.size(), plaintext.size());
  for (const auto& pair : kSectionPairs) {
    // SCOPED_TRACE adds the section's name to any failure inside this iteration.
    SCOPED_TRACE(pair.name);
    ByteVector ciphertext;
    ASSERT_EQ(pair.encrypt(key, Make(kIv), Make(plaintext), ciphertext), 0);
    EXPECT_EQ(ToBytes(ciphertext), expected);
    SecureByteVector decrypted;
    // Decrypting with the same key and IV must give back the original plaintext.
    ASSERT_EQ(pair.decrypt(key, Make(kIv), ciphertext, decrypted), 0);
    EXPECT_EQ(ToBytes(decrypted), plaintext);
  }
}

TEST_F(SecurityHelperModule, WrapsEqualAes256EcbWithoutPaddingAndComeBack) {
  const SecureByteVector key = Make<SecureByteVector>(kKey);
  for (const auto& pair : kWrapPairs) {
    SCOPED_TRACE(pair.name);
    const Bytes data = Pattern(pair.size, 11);
    ByteVector wrapped;
    ASSERT_EQ(pair.wrap(key, Make<SecureByteVector>(data), wrapped), 0);
    // ECB without padding encrypts each 16-byte block on its own, so the wrap has the same length
    // as the data.
    EXPECT_EQ(ToBytes(wrapped), OpenSslEnc("-aes-256-ecb -nopad -K " + ToHex(kKey), data));
    SecureByteVector unwrapped;
    ASSERT_EQ(pair.unwrap(key, wrapped, unwrapped), 0);
    EXPECT_EQ(ToBytes(unwrapped), data);
  }
}

// Nothing authenticates a wrap: another user key opens the master key into other bytes.
TEST_F(SecurityHelperModule, UnwrappingWithAnotherKeyGivesOtherBytes) {
  // The call still returns 0 and 32 bytes when the key is wrong, so success alone cannot show that
  // the right user key was used.
  const Bytes masterKey = Pattern(32, 1);
  ByteVector wrapped;
  ASSERT_EQ(SecurityHelper::EncryptMasterKey(Make<SecureByteVector>(kKey), Make(masterKey), wrapped), 0);
  SecureByteVector opened;
  ASSERT_EQ(SecurityHelper::DecryptMasterKey(Make<SecureByteVector>(Pattern(32, 9)), wrapped, opened), 0);
  EXPECT_EQ(opened.size(), 32u);
  EXPECT_NE(ToBytes(opened), masterKey);
}

TEST_F(SecurityHelperModule, EmptySectionEncryptsToNothing) {
  const SecureByteVector key = Make<SecureByteVector>(kKey);
  ByteVector ciphertext = Make(Hex("aa"));
  // An empty range is accepted, and the output, seeded with "aa", is cleared.
  ASSERT_EQ(SecurityHelper::EncryptDeviceSensitiveData(key, Make(kIv), Range(), ciphertext), 0);
  EXPECT_TRUE(ciphertext.empty());
  SecureByteVector plaintext;
  ASSERT_EQ(SecurityHelper::DecryptDeviceSensitiveData(key, Make(kIv), Range(), plaintext), 0);
  EXPECT_TRUE(plaintext.empty());
}

// Every wrong length is refused before the module is asked, with the pair's text, and the
// output keeps what it held.
TEST_F(SecurityHelperModule, WrongLengthsAreRefusedWithTheirTexts) {
  const SecureByteVector key = Make<SecureByteVector>(kKey);
  const ByteVector iv = Make(kIv);
  auto secure = [](std::size_t n) { return Make<SecureByteVector>(Pattern(n, 5)); };
  auto plain = [](std::size_t n) { return Make(Pattern(n, 5)); };

  using Call = std::function<ulo::ResultCode(ByteVector&, SecureByteVector&)>;
  const struct {
    Call call;
    const char* text;
  } cases[] = {
      {[&](ByteVector& c, SecureByteVector&) {
         // Keys of 31, 33 and 0 bytes are all refused with the same text; only 32 bytes pass.
         return SecurityHelper::EncryptAccountSensitiveData(secure(31), iv, plain(8), c);
       },
       "Key is invalid!"},
      {[&](ByteVector&, SecureByteVector& p) {
         return SecurityHelper::DecryptAccountSensitiveData(secure(33), iv, plain(8), p);
       },
       "Key is invalid!"},
      {[&](ByteVector& c, SecureByteVector&) {
         return SecurityHelper::EncryptDeviceSensitiveData(SecureByteVector(), iv, plain(8), c);
       },
       "Key is invalid!"},
      {[&](ByteVector& c, SecureByteVector&) {
         // The IV must be exactly 16 bytes; both 15 and 17 are refused, with the expected and
         // provided sizes in the text.
         return SecurityHelper::EncryptCredentialSensitiveData(key, plain(15), plain(8), c);
       },
       "Iv size is invalid! Expected: 16, Provided: 15"},
      {[&](ByteVector&, SecureByteVector& p) {
         return SecurityHelper::DecryptKeyStorageSensitiveData(key, plain(17), plain(8), p);
       },
       "Iv size is invalid! Expected: 16, Provided: 17"},
      {[&](ByteVector& c, SecureByteVector&) { return real::Encrypt(CipherForm::kWrapping, key, iv, plain(32), c); },
       "Iv size is invalid! Expected: 0, Provided: 16"},
      {[&](ByteVector& c, SecureByteVector&) { return SecurityHelper::EncryptDek(secure(33), secure(64), c); },
       "Master Key is invalid!"},
      {[&](ByteVector& c, SecureByteVector&) { return SecurityHelper::EncryptDek(key, secure(32), c); },
       "DEK is invalid!"},
      {[&](ByteVector&, SecureByteVector& p) { return SecurityHelper::DecryptDek(key, plain(63), p); },
       "DEK is invalid!"},
      {[&](ByteVector& c, SecureByteVector&) { return SecurityHelper::EncryptServiceKey(key, secure(31), c); },
       "Servuce Data Key is invalid!"},
      {[&](ByteVector&, SecureByteVector& p) { return SecurityHelper::DecryptServiceKey(key, plain(64), p); },
       "Service Data Key is invalid!"},
      {[&](ByteVector& c, SecureByteVector&) { return SecurityHelper::EncryptDrbgParams(secure(0), secure(96), c); },
       "Master Key is invalid!"},
      {[&](ByteVector& c, SecureByteVector&) { return SecurityHelper::EncryptDrbgParams(key, secure(0), c); },
       "Data is empty!"},
      {[&](ByteVector&, SecureByteVector& p) { return SecurityHelper::DecryptDrbgParams(key, plain(0), p); },
       "Data is empty!"},
      {[&](ByteVector& c, SecureByteVector&) { return SecurityHelper::EncryptDrbgParams(key, secure(80), c); },
       "Data size is invalid! Expected:96, Provided:80"},
      {[&](ByteVector&, SecureByteVector& p) { return SecurityHelper::DecryptDrbgParams(key, plain(33), p); },
       "Data size is invalid! Expected:64, Provided:33"},
      {[&](ByteVector& c, SecureByteVector&) {
         // A 16-byte wrapping key is refused with the general key text before the Sscd key itself
         // is checked.
         return SecurityHelper::EncryptCredentialServiceKey(secure(16), secure(32), c);
       },
       "Key is invalid!"},
      {[&](ByteVector& c, SecureByteVector&) {
         return SecurityHelper::EncryptCredentialServiceKey(key, secure(31), c);
       },
       "Sscd Key is invalid!"},
      {[&](ByteVector&, SecureByteVector& p) {
         // When unwrapping, a wrong Sscd size gets a size text rather than the plain "invalid"
         // text used when wrapping.
         return SecurityHelper::DecryptCredentialServiceKey(key, plain(31), p);
       },
       "Sscd Key size is invalid! Expected:32, Provided:31"},
      {[&](ByteVector& c, SecureByteVector&) { return SecurityHelper::EncryptMasterKey(secure(31), secure(32), c); },
       "User Key is invalid!"},
      {[&](ByteVector&, SecureByteVector& p) { return SecurityHelper::DecryptMasterKey(key, plain(33), p); },
       "Master Key is invalid!"},
      {[&](ByteVector& c, SecureByteVector&) { return SecurityHelper::EncryptUserKey(key, secure(0), c); },
       "User Key is invalid!"},
      {[&](ByteVector&, SecureByteVector& p) { return SecurityHelper::DecryptUserKey(key, plain(33), p); },
       "User Key size is invalid! Expected:32, Provided:33"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Clearing the tracer makes the searches below see only this case's lines.
    tracer_.Clear();
    // Both outputs are seeded, so a refusal that touches either one shows up as a changed hex
    // string.
    ByteVector ciphertext = Make(Hex("aa"));
    SecureByteVector plaintext = Make<SecureByteVector>(Hex("bb"));
    EXPECT_EQ(c.call(ciphertext, plaintext), ulo::result::kInvalidArgument);
    EXPECT_EQ(ToHex(ciphertext), "aa");
    EXPECT_EQ(ToHex(plaintext), "bb");
    // Refusals are traced with the "code, message: " prefix ahead of the case's text.
    const std::string line = tracer_.Find(std::string("code, message: ") + c.text);
    EXPECT_NE(line, "");
    // Finding no cipher-creation failure shows the length check comes before the module is asked
    // for a cipher.
    EXPECT_EQ(tracer_.Find("Failed to create cipher!"), "");  // refused before the module
  }
}

// Without the module every operation fails with its code; the wraps that go through
// EncryptKey leave their output empty, the others leave it as it was.
using SecurityHelperWithoutModule = fde::crypto::test::TracedTest;

// With no real module loaded, each call fails with kNotInitialized and traces the cipher
// parameters it asked for.
TEST_F(SecurityHelperWithoutModule, ModuleFailuresPassThrough) {
  const SecureByteVector key = Make<SecureByteVector>(kKey);
  ByteVector wrapped = Make(Hex("aa"));
  EXPECT_EQ(SecurityHelper::EncryptDek(key, Make<SecureByteVector>(Pattern(64, 0)), wrapped), ulo::result::kNotInitialized);
  EXPECT_TRUE(wrapped.empty());
  // The wrap asks for Mode 1, while the section encryption below asks for Mode 18, both at size
  // 256.
  EXPECT_NE(tracer_.Find("Failed to create cipher! Alg: 2, Mode: 1, Size: 256"), "");
  EXPECT_NE(tracer_.Find("Failed to encrypt Data Encryption Key!"), "");

  wrapped = Make(Hex("aa"));
  EXPECT_EQ(SecurityHelper::EncryptDrbgParams(key, Make<SecureByteVector>(Pattern(64, 0)), wrapped),
            ulo::result::kNotInitialized);
  // Unlike EncryptDek, this wrap keeps its earlier output when the module fails.
  EXPECT_EQ(ToHex(wrapped), "aa");

  ByteVector ciphertext = Make(Hex("aa"));
  EXPECT_EQ(SecurityHelper::EncryptEncryptedKeySensitiveData(key, Make(kIv), Make(Pattern(5, 0)), ciphertext),
            ulo::result::kNotInitialized);
  // A failed section encryption keeps the earlier ciphertext.
  EXPECT_EQ(ToHex(ciphertext), "aa");
  EXPECT_NE(tracer_.Find("Failed to create cipher! Alg: 2, Mode: 18, Size: 256"), "");
  EXPECT_NE(tracer_.Find("Failed to encrypt Encrypted Key Sensitive Data!"), "");

  SecureByteVector unwrapped = Make<SecureByteVector>(Hex("bb"));
  EXPECT_EQ(SecurityHelper::DecryptServiceKey(key, Make(Pattern(32, 0)), unwrapped), ulo::result::kNotInitialized);
  // A failed unwrap keeps the earlier plaintext and traces "Failed to decrypt key data".
  EXPECT_EQ(ToHex(unwrapped), "bb");
  EXPECT_NE(tracer_.Find("Failed to decrypt key data"), "");
}

}  // namespace
}  // namespace fde::auth::core::test

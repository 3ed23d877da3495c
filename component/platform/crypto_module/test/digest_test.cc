// SHA-256, HMAC-SHA-256 and PBKDF2 against their published known answers.
#include "test_support.h"

namespace crypto_module::test {
namespace {

TEST(Sha256, KnownAnswersFromFips180) {
  struct Case {
    std::string message;
    std::string digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToHex(Sha256(Text(c.message))), c.digest) << c.message;
}

// Finishing does not reset the context: two finishes give the same digest, and later updates
// extend the same message, so "ab" then "c" yields the "abc" digest.
TEST(Sha256, FinishingKeepsTheContextAndPropertyIsDigestBits) {
  const auto& t = Table();
  Object hash = Create(t.CmHashDestroy, [&](std::uint8_t* b, std::uint32_t* s, CmHandle* h) {
    return t.CmHashCreate(kHashSha256, kHashSha256Bits, b, s, h);
  });
  std::uint32_t bits = 0;
  ASSERT_EQ(t.CmHashGetProperty(hash.handle, kHashPropertyDigestBits, &bits), kCmSuccess);
  EXPECT_EQ(bits, 256u);
  const Bytes ab = Text("ab");
  ASSERT_EQ(t.CmHashUpdate(hash.handle, ab.data(), 2), kCmSuccess);
  Bytes first(32), again(32), extended(32);
  ASSERT_EQ(t.CmHashFinish(hash.handle, first.data(), 32), kCmSuccess);
  ASSERT_EQ(t.CmHashFinish(hash.handle, again.data(), 32), kCmSuccess);
  EXPECT_EQ(first, again);
  EXPECT_EQ(first, Sha256(ab));
  const Bytes c = Text("c");
  ASSERT_EQ(t.CmHashUpdate(hash.handle, c.data(), 1), kCmSuccess);
  ASSERT_EQ(t.CmHashFinish(hash.handle, extended.data(), 32), kCmSuccess);
  EXPECT_EQ(ToHex(extended), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// One-shot HMAC-SHA-256 through a fresh MAC context; an empty key goes in as a null pointer with
// length 0. EXPECT is used rather than ASSERT because ASSERT cannot be used in a function that
// returns a value.
Bytes Hmac(const Bytes& key, const Bytes& data) {
  const auto& t = Table();
  Object mac = Create(t.CmMacDestroy, [&](std::uint8_t* b, std::uint32_t* s, CmHandle* h) {
    return t.CmMacCreate(kMacHashSha256, kMacVariantHmac, kMacBits,
                         key.empty() ? nullptr : key.data(),
                         static_cast<std::uint32_t>(key.size()), b, s, h);
  });
  EXPECT_EQ(t.CmMacUpdate(mac.handle, data.data(), static_cast<std::uint32_t>(data.size())),
            kCmSuccess);
  Bytes tag(32);
  EXPECT_EQ(t.CmMacFinish(mac.handle, tag.data(), 32), kCmSuccess);
  return tag;
}

TEST(HmacSha256, KnownAnswersFromRfc4231) {
  Bytes key4;
  // The key bytes 1 through 25.
  for (std::uint8_t i = 1; i <= 25; ++i) key4.push_back(i);
  struct Case {
    const char* name;
    Bytes key;
    Bytes data;
    std::string tag;
  };
  // Cases 6 and 7 use a 131-byte key, longer than the 64-byte SHA-256 block, so the key is hashed
  // before use.
  const Case cases[] = {
      {"1", Repeat(0x0b, 20), Text("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"2", Text("Jefe"), Text("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"3", Repeat(0xaa, 20), Repeat(0xdd, 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"4", key4, Repeat(0xcd, 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"6", Repeat(0xaa, 131), Text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"7", Repeat(0xaa, 131),
       Text("This is a test using a larger than block-size key and a larger than block-size "
            "data. The key needs to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToHex(Hmac(c.key, c.data)), c.tag) << "case " << c.name;
}

// Checked against ReferenceHmac rather than fixed values, with both a non-empty and an empty
// message under the zero-length key.
TEST(HmacSha256, EmptyKeyIsAValidKey) {
  const Bytes data = Text("session key material");
  EXPECT_EQ(ToHex(Hmac({}, data)), ToHex(ReferenceHmac({}, data)));
  EXPECT_EQ(ToHex(Hmac({}, {})), ToHex(ReferenceHmac({}, {})));
}

// macKey defaults to empty; the MAC context's key plays no part in the derivation, as the last
// test checks.
Bytes Pbkdf2(const Bytes& password, const Bytes& salt, std::uint32_t iterations,
             std::uint32_t length, const Bytes& macKey = {}) {
  const auto& t = Table();
  Object mac = Create(t.CmMacDestroy, [&](std::uint8_t* b, std::uint32_t* s, CmHandle* h) {
    return t.CmMacCreate(kMacHashSha256, kMacVariantHmac, kMacBits,
                         macKey.empty() ? nullptr : macKey.data(),
                         static_cast<std::uint32_t>(macKey.size()), b, s, h);
  });
  Bytes out(length);
  EXPECT_EQ(t.CmMacPbkdf(mac.handle, password.data(), static_cast<std::uint32_t>(password.size()),
                         salt.data(), static_cast<std::uint32_t>(salt.size()), iterations,
                         out.data(), length),
            kCmSuccess);
  return out;
}

TEST(Pbkdf2HmacSha256, KnownAnswers) {
  struct Case {
    std::string password, salt;
    std::uint32_t iterations, length;
    std::string key;
  };
  // The 64-byte lengths span two 32-byte HMAC output blocks, so they also exercise the block
  // counter.
  const Case cases[] = {
      // RFC 7914, section 11
      {"passwd", "salt", 1, 64,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {"Password", "NaCl", 80000, 64,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
       "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
      // The RFC 6070 inputs with SHA-256
      {"password", "salt", 1, 32,
       "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
      {"password", "salt", 4096, 32,
       "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
  };
  // The password and iteration count label a failure.
  for (const Case& c : cases)
    EXPECT_EQ(ToHex(Pbkdf2(Text(c.password), Text(c.salt), c.iterations, c.length)), c.key)
        << c.password << " " << c.iterations;
}

// The same password, salt and count must give the same key with and without a MAC key, since
// CmMacPbkdf keys HMAC with the password rather than with the context's key.
TEST(Pbkdf2HmacSha256, TheMacContextsOwnKeyPlaysNoPart) {
  const Bytes salt = Repeat(0x5a, 32);
  EXPECT_EQ(Pbkdf2(Text("secret"), salt, 1000, 32), Pbkdf2(Text("secret"), salt, 1000, 32,
                                                           Text("unrelated mac key")));
}

}  // namespace
}  // namespace crypto_module::test

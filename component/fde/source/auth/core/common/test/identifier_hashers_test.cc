// Identifier hashers and data signing through the real module; the expected values are
// Python's hashlib.sha256 and hmac.new(key, data, hashlib.sha256).
#include "auth/core/common/security_helper.h"

#include "auth_test_support.h"

namespace fde::auth::core::test {
namespace {

using Range = fde::crypto::ByteRange;
using Hasher = ulo::ResultCode (*)(Range, ByteVector&) noexcept;

using IdentifierHashers = fde::crypto::test::RealModuleTest;

// All three hashers must give the plain SHA-256 of exactly the identifier bytes, for an empty, a
// four-byte and a sixteen-byte identifier.
TEST_F(IdentifierHashers, Sha256OfExactlyTheIdentifierBytes) {
  const struct {
    std::string identifier;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"00610062", "3d64310d8364dfb1b0070f0c7ab813c2ed68ec750463847dbff0a5fc0e9d3af4"},
      {"000102030405060708090a0b0c0d0e0f", "be45cb2605bf36bebde684841a28f0fd43c69850a3dce5fedba69928ee3a8991"},
  };
  const Hasher hashers[] = {&SecurityHelper::CredentialIdHasher, &SecurityHelper::UserKeyIdHasher,
                            &SecurityHelper::UserIdHasher};
  for (const auto& c : cases) {
    for (const Hasher hasher : hashers) {
      // The digest starts as one byte, 0xaa, so an equal result shows the hasher replaces earlier
      // contents rather than appending to them.
      ByteVector digest = Make(Hex("aa"));
      ASSERT_EQ(hasher(Make(Hex(c.identifier)), digest), 0);
      EXPECT_EQ(ToHex(digest), c.digest);
    }
  }
}

TEST_F(IdentifierHashers, SignDataIsHmacSha256) {
  // A 32-byte key holding the bytes 0x00 to 0x1f.
  Bytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  const std::string text = "signed data of an encrypted key";
  ByteVector signature;
  ASSERT_EQ(SecurityHelper::SignData(Make<SecureByteVector>(key), Make(Bytes(text.begin(), text.end())), signature),
            0);
  EXPECT_EQ(ToHex(signature), "4287b315a88b0165f0af9fa701c7f3d736770ecdd089240d0a7913563b292969");
  // Reuses `signature`, so this also checks that an empty input gives a full signature that
  // replaces the earlier one.
  ASSERT_EQ(SecurityHelper::SignData(Make<SecureByteVector>(key), Range(), signature), 0);
  EXPECT_EQ(ToHex(signature), "d38b42096d80f45f826b44a9d5607de72496a415d3f4a1a8c88e3bb9da8dc1cb");
}

TEST_F(IdentifierHashers, SignDataRefusesAKeyOfAnotherLength) {
  // 31 and 33 lie on either side of the 32 accepted bytes; 0 is the empty key.
  for (const std::size_t length : {31u, 33u, 0u}) {
    ByteVector signature = Make(Hex("aa"));
    EXPECT_EQ(SecurityHelper::SignData(Make<SecureByteVector>(Bytes(length, 1)), Make(Hex("00")), signature),
              ulo::result::kInvalidArgument);
    // A refused key leaves the signature as it was.
    EXPECT_EQ(ToHex(signature), "aa");
  }
  EXPECT_NE(tracer_.Find("Key is invalid!"), "");
}

using IdentifierHashersWithoutModule = fde::crypto::test::TracedTest;

// Without a module, hashing fails with kNotInitialized and the digest keeps its 0xaa byte.
TEST_F(IdentifierHashersWithoutModule, ModuleFailureLeavesTheDigestAlone) {
  ByteVector digest = Make(Hex("aa"));
  EXPECT_EQ(SecurityHelper::UserIdHasher(Make(Hex("01")), digest), ulo::result::kNotInitialized);
  EXPECT_EQ(ToHex(digest), "aa");
  EXPECT_NE(tracer_.Find("Failed to construct hash object: 3-32"), "");
}

}  // namespace
}  // namespace fde::auth::core::test

// The authentication tag: HMAC-SHA-256 under the master key over exactly the serialized data.
#include "auth/core/common/result_codes.h"
#include "auth/core/keys/auth_tag_calculator.h"
#include "auth/core/keys/auth_tag_helper.h"
#include "core_test_support.h"

namespace fde::auth::core::test {
namespace {


using AuthTag = fde::crypto::test::RealModuleTest;

// Expected tags made with Python: hmac.new(key, data, 'sha256').hexdigest().
TEST_F(AuthTag, KnownAnswers) {
  // Three consecutive Counting(256) runs make the third case's data 768 bytes long.
  Bytes repeated;
  for (int i = 0; i < 3; ++i) {
    const Bytes run = Counting(256);
    repeated.insert(repeated.end(), run.begin(), run.end());
  }
  // Each case pairs a key and data with the expected tag as lowercase hex.
  const struct {
    Bytes key, data;
    const char* tag;
  } cases[] = {
      {Counting(32), {}, "d38b42096d80f45f826b44a9d5607de72496a415d3f4a1a8c88e3bb9da8dc1cb"},
      {Counting(32), Text("serialized insensitive data"),
       "b9b5096e2d2ce0b339e91e1e562b54787f312139d0ce89ae736498c77d3b3af4"},
      {Bytes(32, 0x42), repeated, "54b553610a53b40dd76408e32f26007c9a319176aad0ec500f5467f2ff9299fb"},
  };
  // The tag starts as the single byte "aa". Matching the full expected hex then shows that
  // Calculate replaces the output instead of appending to it.
  for (const auto& c : cases) {
    const SecureByteVector key = Make<SecureByteVector>(c.key);
    ByteVector tag = Make(Hex("aa"));
    ASSERT_EQ(AuthTagHelper::Calculate(key, c.data.data(), static_cast<std::uint32_t>(c.data.size()), tag), 0);
    EXPECT_EQ(ToHex(tag), c.tag);
    // A tag just calculated must validate to 0 under the same key and data.
    EXPECT_EQ(AuthTagHelper::Validate(key, c.data.data(), static_cast<std::uint32_t>(c.data.size()), tag), 0);
  }
}

TEST_F(AuthTag, AnyChangeOfDataKeyOrStoredTagIsIncorrect) {
  const SecureByteVector key = Make<SecureByteVector>(Counting(32));
  Bytes data = Text("serialized insensitive data");
  ByteVector tag;
  // The tag is made with AuthTagCalculator but checked with AuthTagHelper, so both must compute
  // the same value.
  ASSERT_EQ(AuthTagCalculator::Calculate(key, data.data(), static_cast<std::uint32_t>(data.size()), tag), 0);
  const Bytes good(tag.data(), tag.data() + tag.size());

  Bytes changed = data;
  // Flipping the lowest bit of byte 5 changes the data but not its length.
  changed[5] ^= 0x01;
  EXPECT_EQ(AuthTagHelper::Validate(key, changed.data(), static_cast<std::uint32_t>(changed.size()), tag),
            fde::auth::core::result::kIncorrectAuthenticationTag);
  // Passing a size one short leaves the bytes in place but drops the last byte from the MAC.
  EXPECT_EQ(AuthTagHelper::Validate(key, data.data(), static_cast<std::uint32_t>(data.size() - 1), tag),
            fde::auth::core::result::kIncorrectAuthenticationTag);
  Bytes otherKey = Counting(32);
  // The key differs from the right one only in the top bit of its last byte.
  otherKey[31] ^= 0x80;
  EXPECT_EQ(AuthTagHelper::Validate(Make<SecureByteVector>(otherKey), data.data(),
                                    static_cast<std::uint32_t>(data.size()), tag),
            fde::auth::core::result::kIncorrectAuthenticationTag);

  // A stored tag of another length is incorrect, never a size error.
  const struct {
    // Each stored tag pairs with its expected code. Only the unchanged tag gives 0; a shorter,
    // longer, empty or bit-flipped tag gives kIncorrectAuthenticationTag.
    Bytes stored;
    ulo::ResultCode rc;
  } stored[] = {
      {good, 0},
      {Bytes(good.begin(), good.end() - 1), fde::auth::core::result::kIncorrectAuthenticationTag},
      {[&] { Bytes b = good; b.push_back(0); return b; }(), fde::auth::core::result::kIncorrectAuthenticationTag},
      {{}, fde::auth::core::result::kIncorrectAuthenticationTag},
      {[&] { Bytes b = good; b[0] ^= 0xFF; return b; }(), fde::auth::core::result::kIncorrectAuthenticationTag},
      {[&] { Bytes b = good; b[31] ^= 0x01; return b; }(), fde::auth::core::result::kIncorrectAuthenticationTag},
  };
  for (const auto& s : stored) {
    // On failure, the stored size is printed to show which variant broke.
    EXPECT_EQ(AuthTagHelper::Validate(key, data.data(), static_cast<std::uint32_t>(data.size()), Make(s.stored)), s.rc)
        << s.stored.size();
  }
  // At least one of the refusals above must have traced its message.
  EXPECT_NE(tracer_.Find("Incorrect Authentication Tag!"), "");
}

// Keys of the wrong size are refused before a MAC exists: no module is connected here,
// so reaching it would answer 0x8000006B instead.
class AuthTagKeys : public fde::crypto::test::TracedTest {};

// Key sizes 0, 16, 31 and 33 all fail with kInvalidArgument. An empty key traces its own text,
// distinct from a wrong size.
TEST_F(AuthTagKeys, OnlyThirtyTwoByteKeys) {
  const struct {
    std::size_t size;
    const char* text;
  } cases[] = {
      {0, "key is empty"},
      {16, "key.size() != AuthTagKeySize"},
      {31, "key.size() != AuthTagKeySize"},
      {33, "key.size() != AuthTagKeySize"},
  };
  const Bytes data = Text("data");
  for (const auto& c : cases) {
    // Clearing the tracer lets Find see only this iteration's message.
    tracer_.Clear();
    const SecureByteVector key = Make<SecureByteVector>(Bytes(c.size, 0x01));
    ByteVector tag = Make(Hex("aa"));
    EXPECT_EQ(AuthTagHelper::Calculate(key, data.data(), 4, tag), ulo::result::kInvalidArgument) << c.size;
    // A refused Calculate leaves the output tag at its prior "aa".
    EXPECT_EQ(ToHex(tag), "aa");
    EXPECT_NE(tracer_.Find(c.text), "") << c.text;
    // Validate refuses the same key for the same reason.
    EXPECT_EQ(AuthTagHelper::Validate(key, data.data(), 4, tag), ulo::result::kInvalidArgument) << c.size;
  }
}

}  // namespace
}  // namespace fde::auth::core::test

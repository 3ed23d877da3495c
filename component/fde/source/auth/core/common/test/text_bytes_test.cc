// The byte form of text: UTF-16 big-endian, no terminator, output replaced only on success.
#include "auth/core/common/text_bytes.h"

#include "auth_test_support.h"

namespace fde::auth::core::test {
namespace {

using TextBytes = fde::crypto::test::TracedTest;

TEST_F(TextBytes, TextToBytesHighByteFirst) {
  const struct {
    std::u16string text;
    std::string hex;
  } cases[] = {
      {u"ab", "00610062"},
      {u"\u00e9\u4e2d", "00e94e2d"},
      {u"\U0001F600", "d83dde00"},  // lead unit first, each unit high byte first
      {u"", ""},
  };
  for (const auto& c : cases) {
    ByteVector plain;
    ASSERT_EQ(Str16ToBin(Text16(c.text), plain), 0);
    EXPECT_EQ(ToHex(plain), c.hex);
    SecureByteVector secure;
    ASSERT_EQ(Str16ToBin(Text16(c.text), secure), 0);
    EXPECT_EQ(ToHex(secure), c.hex);
  }
}

TEST_F(TextBytes, BytesToText) {
  ulo_px::string16_t text;
  ASSERT_EQ(BinToStr16(Make(Hex("00610062d83dde00")), text), 0);
  EXPECT_EQ(Units(text), u"ab\U0001F600");

  // No bytes give a text without storage.
  ASSERT_EQ(BinToStr16(ByteVector(), text), 0);
  EXPECT_TRUE(text.units().empty());
}

TEST_F(TextBytes, OddByteCountLeavesTheOutputAsItWas) {
  ulo_px::string16_t text = Text16(u"kept");
  EXPECT_EQ(BinToStr16(Make(Hex("006100")), text), ulo::result::kNotMatched);
  EXPECT_EQ(Units(text), u"kept");
  EXPECT_NE(tracer_.Find("Invalid blob size!"), "");
}

TEST_F(TextBytes, RoundTripKeepsUnpairedSurrogates) {
  const ByteVector bytes = Make(Hex("dc00d8000041"));
  ulo_px::string16_t text;
  ASSERT_EQ(BinToStr16(bytes, text), 0);
  ByteVector back;
  ASSERT_EQ(Str16ToBin(text, back), 0);
  EXPECT_EQ(ToBytes(back), ToBytes(bytes));
}

}  // namespace
}  // namespace fde::auth::core::test

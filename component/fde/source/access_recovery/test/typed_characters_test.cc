// What each typed character is read as. The expected values are written out here, not
// taken from the encoder's alphabet, so a wrong entry in either table shows.
#include <gtest/gtest.h>

#include <string>

#include "access_recovery/textual_encoder.h"
#include "access_recovery/test/test_support.h"

namespace fde::access_recovery {
namespace {

using namespace fde::access_recovery::test;  // NOLINT: test names

// The 5-bit value one character decodes to, or the decoder's failure code.
struct Decoded {
  ulo::ResultCode rc;
  int value;
};

Decoded DecodeOne(char typed) {
  const auto character = static_cast<unsigned char>(typed);
  unsigned char bits = 0;
  const auto rc = TextualEncoderBase::Decode(nullptr, &character, 1, BitIterator{&bits, 0}, 5);
  return {rc, bits >> 3};
}

TEST(AccessRecoveryTypedCharacters, LookAlikesReadAsTheCharacterTheyResemble) {
  const struct {
    char typed;
    int value;
  } cases[] = {
      {'8', 1},   // B
      {'1', 8},   // I
      {'0', 14},  // O
      {'V', 20},  // U
      {'v', 20},  // U
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const auto decoded = DecodeOne(c.typed);
    ASSERT_EQ(decoded.rc, 0);
    EXPECT_EQ(decoded.value, c.value);
  }
}

TEST(AccessRecoveryTypedCharacters, EveryAlphabetCharacterInBothCases) {
  const std::string upper = "ABCDEFGHIJKLMNOPQRSTUWXYZ2345679";
  const std::string lower = "abcdefghijklmnopqrstuwxyz2345679";
  ASSERT_EQ(upper.size(), 32u);
  for (int value = 0; value < 32; ++value) {
    for (const char typed : {upper[value], lower[value]}) {
      SCOPED_TRACE(typed);
      const auto decoded = DecodeOne(typed);
      ASSERT_EQ(decoded.rc, 0);
      EXPECT_EQ(decoded.value, value);
    }
  }
}

TEST(AccessRecoveryTypedCharacters, EveryOtherByteIsRefused) {
  const std::string accepted = "ABCDEFGHIJKLMNOPQRSTUWXYZ2345679abcdefghijklmnopqrstuwxyz810Vv";
  for (int byte = 0; byte < 256; ++byte) {
    const char typed = static_cast<char>(byte);
    if (accepted.find(typed) != std::string::npos) continue;
    SCOPED_TRACE(byte);
    EXPECT_EQ(DecodeOne(typed).rc, Code(0xa0220019));
  }
}

}  // namespace
}  // namespace fde::access_recovery

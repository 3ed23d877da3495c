// Generated passwords and the compliance check of the password strength policy.
#include <algorithm>
#include <string>

#include "auth/core/common/result_codes.h"
#include "auth/core/common/unicode_util.h"
#include "auth/core/passwords/password_assistant.h"
#include "auth/core/passwords/password_generator.h"
#include "core_test_support.h"

namespace fde::auth::core::test {
namespace {


const std::u16string kPunctuation = u"!#$%&()*+,-./:;<=>?@[]^_`{}~";

// A secure text with its terminator.
SecureText16 Password(std::u16string_view units) {
  SecureText16 text;
  for (const char16_t unit : units) EXPECT_EQ(text.append(unit), 0);
  EXPECT_EQ(text.append(u'\0'), 0);
  return text;
}

// The units before the terminator; the terminator must be there.
std::u16string Units(const SecureText16& text) {
  EXPECT_FALSE(text.empty());
  if (text.empty()) return {};
  EXPECT_EQ(text[text.size() - 1], u'\0');
  return std::u16string(text.data(), text.size() - 1);
}

PasswordStrengthPolicies Policy(std::uint16_t length, std::uint16_t capitals, std::uint16_t digits,
                                std::uint16_t punctuation) {
  PasswordStrengthPolicies policy;
  policy.minLength = length;
  policy.minCapitalCharCount = capitals;
  policy.minDigitCount = digits;
  policy.minPunctuationSymbolCount = punctuation;
  return policy;
}

class Passwords : public fde::crypto::test::RealModuleTest {
 protected:
  void SetUp() override {
    RealModuleTest::SetUp();
    ASSERT_EQ(UnicodeUtil::Initialize(), 0);
    // Two generators from equal parameters draw equal bytes, so `replay_` shows what
    // `random_` drew and how much.
    ASSERT_EQ(CmSetConfig(crypto_module::idConfigTestDeterministicDrbg, 1), 0);
    Seed(random_);
    Seed(replay_);
  }
  void TearDown() override {
    (void)UnicodeUtil::Uninitialize();
    RealModuleTest::TearDown();
  }
  static void Seed(RandomGenerator& generator) {
    DrbgContextStruct seed;
    seed.entropy = Make<SecureByteVector>(Bytes(64, 0x11));
    seed.nonce = Make<SecureByteVector>(Bytes(16, 0x22));
    seed.personalization = Make<SecureByteVector>(Bytes(4, 0x33));
    ASSERT_EQ(generator.Init(nullptr, seed), 0);
  }
  Bytes Replay(std::size_t count) {
    Bytes bytes;
    for (std::size_t i = 0; i < count; ++i) {
      unsigned char b = 0;
      EXPECT_EQ(replay_.GenerateRandomNumber(b), 0);
      bytes.push_back(b);
    }
    return bytes;
  }
  // The generator drew exactly `count` bytes so far: its next byte is the replay's next.
  void ExpectDrawn(std::size_t count) {
    (void)Replay(count);
    unsigned char next = 0, replayed = 0;
    ASSERT_EQ(random_.GenerateRandomNumber(next), 0);
    ASSERT_EQ(replay_.GenerateRandomNumber(replayed), 0);
    EXPECT_EQ(next, replayed) << "drawn count differs from " << count;
  }

  RandomGenerator random_;
  RandomGenerator replay_;
};

TEST_F(Passwords, RequiredClassesAreDrawnFirstThenShuffled) {
  SecureText16 password = Password(u"old");
  ASSERT_EQ(PasswordAssistant::GeneratePassword(random_, Policy(4, 1, 1, 3), password), 0);
  const std::u16string units = Units(password);
  ASSERT_EQ(units.size(), 5u);  // more required symbols than the minimal length

  // Draws: one capital, one digit, three punctuation symbols (byte mod alphabet size),
  // no fill, then four shuffle steps.
  const Bytes b = Replay(9);
  std::u16string expected = {static_cast<char16_t>(u'A' + b[0] % 26), static_cast<char16_t>(u'0' + b[1] % 10),
                             kPunctuation[b[2] % 28], kPunctuation[b[3] % 28], kPunctuation[b[4] % 28]};
  // Fisher-Yates from the end: i = 4..1, j = byte mod (i + 1).
  for (std::size_t i = 4, k = 5; i >= 1; --i, ++k) std::swap(expected[i], expected[b[k] % (i + 1)]);
  EXPECT_EQ(units, expected);
  ExpectDrawn(0);
}

TEST_F(Passwords, FillComesFromLettersAndDigitsOnly) {
  SecureText16 password;
  ASSERT_EQ(PasswordAssistant::GeneratePassword(random_, Policy(8, 0, 0, 0), password), 0);
  const std::u16string units = Units(password);
  ASSERT_EQ(units.size(), 8u);
  for (const char16_t c : units) {
    EXPECT_TRUE((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) << int(c);
  }
  ExpectDrawn(8 * 2 + 7);  // two draws per symbol, seven shuffle steps

  // Many passwords: every class of the fill shows up, punctuation never.
  std::u16string all;
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(PasswordAssistant::GeneratePassword(random_, Policy(12, 2, 2, 0), password), 0);
    all += Units(password);
  }
  EXPECT_EQ(all.find_first_of(kPunctuation), std::u16string::npos);
  EXPECT_NE(all.find_first_of(u"abcdefghijklmnopqrstuvwxyz"), std::u16string::npos);
}

TEST_F(Passwords, EmptyPolicyGivesAnEmptyPassword) {
  SecureText16 password = Password(u"old");
  ASSERT_EQ(PasswordAssistant::GeneratePassword(random_, Policy(0, 0, 0, 0), password), 0);
  EXPECT_EQ(password.size(), 1u);  // only the terminator
  EXPECT_EQ(Units(password), u"");
  ExpectDrawn(0);
}

TEST_F(Passwords, FailureLeavesThePasswordAlone) {
  RandomGenerator unseeded;
  SecureText16 password = Password(u"kept");
  EXPECT_EQ(PasswordAssistant::GeneratePassword(unseeded, Policy(8, 1, 1, 1), password), ulo::result::kInvalidState);
  EXPECT_EQ(Units(password), u"kept");
  EXPECT_NE(tracer_.Find("Failed to add upper symbols"), "");

  SecureText16 text = Password(u"");
  EXPECT_EQ(pwd_generator::AppendSymbols(random_, pwd_generator::Alphabet{nullptr, 5}, 1, text), ulo::result::kInvalidArgument);
  EXPECT_EQ(pwd_generator::AppendSymbols(random_, pwd_generator::Alphabet{u"ab", 0}, 1, text), ulo::result::kInvalidArgument);
  EXPECT_NE(tracer_.Find("Invalid alphabet!"), "");
  EXPECT_EQ(pwd_generator::AppendSymbols(nullptr, random_, 1, text), ulo::result::kInvalidArgument);
  EXPECT_NE(tracer_.Find("Invalid alphabet list!"), "");
  EXPECT_EQ(Units(text), u"");
  ExpectDrawn(0);
}

TEST_F(Passwords, Alphabets) {
  EXPECT_EQ(std::u16string(pwd_generator::kPunctuation.symbols, pwd_generator::kPunctuation.count), kPunctuation);
  EXPECT_EQ(pwd_generator::kPunctuation.count, 28u);
  EXPECT_EQ(pwd_generator::kLowerCase.count, 26u);
  EXPECT_EQ(pwd_generator::kUpperCase.count, 26u);
  EXPECT_EQ(pwd_generator::kDigits.count, 10u);
  EXPECT_EQ(pwd_generator::kFillAlphabets[0].symbols[0], u'a');
  EXPECT_EQ(pwd_generator::kFillAlphabets[1].symbols[0], u'A');
  EXPECT_EQ(pwd_generator::kFillAlphabets[2].symbols[0], u'0');
}

// Code points: a surrogate pair is one character, Mn counts toward nothing, Nd is a digit,
// Lu/Lt/Lo are capitals, other letters only length, anything else punctuation.
TEST_F(Passwords, Compliance) {
  struct Flags {
    int length, capitals, digits, punctuation;
  };
  const struct {
    std::u16string password;
    PasswordStrengthPolicies policy;
    Flags flags;
  } cases[] = {
      {u"Aabcdef1!", Policy(8, 1, 1, 1), {0, 0, 0, 0}},
      {u"abcdefgh", Policy(8, 1, 1, 1), {0, 1, 1, 1}},
      {u"Abcdefg1 ", Policy(8, 1, 1, 1), {0, 0, 0, 0}},       // a space is punctuation
      {u"Abcdef1\u00A7", Policy(8, 1, 1, 1), {0, 0, 0, 0}},   // so is a symbol (So)
      {u"abc", Policy(4, 0, 0, 0), {1, 0, 0, 0}},
      {u"abcde\u0301\u0301", Policy(5, 0, 0, 0), {0, 0, 0, 0}},  // combining marks (Mn)
      {u"abcd\u0301", Policy(5, 0, 0, 0), {1, 0, 0, 0}},
      {u"\u0301", Policy(0, 0, 0, 1), {0, 0, 0, 1}},             // a mark is no punctuation
      {u"\U0001D400", Policy(1, 1, 0, 0), {0, 0, 0, 0}},        // one character, Lu
      {u"\U0001D400", Policy(2, 0, 0, 0), {1, 0, 0, 0}},
      {u"\U0001F600", Policy(1, 0, 0, 1), {0, 0, 0, 0}},        // an emoji (So) is punctuation
      {u"\u4E00", Policy(1, 1, 0, 0), {0, 0, 0, 0}},            // Lo counts as a capital
      {u"\u01C5", Policy(1, 1, 0, 0), {0, 0, 0, 0}},            // Lt
      {u"\u02B0", Policy(1, 1, 0, 1), {0, 1, 0, 1}},            // Lm: a letter, not a capital
      {u"\u0663", Policy(1, 0, 1, 0), {0, 0, 0, 0}},            // Arabic-Indic three (Nd)
      {u"\u2167", Policy(1, 0, 1, 1), {0, 0, 1, 0}},            // Roman numeral (Nl): punctuation
      {u"a\xD835", Policy(2, 0, 0, 0), {1, 0, 0, 0}},           // a lead surrogate left over
      {u"", Policy(0, 0, 0, 0), {0, 0, 0, 0}},
      {u"", Policy(1, 1, 1, 1), {1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    PasswordViolations violations;
    violations.reserved = 1;
    const ulo::ResultCode rc = PasswordAssistant::CheckCompliance(Password(c.password), c.policy, violations);
    const bool violated = c.flags.length || c.flags.capitals || c.flags.digits || c.flags.punctuation;
    const std::string where = "case " + std::to_string(&c - cases);
    EXPECT_EQ(rc, violated ? fde::auth::core::result::kPasswordNotCompliant : 0) << where;
    EXPECT_EQ(violations.tooShort, c.flags.length) << where;
    EXPECT_EQ(violations.tooFewCapitals, c.flags.capitals) << where;
    EXPECT_EQ(violations.tooFewDigits, c.flags.digits) << where;
    EXPECT_EQ(violations.tooFewPunctuationSymbols, c.flags.punctuation) << where;
    EXPECT_EQ(violations.reserved, 0) << where;
  }
  // A text without storage is an empty password.
  PasswordViolations violations;
  EXPECT_EQ(PasswordAssistant::CheckCompliance(SecureText16(), Policy(1, 0, 0, 0), violations), fde::auth::core::result::kPasswordNotCompliant);
  EXPECT_EQ(violations.tooShort, 1);
}

TEST_F(Passwords, GeneratedPasswordsComply) {
  for (const PasswordStrengthPolicies& policy : {Policy(4, 1, 1, 3), Policy(8, 0, 0, 0), Policy(16, 3, 3, 3)}) {
    for (int i = 0; i < 20; ++i) {
      SecureText16 password;
      ASSERT_EQ(PasswordAssistant::GeneratePassword(random_, policy, password), 0);
      PasswordViolations violations;
      EXPECT_EQ(PasswordAssistant::CheckCompliance(password, policy, violations), 0);
    }
  }
}

}  // namespace
}  // namespace fde::auth::core::test

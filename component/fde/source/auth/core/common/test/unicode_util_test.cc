// Login normalisation (NFKC_Casefold as of Unicode 9.0), the start count and the character
// classes of the password rules.
#include "auth/core/common/unicode_util.h"

#include "auth/core/common/login_assistant.h"
#include "auth_test_support.h"

namespace fde::auth::core::test {
namespace {


using UnicodeUtilNotStarted = fde::crypto::test::TracedTest;

class UnicodeUtilStarted : public fde::crypto::test::TracedTest {
 protected:
  void SetUp() override {
    TracedTest::SetUp();
    ASSERT_EQ(UnicodeUtil::Initialize(), 0);
  }
  void TearDown() override {
    EXPECT_EQ(UnicodeUtil::Uninitialize(), 0);
    TracedTest::TearDown();
  }

  std::u16string Normalized(std::u16string_view input) {
    ulo_px::string16_t output;
    EXPECT_EQ(UnicodeUtil::Normalize(Text16(input), output), 0);
    return Units(output);
  }
};

TEST_F(UnicodeUtilStarted, NormalizationTable) {
  const struct {
    std::u16string input;
    std::u16string expected;
  } cases[] = {
      {u"Administrator", u"administrator"},
      {u"\uFF35\uFF53\uFF45\uFF52", u"user"},             // full-width letters
      {u"\uFB01le", u"file"},                             // ligature fi
      {u"Stra\u00DFe", u"strasse"},                       // sharp s folds to ss
      {u"\u2460\u2161", u"1ii"},                          // circled one, Roman numeral two
      {u"A\u030A", u"\u00E5"},                            // composed after folding
      {u"\u212B", u"\u00E5"},                             // Angstrom sign
      {u"\u01C5", u"d\u017E"},                           // title-case digraph, compatibility form
      {u"\u00B5", u"\u03BC"},                             // micro sign
      {u"so\u00ADft", u"soft"},                           // default-ignorable dropped
      {u"\u0130", u"i\u0307"},                            // dotted capital I
      {u"\U0001D400", u"a"},                              // mathematical bold A
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(Normalized(c.input), c.expected);
}

// Characters assigned after Unicode 9.0 pass unchanged, although the ICU linked in would
// fold them: stored credential ids were made without them.
TEST_F(UnicodeUtilStarted, CharactersAfterUnicode9PassUnchanged) {
  const std::u16string later[] = {u"\uA7C0", u"\u1C90"};  // Unicode 14.0, 11.0 capitals
  for (const std::u16string& text : later) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* current = icu::Normalizer2::getNFKCCasefoldInstance(status);
    ASSERT_NE(current, nullptr);
    EXPECT_NE(current->normalize(icu::UnicodeString(text.data(), static_cast<int32_t>(text.size())), status),
              icu::UnicodeString(text.data(), static_cast<int32_t>(text.size())))
        << "the ICU linked in no longer folds this character; pick another";
    EXPECT_EQ(Normalized(text), text);
  }
  EXPECT_EQ(Normalized(u"A\uA7C0B\u1C90"), u"a\uA7C0b\u1C90");
}

TEST_F(UnicodeUtilStarted, LoginsDifferingInCaseOrCompatibilityFormsShareOneCredentialId) {
  ByteVector plain;
  ASSERT_EQ(LoginAssistant::PrepareCredentialId(Text16(u"user"), plain), 0);
  EXPECT_EQ(ToHex(plain), "0075007300650072");
  for (const std::u16string login : {u"USER", u"User", u"\uFF35\uFF33\uFF25\uFF32"}) {
    ByteVector id;
    ASSERT_EQ(LoginAssistant::PrepareCredentialId(Text16(login), id), 0);
    EXPECT_EQ(ToBytes(id), ToBytes(plain));
  }
  ByteVector empty = Make(Hex("01"));
  ASSERT_EQ(LoginAssistant::PrepareCredentialId(ulo_px::string16_t(), empty), 0);
  EXPECT_TRUE(empty.empty());
}

TEST_F(UnicodeUtilNotStarted, NormalizeNeedsAStartAndLeavesTheOutputAsItWas) {
  ulo_px::string16_t output = Text16(u"kept");
  EXPECT_EQ(UnicodeUtil::Normalize(Text16(u"ABC"), output), ulo::result::kNotInitialized);
  EXPECT_EQ(Units(output), u"kept");
  EXPECT_NE(tracer_.Find("Library not initialized!"), "");
  ByteVector id = Make(Hex("01"));
  EXPECT_EQ(LoginAssistant::PrepareCredentialId(Text16(u"ABC"), id), ulo::result::kNotInitialized);
  EXPECT_EQ(ToHex(id), "01");
  EXPECT_NE(tracer_.Find("Failed to normalize data"), "");
}

TEST_F(UnicodeUtilNotStarted, StartsAreCounted) {
  ASSERT_EQ(UnicodeUtil::Initialize(), 0);
  ASSERT_EQ(UnicodeUtil::Initialize(), 0);
  ASSERT_EQ(UnicodeUtil::Uninitialize(), 0);
  ulo_px::string16_t output;
  EXPECT_EQ(UnicodeUtil::Normalize(Text16(u"ABC"), output), 0);
  EXPECT_EQ(Units(output), u"abc");
  ASSERT_EQ(UnicodeUtil::Uninitialize(), 0);
  EXPECT_EQ(UnicodeUtil::Normalize(Text16(u"ABC"), output), ulo::result::kNotInitialized);
  tracer_.Clear();
  EXPECT_EQ(UnicodeUtil::Uninitialize(), ulo::result::kNotInitialized);
  EXPECT_NE(tracer_.Find("Library not initialized!"), "");
}

TEST_F(UnicodeUtilNotStarted, ClassTestsAnswerWithoutAStartButSaySo) {
  EXPECT_TRUE(UnicodeUtil::IsDigit(u'7'));
  const std::string line = tracer_.Find("UnicodeUtil::IsDigit");
  EXPECT_NE(line.find("), result code is 0x8000006B Library not initialized!"), std::string::npos) << line;
}

TEST_F(UnicodeUtilStarted, CharacterClasses) {
  const struct {
    std::uint32_t codePoint;
    bool alpha, digit, capital, modifier;
  } cases[] = {
      {'A', true, false, true, false},
      {'a', true, false, false, false},
      {0x01C5, true, false, true, false},   // Lt
      {0x4E00, true, false, true, false},   // CJK ideograph, Lo
      {0x02B0, true, false, false, false},  // modifier letter, Lm
      {0x0301, false, false, false, true},  // combining acute accent, Mn
      {0x02C2, false, false, false, false}, // modifier symbol, Sk
      {'5', false, true, false, false},
      {0x0663, false, true, false, false},  // Arabic-Indic digit three, Nd
      {0x2163, false, false, false, false}, // Roman numeral four, Nl
      {0x00B2, false, false, false, false}, // superscript two, No
      {'!', false, false, false, false},
      // Assigned after Unicode 9.0: unassigned to the password rules.
      {0xA7C0, false, false, false, false},
      {0x1C90, false, false, false, false},
      {0x1E950, false, true, false, false},  // Adlam digit zero, new in Unicode 9.0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codePoint);
    EXPECT_EQ(UnicodeUtil::IsAlpha(c.codePoint), c.alpha);
    EXPECT_EQ(UnicodeUtil::IsDigit(c.codePoint), c.digit);
    EXPECT_EQ(UnicodeUtil::IsCapital(c.codePoint), c.capital);
    EXPECT_EQ(UnicodeUtil::IsModifier(c.codePoint), c.modifier);
  }
}

TEST_F(UnicodeUtilStarted, Surrogates) {
  EXPECT_TRUE(UnicodeUtil::IsSurrogate(0xD800));
  EXPECT_TRUE(UnicodeUtil::IsSurrogate(0xDFFF));
  EXPECT_FALSE(UnicodeUtil::IsSurrogate('a'));
  EXPECT_FALSE(UnicodeUtil::IsSurrogate(0xE000));
  EXPECT_EQ(UnicodeUtil::ComposeSurrogatePair(0xD83D, 0xDE00), 0x1F600u);
  EXPECT_EQ(UnicodeUtil::ComposeSurrogatePair(0xDBFF, 0xDFFF), 0x10FFFFu);
  // Not checked: any two units give a value by the same formula.
  EXPECT_EQ(UnicodeUtil::ComposeSurrogatePair('A', 'B'), 0x10000u + ((0x41u << 10) | 0x42u));
}

}  // namespace
}  // namespace fde::auth::core::test

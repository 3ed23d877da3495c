// Policies and attributes: the golden collections, flags as one byte, fixed widths, the
// texts' stored bytes, and the refusals of missing, misized and unknown items.

#include <gtest/gtest.h>

#include "auth/core/serializer/v50/account_attributes_serializer.h"
#include "auth/core/serializer/v50/account_policy_serializer.h"
#include "auth/core/serializer/v50/credential_policy_serializer.h"
#include "auth/core/serializer/v50/device_policy_serializer.h"
#include "record_test_support.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::auth::core::test {
namespace {

using serializer::v50::AccountAttributesSerializer;
using serializer::v50::AccountPolicySerializer;
using serializer::v50::CredentialPolicySerializer;
using serializer::v50::DevicePolicySerializer;

ulo_px::string16_t Text(std::u16string_view units) {
  ulo_px::string16_t text;
  EXPECT_EQ(AppendUnits(text, units.data(), units.data() + units.size()), 0);
  return text;
}

// Writing {5, 0, 0xFF, 90} must match the golden bytes, and reading those bytes back yields {1, 0,
// 1, 90}, so flag values 5 and 0xFF come back as 1 while the expiration keeps 90.
TEST(PolicySerializersTest, CredentialPolicyWritesFlagsAsOneAndReadsThemBack) {
  const CredentialPolicy policy{5, 0, 0xFF, 90};
  const Bytes bytes = Write<CredentialPolicySerializer>(policy);
  EXPECT_EQ(bytes, ReadGolden("credential_policy_sample.bin"));
  // loaded starts as {0, 1, 0, 7}, the opposite of the expected result in every field, so each
  // field must really be overwritten by the read, including clearing a set flag.
  CredentialPolicy loaded{0, 1, 0, 7};
  ASSERT_EQ(Read<CredentialPolicySerializer>(bytes, loaded), 0);
  EXPECT_FALSE(loaded != (CredentialPolicy{1, 0, 1, 90}));

  // Any non-zero byte reads as set.
  CredentialPolicy fromSeven;
  // A hand-built collection in the same item order: flag bytes 07 and 80 both read as 1, and the
  // four big-endian bytes 00 00 00 5A give an expiration of 90.
  ASSERT_EQ(Read<CredentialPolicySerializer>(Collection({{Name("can-change-credential"), Hex("07")},
                                                          {Name("allow-same-credential"), Hex("00")},
                                                          {Name("must-change-next-logon"), Hex("80")},
                                                          {Name("expiration-period"), Hex("00 00 00 5A")}}),
                                             fromSeven),
            0);
  EXPECT_FALSE(fromSeven != (CredentialPolicy{1, 0, 1, 90}));
}

// minLength 300 does not fit in one byte; the strength collection later in this file stores it as
// the two bytes 01 2C.
TEST(PolicySerializersTest, DevicePoliciesNestTheirThreePartsAsStepchildren) {
  DevicePolicies policies;
  policies.ssoPolicies.isSsoEnabled = 1;
  policies.passwordStrengthPolicies = PasswordStrengthPolicies{300, 1, 2, 3};
  policies.authenticationPolicies.maxFailedAttemptCount = 10;
  const Bytes bytes = Write<DevicePolicySerializer>(policies);
  EXPECT_EQ(bytes, ReadGolden("device_policies_sample.bin"));

  DevicePolicies loaded;
  ASSERT_EQ(Read<DevicePolicySerializer>(bytes, loaded), 0);
  EXPECT_EQ(loaded.ssoPolicies.isSsoEnabled, 1);
  EXPECT_EQ(loaded.passwordStrengthPolicies.minLength, 300);
  EXPECT_EQ(loaded.passwordStrengthPolicies.minCapitalCharCount, 1);
  EXPECT_EQ(loaded.passwordStrengthPolicies.minDigitCount, 2);
  EXPECT_EQ(loaded.passwordStrengthPolicies.minPunctuationSymbolCount, 3);
  EXPECT_EQ(loaded.authenticationPolicies.maxFailedAttemptCount, 10u);

  // The authentication part alone, as the device's clear "authentication-policy".
  const Bytes alone = Write<DevicePolicySerializer>(AuthenticationPolicies{90});
  // Written alone, the authentication part becomes a one-item collection whose count takes four
  // big-endian bytes: 90 becomes 00 00 00 5A.
  EXPECT_EQ(alone, Collection({{Name("max-failed-attempt-count"), Hex("00 00 00 5A")}}));
  AuthenticationPolicies authentication;
  ASSERT_EQ(Read<DevicePolicySerializer>(alone, authentication), 0);
  EXPECT_EQ(authentication.maxFailedAttemptCount, 90u);
}

TEST(PolicySerializersTest, AccountPoliciesMatchTheirGoldenCollection) {
  // isDisabled is written as 2 and must read back as 1, the same one-byte flag handling as the
  // credential policy.
  const Bytes bytes = Write<AccountPolicySerializer>(AccountPolicies{2, 0});
  EXPECT_EQ(bytes, ReadGolden("account_policies_sample.bin"));
  // loaded starts as {0, 1}, so both fields must change for the checks below to pass.
  AccountPolicies loaded{0, 1};
  ASSERT_EQ(Read<AccountPolicySerializer>(bytes, loaded), 0);
  EXPECT_EQ(loaded.isDisabled, 1);
  EXPECT_EQ(loaded.isSsoEnabled, 0);
}

TEST(PolicySerializersTest, AttributesKeepTheirTextBuffersAsHeld) {
  AccountAttributes attributes;
  // The four states covered are: text with units ("ab"), a default field with no buffer (middle
  // name), a terminator-only buffer (last name), and further non-empty texts.
  attributes.userFirstName = Text(u"ab");
  // userMiddleName has no buffer; userLastName holds only its terminator.
  attributes.userLastName = Text(u"");
  attributes.userContactPhone = Text(u"+1");
  attributes.userContactMail = Text(u"a@b");
  const Bytes bytes = Write<AccountAttributesSerializer>(attributes);
  EXPECT_EQ(bytes, ReadGolden("account_attributes_sample.bin"));

  ByteVector ab;
  // TextToStoredBytes writes each UTF-16 unit little-endian and then a two-byte zero terminator:
  // "ab" gives 61 00, 62 00, 00 00.
  ASSERT_EQ(serializer::v50::TextToStoredBytes(Text(u"ab"), ab), 0);
  EXPECT_EQ(ToStd(ab), Hex("61 00 62 00 00 00"));

  AccountAttributes loaded;
  // The middle name is preset to "old" so the read must clear a field whose stored item is empty,
  // rather than leave the old value.
  loaded.userMiddleName = Text(u"old");
  ASSERT_EQ(Read<AccountAttributesSerializer>(bytes, loaded), 0);
  EXPECT_EQ(std::u16string(loaded.userFirstName.data(), loaded.userFirstName.size()), u"ab");
  EXPECT_TRUE(loaded.userMiddleName.units().empty());
  // The last name reads back as a single unit, its terminator. This keeps it distinct from the
  // middle name, which has no units at all.
  EXPECT_EQ(loaded.userLastName.units().size(), 1u);
  EXPECT_EQ(std::u16string(loaded.userContactMail.data(), loaded.userContactMail.size()), u"a@b");
  // Writing the loaded record again reproduces the same bytes, so the difference between no buffer
  // and terminator only survives the round trip.
  EXPECT_EQ(Write<AccountAttributesSerializer>(loaded), bytes);

  // A default record still writes all five items, each with an empty value, in a fixed order.
  const Bytes empty = Write<AccountAttributesSerializer>(AccountAttributes{});
  EXPECT_EQ(empty, Collection({{Name("user-first-name"), {}},
                               {Name("user-middle-name"), {}},
                               {Name("user-last-name"), {}},
                               {Name("user-contact-phone"), {}},
                               {Name("user-contact-mail"), {}}}));
  AccountAttributes fromEmpty;
  // fromEmpty is preset to "x" so that IsEmpty after the read shows that empty stored items clear
  // the field.
  fromEmpty.userFirstName = Text(u"x");
  ASSERT_EQ(Read<AccountAttributesSerializer>(empty, fromEmpty), 0);
  EXPECT_TRUE(fromEmpty.IsEmpty());
}

// Cases: an odd byte count (3 or 1) is refused with kNotMatched and leaves "kept" as it was. "61
// 00 62 00" has no terminator and still reads as "ab". The zero unit inside "61 00 00 00 62 00 00
// 00" is kept, giving a\0b of length 3. A lone 0xD800 unit is accepted as is.
TEST(PolicySerializersTest, StoredTextsOfHalfAUnitAreRefusedAndUnterminatedOnesCompleted) {
  const struct {
    const char* bytes;
    ulo::ResultCode rc;
    std::u16string text;
  } cases[] = {
      {"61 00 62", ulo::result::kNotMatched, u"kept"},
      {"61", ulo::result::kNotMatched, u"kept"},
      {"61 00 62 00", 0, u"ab"},
      {"61 00 00 00 62 00 00 00", 0, std::u16string(u"a\0b", 3)},
      {"00 D8 00 00", 0, u"\xD800"},
  };
  for (const auto& c : cases) {
    // Every case starts from "kept", so a refused input can be seen to leave the target untouched.
    ulo_px::string16_t text = Text(u"kept");
    EXPECT_EQ(serializer::v50::StoredBytesToText(Vec(Hex(c.bytes)), text), c.rc) << c.bytes;
    EXPECT_EQ(std::u16string(text.data(), text.size()), c.text) << c.bytes;
  }
}

TEST(PolicySerializersTest, RefusesMisizedMissingAndUnknownItems) {
  // A complete strength collection (min-length 01 2C is 300) plus one extra "max-length" item,
  // used for the unknown-item cases.
  const Bytes strength = Collection({{Name("min-length"), Hex("01 2C")},
                                     {Name("min-capital-char-count"), Hex("00 01")},
                                     {Name("min-digit-count"), Hex("00 02")},
                                     {Name("min-punctuation-symbol-count"), Hex("00 03")},
                                     {Name("max-length"), Hex("00 10")}});
  // A three-byte min-length fails with kUnspecifiedError even under options 7. The extra item
  // gives kMoreThan under options 0, 1 and 4, and is accepted only under 2. A missing
  // min-digit-count gives kNotFound even under 7.
  const struct {
    const char* what;
    Bytes bytes;
    std::uint32_t options;
    ulo::ResultCode rc;
  } cases[] = {
      {"min-length of three bytes",
       Collection({{Name("min-length"), Hex("00 01 2C")},
                   {Name("min-capital-char-count"), Hex("00 01")},
                   {Name("min-digit-count"), Hex("00 02")},
                   {Name("min-punctuation-symbol-count"), Hex("00 03")}}),
       7, ulo::result::kUnspecifiedError},
      {"an unknown item", strength, 0, ulo::result::kMoreThan},
      {"an unknown item with option 1", strength, 1, ulo::result::kMoreThan},
      {"an unknown item with option 4", strength, 4, ulo::result::kMoreThan},
      {"an unknown item tolerated", strength, 2, 0},
      {"min-digit-count missing",
       Collection({{Name("min-length"), Hex("01 2C")},
                   {Name("min-capital-char-count"), Hex("00 01")},
                   {Name("min-punctuation-symbol-count"), Hex("00 03")}}),
       7, ulo::result::kNotFound},
  };
  for (const auto& c : cases) {
    PasswordStrengthPolicies loaded;
    EXPECT_EQ(Read<DevicePolicySerializer>(c.bytes, loaded, c.options), c.rc) << c.what;
    // Only a successful read is checked for content, and there min-length must be 300 from 01 2C.
    if (c.rc == 0) {
      EXPECT_EQ(loaded.minLength, 300);
    }
  }

  // The tracer records trace lines from the reads below. A device record lacking "sso-policies"
  // fails with kNotFound even under options 7, and the failing item is traced.
  streams::test::CapturingTracer tracer;
  DevicePolicies policies;
  const Bytes withoutSso = Collection(
      {{Name("password-strength-policies"), Write<DevicePolicySerializer>(PasswordStrengthPolicies{})},
       {Name("authentication-policies"), Write<DevicePolicySerializer>(AuthenticationPolicies{3})}});
  EXPECT_EQ(Read<DevicePolicySerializer>(withoutSso, policies, 7), ulo::result::kNotFound);
  EXPECT_TRUE(tracer.Contains("Failed to handle item"));

  // A part that is no collection fails the whole record.
  const Bytes brokenPart =
      Collection({{Name("sso-policies"), Hex("01")},
                  {Name("password-strength-policies"), Write<DevicePolicySerializer>(PasswordStrengthPolicies{})},
                  {Name("authentication-policies"), Write<DevicePolicySerializer>(AuthenticationPolicies{3})}});
  EXPECT_EQ(Read<DevicePolicySerializer>(brokenPart, policies, 7), ulo::result::kInvalidSize);

  AccountPolicies account;
  // Account policies: a missing "is-sso-enabled" gives kNotFound, and a two-byte "is-disabled"
  // flag gives kUnspecifiedError.
  EXPECT_EQ(Read<AccountPolicySerializer>(Collection({{Name("is-disabled"), Hex("01")}}), account), ulo::result::kNotFound);
  EXPECT_EQ(Read<AccountPolicySerializer>(
                Collection({{Name("is-disabled"), Hex("01 00")}, {Name("is-sso-enabled"), Hex("01")}}), account),
            ulo::result::kUnspecifiedError);
  AccountAttributes attributes;
  // A first name of one byte is half a UTF-16 unit and is refused with kNotMatched, the same code
  // StoredBytesToText returns above.
  EXPECT_EQ(Read<AccountAttributesSerializer>(Collection({{Name("user-first-name"), Hex("61")},
                                                          {Name("user-middle-name"), {}},
                                                          {Name("user-last-name"), {}},
                                                          {Name("user-contact-phone"), {}},
                                                          {Name("user-contact-mail"), {}}}),
                                              attributes),
            ulo::result::kNotMatched);
}

TEST(PolicySerializersTest, BeginAndEndLinesStayBelowTheProgramLevel) {
  // At kDebug the write traces no "BEGIN" line. At kPrint it traces the entry with the
  // serializer's method name and an END line carrying result code 0.
  streams::test::CapturingTracer tracer(ulo::trace_level::kDebug);
  (void)Write<CredentialPolicySerializer>(CredentialPolicy{});
  EXPECT_FALSE(tracer.Contains("BEGIN"));
  streams::test::CapturingTracer verbose(ulo::trace_level::kPrint);
  (void)Write<CredentialPolicySerializer>(CredentialPolicy{});
  EXPECT_TRUE(verbose.Contains("CredentialPolicySerializer::InsensitiveSerialize("));
  EXPECT_TRUE(verbose.Contains("\tEND: 0x00000000"));
}

}  // namespace
}  // namespace fde::auth::core::test

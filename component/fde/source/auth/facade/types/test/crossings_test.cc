// The enumeration maps, the mandate rules, the all-or-nothing list conversion and the
// account crossing with its terminated login name.

#include <gtest/gtest.h>

#include "auth/facade/types/converters.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::auth::facade {
namespace {

// Every refusal tested here is the invalid-argument code.
constexpr ulo::ResultCode kInvalid = ulo::result::kInvalidArgument;

// Produces size bytes counting up from first, wrapping modulo 256 through the cast. Each append is
// checked inside the helper.
template <class Bytes>
Bytes Filled(std::size_t size, unsigned char first) {
  Bytes bytes;
  for (std::size_t i = 0; i < size; ++i) EXPECT_EQ(bytes.append(static_cast<unsigned char>(first + i)), 0);
  return bytes;
}

// The status is a parameter so callers can build both accepted and refused keys. The year 2025
// makes creationTime distinguishable from a default one.
EncryptedCredentialKey CredentialKeyWithStatus(std::uint32_t status, unsigned char seed) {
  EncryptedCredentialKey key;
  key.keyId = Filled<ByteVector>(16, seed);
  key.encryptedKeyId = Filled<ByteVector>(16, seed + 1);
  key.encryptedKeyWrappingType = 1;
  key.encryptedKeyMaterial = Filled<ByteVector>(40, seed);
  key.unencryptedKeyMaterial = Filled<SecureByteVector>(32, seed);
  key.status = status;
  key.creationTime.year = 2025;
  return key;
}

// Wrapping type 3 is the highest value ConvertWrappingType accepts, so the round trip exercises
// the top of the range.
Mandate SampleMandate() {
  Mandate mandate;
  mandate.externalKeyId = Filled<ByteVector>(20, 70);
  mandate.encryptedIntermediateKey.keyId = Filled<ByteVector>(16, 1);
  mandate.encryptedIntermediateKey.encryptedKeyId = Filled<ByteVector>(16, 2);
  mandate.encryptedIntermediateKey.encryptedKeyWrappingType = 3;
  mandate.encryptedIntermediateKey.encryptedKeyMaterial = Filled<ByteVector>(48, 3);
  return mandate;
}

TEST(FacadeCrossings, EnumerationMapsBothWays) {
  struct Case {
    std::uint32_t facade;
    std::uint32_t core;
  } types[] = {{0, 0}, {1, 1}, {2, 3}, {128, 5}};
  for (const Case& c : types) {
    // 99 is no table entry, so a stale or untouched value is detectable.
    std::uint32_t out = 99;
    EXPECT_EQ(Converter::ConvertCredentialTypeToCore(c.facade, out), 0);
    EXPECT_EQ(out, c.core);
    EXPECT_EQ(Converter::ConvertCredentialTypeFromCore(c.core, out), 0);
    EXPECT_EQ(out, c.facade);
  }
  streams::test::CapturingTracer tracer;
  std::uint32_t out = 99;
  // 3, 4 and 5 are missing from the facade column, and 127 and 129 bracket the accepted 128.
  for (std::uint32_t refused : {3u, 4u, 5u, 127u, 129u}) {
    EXPECT_EQ(Converter::ConvertCredentialTypeToCore(refused, out), kInvalid) << refused;
  }
  // 2 and 4 are missing from the core column; 128 exists only on the facade side.
  for (std::uint32_t refused : {2u, 4u, 128u}) {
    EXPECT_EQ(Converter::ConvertCredentialTypeFromCore(refused, out), kInvalid) << refused;
  }
  // No refused lookup writes its output, so out still holds the sentinel.
  EXPECT_EQ(out, 99u);
  EXPECT_TRUE(tracer.Contains("Invalid type"));

  for (std::uint32_t status : {0u, 1u, 2u}) {
    EXPECT_EQ(Converter::ConvertKeyStatus(status, out), 0);
    EXPECT_EQ(out, status);
  }
  EXPECT_EQ(Converter::ConvertKeyStatus(3, out), kInvalid);
  // The tracer is still live here, so its "Invalid status" match can come from ConvertKeyStatus(3)
  // or from ConvertWrappingType(4), which reuses that message.
  for (std::uint32_t wrapping : {0u, 1u, 2u, 3u}) EXPECT_EQ(Converter::ConvertWrappingType(wrapping, out), 0);
  EXPECT_EQ(Converter::ConvertWrappingType(4, out), kInvalid);
  EXPECT_TRUE(tracer.Contains("Invalid status"));
}

TEST(FacadeCrossings, CredentialKeyStatusIsCheckedBothWays) {
  core::EncryptedKey coreKey;
  ASSERT_EQ(Converter::Convert(CredentialKeyWithStatus(2, 5), coreKey), 0);
  EXPECT_EQ(coreKey.status, 2u);
  EXPECT_EQ(coreKey.creationTime.year, 2025);
  EncryptedCredentialKey back;
  ASSERT_EQ(Converter::Convert(coreKey, back), 0);
  EXPECT_EQ(back.status, 2u);
  EXPECT_TRUE(core::BytesEqual(back.encryptedKeyMaterial, coreKey.encryptedKeyMaterial));

  // Status 3 is refused in both directions of the credential-key conversion.
  EXPECT_EQ(Converter::Convert(CredentialKeyWithStatus(3, 5), coreKey), kInvalid);
  coreKey.status = 3;
  EXPECT_EQ(Converter::Convert(coreKey, back), kInvalid);
}

TEST(FacadeCrossings, MandateRoundTripAndItsRules) {
  const Mandate mandate = SampleMandate();
  core::Credential stored;
  // A non-zero expiration period is set beforehand to show that the mandate conversion resets the
  // whole policy.
  stored.credentialPolicy.expirationPeriod = 9;
  ASSERT_EQ(Converter::Convert(mandate, stored), 0);
  EXPECT_EQ(stored.credentialType, 5u);
  EXPECT_FALSE(stored.credentialPolicy != core::CredentialPolicy{});
  ASSERT_EQ(stored.encryptedKeys.size(), 1u);
  EXPECT_EQ(stored.encryptedKeys[0].status, 1u);
  EXPECT_EQ(stored.encryptedKeys[0].creationTime, DateTime{});
  EXPECT_TRUE(core::BytesEqual(stored.credentialId, mandate.externalKeyId));

  Mandate back;
  ASSERT_EQ(Converter::Convert(stored, back), 0);
  EXPECT_TRUE(core::BytesEqual(back.externalKeyId, mandate.externalKeyId));
  EXPECT_TRUE(core::BytesEqual(back.encryptedIntermediateKey.encryptedKeyMaterial,
                               mandate.encryptedIntermediateKey.encryptedKeyMaterial));
  EXPECT_EQ(back.encryptedIntermediateKey.encryptedKeyWrappingType, 3u);

  struct Case {
    const char* message;
    void (*breakRule)(core::Credential&);
  } cases[] = {
      {"Invalid credential type", [](core::Credential& c) { c.credentialType = 1; }},
      {"Invalid policy", [](core::Credential& c) { c.credentialPolicy.allowSameCredential = 1; }},
      {"Invalid policy", [](core::Credential& c) { c.credentialPolicy.expirationPeriod = 1; }},
      {"Invalid amount of encrypted keys", [](core::Credential& c) { c.encryptedKeys.clear(); }},
      {"Invalid amount of encrypted keys",
       [](core::Credential& c) {
         // A second key makes the count two, which fails the exactly-one rule.
         core::EncryptedKey second;
         EXPECT_EQ(c.encryptedKeys.append(std::move(second)), 0);
       }},
      {"Invalid status", [](core::Credential& c) { c.encryptedKeys[0].status = 2; }},
      {"Invalid creation time", [](core::Credential& c) { c.encryptedKeys[0].creationTime.second = 1; }},
  };
  // Every case starts from a freshly converted credential, so only one rule is broken at a time.
  // The tracer is created after that conversion, so it captures only the refusal under test.
  for (const Case& c : cases) {
    core::Credential broken;
    ASSERT_EQ(Converter::Convert(mandate, broken), 0);
    c.breakRule(broken);
    streams::test::CapturingTracer tracer;
    Mandate out;
    EXPECT_EQ(Converter::Convert(broken, out), kInvalid) << c.message;
    EXPECT_TRUE(tracer.Contains(c.message)) << c.message;
  }

  // Wrapping type 4 is refused on the way in, before the core credential's key list is replaced.
  Mandate badWrapping = SampleMandate();
  badWrapping.encryptedIntermediateKey.encryptedKeyWrappingType = 4;
  EXPECT_EQ(Converter::Convert(badWrapping, stored), kInvalid);
}

TEST(FacadeCrossings, ListConversionIsAllOrNothing) {
  ulo_px::vector_t<core::EncryptedKey> output;
  ASSERT_EQ(output.append(core::EncryptedKey{}), 0);
  // The pre-existing element, with first key byte 42, is what must survive the failed conversion.
  output[0].keyId = Filled<ByteVector>(3, 42);

  ulo_px::vector_t<EncryptedCredentialKey> source;
  ASSERT_EQ(source.append(CredentialKeyWithStatus(1, 1)), 0);
  // Status 7 is outside 0 to 2, so the middle element fails and the list is never replaced.
  ASSERT_EQ(source.append(CredentialKeyWithStatus(7, 2)), 0);  // refused
  ASSERT_EQ(source.append(CredentialKeyWithStatus(1, 3)), 0);
  streams::test::CapturingTracer tracer;
  EXPECT_EQ(ConvertList(source, output), kInvalid);
  EXPECT_TRUE(tracer.Contains("Failed to convert item"));
  ASSERT_EQ(output.size(), 1u);
  EXPECT_EQ(output[0].keyId[0], 42);

  // Status 2 is valid, so all three elements convert. The third starts with byte 3 because its
  // seed was 3.
  source[1].status = 2;
  ASSERT_EQ(ConvertList(source, output), 0);
  ASSERT_EQ(output.size(), 3u);
  EXPECT_EQ(output[2].keyId[0], 3);

  // An empty source still replaces target, leaving it empty.
  ASSERT_EQ(ConvertList(ulo_px::vector_t<EncryptedCredentialKey>{}, output), 0);
  EXPECT_TRUE(output.empty());
}

TEST(FacadeCrossings, AccountRoundTripWithTerminatedLogin) {
  Account account;
  account.userId = Filled<ByteVector>(12, 1);
  account.isDisabled = 1;
  account.lastUpdateTime.hour = 5;
  ASSERT_EQ(account.attributes.contactMail.append(u'm'), 0);
  // The facade token type is expected to arrive in core as 3, per the type table.
  Credential token;
  token.credentialType = credential_type::kToken;
  token.credentialId = Filled<ByteVector>(20, 9);
  token.credentialPolicy.mustChangeNextLogon = 1;
  ASSERT_EQ(token.encryptedCredentialKeys.append(CredentialKeyWithStatus(1, 4)), 0);
  ASSERT_EQ(account.credentials.append(std::move(token)), 0);

  core::Account stored;
  ASSERT_EQ(Converter::Convert(account, stored), 0);
  // An empty login (no storage at all) still crosses as a lone terminator.
  ASSERT_EQ(stored.loginName.units().size(), 1u);
  EXPECT_EQ(stored.loginName.units()[0], u'\0');
  EXPECT_TRUE(core::BytesEqual(stored.sid, account.userId));
  EXPECT_EQ(stored.policies.isDisabled, 1);
  ASSERT_EQ(stored.credentials.size(), 1u);
  EXPECT_EQ(stored.credentials[0].credentialType, 3u);
  EXPECT_EQ(stored.credentials[0].credentialPolicy.mustChangeNextLogon, 1);

  // These units are added to the stored login before converting back, to check how the login
  // crosses in the core-to-facade direction.
  ASSERT_EQ(stored.loginName.append(u'b'), 0);
  ASSERT_EQ(stored.loginName.append(u'o'), 0);
  Account back;
  ASSERT_EQ(Converter::Convert(stored, back), 0);
  EXPECT_EQ(back.userLoginName.units().size(), 3u);
  EXPECT_EQ(back.userLoginName.c_str()[1], u'o');
  EXPECT_EQ(back.lastUpdateTime.hour, 5);
  EXPECT_EQ(back.credentials[0].credentialType, credential_type::kToken);
  EXPECT_EQ(back.credentials[0].encryptedCredentialKeys[0].status, 1u);
  EXPECT_EQ(back.attributes.contactMail.size(), 1u);

  // Core value 2 has no row in the type table, so the whole account conversion is refused.
  stored.credentials[0].credentialType = 2;  // token stored value: no facade form
  EXPECT_EQ(Converter::Convert(stored, back), kInvalid);
}

TEST(FacadeCrossings, DiskIdAndDevicePolicy) {
  DiskId id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<unsigned char>(i + 1);
  // Three stale bytes check that the conversion clears before appending, leaving exactly 16.
  ByteVector bytes = Filled<ByteVector>(3, 0);
  ASSERT_EQ(Converter::Convert(id, bytes), 0);
  ASSERT_EQ(bytes.size(), 16u);
  DiskId back{};
  ASSERT_EQ(Converter::Convert(bytes, back), 0);
  EXPECT_EQ(back, id);
  // Sizes on either side of 16, plus empty, must be refused and leave the DiskId zeroed.
  for (std::size_t size : {0u, 15u, 17u}) {
    DiskId untouched{};
    EXPECT_EQ(Converter::Convert(Filled<ByteVector>(size, 1), untouched), kInvalid) << size;
    EXPECT_EQ(untouched, DiskId{});
  }

  DeviceSecurityPolicy policy;
  policy.authenticationPolicy = 7;
  policy.ssoPolicy = 1;
  // The fourth value, 3, is the one expected later in minPunctuationSymbolCount.
  policy.passwordStrengthPolicies = {8, 1, 2, 3};
  core::DevicePolicies core;
  ASSERT_EQ(Converter::Convert(policy, core), 0);
  EXPECT_EQ(core.authenticationPolicies.maxFailedAttemptCount, 7u);
  EXPECT_EQ(core.ssoPolicies.isSsoEnabled, 1);
  EXPECT_EQ(core.passwordStrengthPolicies.minPunctuationSymbolCount, 3);
  // 0x10000 is 65536, one past the 16-bit maximum, so the password policy and the whole device
  // policy are refused.
  policy.passwordStrengthPolicies.minDigitCount = 0x10000;
  EXPECT_EQ(Converter::Convert(policy, core), ulo::result::kUnspecifiedError);
}

}  // namespace
}  // namespace fde::auth::facade

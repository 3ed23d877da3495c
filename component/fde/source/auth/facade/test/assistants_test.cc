// The certificate assistant against openssl's own key encoding, the encrypted-key signer,
// and the password assistant with its login conversion.
#include <type_traits>

#include "auth/core/common/result_codes.h"
#include "auth/core/common/unicode_util.h"
#include "auth/facade/assistants/certificate_assistant.h"
#include "auth/facade/assistants/password_assistant.h"
#include "auth/facade/test/authentication_data_fixture.h"
#include "auth/facade/test/facade_test_support.h"
#include "auth/facade/test/openssl_certificate.h"

namespace fde::auth::facade::test {
namespace {


// openssl's RSAPublicKey writes the modulus with a leading zero sign byte; the credential id
// carries none, so both lengths shrink by one.
Bytes WithoutModulusSignByte(const Bytes& der) {
  // 30 82 LL LL 02 82 01 01 00 <256 bytes> 02 03 <exponent>
  EXPECT_GE(der.size(), 10u);
  // The byte at offset 8 is the first byte of the modulus content. For the shape above it must be
  // the zero sign byte, or removing it would corrupt the key.
  EXPECT_EQ(der[8], 0x00);
  Bytes out = der;
  out.erase(out.begin() + 8);
  // Both DER lengths are big-endian two-byte values. With a three-byte exponent the sequence
  // length is 4 + 257 + 5 = 266 (0x010A), which becomes 0x0109.
  const unsigned sequence = (out[2] << 8 | out[3]) - 1;
  out[2] = static_cast<unsigned char>(sequence >> 8);
  out[3] = static_cast<unsigned char>(sequence);
  // The modulus length goes from 0x0101 (257) to 0x0100 (256) once the sign byte is dropped.
  const unsigned modulus = (out[6] << 8 | out[7]) - 1;
  out[6] = static_cast<unsigned char>(modulus >> 8);
  out[7] = static_cast<unsigned char>(modulus);
  return out;
}

class CertificateAssistantTest : public FacadeTest {};

TEST_F(CertificateAssistantTest, CredentialIdIsTheRsaPublicKeyWithoutSignByte) {
  const OpensslCertificate& certificate = OpensslCertificate::Get();
  ASSERT_TRUE(certificate.ok()) << "openssl could not make the test certificate";
  std::shared_ptr<ICertificateAssistant> assistant;
  ASSERT_EQ(DefaultCertificateAssistantCreator::Create(assistant), 0);
  ByteVector id;
  ASSERT_EQ(assistant->ConvertCertificateToCredentialId(Make<ByteVector>(certificate.der()), id), 0);
  EXPECT_EQ(ToBytes(id), WithoutModulusSignByte(certificate.rsaPublicKey()));

  // PEM text and an empty input are refused; the output stays.
  EXPECT_LT(assistant->ConvertCertificateToCredentialId(Make<ByteVector>(certificate.pem()), id), 0);
  // An empty input gets its own result, distinct from the unspecified negative result given for
  // PEM text.
  EXPECT_EQ(assistant->ConvertCertificateToCredentialId(ByteVector(), id), ulo::result::kInvalidArgument);
  EXPECT_EQ(ToBytes(id), WithoutModulusSignByte(certificate.rsaPublicKey()));
}

TEST_F(CertificateAssistantTest, SignerSignsAndRefusesEveryChange) {
  std::shared_ptr<IEncryptedKeySigner> signer;
  ASSERT_EQ(DefaultEncryptedKeySignerCreator::Create(signer), 0);
  const SecureByteVector key = Make<SecureByteVector>(Counting(32, 1));
  const ByteVector material = Make<ByteVector>(Counting(48, 0x50));
  ByteVector signature, again;
  // Signing twice with the same inputs must give identical signatures, so signing is
  // deterministic.
  ASSERT_EQ(signer->SignEncryptedKey(key, material, signature), 0);
  ASSERT_EQ(signer->SignEncryptedKey(key, material, again), 0);
  EXPECT_EQ(signature.size(), 32u);
  EXPECT_EQ(ToBytes(signature), ToBytes(again));
  EXPECT_EQ(signer->ValidateEncryptedKey(key, material, signature), 0);

  // Keys one byte shorter or longer than 32 are refused, and the output buffer keeps its old four
  // bytes.
  for (std::size_t size : {31u, 33u}) {
    ByteVector untouched = Make<ByteVector>(Counting(4, 9));
    EXPECT_EQ(signer->SignEncryptedKey(Make<SecureByteVector>(Counting(size, 1)), material, untouched),
              ulo::result::kInvalidArgument);
    EXPECT_EQ(ToBytes(untouched), Counting(4, 9));
  }

  Bytes changedKey = Counting(32, 1), changedMaterial = Counting(48, 0x50), changedSignature = ToBytes(signature);
  // A single flipped bit in the key, the material or the signature must each be enough to fail
  // validation.
  changedKey[31] ^= 1;
  changedMaterial[0] ^= 1;
  changedSignature[16] ^= 1;
  EXPECT_EQ(signer->ValidateEncryptedKey(Make<SecureByteVector>(changedKey), material, signature), ulo::result::kInvalidSignature);
  EXPECT_EQ(signer->ValidateEncryptedKey(key, Make<ByteVector>(changedMaterial), signature), ulo::result::kInvalidSignature);
  EXPECT_EQ(signer->ValidateEncryptedKey(key, material, Make<ByteVector>(changedSignature)), ulo::result::kInvalidSignature);
  // An empty signature is reported as a bad signature, not as an invalid argument.
  EXPECT_EQ(signer->ValidateEncryptedKey(key, material, ByteVector()), ulo::result::kInvalidSignature);
}

class PasswordAssistantTest : public FacadeTest {
 protected:
  void SetUp() override {
    FacadeTest::SetUp();
    // The Unicode library is started per test and stopped in TearDown, because password checks and
    // login conversion use it.
    ASSERT_EQ(core::UnicodeUtil::Initialize(), 0);
  }
  void TearDown() override {
    EXPECT_EQ(core::UnicodeUtil::Uninitialize(), 0);
    FacadeTest::TearDown();
  }

  static ulo_px::string16_t Text(std::u16string_view units) {
    ulo_px::string16_t text;
    for (char16_t unit : units) EXPECT_EQ(text.append(unit), 0);
    return text;
  }
  static PasswordStrengthPolicies Policy(std::uint32_t length, std::uint32_t capitals, std::uint32_t digits,
                                         std::uint32_t punctuation) {
    PasswordStrengthPolicies policy;
    policy.minLength = length;
    policy.minCapitalCharCount = capitals;
    policy.minDigitCount = digits;
    policy.minPunctuationSymbolCount = punctuation;
    return policy;
  }
};

// Passwords reach the assistant only as wipe-on-free text, as everywhere else.
static_assert(std::is_invocable_v<decltype(&IPasswordAssistant::CheckPasswordCompliance), IPasswordAssistant&,
                                  const PasswordStrengthPolicies&, const core::SecureText16&, PasswordViolations&>);
static_assert(!std::is_invocable_v<decltype(&IPasswordAssistant::CheckPasswordCompliance), IPasswordAssistant&,
                                   const PasswordStrengthPolicies&, const ulo_px::string16_t&, PasswordViolations&>);

TEST_F(PasswordAssistantTest, UninitialisedAssistantChecksAndConvertsButDoesNotCreate) {
  std::unique_ptr<PasswordAssistant> assistant;
  ASSERT_EQ(PasswordAssistant::Create(assistant), 0);
  core::SecureText16 password;
  // An object from Create alone, with no Init, refuses to create passwords but still checks them,
  // as the cases below show.
  EXPECT_EQ(assistant->CreatePassword(Policy(8, 0, 0, 0), password), ulo::result::kNotInitialized);

  struct Case {
    PasswordStrengthPolicies policy;
    std::u16string_view password;
    ulo::ResultCode expected;
    PasswordViolations flags;
  };
  const Case cases[] = {
      {Policy(0, 0, 1, 0), u"lowercase", fde::auth::core::result::kPasswordNotCompliant, {0, 0, 1, 0, 0}},
      {Policy(0, 0, 0, 0), u"lowercase", 0, {0, 0, 0, 0, 0}},
      {Policy(12, 1, 1, 1), u"abc", fde::auth::core::result::kPasswordNotCompliant, {1, 1, 1, 1, 0}},
      {Policy(4, 1, 1, 1), u"Ab1!", 0, {0, 0, 0, 0, 0}},
      {Policy(5, 1, 1, 1), u"Ab1!", fde::auth::core::result::kPasswordNotCompliant, {1, 0, 0, 0, 0}},  // the terminator is no symbol
  };
  for (const Case& c : cases) {
    // Every flag starts at 9 so that the test can see the call writes each field, including the
    // reserved one, which must come back as 0.
    PasswordViolations flags{9, 9, 9, 9, 9};
    EXPECT_EQ(assistant->CheckPasswordCompliance(c.policy, SecureText(c.password), flags), c.expected);
    EXPECT_EQ(flags.tooShort, c.flags.tooShort);
    EXPECT_EQ(flags.tooFewCapitals, c.flags.tooFewCapitals);
    EXPECT_EQ(flags.tooFewDigits, c.flags.tooFewDigits);
    EXPECT_EQ(flags.tooFewPunctuationSymbols, c.flags.tooFewPunctuationSymbols);
    EXPECT_EQ(flags.reserved, 0);
  }
  PasswordViolations untouched{9, 9, 9, 9, 9};
  // A minimum length of 0x10000 makes the check fail with an unspecified error, and the flags are
  // not written at all.
  EXPECT_EQ(assistant->CheckPasswordCompliance(Policy(0x10000, 0, 0, 0), SecureText(u"x"), untouched),
            ulo::result::kUnspecifiedError);
  EXPECT_EQ(untouched.tooShort, 9);
  // The trace is searched for the password text used above; an empty result means it never
  // appeared.
  EXPECT_EQ(tracer_.Find("lowercase"), "") << "passwords are never traced";

  ByteVector id;
  EXPECT_EQ(assistant->ConvertLoginToCredentialId(Text(u"User"), id), 0);
}

TEST_F(PasswordAssistantTest, CreatedPasswordsMeetThePolicyAndDiffer) {
  std::shared_ptr<IPasswordAssistant> assistant;
  ASSERT_EQ(DefaultPasswordAssistantCreator::Create(Params(), clock, assistant), 0);
  const PasswordStrengthPolicies policy = Policy(16, 2, 3, 1);
  core::SecureText16 first, second;
  ASSERT_EQ(assistant->CreatePassword(policy, first), 0);
  ASSERT_EQ(assistant->CreatePassword(policy, second), 0);
  // Sixteen characters plus the terminating zero unit give a size of 17.
  ASSERT_EQ(first.size(), 17u);
  EXPECT_EQ(first[16], u'\0');
  // Two passwords made under the same policy must differ in their sixteen characters.
  EXPECT_NE(std::u16string(first.data(), 16), std::u16string(second.data(), 16));
  PasswordViolations flags;
  // The result of CreatePassword, terminator included, is passed straight to the check, which must
  // accept it.
  EXPECT_EQ(assistant->CheckPasswordCompliance(policy, first, flags), 0) << "a created password as it comes";
  core::SecureText16 untouched;
  // The same oversized minimum length makes creation fail, leaving the output empty.
  EXPECT_EQ(assistant->CreatePassword(Policy(0x10000, 0, 0, 0), untouched), ulo::result::kUnspecifiedError);
  EXPECT_TRUE(untouched.empty());

  std::shared_ptr<IPasswordAssistant> none;
  // A creator given Params(63) is refused, and the output pointer stays null.
  EXPECT_EQ(DefaultPasswordAssistantCreator::Create(Params(63), clock, none), ulo::result::kInvalidArgument);
  EXPECT_EQ(none, nullptr);
}

TEST_F(PasswordAssistantTest, LoginsAreCaseFoldedIntoBigEndianUtf16) {
  ByteVector upper, lower;
  ASSERT_EQ(helpers::Login::ConvertLoginToCredentialId(Text(u"ADMIN"), upper), 0);
  ASSERT_EQ(helpers::Login::ConvertLoginToCredentialId(Text(u"admin"), lower), 0);
  // Each lowercase letter becomes two bytes with the high byte first, for example 'a' becomes 00
  // 61.
  EXPECT_EQ(ToHex(lower), "00610064006d0069006e");
  EXPECT_EQ(ToBytes(upper), ToBytes(lower));
  ByteVector folded;
  ASSERT_EQ(helpers::Login::ConvertLoginToCredentialId(Text(u"Stra\u00dfe"), folded), 0);
  // Six characters fold to seven because the sharp s becomes two units, giving 14 bytes.
  EXPECT_EQ(folded.size(), 2u * 7u) << "sharp s folds into two units";
}

}  // namespace
}  // namespace fde::auth::facade::test

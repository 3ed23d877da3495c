/*
 * Checks the value records and their converters to the core types. Key::IsValid accepts only 32
 * bytes of material. assign_copy gives independent buffers and survives self-copy. The DRBG
 * parameters, keys and encrypted keys convert to the core form and back unchanged. An out-of-range
 * wrapping type or password-policy count is rejected.
 */
#include <gtest/gtest.h>

#include "auth/facade/types/converters.h"
#include "auth/facade/types/value_types.h"

namespace fde::auth::facade {
namespace {

// Builds a byte string of the given size holding first, first+1, and so on; each append must
// return 0.
template <class Bytes>
Bytes Filled(std::size_t size, unsigned char first) {
  Bytes bytes;
  for (std::size_t i = 0; i < size; ++i) EXPECT_EQ(bytes.append(static_cast<unsigned char>(first + i)), 0);
  return bytes;
}

// Only the material size matters once the key is not empty. {0, 32} passes with no id, {0, 0}
// fails as empty, and 31, 33 and 64 bytes all fail.
TEST(FacadeKey, IsValidWantsExactly32BytesOfMaterial) {
  struct Case {
    std::size_t idSize, materialSize;
    bool valid;
  } cases[] = {{0, 0, false}, {16, 0, false}, {16, 31, false}, {16, 33, false},
               {16, 32, true}, {0, 32, true},  {16, 64, false}};
  for (const Case& c : cases) {
    DataEncryptionKey key;
    key.id = Filled<ByteVector>(c.idSize, 1);
    key.material = Filled<SecureByteVector>(c.materialSize, 2);
    EXPECT_EQ(key.IsValid(), c.valid) << c.idSize << "/" << c.materialSize;
  }
}

TEST(FacadeKey, AssignCopyIsDeepAndSelfCopyIsHarmless) {
  MasterKey source;
  source.id = Filled<ByteVector>(16, 1);
  source.material = Filled<SecureByteVector>(32, 9);
  source.metadata.customData = Filled<ByteVector>(3, 7);
  source.metadata.activatedTime.year = 2025;
  MasterKey copy;
  ASSERT_EQ(copy.assign_copy(source), 0);
  // Flipping a byte of the copy leaves the source's 9, which shows the material buffer is not
  // shared.
  copy.material[0] ^= 0xFF;
  EXPECT_EQ(source.material[0], 9);
  EXPECT_TRUE(core::BytesEqual(copy.id, source.id));
  EXPECT_TRUE(core::BytesEqual(copy.metadata.customData, source.metadata.customData));
  EXPECT_EQ(copy.metadata.activatedTime.year, 2025u);
  // Self-copy must keep all 32 bytes of material rather than clearing the target before reading
  // the source.
  ASSERT_EQ(source.assign_copy(source), 0);
  EXPECT_EQ(source.material.size(), 32u);
}

// Uses the minimum sizes the DrbgParams fields require (64, 16 and 4 bytes). Distinct starting
// bytes show that each field comes back in its own slot.
TEST(FacadeConverters, DrbgParamsRoundTripInOrder) {
  DrbgParams params;
  params.entropy = Filled<SecureByteVector>(64, 0);
  params.nonce = Filled<SecureByteVector>(16, 100);
  params.personalization = Filled<SecureByteVector>(4, 200);
  core::DrbgContextStruct context;
  ASSERT_EQ(Converter::Convert(params, context), 0);
  DrbgParams back;
  ASSERT_EQ(Converter::Convert(context, back), 0);
  EXPECT_TRUE(core::BytesEqual(back.entropy, params.entropy));
  EXPECT_TRUE(core::BytesEqual(back.nonce, params.nonce));
  EXPECT_TRUE(core::BytesEqual(back.personalization, params.personalization));
}

// Goes out through ConvertFacadeKey into core::MasterKey and back through ConvertCoreKey into a
// different facade kind, CredentialKey. The metadata's dates and redeposition data survive the
// round trip.
TEST(FacadeConverters, KeysCrossBothWaysWithMetadata) {
  Key key;
  key.id = Filled<ByteVector>(16, 1);
  key.material = Filled<SecureByteVector>(32, 50);
  key.metadata.redepositionData = Filled<ByteVector>(5, 3);
  key.metadata.deactivatedTime.month = 7;
  core::MasterKey coreKey;
  ASSERT_EQ(ConvertFacadeKey(key, coreKey), 0);
  EXPECT_TRUE(core::BytesEqual(coreKey.material, key.material));
  EXPECT_EQ(coreKey.metadata.deactivatedTime.month, 7u);
  CredentialKey back;
  ASSERT_EQ(ConvertCoreKey(coreKey, back), 0);
  EXPECT_TRUE(core::BytesEqual(back.id, key.id));
  EXPECT_TRUE(core::BytesEqual(back.material, key.material));
  EXPECT_TRUE(core::BytesEqual(back.metadata.redepositionData, key.metadata.redepositionData));
}

TEST(FacadeConverters, EncryptedKeyCrossesAndWrappingTypeIsChecked) {
  EncryptedKey key;
  key.keyId = Filled<ByteVector>(16, 1);
  key.encryptedKeyId = Filled<ByteVector>(16, 20);
  key.encryptedKeyWrappingType = 3;
  key.encryptedKeyMaterial = Filled<ByteVector>(40, 40);
  key.encryptedKeyMaterialSignature = Filled<ByteVector>(32, 90);
  key.unencryptedKeyMaterial = Filled<SecureByteVector>(32, 7);
  core::EncryptedKey coreKey;
  // status is preset on the core record to show that ConvertKey leaves fields it does not map
  // untouched.
  coreKey.status = 2;
  ASSERT_EQ(Converter::ConvertKey(key, coreKey), 0);
  EXPECT_EQ(coreKey.status, 2u);  // not the converter's field
  EXPECT_TRUE(core::BytesEqual(coreKey.encryptedKeyMaterialSignature, key.encryptedKeyMaterialSignature));
  EncryptedKey back;
  ASSERT_EQ(Converter::ConvertKey(coreKey, back), 0);
  EXPECT_EQ(back.encryptedKeyWrappingType, 3u);
  EXPECT_TRUE(core::BytesEqual(back.unencryptedKeyMaterial, key.unencryptedKeyMaterial));
  EXPECT_TRUE(core::BytesEqual(back.encryptedKeyId, key.encryptedKeyId));

  // Wrapping type 3 is accepted and 4 is rejected with kInvalidArgument in both directions, so 3
  // is the highest type the converter takes.
  key.encryptedKeyWrappingType = 4;
  EXPECT_EQ(Converter::ConvertKey(key, coreKey), ulo::result::kInvalidArgument);
  coreKey.encryptedKeyWrappingType = 4;
  EXPECT_EQ(Converter::ConvertKey(coreKey, back), ulo::result::kInvalidArgument);
}

// The expectations imply the four counts are narrowed to 16 bits from the last field to the first.
// When minLength is 0x10000, the other three are already written and minLength stays 0. When the
// punctuation count overflows, nothing is written, so the capital count stays 0.
TEST(FacadeConverters, PasswordPolicyNarrowsTo16BitsInItsOrder) {
  core::PasswordStrengthPolicies core;
  EXPECT_EQ(Converter::ConvertPasswordStrengthPolicy({0x10000, 1, 2, 3}, core), ulo::result::kUnspecifiedError);
  EXPECT_EQ(core.minLength, 0);
  EXPECT_EQ(core.minCapitalCharCount, 1);
  EXPECT_EQ(core.minDigitCount, 2);
  EXPECT_EQ(core.minPunctuationSymbolCount, 3);

  core::PasswordStrengthPolicies untouched;
  EXPECT_EQ(Converter::ConvertPasswordStrengthPolicy({8, 1, 1, 0x10000}, untouched), ulo::result::kUnspecifiedError);
  EXPECT_EQ(untouched.minCapitalCharCount, 0);

  // 0xFFFF, the largest 16-bit value, still converts.
  EXPECT_EQ(Converter::ConvertPasswordStrengthPolicy({0xFFFF, 0, 0, 0}, core), 0);
  EXPECT_EQ(core.minLength, 0xFFFF);
}

}  // namespace
}  // namespace fde::auth::facade

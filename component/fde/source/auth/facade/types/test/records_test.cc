// Deep copies of the nested records, their behaviour when the heap refuses, the private-data
// receivers and the ordering of date-times.

#include <gtest/gtest.h>

#include "auth/facade/types/test/failing_heap.h"
#include "auth/facade/types/value_types.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::auth::facade {
namespace {

// Builds a byte string of the given size holding first, first+1, and so on. With size 16 and first
// 200, the bytes run from 200 to 215.
template <class Bytes>
Bytes Filled(std::size_t size, unsigned char first) {
  Bytes bytes;
  for (std::size_t i = 0; i < size; ++i) EXPECT_EQ(bytes.append(static_cast<unsigned char>(first + i)), 0);
  return bytes;
}

// Copies a NUL-terminated UTF-16 literal one unit at a time; the terminator is not stored.
ulo_px::string16_t Text(const char16_t* units) {
  ulo_px::string16_t text;
  for (; *units != 0; ++units) EXPECT_EQ(text.append(*units), 0);
  return text;
}

// Each vector starts from seed plus a different offset, so a key's origin can be read back: the
// unencrypted material starts at seed+4.
EncryptedKey SampleEncryptedKey(unsigned char seed) {
  EncryptedKey key;
  key.keyId = Filled<ByteVector>(16, seed);
  key.encryptedKeyId = Filled<ByteVector>(16, seed + 1);
  key.encryptedKeyWrappingType = 1;
  key.encryptedKeyMaterial = Filled<ByteVector>(40, seed + 2);
  key.encryptedKeyMaterialSignature = Filled<ByteVector>(32, seed + 3);
  key.unencryptedKeyMaterial = Filled<SecureByteVector>(32, seed + 4);
  key.encryptedKeyMetadata.customData = Filled<ByteVector>(2, seed + 5);
  return key;
}

// Two credentials, each with three keys. Key k of credential c is seeded with 40*c + 8*k, so no
// two keys share their first bytes.
Account SampleAccount() {
  Account account;
  account.userId = Filled<ByteVector>(12, 1);
  account.userLoginName = Text(u"alice");
  account.isSsoEnabled = 1;
  account.lastUpdateTime.year = 2026;
  account.attributes.lastName = Text(u"Smith");
  account.customData = Filled<ByteVector>(3, 9);
  for (unsigned char c = 0; c < 2; ++c) {
    Credential credential;
    credential.credentialId = Filled<ByteVector>(8, 10 * c);
    credential.credentialType = 1;
    credential.credentialPolicy.expirationPeriod = 30;
    for (unsigned char k = 0; k < 3; ++k) {
      EncryptedCredentialKey key;
      // Assigns through the EncryptedKey base so that the sample's fields fill the inherited part
      // of the derived key.
      static_cast<EncryptedKey&>(key) = SampleEncryptedKey(static_cast<unsigned char>(40 * c + 8 * k));
      key.status = 1;
      key.creationTime.day = k + 2;
      EXPECT_EQ(credential.encryptedCredentialKeys.append(std::move(key)), 0);
    }
    EXPECT_EQ(account.credentials.append(std::move(credential)), 0);
  }
  return account;
}

TEST(FacadeRecords, NewRecordsHoldTheirDefaults) {
  const EncryptedCredentialKey key;
  EXPECT_EQ(key.status, 0u);
  EXPECT_EQ(key.creationTime, DateTime{});
  EXPECT_EQ(key.encryptedKeyWrappingType, 0u);
  const Account account;
  EXPECT_EQ(account.lastUpdateTime, DateTime{});
  EXPECT_EQ(account.isDisabled, 0);
  EXPECT_TRUE(account.userLoginName.units().empty());
  const Credential credential;
  EXPECT_EQ(credential.credentialType, 0u);
  EXPECT_EQ(credential.credentialPolicy.canChangeCredential, 0);
}

// A change to the copy's innermost buffer must not show in the source. This proves the copy
// reaches the keys inside the credential list.
TEST(FacadeRecords, AccountCopyIsDeepAndMovesEmptyTheSource) {
  Account source = SampleAccount();
  Account copy;
  ASSERT_EQ(copy.assign_copy(source), 0);
  ASSERT_EQ(copy.credentials.size(), 2u);
  ASSERT_EQ(copy.credentials[1].encryptedCredentialKeys.size(), 3u);
  copy.credentials[1].encryptedCredentialKeys[2].unencryptedKeyMaterial[0] ^= 0xFF;
  // Credential 1, key 2 was seeded with 40*1 + 8*2 = 56, so its unencrypted material starts at
  // 56+4 = 60.
  EXPECT_EQ(source.credentials[1].encryptedCredentialKeys[2].unencryptedKeyMaterial[0], 40 + 16 + 4);
  // creationTime.day was set to k+2, and k is 2 here.
  EXPECT_EQ(copy.credentials[1].encryptedCredentialKeys[2].creationTime.day, 4);
  EXPECT_EQ(copy.credentials[0].credentialPolicy.expirationPeriod, 30u);
  EXPECT_TRUE(core::TextEquals(copy.attributes.lastName, source.attributes.lastName));
  EXPECT_EQ(copy.lastUpdateTime, source.lastUpdateTime);
  EXPECT_EQ(copy.isSsoEnabled, 1);

  // Self-assignment goes through the same deep-copy path and must keep both credentials.
  ASSERT_EQ(copy.assign_copy(copy), 0);
  EXPECT_EQ(copy.credentials.size(), 2u);

  // Moving the source leaves it with empty containers; the next two checks rely on that.
  Account moved(std::move(source));
  EXPECT_EQ(moved.credentials.size(), 2u);
  EXPECT_TRUE(source.credentials.empty());
  EXPECT_TRUE(source.userId.empty());
}

// Each case refuses one allocation inside a single EncryptedKey copy and expects kOutOfMemory, the
// matching traced message, and the target still holding its old contents. Messages 6 and 7 come
// from the nested key_metadata_t copy, whose messages start in lower case.
TEST(FacadeRecords, RefusedAllocationLeavesTheCopyTargetAsItWas) {
  if (!test::FailingHeapAvailable()) GTEST_SKIP() << "the heap cannot be replaced here";
  // The n-th allocation of EncryptedKey::assign_copy is the n-th copied vector: keyId,
  // encryptedKeyId, material, signature, unencrypted material, then the metadata's two.
  struct Case {
    std::size_t failingAllocation;
    const char* message;
  } cases[] = {{1, "Failed to copy keyId"},
               {2, "Failed to copy encrypted keyId"},
               {3, "Failed to copy encryptedKeyMaterial"},
               {5, "Failed to copy unencryptedKeyMaterial"},
               {6, "failed to copy redepositionData"},
               {7, "failed to copy customData"}};
  const EncryptedKey source = [] {
    EncryptedKey key = SampleEncryptedKey(100);
    // Gives redepositionData content so that the metadata copy makes the two allocations the cases
    // number 6 and 7.
    key.encryptedKeyMetadata.redepositionData = Filled<ByteVector>(4, 1);
    return key;
  }();
  for (const Case& c : cases) {
    EncryptedKey target = SampleEncryptedKey(1);
    streams::test::CapturingTracer tracer;
    test::FailAllocation(c.failingAllocation);
    EXPECT_EQ(target.assign_copy(source), ulo::result::kOutOfMemory) << c.message;
    // True only if the armed allocation was really reached and refused inside assign_copy.
    EXPECT_TRUE(test::DisarmFailingHeap());
    EXPECT_TRUE(tracer.Contains(c.message)) << c.message;
    // The target was built from seed 1, so its keyId starts at 1 and its unencrypted material at
    // 1+4 = 5. Both values must survive the failed copy.
    EXPECT_EQ(target.keyId[0], 1) << c.message;
    EXPECT_EQ(target.unencryptedKeyMaterial[0], 5) << c.message;
  }
  // With the eighth allocation armed, the copy still succeeds, so a full EncryptedKey copy of this
  // source makes no more than seven allocations.
  EncryptedKey target;
  test::FailAllocation(8);
  EXPECT_EQ(target.assign_copy(source), 0);
  test::DisarmFailingHeap();
}

// Key::Set writes straight into the members, so a refusal part-way leaves a mix of new and old
// fields.
TEST(FacadeRecords, KeySetKeepsWhatItSetBeforeTheRefusal) {
  if (!test::FailingHeapAvailable()) GTEST_SKIP() << "the heap cannot be replaced here";
  Key key;
  key.id = Filled<ByteVector>(16, 1);
  key.material = Filled<SecureByteVector>(32, 50);
  const ByteVector newId = Filled<ByteVector>(16, 200);
  const SecureByteVector newMaterial = Filled<SecureByteVector>(32, 100);
  key_metadata_t newMetadata;
  newMetadata.customData = Filled<ByteVector>(2, 7);

  streams::test::CapturingTracer tracer;
  // Set copies the id first (allocation 1) and the material second, so refusing allocation 2 stops
  // it after the id is already replaced.
  test::FailAllocation(2);  // the material
  EXPECT_EQ(key.Set(newId, newMaterial, newMetadata), ulo::result::kOutOfMemory);
  EXPECT_TRUE(test::DisarmFailingHeap());
  EXPECT_EQ(key.id[0], 200);       // the new id stays
  EXPECT_EQ(key.material[0], 50);  // with the old material
  EXPECT_TRUE(tracer.Contains("fde::auth::facade::Key::Set"));

  // Refusing the first allocation stops Set at the id, and the traced message names it.
  test::FailAllocation(1);
  EXPECT_EQ(key.Set(newId, newMaterial, newMetadata), ulo::result::kOutOfMemory);
  EXPECT_TRUE(test::DisarmFailingHeap());
  EXPECT_TRUE(tracer.Contains("Failed to copy key id"));

  // Through assign_copy the same refusal changes nothing.
  Key source;
  // The source is filled while the heap is not armed, so this Set must succeed.
  ASSERT_EQ(source.Set(newId, newMaterial, newMetadata), 0);
  Key target;
  target.id = Filled<ByteVector>(16, 1);
  // The same second allocation is refused, but assign_copy fills a temporary, so target.id keeps
  // its old first byte 1.
  test::FailAllocation(2);
  EXPECT_EQ(target.assign_copy(source), ulo::result::kOutOfMemory);
  EXPECT_TRUE(test::DisarmFailingHeap());
  EXPECT_EQ(target.id[0], 1);
}

// A refusal deep inside the nested credential lists surfaces as the Account-level "Failed to copy
// credentials" message. Fields copied earlier, such as userId, must not reach the target.
TEST(FacadeRecords, AccountCopyFailureDeepInsideKeepsTheTarget) {
  if (!test::FailingHeapAvailable()) GTEST_SKIP() << "the heap cannot be replaced here";
  const Account source = SampleAccount();
  Account target;
  target.userId = Filled<ByteVector>(4, 77);
  streams::test::CapturingTracer tracer;
  test::FailAllocation(20);  // inside the credentials
  EXPECT_EQ(target.assign_copy(source), ulo::result::kOutOfMemory);
  EXPECT_TRUE(test::DisarmFailingHeap());
  EXPECT_TRUE(tracer.Contains("Failed to copy credentials"));
  EXPECT_EQ(target.userId.size(), 4u);
  EXPECT_TRUE(target.credentials.empty());
}

// A fresh receiver reports null pointers. After SetPrivateData through the interface, Get returns
// the same addresses it was given; nothing is copied.
TEST(FacadeRecords, ReceiversKeepTheReferencesTheyAreHanded) {
  PrivateDataReceiver<InsensitivePrivateData> receiver;
  EXPECT_EQ(receiver.Get().authTag, nullptr);
  EXPECT_EQ(receiver.Get().insensitiveDataController, nullptr);
  ByteVector tag, data;
  IPrivateDataReceiver<InsensitivePrivateData>& as_interface = receiver;
  EXPECT_EQ(as_interface.SetPrivateData({&tag, &data, nullptr}), 0);
  EXPECT_EQ(receiver.Get().authTag, &tag);
  EXPECT_EQ(receiver.Get().authData, &data);
}

// The expectations require DateTime's operator< to compare fields in order from year down to
// reserved, as signed values, with the first differing field deciding.
TEST(FacadeRecords, DateTimesOrderFieldByFieldAsSigned) {
  DateTime a, b;
  EXPECT_FALSE(a < b);
  b.millisecond = 1;
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(b < a);
  a.year = 1602;  // an earlier field outweighs every later one
  EXPECT_TRUE(b < a);
  b = a;
  // A month of -1 orders before 0, which holds only if the field compares as signed.
  b.month = -1;
  EXPECT_TRUE(b < a);
  b = a;
  // reserved takes part in the ordering too, after every other field.
  b.reserved = 1;
  EXPECT_TRUE(a < b);
}

}  // namespace
}  // namespace fde::auth::facade

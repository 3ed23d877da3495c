// The records' special members: emptiness and validity tests, comparisons, deep copies
// that keep the storage state of every field, and moves.
#include "auth/core/common/insensitive_records.h"
#include "auth/core/common/plain_records.h"
#include "auth/core/common/sensitive_records.h"

#include "auth_test_support.h"

namespace fde::auth::core::test {
namespace {

// Sets only year, month 11 and day 12, leaving the other DateTime fields at their defaults.
DateTime At(std::int32_t year) {
  DateTime time;
  time.year = year;
  time.month = 11;
  time.day = 12;
  return time;
}

// IsEmpty needs both times at their defaults and no custom data; any single one of these set makes
// it false.
TEST(KeyMetadata, EmptyOnlyWithBothTimesUnsetAndNoBytes) {
  EXPECT_TRUE(KeyMetadata().IsEmpty());
  KeyMetadata activated;
  activated.activatedTime = At(2026);
  EXPECT_FALSE(activated.IsEmpty());
  KeyMetadata deactivated;
  deactivated.deactivatedTime.month = 1;  // any field off the default counts
  EXPECT_FALSE(deactivated.IsEmpty());
  KeyMetadata withData;
  withData.customData = Make(Hex("01"));
  EXPECT_FALSE(withData.IsEmpty());

  KeyMetadata copy;
  // assign_copy returns 0 on success, and operator== then sees the copy as equal to its source but
  // not to the metadata with an activated time.
  ASSERT_EQ(copy.assign_copy(withData), 0);
  EXPECT_TRUE(copy == withData);
  EXPECT_FALSE(copy == activated);
  EXPECT_TRUE(KeyMetadata() == KeyMetadata());
}

// Rows give id size, material size and the expected result: material of exactly 32 bytes plus a
// non-empty id is valid, while 64, 31 or 0 bytes of material, or an empty id, are not.
TEST(KeyWrapper, ValidWithAnIdAndExactly32BytesOfMaterial) {
  const struct {
    std::size_t id, material;
    bool valid;
  } cases[] = {{16, 32, true}, {16, 64, false}, {0, 32, false}, {16, 31, false}, {16, 0, false}};
  for (const auto& c : cases) {
    MasterKey key;
    key.id = Make(Bytes(c.id, 1));
    key.material = Make<SecureByteVector>(Bytes(c.material, 2));
    // Streaming the two sizes names the failing row in the failure message.
    EXPECT_EQ(key.IsValid(), c.valid) << c.id << "/" << c.material;
  }
}

TEST(KeyWrapper, SetCopiesAndSet2ResetsTheMetadata) {
  ServiceDataKey key;
  key.metadata.customData = Make(Hex("ff"));
  KeyMetadata metadata;
  metadata.activatedTime = At(2025);
  // Set replaces id, material and the whole metadata, so the earlier custom data "ff" is dropped.
  ASSERT_EQ(key.Set(Make(Hex("0102")), Make<SecureByteVector>(Bytes(32, 7)), metadata), 0);
  EXPECT_EQ(ToHex(key.id), "0102");
  EXPECT_EQ(key.material.size(), 32u);
  EXPECT_TRUE(key.metadata == metadata);

  // Set2 takes only id and material and resets the metadata to empty.
  ASSERT_EQ(key.Set2(Make(Hex("03")), Make<SecureByteVector>(Bytes(32, 8))), 0);
  EXPECT_EQ(ToHex(key.id), "03");
  EXPECT_TRUE(key.metadata.IsEmpty());
}

TEST(AccountAttributes, ATextHoldingOnlyItsTerminatorIsNotEmpty) {
  EXPECT_TRUE(AccountAttributes().IsEmpty());
  AccountAttributes assignedEmpty;
  // Appending zero units still gives the text storage holding its terminator, and IsEmpty counts
  // that as content.
  ASSERT_EQ(assignedEmpty.userContactMail.append(0, u'\0'), 0);
  EXPECT_FALSE(assignedEmpty.IsEmpty());
  // The deep copy keeps the terminator, so the copy is not empty either.
  AccountAttributes copy;
  ASSERT_EQ(copy.assign_copy(assignedEmpty), 0);
  EXPECT_FALSE(copy.IsEmpty());
}

// operator!= compares every field, so changing a single one makes the policies unequal.
TEST(CredentialPolicy, AnyFieldMakesThemUnequal) {
  CredentialPolicy a;
  CredentialPolicy b;
  EXPECT_FALSE(a != b);
  b.expirationPeriod = 90;
  EXPECT_TRUE(a != b);
  // Resetting b to a first makes the second check differ in one field only.
  b = a;
  b.mustChangeNextLogon = 1;
  EXPECT_TRUE(a != b);
}

// Fills one of each nesting level (device, account, credential, encrypted key) plus key storage
// and policies, so copies and moves can be checked at every depth.
sensitive::DevicePersistent SampleDevice() {
  sensitive::DevicePersistent device;
  device.diskId = Make(Bytes(16, 0x44));
  device.customData = Make(Hex("c0ffee"));
  device.policy.passwordStrengthPolicies.minLength = 8;
  device.policy.authenticationPolicies.maxFailedAttemptCount = 5;
  device.keyStorage.masterKey.id = Make(Hex("4d"));
  device.keyStorage.masterKey.material = Make<SecureByteVector>(Bytes(32, 0x4d));
  device.keyStorage.dataEncryptionKey.material = Make<SecureByteVector>(Bytes(64, 0xde));

  sensitive::EncryptedKey key;
  key.keyId = Make(Hex("0a0b"));
  key.status = encrypted_key_status::kActive;
  key.encryptedKeyWrappingType = key_wrapping_type::kPassword;
  key.metadata.activatedTime = At(2024);
  sensitive::Credential credential;
  credential.credentialType = credential_type::kPassword;
  credential.credentialId = Make(Hex("00750073"));
  credential.credentialPolicy.expirationPeriod = 30;
  // Elements are moved into their lists; a nonzero result would mean the append failed.
  EXPECT_EQ(credential.encryptedKeys.append(std::move(key)), 0);
  sensitive::Account account;
  account.sid = Make(Hex("0105"));
  account.accountType = account_type::kUser;
  account.loginName = Text16(u"user");
  account.attributes.userLastName = Text16(u"Doe");
  account.lastUpdateTime = At(2026);
  EXPECT_EQ(account.authenticationItems.append(std::move(credential)), 0);
  EXPECT_EQ(device.accounts.append(std::move(account)), 0);
  return device;
}

// Compares contents field by field, down to the encrypted key, and asserts one account and one
// credential so that leftover or appended elements show up.
void ExpectSameDevice(const sensitive::DevicePersistent& a, const sensitive::DevicePersistent& b) {
  EXPECT_EQ(ToBytes(a.diskId), ToBytes(b.diskId));
  EXPECT_EQ(ToBytes(a.customData), ToBytes(b.customData));
  EXPECT_EQ(a.policy.passwordStrengthPolicies.minLength, b.policy.passwordStrengthPolicies.minLength);
  EXPECT_EQ(a.policy.authenticationPolicies.maxFailedAttemptCount,
            b.policy.authenticationPolicies.maxFailedAttemptCount);
  EXPECT_EQ(ToBytes(a.keyStorage.masterKey.material), ToBytes(b.keyStorage.masterKey.material));
  EXPECT_EQ(ToBytes(a.keyStorage.dataEncryptionKey.material), ToBytes(b.keyStorage.dataEncryptionKey.material));
  ASSERT_EQ(a.accounts.size(), 1u);
  ASSERT_EQ(b.accounts.size(), 1u);
  const sensitive::Account& x = a.accounts[0];
  const sensitive::Account& y = b.accounts[0];
  EXPECT_EQ(ToBytes(x.sid), ToBytes(y.sid));
  EXPECT_EQ(x.accountType, y.accountType);
  EXPECT_TRUE(TextEquals(x.loginName, y.loginName));
  EXPECT_TRUE(TextEquals(x.attributes.userLastName, y.attributes.userLastName));
  EXPECT_EQ(x.lastUpdateTime, y.lastUpdateTime);
  ASSERT_EQ(y.authenticationItems.size(), 1u);
  const sensitive::Credential& c = y.authenticationItems[0];
  EXPECT_EQ(c.credentialType, credential_type::kPassword);
  EXPECT_EQ(ToHex(c.credentialId), "00750073");
  EXPECT_FALSE(c.credentialPolicy != x.authenticationItems[0].credentialPolicy);
  ASSERT_EQ(c.encryptedKeys.size(), 1u);
  EXPECT_EQ(ToHex(c.encryptedKeys[0].keyId), "0a0b");
  EXPECT_EQ(c.encryptedKeys[0].status, encrypted_key_status::kActive);
  EXPECT_TRUE(c.encryptedKeys[0].metadata == x.authenticationItems[0].encryptedKeys[0].metadata);
}

TEST(SensitiveRecords, DeepCopyIsCompleteAndIndependent) {
  const sensitive::DevicePersistent source = SampleDevice();
  sensitive::DevicePersistent copy;
  // This field is set only on the target, so the test shows assign_copy overwrites it with the
  // source's empty field instead of skipping it.
  copy.redepositionData = Make(Hex("77"));  // replaced by the source's (empty) field
  ASSERT_EQ(copy.assign_copy(source), 0);
  ExpectSameDevice(source, copy);
  EXPECT_TRUE(copy.redepositionData.empty());
  // Different data pointers show that buffers and lists are duplicated, not shared.
  EXPECT_NE(copy.keyStorage.masterKey.material.data(), source.keyStorage.masterKey.material.data());
  EXPECT_NE(copy.accounts.data(), source.accounts.data());

  // A second copy over a filled target replaces the lists instead of appending to them.
  ASSERT_EQ(copy.assign_copy(source), 0);
  ExpectSameDevice(source, copy);

  // Copying onto itself changes nothing.
  ASSERT_EQ(copy.assign_copy(copy), 0);
  ExpectSameDevice(source, copy);
}

// A move empties the fields that own storage (ids, text, lists) in the source but leaves scalars
// such as the account type, times and policy counts as they were.
TEST(SensitiveRecords, MoveTakesStorageAndKeepsScalars) {
  sensitive::DevicePersistent source = SampleDevice();
  source.accounts[0].accountType = account_type::kSystem;
  sensitive::Account account = std::move(source.accounts[0]);
  // Only the element was moved out, so the list still holds it and this reference stays valid.
  const sensitive::Account& moved = source.accounts[0];
  EXPECT_TRUE(moved.sid.empty());
  EXPECT_TRUE(moved.loginName.units().empty());
  EXPECT_EQ(moved.authenticationItems.size(), 0u);
  EXPECT_EQ(moved.accountType, account_type::kSystem);
  EXPECT_EQ(moved.lastUpdateTime, At(2026));
  EXPECT_EQ(Units(account.loginName), u"user");

  // Moving the whole device carries the master key material to the target and leaves the source's
  // policy values in place.
  sensitive::DevicePersistent target = std::move(source);
  EXPECT_TRUE(source.diskId.empty());
  EXPECT_TRUE(source.keyStorage.masterKey.material.empty());
  EXPECT_EQ(target.keyStorage.masterKey.material.size(), 32u);
  EXPECT_EQ(source.policy.authenticationPolicies.maxFailedAttemptCount, 5u);
}

// The copy must carry over the DRBG buffers and the service data key, and IsValid on the copy
// confirms both its id and its 32-byte material arrived.
TEST(SensitiveRecords, EphemeralAndDrbgCopies) {
  sensitive::DeviceEphemeral source;
  source.drbg.entropy = Make<SecureByteVector>(Bytes(64, 1));
  source.drbg.nonce = Make<SecureByteVector>(Bytes(16, 2));
  source.drbg.personalization = Make<SecureByteVector>(Bytes(4, 3));
  source.serviceDataKey.id = Make(Hex("5d"));
  source.serviceDataKey.material = Make<SecureByteVector>(Bytes(32, 4));
  sensitive::DeviceEphemeral copy;
  ASSERT_EQ(copy.assign_copy(source), 0);
  EXPECT_EQ(ToBytes(copy.drbg.entropy), ToBytes(source.drbg.entropy));
  EXPECT_EQ(ToBytes(copy.drbg.personalization), ToBytes(source.drbg.personalization));
  EXPECT_TRUE(copy.serviceDataKey.IsValid());
}

TEST(RecordLists, InsertRotatesIntoPlaceAndCopyReplaces) {
  List<sensitive::Credential> list;
  for (std::uint32_t type : {1u, 3u}) {
    sensitive::Credential credential;
    credential.credentialType = type;
    ASSERT_EQ(list.append(std::move(credential)), 0);
  }
  sensitive::Credential middle;
  middle.credentialType = 2;
  // Inserting at index 1 into [1, 3] gives [1, 2, 3].
  ASSERT_EQ(InsertElement(list, 1, std::move(middle)), 0);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].credentialType, 1u);
  EXPECT_EQ(list[1].credentialType, 2u);
  EXPECT_EQ(list[2].credentialType, 3u);

  List<sensitive::Credential> copy;
  sensitive::Credential stale;
  stale.credentialType = 9;
  ASSERT_EQ(copy.append(std::move(stale)), 0);
  // CopyField over a list holding a stale element leaves exactly the source's three elements, not
  // four.
  ASSERT_EQ(CopyField(list, copy), 0);
  ASSERT_EQ(copy.size(), 3u);
  EXPECT_EQ(copy[2].credentialType, 3u);
}

// A field whose deep copy fails as a failed allocation would, to see what a half-done copy
// leaves behind.
struct FailingField {
  int value = 0;
  // When set on the source, assign_copy returns kOutOfMemory without touching its target.
  bool failCopy = false;
  // Having an assign_copy lets CopyField treat this type like the record fields.
  ulo::ResultCode assign_copy(const FailingField& source) noexcept {
    if (source.failCopy) return ulo::result::kOutOfMemory;
    value = source.value;
    return 0;
  }
};

// The first field copies without trouble and the second fails, so the failure comes after part of
// the copy has already been done.
struct TwoFields {
  ByteVector first;
  FailingField second;
};

TEST(RecordCopy, AFailingFieldLeavesTheTargetAsItWas) {
  TwoFields source;
  source.first = Make(Hex("0102"));
  source.second.failCopy = true;
  TwoFields target;
  target.first = Make(Hex("ff"));
  target.second.value = 7;
  // The lambda copies the fields in order and returns the first failure it meets.
  const ulo::ResultCode rc = DeepCopy(target, source, [&](TwoFields& copy) noexcept -> ulo::ResultCode {
    if (const ulo::ResultCode r = CopyField(source.first, copy.first); ulo::Failed(r)) return r;
    return CopyField(source.second, copy.second);
  });
  EXPECT_EQ(rc, ulo::result::kOutOfMemory);
  // Although first copied successfully into the working copy, the target keeps "ff" and 7:
  // DeepCopy applies nothing unless every field succeeds.
  EXPECT_EQ(ToHex(target.first), "ff");
  EXPECT_EQ(target.second.value, 7);
}

// When the second element fails, the target ends up empty: it keeps neither its earlier element
// nor the first element already copied.
TEST(RecordCopy, AFailingElementLeavesTheListEmpty) {
  List<FailingField> source;
  ASSERT_EQ(source.append(FailingField{1, false}), 0);
  ASSERT_EQ(source.append(FailingField{2, true}), 0);
  List<FailingField> target;
  ASSERT_EQ(target.append(FailingField{9, false}), 0);
  EXPECT_EQ(CopyField(source, target), ulo::result::kOutOfMemory);
  EXPECT_EQ(target.size(), 0u);
}

// Default-constructed plain and insensitive records hold no bytes, zero status, policy and sizes,
// empty metadata and attributes, and no accounts.
TEST(PlainAndInsensitiveRecords, DefaultsAreEmpty) {
  const EncryptedKey plainKey;
  EXPECT_TRUE(plainKey.unencryptedKeyMaterial.empty());
  EXPECT_EQ(plainKey.status, 0u);
  EXPECT_TRUE(plainKey.metadata.IsEmpty());
  const Account plainAccount;
  EXPECT_TRUE(plainAccount.attributes.IsEmpty());
  const insensitive::Device device;
  EXPECT_EQ(device.authenticationPolicy, 0u);
  EXPECT_EQ(device.accounts.size(), 0u);
  EXPECT_TRUE(device.keys.encryptedServiceDataKey.empty());
  EXPECT_EQ(device.drbg.entropySize, 0u);
}

}  // namespace
}  // namespace fde::auth::core::test

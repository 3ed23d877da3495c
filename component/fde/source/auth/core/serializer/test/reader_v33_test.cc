// The 3.3 reader over blobs from the test writer: every field into the current records,
// wrapping types and credential policies, the lenient lists, missing sections, the version
// rules, the refused saves, and the re-save in the current format.

#include "auth/core/serializer/v33/serializer.h"
#include "auth/core/serializer/v50/serializer.h"
#include "device_test_support.h"
#include "v33_writer.h"

namespace fde::auth::core::test {
namespace {

using serializer::v33::Serializer;

// A value-initialized DateTime. Credentials whose type does not keep its creation time are
// expected to load with this value.
const fde::system::DateTime kDefaultTime{};

// device is the 3.3 model that writer turns into a blob. The blob is encrypted with the masterKey
// and serviceKey the loads use, so each test edits device and then calls Blob().
class ReaderV33Test : public SensitiveSerializerTest {
 protected:
  void SetUp() override {
    // The base SetUp must run first; then kServiceKey is placed into the device so the blob
    // carries a service key to load.
    SensitiveSerializerTest::SetUp();
    device.serviceKey = kServiceKey;
  }

  // Each call builds a fresh 3.3 serializer with zero options; the test fails if creation does not
  // return 0.
  std::shared_ptr<ISerializer> Create() {
    std::shared_ptr<ISerializer> serializer;
    EXPECT_EQ(Serializer::Create(serializer::BasicContext{0, 0}, serializer), 0);
    return serializer;
  }

  Bytes Blob() { return writer.Blob(device); }

  // Runs only the keyless first stage, parsing the blob into stored.
  ulo::ResultCode LoadInsensitive(const Bytes& blob, insensitive::Device& stored) {
    return Create()->Load(InputOver(blob), stored);
  }

  // Slot 4, then slot 3.
  ulo::ResultCode LoadBoth(const Bytes& blob, insensitive::Device& stored, SampleDevice& loaded) {
    // One serializer instance serves both stages. A failed first stage is returned at once and the
    // decrypting stage never runs; otherwise the records in stored are decrypted with masterKey.
    auto serializer = Create();
    if (const ulo::ResultCode rc = serializer->Load(InputOver(blob), stored); ulo::Failed(rc)) return rc;
    return serializer->Load(masterKey, stored, loaded.persistent, loaded.ephemeral);
  }

  v33::Device device;
  v33::Writer writer{masterKey, serviceKey};
};

TEST_F(ReaderV33Test, LoadsEveryFieldIntoTheCurrentRecords) {
  v33::Account second;
  // Each account's fields are patterns of its seed: the default account's 0x20 gives a 28-byte sid
  // of 0x20, and this second account uses 0x30.
  second.seed = 0x30;
  second.login = v33::Utf16Be(u"zoe");
  second.credentials = {v33::Credential{3, 1, {2019, 1, 1, 1, 1, 1, 0, 0}, 0x40}};
  device.accounts.push_back(second);
  insensitive::Device stored;
  SampleDevice loaded;
  ASSERT_EQ(LoadBoth(Blob(), stored, loaded), 0);
  WriteBlobFuzzSeed("v33_two_accounts", 0, Blob());
  WriteBlobFuzzSeed("v33_two_accounts_options_5", 5, Blob());

  EXPECT_EQ(ToStd(stored.diskId), Pattern(16, 0x51));
  EXPECT_EQ(ToStd(stored.plainCustomData), Bytes{9});
  EXPECT_EQ(stored.authenticationPolicy, 7u);
  // The 3.3 data has no encrypted sensitive-data fields, so these stay empty in the current
  // record.
  EXPECT_TRUE(stored.keys.encryptedSensitiveData.empty() && stored.keys.encryptedSensitiveDataIv.empty());
  // 64 matches the 64-byte entropy expected in the decrypted DRBG state further down.
  EXPECT_EQ(stored.drbg.entropySize, 64u);
  ASSERT_EQ(stored.accounts.size(), 2u);
  // The hashed user id is 32 bytes, while the sid of the same account is 28 bytes.
  EXPECT_EQ(ToStd(stored.accounts[0].hashedUserId), Pattern(32, 0x20));
  const insensitive::EncryptedKey& key = stored.accounts[0].credentials[0].encryptedKeys[0];
  EXPECT_EQ(key.status, 1u);
  EXPECT_EQ(ToStd(key.hashedEncryptedKeyId), Pattern(32, 0x12));
  EXPECT_EQ(ToStd(key.encryptedMasterKeyMaterial), Pattern(48, 0x13));
  EXPECT_EQ(ToStd(key.encryptedKeyMaterial), Pattern(48, 0x14));
  EXPECT_EQ(key.creationTime, (fde::system::DateTime{2020, 4, 5, 6, 7, 8, 0, 0}));

  const sensitive::DevicePersistent& p = loaded.persistent;
  EXPECT_EQ(ToStd(p.diskId), Pattern(16, 0x51));
  EXPECT_EQ(ToStd(p.recoveryData), (Bytes{7, 8}));
  EXPECT_EQ(ToStd(p.plainCustomData), Bytes{9});
  EXPECT_TRUE(p.customData.empty() && p.redepositionData.empty());
  EXPECT_EQ(p.policy.ssoPolicies.isSsoEnabled, 1);
  EXPECT_EQ(p.policy.passwordStrengthPolicies.minLength, 8);
  EXPECT_EQ(p.policy.passwordStrengthPolicies.minPunctuationSymbolCount, 3);
  EXPECT_EQ(p.policy.authenticationPolicies.maxFailedAttemptCount, 7u);
  EXPECT_EQ(ToBytes(p.keyStorage.masterKey.material), kMasterKey);
  EXPECT_EQ(ToStd(p.keyStorage.masterKey.id), Pattern(16, 2));
  EXPECT_EQ(ToBytes(p.keyStorage.dataEncryptionKey.material), Pattern(64, 4));
  EXPECT_EQ(ToStd(p.keyStorage.dataEncryptionKey.id), Pattern(16, 3));
  EXPECT_EQ(ToBytes(loaded.ephemeral.serviceDataKey.material), kServiceKey);
  // The loaded service data key has material but no id. The last test in this file depends on
  // this.
  EXPECT_TRUE(loaded.ephemeral.serviceDataKey.id.empty());
  EXPECT_EQ(ToBytes(loaded.ephemeral.drbg.entropy), Pattern(64, 0x11));
  EXPECT_EQ(ToBytes(loaded.ephemeral.drbg.nonce), Pattern(16, 0x22));
  EXPECT_EQ(ToBytes(loaded.ephemeral.drbg.personalization), Pattern(4, 0x33));

  ASSERT_EQ(p.accounts.size(), 2u);
  const sensitive::Account& account = p.accounts[0];
  EXPECT_EQ(ToStd(account.sid), Pattern(28, 0x20));
  EXPECT_EQ(account.accountType, 1u);
  EXPECT_EQ(Units(account.loginName), u"user");
  EXPECT_EQ(Units(p.accounts[1].loginName), u"zoe");
  EXPECT_EQ(account.policies.isSsoEnabled, 1);
  EXPECT_EQ(Units(account.attributes.userFirstName), u"Ann");
  EXPECT_EQ(Units(account.attributes.userLastName), u"Lee");
  EXPECT_EQ(account.lastUpdateTime, (fde::system::DateTime{2021, 1, 2, 3, 4, 5, 0, 0}));
  ASSERT_EQ(account.authenticationItems.size(), 1u);
  const sensitive::Credential& credential = account.authenticationItems[0];
  EXPECT_EQ(ToStd(credential.credentialId), Pattern(8, 0x10));
  ASSERT_EQ(credential.encryptedKeys.size(), 1u);
  const sensitive::EncryptedKey& opened = credential.encryptedKeys[0];
  EXPECT_EQ(ToStd(opened.encryptedKeyId), Pattern(16, 0x11));
  EXPECT_EQ(ToStd(opened.encryptedMasterKeyId), Pattern(16, 2));
  EXPECT_EQ(ToStd(opened.encryptedKeyMaterial), Pattern(48, 0x14));
  // keyId and the material signature have no 3.3 source, so both stay empty.
  EXPECT_TRUE(opened.keyId.empty() && opened.encryptedKeyMaterialSignature.empty());
}

TEST_F(ReaderV33Test, WrappingTypeAndPolicyFollowTheAuthenticationType) {
  const fde::system::DateTime written{2020, 4, 5, 6, 7, 8, 0, 0};
  const struct {
    std::uint32_t type;
    std::uint32_t wrapping;
    bool keepsTime;
    // Wrapping type and policy depend on the credential type. Type 1 gives wrapping 1 and policy
    // {1, 0, 1, 90}, type 3 gives 2 and {1, 1, 0, 0}, type 5 gives 3, and type 2 gives 0. Only
    // types 1 and 3 keep the written time.
    CredentialPolicy policy;  // under expiration 90, allow-same 0, can-change 1, must-change 1
  } cases[] = {
      {1, 1, true, {1, 0, 1, 90}},
      {3, 2, true, {1, 1, 0, 0}},
      {5, 3, false, {0, 0, 0, 0}},
      {2, 0, false, {0, 0, 0, 0}},
  };
  // mustChange is set on the account so that the must-change flag can appear in the type 1 policy.
  device.accounts[0].mustChange = 1;
  device.accounts[0].credentials.clear();
  for (const auto& c : cases) {
    // The byte 0x10 + 0x10 * type (type 1 gives 0x20, type 5 gives 0x60) keeps each credential's
    // contents distinct.
    device.accounts[0].credentials.push_back(
        v33::Credential{c.type, 1, written, static_cast<std::uint8_t>(0x10 + 0x10 * c.type)});
  }
  insensitive::Device stored;
  SampleDevice loaded;
  ASSERT_EQ(LoadBoth(Blob(), stored, loaded), 0);
  ASSERT_EQ(loaded.persistent.accounts.size(), 1u);
  const auto& credentials = loaded.persistent.accounts[0].authenticationItems;
  ASSERT_EQ(credentials.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].type);
    EXPECT_EQ(credentials[i].credentialType, cases[i].type);
    // The wrapping type is checked in both stages: the stored record after the first stage and the
    // decrypted one after the second.
    EXPECT_EQ(stored.accounts[0].credentials[i].encryptedKeys[0].encryptedKeyWrappingType, cases[i].wrapping);
    EXPECT_EQ(credentials[i].encryptedKeys[0].encryptedKeyWrappingType, cases[i].wrapping);
    EXPECT_EQ(credentials[i].encryptedKeys[0].creationTime, cases[i].keepsTime ? written : kDefaultTime);
    EXPECT_FALSE(credentials[i].credentialPolicy != cases[i].policy);
  }
}

// Three accounts (seeds 0x20, 0x30, 0x40) are written with the second one broken, plus one unknown
// "[other-item]" list element. The load still succeeds, traces the unknown count and broken item
// #1, and keeps only 0x20 and 0x40.
TEST_F(ReaderV33Test, BrokenAndUnknownListElementsAreSkipped) {
  const struct {
    const char* what;
    void (*breakSecond)(v33::Account&);
    // A missing type or credential list is dropped in the first stage (2 stored accounts). An
    // odd-length login passes that stage (3 stored) and is dropped only on decryption.
    bool brokenInSlot4;
  } cases[] = {
      {"no account type", [](v33::Account& a) { a.withType = false; }, true},
      {"no credential list", [](v33::Account& a) { a.withCredentials = false; }, true},
      {"odd login", [](v33::Account& a) { a.login = Bytes{0, 'a', 0}; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tracer_.Clear();
    // The accounts are rebuilt for each case so the previous case's break does not carry over.
    device.accounts.assign(3, v33::Account{});
    for (std::size_t i = 0; i < 3; ++i) device.accounts[i].seed = static_cast<std::uint8_t>(0x20 + 0x10 * i);
    c.breakSecond(device.accounts[1]);
    device.extraAccountListItems = v33::Section("[other-item]", {});
    insensitive::Device stored;
    SampleDevice loaded;
    ASSERT_EQ(LoadBoth(Blob(), stored, loaded), 0);
    EXPECT_NE(tracer_.Find("Skipping unknown items: 1"), "");
    EXPECT_NE(tracer_.Find("Skipping broken item #1"), "");
    EXPECT_EQ(stored.accounts.size(), c.brokenInSlot4 ? 2u : 3u);
    ASSERT_EQ(loaded.persistent.accounts.size(), 2u);
    EXPECT_EQ(ToStd(loaded.persistent.accounts[0].sid), Pattern(28, 0x20));
    EXPECT_EQ(ToStd(loaded.persistent.accounts[1].sid), Pattern(28, 0x40));
  }

  tracer_.Clear();
  // Resetting the device loses SetUp's service key, so it is set again.
  device = v33::Device{};
  device.serviceKey = kServiceKey;
  // A missing hashed user id is only traced. The account is kept, with an empty hashedUserId.
  device.accounts[0].withHashedUserId = false;
  insensitive::Device stored;
  ASSERT_EQ(LoadInsensitive(Blob(), stored), 0);
  EXPECT_NE(tracer_.Find("Missed hashed user id"), "");
  ASSERT_EQ(stored.accounts.size(), 1u);
  EXPECT_TRUE(stored.accounts[0].hashedUserId.empty());
}

TEST_F(ReaderV33Test, MissingSectionsAndOtherVersionsFailTheLoad) {
  // A list item holding an empty collection, as opposed to the "no data" case, which holds nothing
  // at all.
  const Bytes emptyList = v33::Item("[service-account-data]", v33::Item("[collection]", {}));
  const struct {
    const char* what;
    std::map<std::string, std::optional<Bytes>> overrides;
    ulo::ResultCode code;
    std::size_t accounts;
  } cases[] = {
      {"no device section", {{"[service-device-data]", std::nullopt}}, ulo::result::kNotFound, 0},
      {"no account list", {{"[service-account-data]", std::nullopt}}, ulo::result::kNotFound, 0},
      {"no version", {{"Data-Format-Version", std::nullopt}}, ulo::result::kNotFound, 0},
      {"account list without data", {{"[service-account-data]", v33::Item("[service-account-data]", {})}}, ulo::result::kInvalidSize,
       0},
      {"account list of no elements", {{"[service-account-data]", emptyList}}, 0, 0},
      {"version 5.0", {{"Data-Format-Version", v33::Item("Data-Format-Version", v33::U32(0x50000))}}, ulo::result::kInvalidVersion,
       0},
      {"unknown root item", {{"extra", v33::Item("extra", {1})}}, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    device.rootOverrides = c.overrides;
    insensitive::Device stored;
    // diskId is preset to 0xEE to show that a failed load leaves stored unchanged.
    stored.diskId = Vec(Bytes{0xEE});
    EXPECT_EQ(LoadInsensitive(Blob(), stored), c.code);
    if (c.code == 0) {
      EXPECT_EQ(stored.accounts.size(), c.accounts);
    } else {
      EXPECT_EQ(ToStd(stored.diskId), Bytes{0xEE});  // untouched on failure
    }
  }
}

TEST_F(ReaderV33Test, VersionLookupReadsTheFirstItemOnly) {
  const Bytes blob = Blob();
  // The minimal root: "[service-data]" wraps a "[collection]" whose first item is
  // Data-Format-Version 0x30003.
  const Bytes root = v33::Item("[collection]", v33::Item("Data-Format-Version", v33::U32(0x30003)));
  const Bytes versionOnly = v33::Item("[service-data]", root);
  Bytes trailing = blob;
  trailing.insert(trailing.end(), {1, 2, 3});
  const Bytes twoSections = v33::Item("[service-data]", Concat({root, v33::Item("[collection]", {})}));
  const Bytes noSections = v33::Item("[service-data]", {});
  const Bytes otherOuter = v33::Item("[other]", root);
  const Bytes otherInner = v33::Item("[service-data]", v33::Item("[other]", {}));

  // A 5.0 blob: its legacy header reports the true version, and the 3.3 load refuses it.
  auto current = MakeSampleDevice(kMasterKey, kServiceKey, false);
  std::shared_ptr<ISerializer> writer50;
  ASSERT_EQ(serializer::v50::Serializer::Create(serializer::BasicContext{0, 0}, writer50), 0);
  insensitive::Device stored50;
  // The 5.0 save runs in two steps: from the sensitive records to stored50, then from stored50 to
  // a blob.
  ASSERT_EQ(writer50->Save(current.persistent, current.ephemeral, random, stored50), 0);
  ByteVector blob50;
  ASSERT_EQ(writer50->Save(stored50, blob50), 0);

  const struct {
    const char* what;
    Bytes blob;
    ulo::ResultCode code;
    std::uint32_t version;
  } cases[] = {
      {"3.3 blob", blob, 0, 0x30003},
      {"bytes after it", trailing, 0, 0x30003},
      {"version alone", versionOnly, 0, 0x30003},
      {"two sections", twoSections, 0, 0x30003},
      {"5.0 blob", ToStd(blob50), 0, 0x50000},
      {"no sections", noSections, ulo::result::kInvalidSize, 0},
      {"outer item of another name", otherOuter, fde::auth::core::result::kInvalidCollectionName, 0},
      {"inner item of another name", otherInner, ulo::result::kInvalidType, 0},
      {"empty", Bytes{}, ulo::result::kInvalidSize, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint32_t version = 0;
    EXPECT_EQ(Serializer::GetDataFormatVersion(InputOver(c.blob), version), c.code);
    EXPECT_EQ(version, c.version);
  }
  tracer_.Clear();
  std::uint32_t version = 0;
  // The two-section blob still succeeds, but the lookup traces the unexpected section count of 2.
  EXPECT_EQ(Serializer::GetDataFormatVersion(InputOver(twoSections), version), 0);
  EXPECT_NE(tracer_.Find("Unexpected root section: 2"), "");
  insensitive::Device stored;
  // A full load also accepts bytes after the blob.
  EXPECT_EQ(LoadInsensitive(trailing, stored), 0);
  tracer_.Clear();
  EXPECT_EQ(LoadInsensitive(ToStd(blob50), stored), ulo::result::kInvalidVersion);
  // 327680 is 0x50000 written in decimal.
  EXPECT_NE(tracer_.Find("Invalid format version:327680"), "");
}

// Old data may hold no DEK; a DRBG record that does not match its buffer ends the load.
TEST_F(ReaderV33Test, KeyStorageAndDrbgEdges) {
  // With the DEK cleared, the load still succeeds: the key material is empty but its id of 16
  // bytes of 0x03 is kept.
  device.dek = {};
  insensitive::Device stored;
  SampleDevice loaded;
  ASSERT_EQ(LoadBoth(Blob(), stored, loaded), 0);
  EXPECT_TRUE(loaded.persistent.keyStorage.dataEncryptionKey.material.empty());
  EXPECT_EQ(ToStd(loaded.persistent.keyStorage.dataEncryptionKey.id), Pattern(16, 3));

  device = v33::Device{};
  device.serviceKey = kServiceKey;
  // Zero DRBG sizes also load. The entropy comes back empty, and a trace names the expected size
  // of 64.
  device.entropy = 0;
  device.nonce = 0;
  device.personalization = 0;
  tracer_.Clear();
  ASSERT_EQ(LoadBoth(Blob(), stored, loaded), 0);
  EXPECT_TRUE(loaded.ephemeral.drbg.entropy.empty());
  EXPECT_NE(tracer_.Find("Invalid entropy size! Expected: 64, Loaded: 0"), "");

  // Sizes claiming more than the wrapped buffer holds.
  std::shared_ptr<ISerializer> serializer = Create();
  device = v33::Device{};
  device.serviceKey = kServiceKey;
  ASSERT_EQ(serializer->Load(InputOver(Blob()), stored), 0);
  // After the first stage, the personalization size is raised to 40, more than its 4-byte buffer.
  // Decryption then fails with kInvalidArgument and leaves the outputs empty.
  stored.drbg.personalizationSize = 40;
  SampleDevice refused;
  EXPECT_EQ(serializer->Load(masterKey, stored, refused.persistent, refused.ephemeral), ulo::result::kInvalidArgument);
  EXPECT_TRUE(refused.persistent.accounts.empty() && refused.ephemeral.serviceDataKey.material.empty());
}

TEST_F(ReaderV33Test, SavesAreRefusedAndTouchNothing) {
  auto serializer = Create();
  // The 3.3 serializer reports version 0x30003 and no write support. Both Save overloads return
  // kNotSupported and leave their outputs as they were.
  EXPECT_EQ(serializer->GetVersion(), 0x30003u);
  EXPECT_FALSE(serializer->IsWriteSupported());
  SampleDevice sample = MakeSampleDevice(kMasterKey, kServiceKey, true);
  insensitive::Device stored;
  stored.diskId = Vec(Bytes{1});
  EXPECT_EQ(serializer->Save(sample.persistent, sample.ephemeral, random, stored), ulo::result::kNotSupported);
  EXPECT_EQ(ToStd(stored.diskId), Bytes{1});
  EXPECT_TRUE(stored.encryptedSensitiveData.empty());
  ByteVector blob = Vec(Bytes{5});
  EXPECT_EQ(serializer->Save(stored, blob), ulo::result::kNotSupported);
  EXPECT_EQ(ToStd(blob), Bytes{5});
}

// After a 3.3 load the service data key has no id: the current format's save refuses it
// until a fresh key is set, and then the data reads back whole.
TEST_F(ReaderV33Test, OldDataIsSavedAgainInTheCurrentFormatOnceAServiceKeyIsSet) {
  insensitive::Device stored;
  SampleDevice loaded;
  ASSERT_EQ(LoadBoth(Blob(), stored, loaded), 0);
  std::shared_ptr<ISerializer> current;
  ASSERT_EQ(serializer::v50::Serializer::Create(serializer::BasicContext{0, 0}, current), 0);
  insensitive::Device resaved;
  tracer_.Clear();
  // The first current-format save fails with kInvalidArgument, because the service data key loaded
  // from 3.3 has no id.
  EXPECT_EQ(current->Save(loaded.persistent, loaded.ephemeral, random, resaved), ulo::result::kInvalidArgument);
  EXPECT_NE(tracer_.Find("Service Data Key is empty!"), "");

  // A 16-byte id of 0x99 and 32 bytes of 0x77 material are enough for the save. The blob is then
  // loaded through both stages and compared with the whole loaded device.
  loaded.ephemeral.serviceDataKey.id = Vec(Pattern(16, 0x99));
  loaded.ephemeral.serviceDataKey.material = Make<SecureByteVector>(Pattern(32, 0x77));
  ASSERT_EQ(current->Save(loaded.persistent, loaded.ephemeral, random, resaved), 0);
  ByteVector blob;
  ASSERT_EQ(current->Save(resaved, blob), 0);
  insensitive::Device read;
  ASSERT_EQ(current->Load(InputOver(ToStd(blob)), read), 0);
  SampleDevice again;
  ASSERT_EQ(current->Load(masterKey, read, again.persistent, again.ephemeral), 0);
  ExpectSameDevice(again, loaded);
}

}  // namespace
}  // namespace fde::auth::core::test

// The common steps over authentication data made by the fixture: each rung of the ladder,
// every way to authenticate with the right and a wrong secret, DRBG parameters and fresh
// keys, and the decoding of serialized key material.
#include <functional>

#include "auth/core/common/result_codes.h"
#include "auth/facade/actions/common_actions.h"
#include "auth/facade/actions/test/actions_test_support.h"
#include "auth/facade/keys/key_generator.h"

namespace fde::auth::facade::test {
namespace {

using fde::token::test::SoftToken;


// Each test starts from the fixture's raw data already opened as insensitive data, which every
// authentication case below reads.
class CommonActionsTest : public DataActionsTest {
 protected:
  void SetUp() override {
    DataActionsTest::SetUp();
    // The ASSERT ends the test before any later code can use a null `insensitive_`.
    insensitive_ = Open();
    ASSERT_NE(insensitive_, nullptr);
  }

  // Writable sensitive data, proven by the password.
  std::shared_ptr<ISensitiveData> Writable() {
    // Authenticates by password with no optional outputs, then hands the read-only data to
    // Postpartum with an empty transform to get writable data. It uses EXPECT rather than ASSERT
    // because ASSERT needs a function returning void, so on failure it returns null and the caller
    // must check that.
    impl::UCommonActions common(factory_.get());
    std::shared_ptr<IReadonlySensitiveData> readonly;
    EXPECT_EQ(common.AuthenticateByPassword(passwordLogin, password, *insensitive_, readonly, nullptr, nullptr,
                                            nullptr),
              0);
    SecureByteVector transform;
    std::shared_ptr<ISensitiveData> writable;
    EXPECT_EQ(common.Postpartum(*readonly, transform, writable), 0);
    return writable;
  }

  std::shared_ptr<IInsensitiveData> insensitive_;
};

// Walks the ladder in order: Prepartum opens raw data, AuthenticateByPassword gives read-only
// data, Postpartum gives writable data and Suprapartum gives innermost data. CreateNew then makes
// innermost data directly for another disk.
TEST_F(CommonActionsTest, TheLadderFromRawDataToInnermostData) {
  impl::UCommonActions common(factory_.get());
  std::shared_ptr<IInsensitiveData> insensitive;
  ASSERT_EQ(common.Prepartum(rawData, insensitive), 0);
  DiskId id{};
  ASSERT_EQ(insensitive->GetDiskId(id), 0);
  EXPECT_EQ(id, diskId);

  std::shared_ptr<IReadonlySensitiveData> readonly;
  ByteVector userId, credentialId;
  IntermediateKey key;
  // All three optional outputs are requested here, so the user id, credential id and 32-byte
  // intermediate key can be checked against the fixture's values.
  ASSERT_EQ(common.AuthenticateByPassword(passwordLogin, password, *insensitive, readonly, &userId, &credentialId,
                                          &key),
            0);
  EXPECT_EQ(ToBytes(userId), ToBytes(passwordUserId));
  EXPECT_EQ(ToBytes(credentialId), ToBytes(passwordCredentialId));
  EXPECT_EQ(key.material.size(), 32u);
  // The login and password are passed by reference; these checks show that this overload left them
  // unchanged.
  EXPECT_EQ(Units(passwordLogin), u"alice") << "the caller's login stays";
  EXPECT_EQ(ToBytes(password), ToBytes(SecureText(u"Correct horse 1"))) << "the caller's password stays";

  SecureByteVector transform = Make<SecureByteVector>(Hex("0102"));
  std::shared_ptr<ISensitiveData> writable;
  ASSERT_EQ(common.Postpartum(*readonly, transform, writable), 0);
  // Postpartum empties the caller's transform vector even though, as the message says, its two
  // bytes are never read.
  EXPECT_TRUE(transform.empty()) << "taken over, though never read";

  // Suprapartum runs once with no external key and once with one; the innermost private data must
  // list exactly that many external keys.
  for (std::size_t keys : {0u, 1u}) {
    SCOPED_TRACE(keys);
    List<Key> externalKeys;
    if (keys == 1) {
      ASSERT_EQ(externalKeys.append(CountingKey(0x90, 20)), 0);
    }
    std::shared_ptr<IInnermostData> innermost;
    ASSERT_EQ(common.Suprapartum(*writable, externalKeys, innermost), 0);
    PrivateDataReceiver<InnermostPrivateData> receiver;
    ASSERT_EQ(innermost->GetPrivateData(receiver), 0);
    ASSERT_NE(receiver.Get().externalKeys, nullptr);
    EXPECT_EQ(receiver.Get().externalKeys->size(), keys);
  }

  std::shared_ptr<IInnermostData> fresh;
  // This id differs from the fixture's disk id, so the GetDiskId check shows CreateNew stored the
  // id it was given.
  const DiskId otherDisk{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  ASSERT_EQ(common.CreateNew(otherDisk, masterKey, Params(), fresh), 0);
  ASSERT_EQ(fresh->GetDiskId(id), 0);
  EXPECT_EQ(id, otherDisk);

  // Finding the Suprapartum trace line shows that tracing was on, so the leak checks below scan
  // real output.
  EXPECT_TRUE(tracer_.Find("fde::auth::facade::impl::UCommonActions::Suprapartum") != "");
  // Neither the password nor the master key material (0x41 0x42 ... as the trace lists bytes)
  // reaches a trace line.
  for (const std::string& line : tracer_.Lines()) {
    EXPECT_EQ(line.find("Correct horse"), std::string::npos) << line;
    EXPECT_EQ(line.find("0x41, 0x42, 0x43"), std::string::npos) << line;
  }
}

// Each way to authenticate, with its secret and with a wrong one. The output is written
// only on success: a failure leaves what it held.
TEST_F(CommonActionsTest, EveryWayToAuthenticate) {
  // The foreign token's hive holds only "soft-key-2" and none of the fixture's keys, so
  // authenticating with it fails with kNoActiveKeyForCredential rather than a tag error.
  impl::UCommonActions common(factory_.get());
  std::shared_ptr<SoftToken> foreign = std::make_shared<SoftToken>();
  foreign->hive.ClearKeys();
  foreign->hive.AddKey("soft-key-2", 2);
  TokenPtr foreignToken;
  ASSERT_EQ(DefaultTokenCreator::Create(foreign, foreignToken, clock), 0);
  const MasterKey otherMasterKey = CountingKey<MasterKey>(0x02);
  // The mandate's id with other material.
  Key otherExternalKey;
  ASSERT_EQ(otherExternalKey.assign_copy(externalKey), 0);
  // The id is kept and only the material changes, so the wrong case fails on the authentication
  // tag (kIncorrectAuthenticationTag) and not on a missing id.
  otherExternalKey.material[0] ^= 0xFF;
  const core::SecureText16 wrongPassword = SecureText(u"wrong");

  using Step = std::function<ulo::ResultCode(bool right, std::shared_ptr<IReadonlySensitiveData>&)>;
  // Each case runs its step twice into the same output: once with the right secret and once with
  // the wrong one.
  struct Case {
    const char* name;
    Step step;
    ulo::ResultCode wrong;  // the reformer's answer to the wrong secret
  };
  const Case cases[] = {
      {"password by login",
       [&](bool right, auto& out) {
         return common.AuthenticateByPassword(passwordLogin, right ? password : wrongPassword, *insensitive_,
                                              out, nullptr, nullptr, nullptr);
       },
       fde::auth::core::result::kIncorrectAuthenticationTag},
      {"password by user id",
       [&](bool right, auto& out) {
         // This overload empties the user id and secret it is given. Fresh copies are built on
         // every call, so the wrong-secret run does not start from vectors that are already empty.
         ByteVector userId = Make<ByteVector>(ToBytes(passwordUserId));
         core::SecureText16 secret = right ? SecureText(u"Correct horse 1") : SecureText(u"wrong");
         const ulo::ResultCode rc = common.AuthenticateByPassword(*insensitive_, userId, secret, out);
         EXPECT_TRUE(userId.empty()) << "taken over whatever follows";
         EXPECT_TRUE(secret.empty()) << "taken over whatever follows";
         return rc;
       },
       fde::auth::core::result::kIncorrectAuthenticationTag},
      {"token",
       [&](bool right, auto& out) {
         // With `right` false, the token passed is the foreign one, which has no key for the
         // credential.
         return common.AuthenticateByToken(right ? token : foreignToken, *insensitive_, out, nullptr, nullptr,
                                           nullptr);
       },
       fde::auth::core::result::kNoActiveKeyForCredential},
      {"external key",
       [&](bool right, auto& out) {
         return common.AuthenticateByExternalKey(*insensitive_, right ? externalKey : otherExternalKey, out,
                                                 nullptr);
       },
       fde::auth::core::result::kIncorrectAuthenticationTag},
      {"master key material",
       [&](bool right, auto& out) {
         return common.AuthenticateByMasterKeyMaterial(*insensitive_,
                                                       right ? masterKey.material : otherMasterKey.material, out);
       },
       fde::auth::core::result::kIncorrectAuthenticationTag},
      {"master key",
       [&](bool right, auto& out) {
         return common.AuthenticateByMasterKey(*insensitive_, right ? masterKey : otherMasterKey, out);
       },
       fde::auth::core::result::kIncorrectAuthenticationTag},
  };
  // For each way: the right secret must open data whose master key equals the fixture's. The wrong
  // secret must return the case's code and leave `out` pointing at the same object as before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<IReadonlySensitiveData> out;
    ASSERT_EQ(c.step(true, out), 0);
    ASSERT_NE(out, nullptr);
    MasterKey opened;
    ASSERT_EQ(out->GetMasterKey(opened), 0);
    EXPECT_EQ(ToBytes(opened.material), ToBytes(masterKey.material));

    const std::shared_ptr<IReadonlySensitiveData> before = out;
    EXPECT_EQ(c.step(false, out), c.wrong);
    EXPECT_EQ(out, before);
  }
  // Only the fixture still holds `token`, so nothing created during these authentications kept a
  // share of it.
  EXPECT_EQ(token.use_count(), 1) << "the reformer let go of the caller's token";
}

TEST_F(CommonActionsTest, DrbgParametersAndFreshKeys) {
  impl::UCommonActions common(factory_.get());
  // Writable() returns null if authentication or Postpartum failed, hence the ASSERT before it is
  // used.
  const std::shared_ptr<ISensitiveData> writable = Writable();
  ASSERT_NE(writable, nullptr);
  DrbgParams params;
  // DeriveDrbgParams is static and reads only the writable data it is passed.
  ASSERT_EQ(impl::UCommonActions::DeriveDrbgParams(*writable, params), 0);
  EXPECT_FALSE(params.entropy.empty());

  CredentialKey first, second;
  // Two calls on the same writable data must give different ids and materials, so key generation
  // does not depend only on that data.
  ASSERT_EQ(common.GenerateCredentialKey(*writable, first), 0);
  ASSERT_EQ(common.GenerateCredentialKey(*writable, second), 0);
  EXPECT_EQ(first.material.size(), 32u);
  EXPECT_NE(ToBytes(first.id), ToBytes(second.id));
  EXPECT_NE(ToBytes(first.material), ToBytes(second.material));

  IntermediateKey intermediate;
  ASSERT_EQ(common.GenerateIntermediateKey(*writable, intermediate), 0);
  EXPECT_EQ(intermediate.material.size(), 32u);
  // The intermediate key must also differ from the credential key made just before.
  EXPECT_NE(ToBytes(intermediate.material), ToBytes(first.material));
}

TEST_F(CommonActionsTest, DecodingSerializedKeyMaterial) {
  impl::UCommonActions common(factory_.get());
  // The external key's material is serialized in master-key form; both decoders below must return
  // exactly that material.
  const SecureByteVector serialized = Serialized(externalKey.material);
  SecureByteVector material;
  ASSERT_EQ(common.DesrializeMasterKeyMaterial(serialized, material), 0);
  EXPECT_EQ(ToBytes(material), ToBytes(externalKey.material));

  Key key;
  // DesrializeExternalKey takes the id from its first argument and the material from the
  // serialized bytes.
  ASSERT_EQ(common.DesrializeExternalKey(externalKey.id, serialized, key), 0);
  EXPECT_EQ(ToBytes(key.id), ToBytes(externalKey.id));
  EXPECT_EQ(ToBytes(key.material), ToBytes(externalKey.material));

  // Refused forms: a data encryption key's, and bytes of no form at all.
  const SecureByteVector dek = Serialized(Make<SecureByteVector>(Counting(64, 3)), true);
  // Forty-eight counting bytes that match no serialized form.
  const ByteVector garbage = Make<ByteVector>(Counting(48, 1));
  // Both refused inputs go through the same two decoders and the same checks.
  for (const ByteView refused : {ByteView(dek.data(), dek.size()), ByteView(garbage.data(), garbage.size())}) {
    Key kept;
    // The id is preset to AA so the test can see that a refused decode leaves the whole key as it
    // was.
    kept.id = Make<ByteVector>(Hex("AA"));
    EXPECT_LT(common.DesrializeExternalKey(externalKey.id, refused, kept), 0);
    EXPECT_EQ(ToHex(kept.id), "aa");
    EXPECT_TRUE(kept.material.empty());
    // The decoder must also leave the preset output bytes (BB) unchanged when it refuses.
    SecureByteVector untouched = Make<SecureByteVector>(Hex("BB"));
    EXPECT_LT(common.DesrializeMasterKeyMaterial(refused, untouched), 0);
    EXPECT_EQ(ToHex(untouched), "bb");
  }
  // Each decoder traces its own failure message, so both must appear after the loop.
  EXPECT_TRUE(tracer_.Find("Failed to de-serialize master (external) key") != "");
  EXPECT_TRUE(tracer_.Find("Failed to de-serialize master key") != "");
}

}  // namespace
}  // namespace fde::auth::facade::test

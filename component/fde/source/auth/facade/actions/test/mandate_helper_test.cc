// Mandates: the intermediate key wrapped under an external key, opened again by that key
// alone; the output and the DRBG parameters change only when the wrapping succeeded.
#include "auth/facade/actions/mandate_helper.h"
#include "auth/facade/actions/test/actions_test_support.h"

namespace fde::auth::facade::test {
namespace {

// Fixture that creates the mandate helper from the fixture's factory_ once the base setup has run.
// A failed ASSERT_EQ in SetUp skips the test body, so the tests never use a null helper_.
class MandateHelperTest : public ActionsTest {
 protected:
  void SetUp() override {
    ActionsTest::SetUp();
    ASSERT_EQ(DefaultMandateHelperCreator::Create(factory_, helper_), 0);
  }

  // The intermediate key as the external key's holder gets it back.
  Key Open(const Key& externalKey, const Mandate& mandate) {
    // Opens the mandate without the helper. It takes the key encryptor factory from the same
    // factory_, builds an encryptor for the external key and decrypts the wrapped key. It uses
    // EXPECT_EQ because ASSERT_EQ cannot appear in a function that returns a value.
    std::shared_ptr<IKeyEncryptorFactory> encryptors;
    EXPECT_EQ(factory_->GetKeyEncryptorFactory(encryptors), 0);
    KeyEncryptorPtr encryptor;
    EXPECT_EQ(encryptors->CreateEncryptor(externalKey, encryptor), 0);
    Key key;
    EXPECT_EQ(encryptor->DecryptKey(mandate.encryptedIntermediateKey, key), 0);
    return key;
  }

  std::shared_ptr<IMandateHelper> helper_;
  // The one 32-byte intermediate key that both wrappings in the first test share.
  const IntermediateKey intermediateKey_ = MakeKey<IntermediateKey>(32, 0x40);
};

TEST_F(MandateHelperTest, OneIntermediateKeyUnderTwoExternalKeys) {
  // Two external keys of the same 32-byte length, built from different seeds.
  const Key externalKeys[] = {MakeKey(32, 0x01), MakeKey(32, 0x81)};
  Mandate mandates[2];
  for (int i = 0; i < 2; ++i) {
    DrbgParams params = Params(64, 16, 4, static_cast<unsigned char>(i + 1));
    ASSERT_EQ(helper_->CreateByExternalKey(intermediateKey_, externalKeys[i], params, mandates[i]), 0);
    EXPECT_TRUE(ParamsEmpty(params)) << "spent on this one wrapping";
    EXPECT_EQ(ToBytes(mandates[i].externalKeyId), ToBytes(externalKeys[i].id));
    EXPECT_EQ(mandates[i].encryptedIntermediateKey.encryptedKeyWrappingType, 3u);
    // Round trip: opening with the same external key must give back both the id and the material
    // of intermediateKey_.
    const Key opened = Open(externalKeys[i], mandates[i]);
    EXPECT_EQ(ToBytes(opened.id), ToBytes(intermediateKey_.id));
    EXPECT_EQ(ToBytes(opened.material), ToBytes(intermediateKey_.material));
  }
  EXPECT_NE(ToBytes(mandates[0].encryptedIntermediateKey.encryptedKeyMaterial),
            ToBytes(mandates[1].encryptedIntermediateKey.encryptedKeyMaterial));
  EXPECT_TRUE(Traced("fde::auth::facade::MandateHelper::CreateByExternalKey"));
  EXPECT_TRUE(Traced("\tEND: 0x00000000"));
}

TEST_F(MandateHelperTest, InvalidKeysLeaveOutputAndParametersAlone) {
  struct Case {
    const char* name;
    IntermediateKey intermediateKey;
    Key externalKey;
    const char* message;
  };
  // The external keys of 31 and 33 bytes are rejected when the encryptor is built. The 16-byte
  // intermediate key gets past that step and fails at encryption. All three return
  // kInvalidArgument.
  const Case cases[] = {
      {"external key of 31 bytes", MakeKey<IntermediateKey>(32, 0x40), MakeKey(31, 1), "Failed to get key encryptor"},
      {"external key of 33 bytes", MakeKey<IntermediateKey>(32, 0x40), MakeKey(33, 1), "Failed to get key encryptor"},
      {"intermediate key of 16 bytes", MakeKey<IntermediateKey>(16, 0x40), MakeKey(32, 1), "Failed to encrypt key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the trace so that Traced sees only the lines of this case.
    tracer_.Clear();
    DrbgParams params = Params();
    Mandate mandate;
    // Sets the output id in advance so a failed call can be shown to leave it unwritten; ToHex
    // then reads it back as "aa".
    mandate.externalKeyId = Make<ByteVector>(Hex("AA"));
    EXPECT_EQ(helper_->CreateByExternalKey(c.intermediateKey, c.externalKey, params, mandate), ulo::result::kInvalidArgument);
    EXPECT_TRUE(Traced(c.message));
    EXPECT_EQ(ToHex(mandate.externalKeyId), "aa");
    EXPECT_TRUE(mandate.encryptedIntermediateKey.encryptedKeyMaterial.empty());
    // The entropy must still equal that of a fresh Params(), which shows that a failed wrapping
    // spends nothing.
    EXPECT_EQ(ToBytes(params.entropy), ToBytes(Params().entropy));
  }
}

}  // namespace
}  // namespace fde::auth::facade::test

/*
 * Tests the key generator and the key-material serializer, checking result codes, trace messages
 * and that outputs are left as they were on failure. The generator tests show that a generator
 * refuses to make keys until an Init succeeds. They also fix the material size of each key kind
 * and the 16-byte identifier that every kind carries. The serializer tests round-trip master,
 * credential and data encryption material. They also check that material serialized as one kind is
 * refused when read back as another kind, and that empty input is refused with a different code.
 * Each test gets a fresh fixture and shares no state with the others.
 */
#include "auth/core/common/result_codes.h"
#include "auth/facade/keys/key_generator.h"
#include "auth/facade/keys/key_material_serializer.h"
#include "facade_test_support.h"

namespace fde::auth::facade::test {
namespace {

class KeysTest : public FacadeTest {};

// The generator is never given a successful Init, so both CreateMasterKey calls must fail, and the
// key must keep its identifier.
TEST_F(KeysTest, GeneratorRefusesUntilInitialised) {
  KeyGenerator generator;
  MasterKey key;
  key.id = Make<ByteVector>(Bytes{1});
  EXPECT_EQ(generator.CreateMasterKey(key), ulo::result::kNotInitialized);
  EXPECT_NE(tracer_.Find("Not initialized!"), "");
  // Params(63) is the same short parameter the creator refuses at the end of the next test. A
  // failed Init must not count as initialisation, which the second CreateMasterKey call proves.
  EXPECT_EQ(generator.Init(Params(63), clock), ulo::result::kInvalidArgument);
  EXPECT_EQ(generator.CreateMasterKey(key), ulo::result::kNotInitialized);
  // The identifier written before the calls is still {1}, so a refused creation writes nothing
  // into the key.
  EXPECT_EQ(Std(key.id), Bytes{1});
}

TEST_F(KeysTest, KeySizesAndIdentifiers) {
  std::shared_ptr<IKeyGenerator> generator;
  // A single generator from the default creator serves every key kind. The same shared_ptr is
  // later passed back to Create to see what a failed creation does with it.
  ASSERT_EQ(DefaultKeyGeneratorCreator::Create(Params(), clock, generator), 0);
  CredentialKey credential;
  MasterKey master, master2;
  DataEncryptionKey dek;
  IntermediateKey intermediate;
  ASSERT_EQ(generator->CreateCredentialKey(credential), 0);
  ASSERT_EQ(generator->CreateMasterKey(master), 0);
  ASSERT_EQ(generator->CreateMasterKey(master2), 0);
  ASSERT_EQ(generator->CreateDataEncryptionKey(dek), 0);
  ASSERT_EQ(generator->CreateIntermediateKey(intermediate), 0);
  // Data encryption keys carry 64 bytes of material, and the other three kinds carry 32 each. Only
  // the 32-byte kinds are checked with IsValid here.
  EXPECT_EQ(dek.material.size(), 64u);
  for (const Key* key : {static_cast<const Key*>(&credential), static_cast<const Key*>(&master),
                         static_cast<const Key*>(&intermediate)}) {
    EXPECT_EQ(key->material.size(), 32u);
    EXPECT_TRUE(key->IsValid());
  }
  for (const Key* key : {static_cast<const Key*>(&credential), static_cast<const Key*>(&master),
                         static_cast<const Key*>(&dek), static_cast<const Key*>(&intermediate)}) {
    // ASSERT rather than EXPECT, because the next line indexes byte 15 and would read out of range
    // if the identifier were shorter.
    ASSERT_EQ(key->id.size(), 16u);
    EXPECT_EQ(key->id[15], 'P');
  }
  // Two master keys from one generator differ in both material and identifier, so neither comes
  // from a fixed value.
  EXPECT_NE(Std(master.material), Std(master2.material));
  EXPECT_NE(Std(master.id), Std(master2.id));

  // Short entropy: the previous generator is released and nothing new is handed out.
  EXPECT_EQ(DefaultKeyGeneratorCreator::Create(Params(63), clock, generator), ulo::result::kInvalidArgument);
  // On failure the creator resets the output pointer, which releases the generator the earlier
  // Create handed out.
  EXPECT_EQ(generator, nullptr);
  EXPECT_NE(tracer_.Find("Failed to create KeyGenerator object!"), "");
}

class KeyMaterialSerializerTest : public FacadeTest {
 protected:
  void SetUp() override {
    FacadeTest::SetUp();
    // ASSERT inside SetUp stops the test before any test body can call through a null serializer.
    ASSERT_EQ(DefaultKeyMaterialSerializerCreator::Create(serializer), 0);
  }
  std::shared_ptr<IKeyMaterialSerializer> serializer;
};

// Credential material serialized by SerializeCredentialKeyMaterial reads back through
// DeserializeIntermediateKeyMaterial, so the two kinds share one serialized form.
TEST_F(KeyMaterialSerializerTest, RoundTripsAndSharedUserKeyForm) {
  const SecureByteVector master = Make<SecureByteVector>(Counting(32, 0x11));
  SecureByteVector serialized, back;
  ASSERT_EQ(serializer->SerializeMasterKeyMaterial(master, serialized), 0);
  ASSERT_EQ(serializer->DeserializeMasterKeyMaterial(serialized, back), 0);
  EXPECT_EQ(Std(back), Std(master));

  ASSERT_EQ(serializer->SerializeCredentialKeyMaterial(master, serialized), 0);
  // back is emptied so that the equality check proves this Deserialize call wrote it, instead of
  // passing on the master value left from the first round trip.
  back = SecureByteVector{};
  ASSERT_EQ(serializer->DeserializeIntermediateKeyMaterial(serialized, back), 0);
  EXPECT_EQ(Std(back), Std(master));

  const SecureByteVector dek = Make<SecureByteVector>(Counting(64, 0x40));
  ASSERT_EQ(serializer->SerializeDataEncryptionKeyMaterial(dek, serialized), 0);
  back = SecureByteVector{};
  ASSERT_EQ(serializer->DeserializeDataEncryptionKeyMaterial(serialized, back), 0);
  EXPECT_EQ(Std(back), Std(dek));
}

TEST_F(KeyMaterialSerializerTest, CrossKindAndEmptyInputAreRefusedWithOutputKept) {
  SecureByteVector serialized;
  ASSERT_EQ(serializer->SerializeDataEncryptionKeyMaterial(Make<SecureByteVector>(Counting(64, 0x40)), serialized),
            0);
  SecureByteVector out = Make<SecureByteVector>(Bytes{3});
  // DEK material is refused as both master and credential material with kInvalidKeyMode, and out
  // keeps its earlier {3}.
  EXPECT_EQ(serializer->DeserializeMasterKeyMaterial(serialized, out), core::result::kInvalidKeyMode);
  EXPECT_EQ(serializer->DeserializeCredentialKeyMaterial(serialized, out), core::result::kInvalidKeyMode);
  EXPECT_EQ(Std(out), Bytes{3});
  EXPECT_NE(tracer_.Find("Failed to serialize key material!"), "");

  ASSERT_EQ(serializer->SerializeMasterKeyMaterial(Make<SecureByteVector>(Counting(32, 1)), serialized), 0);
  // The refusal also holds the other way round: master material is not accepted as DEK material.
  EXPECT_EQ(serializer->DeserializeDataEncryptionKeyMaterial(serialized, out), core::result::kInvalidKeyMode);

  // An empty input gives kInvalidArgument, a different code from a kind mismatch, and it also
  // leaves out unchanged.
  EXPECT_EQ(serializer->DeserializeMasterKeyMaterial(SecureByteVector{}, out), ulo::result::kInvalidArgument);
  EXPECT_EQ(Std(out), Bytes{3});
}

}  // namespace
}  // namespace fde::auth::facade::test

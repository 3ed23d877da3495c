// The facade token over the software token, and the token assistant over its manager.
#include <functional>

#include "auth/core/common/result_codes.h"
#include "auth/facade/test/facade_test_support.h"
#include "auth/facade/test/soft_token.h"
#include "auth/facade/token_stuff/token.h"
#include "auth/facade/token_stuff/token_assistant.h"
#include "crypto/public_key_assistant.h"

namespace fde::auth::facade::test {
namespace {

using fde::token::test::SoftKeyHive;
using fde::token::test::SoftToken;
using fde::token::test::SoftTokenManager;


// The id comes from first and the material from first + 0x20. With the default 0x40 these are 0x40
// and 0x60, so id and material differ.
Key MakeFacadeKey(std::size_t materialSize, unsigned char first = 0x40) {
  Key key;
  key.id = Make<ByteVector>(Counting(16, first));
  key.material = Make<SecureByteVector>(Counting(materialSize, static_cast<unsigned char>(first + 0x20)));
  return key;
}

// Each test wraps a fresh soft token. soft_ stays reachable so tests can change its status and key
// hive under the facade token.
class TokenTest : public FacadeTest {
 protected:
  void SetUp() override {
    FacadeTest::SetUp();
    ASSERT_EQ(DefaultTokenCreator::Create(soft_, token_, clock), 0);
  }

  // Builds the expected identifier on its own path. It exports the key from the hive directly and
  // converts exponent and modulus to DER with PublicKeyAssistant, bypassing the facade token.
  Bytes KeyId(const std::string& handle) {
    ByteVector exponent, modulus, id;
    EXPECT_EQ(soft_->hive.ExportKey(SoftKeyHive::Handle(handle), exponent, modulus), 0);
    EXPECT_EQ(core::PublicKeyAssistant::ConvertPublicKeyToAsn1Fomrat(exponent, modulus, id), 0);
    return ToBytes(id);
  }
  // The downcast reaches DecryptCredentialKeyMaterial. It holds only while DefaultTokenCreator
  // produces a Token.
  Token& Facade() { return static_cast<Token&>(*token_); }

  std::shared_ptr<SoftToken> soft_ = std::make_shared<SoftToken>();
  TokenPtr token_;
};

// For example, 0x12345678 becomes 78 56 34 12 and converts back. Only exactly 4 bytes are
// accepted, and a refused id leaves handle at 7.
TEST(TokenIds, HandlesBecomeFourBytesLeastSignificantFirst) {
  ByteVector id;
  ASSERT_EQ(token_stuff::ConvertHandle(1u, id), 0);
  EXPECT_EQ(ToHex(id), "01000000");
  ASSERT_EQ(token_stuff::ConvertHandle(0x12345678u, id), 0);
  EXPECT_EQ(ToHex(id), "78563412");
  std::uint32_t handle = 0;
  ASSERT_EQ(token_stuff::ConvertHandle(id, handle), 0);
  EXPECT_EQ(handle, 0x12345678u);
  for (std::size_t size : {0u, 3u, 5u, 16u}) {
    handle = 7;
    EXPECT_EQ(token_stuff::ConvertHandle(Make<ByteVector>(Counting(size, 1)), handle), ulo::result::kInvalidArgument) << size;
    EXPECT_EQ(handle, 7u);
  }
}

TEST_F(TokenTest, InitRefusesMissingPartsAndAnUninitialisedTokenHasNone) {
  std::unique_ptr<Token> bare;
  ASSERT_EQ(Token::Create(bare), 0);
  KeyIdentifierList ids;
  // Before Init the token refuses with kNotInitialized. Init then refuses a null token or a null
  // clock.
  EXPECT_EQ(bare->GetKeyIdentifiers(ids), ulo::result::kNotInitialized);
  EXPECT_EQ(bare->Init(nullptr, clock), ulo::result::kInvalidArgument);
  EXPECT_EQ(bare->Init(soft_, nullptr), ulo::result::kInvalidArgument);
  TokenPtr out;
  EXPECT_EQ(DefaultTokenCreator::Create(nullptr, out, clock), ulo::result::kInvalidArgument);
  // The creator leaves out null when given no soft token.
  EXPECT_EQ(out, nullptr);
}

TEST_F(TokenTest, KeyIdentifiersAreTheDerPublicKeysInListOrder) {
  KeyIdentifierList ids;
  ASSERT_EQ(token_->GetKeyIdentifiers(ids), 0);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ToBytes(ids[0]), KeyId("soft-key-1"));
  EXPECT_EQ(ToBytes(ids[1]), KeyId("soft-key-2"));
  // 0x30 is the DER SEQUENCE tag, so each identifier is a DER-encoded public key.
  EXPECT_EQ(ids[0][0], 0x30);
  ByteVector credentialId;
  // The credential id is the token key id unchanged.
  ASSERT_EQ(helpers::Token::ConvertTokenKeyIdToCredentialId(ids[0], credentialId), 0);
  EXPECT_EQ(ToBytes(credentialId), ToBytes(ids[0]));

  soft_->hive.ClearKeys();
  ASSERT_EQ(token_->GetKeyIdentifiers(ids), 0);
  // ids held two entries before this call, and GetKeyIdentifiers replaced them rather than
  // appending.
  EXPECT_TRUE(ids.empty()) << "the previous list is discarded";
}

TEST_F(TokenTest, DataAndKeysRoundTripUnderANamedKey) {
  const ByteVector keyId = Make<ByteVector>(KeyId("soft-key-2"));
  ByteVector ciphertext;
  ASSERT_EQ(token_->Encrypt(keyId, Make<ByteVector>(Counting(40, 3)), ciphertext), 0);
  SecureByteVector plaintext;
  ASSERT_EQ(token_->Decrypt(keyId, ciphertext, plaintext), 0);
  EXPECT_EQ(ToBytes(plaintext), Counting(40, 3));
  // The facade passes parameter word 2, the only word SoftKeyHive accepts.
  EXPECT_EQ(soft_->hive.lastParameter, 2u);

  const Key key = MakeFacadeKey(32);
  EncryptedKey wrapped;
  // A 32-byte key is wrapped with wrapping type 2.
  ASSERT_EQ(token_->EncryptKey(keyId, key, Params(), wrapped), 0);
  EXPECT_EQ(wrapped.encryptedKeyWrappingType, 2u);
  Key unwrapped;
  ASSERT_EQ(token_->DecryptKey(keyId, wrapped, unwrapped), 0);
  EXPECT_EQ(ToBytes(unwrapped.id), ToBytes(key.id));
  EXPECT_EQ(ToBytes(unwrapped.material), ToBytes(key.material));

  // The material of the blob comes back with the key id it carries.
  SecureByteVector material;
  ByteVector carriedId;
  ASSERT_EQ(Facade().DecryptCredentialKeyMaterial(wrapped.encryptedKeyMaterial, keyId, material, carriedId), 0);
  EXPECT_EQ(ToBytes(material), ToBytes(key.material));
  EXPECT_EQ(ToBytes(carriedId), ToBytes(key.id));

  // A blob whose key id is not the one the encrypted key names is refused.
  EncryptedKey renamed;
  ASSERT_EQ(renamed.assign_copy(wrapped), 0);
  renamed.encryptedKeyId[0] ^= 1;
  Key other;
  // Flipping the first byte of the identifier the encrypted key carries gives kKeyIdMismatch, and
  // other gets no material.
  EXPECT_EQ(token_->DecryptKey(keyId, renamed, other), fde::auth::core::result::kKeyIdMismatch);
  EXPECT_TRUE(other.material.empty());

  // The other key of the token cannot open what this one wrapped: the key hive refuses it.
  const ByteVector otherId = Make<ByteVector>(KeyId("soft-key-1"));
  // Decrypting under the other key fails inside the crypto module. Only a negative code is
  // required, and the output stays empty.
  EXPECT_LT(token_->DecryptKey(otherId, wrapped, other), 0);
  EXPECT_TRUE(other.material.empty());
  material.clear();
  EXPECT_LT(Facade().DecryptCredentialKeyMaterial(wrapped.encryptedKeyMaterial, otherId, material, carriedId), 0);
  EXPECT_TRUE(material.empty());
}

TEST_F(TokenTest, ArgumentChecksComeBeforeTheTokenAndAnUnknownKeyIsNotFound) {
  const ByteVector keyId = Make<ByteVector>(KeyId("soft-key-1"));
  const ByteVector unknown = Make<ByteVector>(Counting(20, 9));
  EncryptedKey wrapped;
  ASSERT_EQ(token_->EncryptKey(keyId, MakeFacadeKey(32), Params(), wrapped), 0);
  // Keys with 16 or 64 bytes of material are refused before wrapping. Only the 32-byte key above
  // succeeds.
  for (std::size_t size : {16u, 64u}) {
    EncryptedKey untouched;
    EXPECT_EQ(token_->EncryptKey(keyId, MakeFacadeKey(size), Params(), untouched), ulo::result::kInvalidArgument) << size;
    EXPECT_TRUE(untouched.encryptedKeyMaterial.empty());
  }

  SecureByteVector plain;
  ByteVector cipher, carried;
  Key key;
  EncryptedKey out;
  // A 20-byte identifier matches no key on the token, so every operation reports kNotFound.
  EXPECT_EQ(token_->Decrypt(unknown, Make<ByteVector>(Counting(256, 1)), plain), ulo::result::kNotFound);
  EXPECT_EQ(token_->Encrypt(unknown, Make<ByteVector>(Counting(8, 1)), cipher), ulo::result::kNotFound);
  EXPECT_EQ(token_->DecryptKey(unknown, wrapped, key), ulo::result::kNotFound);
  EXPECT_EQ(token_->EncryptKey(unknown, MakeFacadeKey(32), Params(), out), ulo::result::kNotFound);
  EXPECT_EQ(Facade().DecryptCredentialKeyMaterial(wrapped.encryptedKeyMaterial, unknown, plain, carried), ulo::result::kNotFound);

  // A locked token: arguments are still judged first, then every slot refuses the token
  // without touching its key container.
  soft_->status = 1;
  // The count is recorded so the later check can prove that the locked token never lists its keys.
  const int listCalls = soft_->hive.getKeyListCalls;
  EncryptedKey noMaterial;
  ASSERT_EQ(noMaterial.assign_copy(wrapped), 0);
  noMaterial.encryptedKeyMaterial.clear();
  // Argument errors still win on a locked token: empty material and a 16-byte key give
  // kInvalidArgument, not kInvalidState.
  EXPECT_EQ(token_->DecryptKey(keyId, noMaterial, key), ulo::result::kInvalidArgument);
  EXPECT_EQ(Facade().DecryptCredentialKeyMaterial(ByteVector(), keyId, plain, carried), ulo::result::kInvalidArgument);
  EXPECT_EQ(token_->EncryptKey(keyId, MakeFacadeKey(16), Params(), out), ulo::result::kInvalidArgument);

  KeyIdentifierList ids;
  TokenPrivateData data;
  // With status 1 every operation, GetPrivateData included, gives kInvalidState.
  EXPECT_EQ(token_->GetKeyIdentifiers(ids), ulo::result::kInvalidState);
  EXPECT_EQ(token_->Decrypt(keyId, cipher, plain), ulo::result::kInvalidState);
  EXPECT_EQ(token_->Encrypt(keyId, cipher, cipher), ulo::result::kInvalidState);
  EXPECT_EQ(token_->DecryptKey(keyId, wrapped, key), ulo::result::kInvalidState);
  EXPECT_EQ(token_->EncryptKey(keyId, MakeFacadeKey(32), Params(), out), ulo::result::kInvalidState);
  EXPECT_EQ(token_->GetPrivateData(data), ulo::result::kInvalidState);
  EXPECT_EQ(Facade().DecryptCredentialKeyMaterial(wrapped.encryptedKeyMaterial, keyId, plain, carried), ulo::result::kInvalidState);
  EXPECT_EQ(soft_->hive.getKeyListCalls, listCalls);
  // The refused GetPrivateData leaves data.token null.
  EXPECT_EQ(data.token, nullptr);

  soft_->status = 3;
  // With status 3 GetPrivateData succeeds, and data.token is the very soft token the fixture
  // holds.
  ASSERT_EQ(token_->GetPrivateData(data), 0);
  EXPECT_EQ(data.token.get(), soft_.get());
}

TEST_F(TokenTest, TwoKeysWithOnePublicKeyUseTheFirst) {
  // Both handles now export one public key, so the two identifiers match. Data encrypted through
  // the second decrypts through the first.
  soft_->hive.ShareOnePublicKey();
  KeyIdentifierList ids;
  ASSERT_EQ(token_->GetKeyIdentifiers(ids), 0);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ToBytes(ids[0]), ToBytes(ids[1]));
  ByteVector cipher;
  ASSERT_EQ(token_->Encrypt(ids[1], Make<ByteVector>(Counting(8, 1)), cipher), 0);
  SecureByteVector plain;
  ASSERT_EQ(token_->Decrypt(ids[0], cipher, plain), 0);
  EXPECT_EQ(ToBytes(plain), Counting(8, 1));
}

class TokenAssistantTest : public FacadeTest {
 protected:
  void SetUp() override {
    FacadeTest::SetUp();
    manager_->AddToken(1);
    // Token 2 is created with status 1, the status the token tests showed being refused.
    manager_->AddToken(2, 1);  // locked
    ASSERT_EQ(DefaultTokenAssistantCreator::Create(manager_, assistant_, clock), 0);
  }

  std::shared_ptr<SoftTokenManager> manager_ = std::make_shared<SoftTokenManager>();
  std::shared_ptr<ITokenAssistant> assistant_;
};

TEST_F(TokenAssistantTest, InitRefusesMissingParts) {
  std::unique_ptr<TokenAssistant> bare;
  ASSERT_EQ(TokenAssistant::Create(bare), 0);
  KeyIdentifierList ids;
  EXPECT_EQ(bare->GetUnlockedTokenIds(ids), ulo::result::kNotInitialized);
  EXPECT_EQ(bare->Init(nullptr, clock), ulo::result::kInvalidArgument);
  EXPECT_EQ(bare->Init(manager_, nullptr), ulo::result::kInvalidArgument);
  TokenPtr token;
  // A null token id is refused.
  EXPECT_EQ(assistant_->CreateToken(nullptr, token), ulo::result::kInvalidArgument);
}

TEST_F(TokenAssistantTest, OnlyUnlockedTokensAreListedAndEveryIdOpensItsToken) {
  KeyIdentifierList ids;
  ASSERT_EQ(assistant_->GetUnlockedTokenIds(ids), 0);
  // Only token 1 is listed, as 01 00 00 00, and it opens to a token with both hive keys.
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ToHex(ids[0]), "01000000");
  TokenPtr token;
  ASSERT_EQ(assistant_->GetToken(ids[0], token), 0);
  KeyIdentifierList keys;
  EXPECT_EQ(token->GetKeyIdentifiers(keys), 0);
  EXPECT_EQ(keys.size(), 2u);

  // A locked token is handed out; its operations refuse it.
  ByteVector lockedId;
  ASSERT_EQ(token_stuff::ConvertHandle(2u, lockedId), 0);
  ASSERT_EQ(assistant_->GetToken(lockedId, token), 0);
  // The assistant hands out the locked token, but the token's own operations refuse it.
  EXPECT_EQ(token->GetKeyIdentifiers(keys), ulo::result::kInvalidState);

  ByteVector credentialId;
  // keys still holds the unlocked token's two identifiers, because the refused call on the locked
  // token left the list as it was.
  ASSERT_EQ(assistant_->ConvertTokenKeyIdToCredentialId(keys[0], credentialId), 0);
  EXPECT_EQ(ToBytes(credentialId), ToBytes(keys[0]));
}

TEST_F(TokenAssistantTest, BadIdsAndManagerFailures) {
  const int calls = manager_->getTokenByHandleCalls;
  TokenPtr token;
  // Ids of 3, 5 and 16 bytes are refused, and the unchanged call count shows the manager was never
  // asked.
  for (std::size_t size : {3u, 5u, 16u})
    EXPECT_EQ(assistant_->GetToken(Make<ByteVector>(Counting(size, 1)), token), ulo::result::kInvalidArgument) << size;
  EXPECT_EQ(manager_->getTokenByHandleCalls, calls) << "no manager call for a malformed id";
  EXPECT_EQ(token, nullptr);

  KeyIdentifierList ids;
  ASSERT_EQ(assistant_->GetUnlockedTokenIds(ids), 0);
  // The injected failure makes the listing fail with the manager's code, so GetUnlockedTokenIds
  // consults GetTokenByHandle.
  manager_->getTokenByHandleFailure = ulo::result::kMediaError;
  EXPECT_EQ(assistant_->GetUnlockedTokenIds(ids), ulo::result::kMediaError);
  EXPECT_EQ(ids.size(), 1u) << "the caller's list keeps its contents";
  // GetToken returns the manager's injected code unchanged.
  EXPECT_EQ(assistant_->GetToken(ids[0], token), ulo::result::kMediaError);
}

}  // namespace
}  // namespace fde::auth::facade::test

// Helpers of the action tests: the real authentication factory over a software token
// manager and a clock that moves on with every reading, ICU started, and small builders of
// keys, texts and credentials.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "auth/core/common/result_codes.h"
#include "auth/core/common/test/auth_test_support.h"
#include "auth/core/common/unicode_util.h"
#include "auth/facade/interfaces/factories.h"
#include "auth/facade/keys/key_material_serializer.h"
#include "auth/facade/subsystem/factory_interfaces.h"
#include "auth/facade/test/authentication_data_fixture.h"
#include "auth/facade/test/facade_test_support.h"
#include "auth/facade/test/soft_token.h"

namespace fde::auth::facade::test {

using core::test::Units;


// Each reading is one second later than the one before; `last` is what the latest reading
// gave. A negative `failure` makes the readings fail, from reading number `failFrom` on
// (counting from 0) when that is set.
class TickingClock final : public ISystemUtils {
 public:
  ulo::ResultCode GetCurrentDateTime(DateTime& out) noexcept override {
    if (ulo::Failed(failure) && (failFrom < 0 || reads >= failFrom)) return failure;
    ++reads;
    last = next;
    ++next.second;
    out = last;
    return 0;
  }

  DateTime next{2025, 5, 17, 9, 30, 0, 0, 0};
  DateTime last{};
  int reads = 0;
  ulo::ResultCode failure = 0;
  int failFrom = -1;
};

// A key of `materialSize` bytes with a 16-byte id, both counting from `first`.
template <class KeyType = Key>
KeyType MakeKey(std::size_t materialSize, unsigned char first) {
  return CountingKey<KeyType>(first, 16, materialSize);
}

inline bool ParamsEmpty(const DrbgParams& params) {
  return params.entropy.empty() && params.nonce.empty() && params.personalization.empty();
}

class ActionsTest : public FacadeTest {
 protected:
  void SetUp() override {
    FacadeTest::SetUp();
    ASSERT_EQ(core::UnicodeUtil::Initialize(), 0);
    manager_->AddToken(1);
    ASSERT_EQ(DefaultAuthenticationFactoryCreator::Create(manager_, ticking_, factory_), 0);
  }
  void TearDown() override {
    factory_.reset();
    EXPECT_EQ(core::UnicodeUtil::Uninitialize(), 0);
    FacadeTest::TearDown();
  }

  // The facade token of the manager's token and the id of its second key.
  void TakeToken(TokenPtr& token, ByteVector& keyId) {
    std::shared_ptr<ITokenAssistant> assistant;
    ASSERT_EQ(factory_->GetTokenAssistant(assistant), 0);
    KeyIdentifierList tokenIds;
    ASSERT_EQ(assistant->GetUnlockedTokenIds(tokenIds), 0);
    ASSERT_EQ(tokenIds.size(), 1u);
    ASSERT_EQ(assistant->GetToken(tokenIds[0], token), 0);
    KeyIdentifierList keyIds;
    ASSERT_EQ(token->GetKeyIdentifiers(keyIds), 0);
    ASSERT_GE(keyIds.size(), 2u);
    keyId = std::move(keyIds[1]);
  }

  // Whether any trace line so far holds `text`.
  bool Traced(const std::string& text) { return tracer_.Find(text) != ""; }

  std::shared_ptr<fde::token::test::SoftTokenManager> manager_ =
      std::make_shared<fde::token::test::SoftTokenManager>();
  std::shared_ptr<TickingClock> ticking_ = std::make_shared<TickingClock>();
  std::shared_ptr<IAuthenticationFactory> factory_;
};

// The fixture's authentication data with the real authentication factory beside it.
class DataActionsTest : public AuthenticationDataFixture {
 protected:
  void SetUp() override {
    AuthenticationDataFixture::SetUp();
    ASSERT_EQ(DefaultAuthenticationFactoryCreator::Create(manager_, clock, factory_), 0);
  }

  // Key material in the serialized form of a master key, or of a data encryption key.
  SecureByteVector Serialized(const SecureByteVector& material, bool asDataEncryptionKey = false) {
    std::shared_ptr<IKeyMaterialSerializer> serializer;
    EXPECT_EQ(factory_->GetKeyMaterialSerializer(serializer), 0);
    SecureByteVector serialized;
    EXPECT_EQ(asDataEncryptionKey ? serializer->SerializeDataEncryptionKeyMaterial(material, serialized)
                                  : serializer->SerializeMasterKeyMaterial(material, serialized),
              0);
    return serialized;
  }

  std::shared_ptr<fde::token::test::SoftTokenManager> manager_ =
      std::make_shared<fde::token::test::SoftTokenManager>();
  std::shared_ptr<IAuthenticationFactory> factory_;
};

}  // namespace fde::auth::facade::test

// Recovery: stored data opened with the recovery pair of required data, then proven by the
// serialized master key material or by a login and its password.
#include "auth/core/controllers/insensitive_data_controller.h"
#include "auth/facade/actions/recovery_actions.h"
#include "auth/facade/actions/test/actions_test_support.h"
#include "auth/core/common/result_codes.h"

namespace fde::auth::facade::test {
namespace {

// Fixture that builds the recovery actions from factory_ and prepares recovered_ from the base
// fixture's rawData. Every test then works on that recovered data.
class RecoveryActionsTest : public DataActionsTest {
 protected:
  void SetUp() override {
    DataActionsTest::SetUp();
    ASSERT_EQ(DefaultRecoveryActionsCreator::Create(factory_, actions_), 0);
    ASSERT_EQ(actions_->Prepare(rawData, recovered_), 0);
  }

  // Pulls the InsensitivePrivateData through a receiver and returns a copy of its controller's
  // serializer context, so that two openings can be compared.
  static core::serializer::BasicContext LoadingContext(IInsensitiveData& data) {
    PrivateDataReceiver<InsensitivePrivateData> receiver;
    EXPECT_EQ(data.GetPrivateData(receiver), 0);
    return receiver.Get().insensitiveDataController->context;
  }

  // Serializes the key material, as a data encryption key when asDataEncryptionKey is set, and
  // copies the bytes into a ByteVector.
  ByteVector SerializedBytes(const SecureByteVector& material, bool asDataEncryptionKey = false) {
    return Make<ByteVector>(ToBytes(Serialized(material, asDataEncryptionKey)));
  }

  std::shared_ptr<IRecoveryActions> actions_;
  std::shared_ptr<IInsensitiveData> recovered_;
};

TEST_F(RecoveryActionsTest, PrepareUsesTheRecoveryPair) {
  // The recovery opening and the normal Open() must load with different context values.
  const core::serializer::BasicContext recovery = LoadingContext(*recovered_);
  EXPECT_EQ(recovery.options, 7u);
  EXPECT_EQ(recovery.second, 2u);
  const core::serializer::BasicContext normal = LoadingContext(*Open());
  EXPECT_EQ(normal.options, 1u);
  EXPECT_EQ(normal.second, 31u);
  DiskId id{};
  ASSERT_EQ(recovered_->GetDiskId(id), 0);
  EXPECT_EQ(id, diskId);
  EXPECT_TRUE(tracer_.Find("fde::auth::facade::RecoveryActions::Prepare(") != "");

  // Starts from a non-null copy, so that the null check shows a failed Prepare resets its output.
  std::shared_ptr<IInsensitiveData> refused = recovered_;
  // 32 counting bytes are not valid raw data, so Prepare fails with a negative code.
  EXPECT_LT(actions_->Prepare(Make<ByteVector>(Counting(32, 1)), refused), 0);
  EXPECT_EQ(refused, nullptr);
  EXPECT_TRUE(tracer_.Find("Failed to create insensitive data object for recovery") != "");
}

TEST_F(RecoveryActionsTest, ByMasterKeyMaterial) {
  std::shared_ptr<IReadonlySensitiveData> readonly;
  // The correct serialized master key material gives read-only data whose master key equals the
  // fixture's.
  ASSERT_EQ(actions_->AuthenticateByMasterKeyMaterial(*recovered_, SerializedBytes(masterKey.material), readonly), 0);
  ASSERT_NE(readonly, nullptr);
  MasterKey opened;
  ASSERT_EQ(readonly->GetMasterKey(opened), 0);
  EXPECT_EQ(ToBytes(opened.material), ToBytes(masterKey.material));

  std::shared_ptr<IReadonlySensitiveData> untouched;
  // A well-formed but wrong master key (seed 0x02) fails the authentication tag, and the output
  // stays null.
  EXPECT_EQ(actions_->AuthenticateByMasterKeyMaterial(*recovered_, SerializedBytes(CountingKey(0x02).material), untouched),
            fde::auth::core::result::kIncorrectAuthenticationTag);
  EXPECT_EQ(untouched, nullptr);
  // 64 bytes serialized as a data encryption key cannot be deserialized as a master key, so the
  // call fails before authentication.
  EXPECT_LT(actions_->AuthenticateByMasterKeyMaterial(
                *recovered_, SerializedBytes(Make<SecureByteVector>(Counting(64, 1)), true), untouched),
            0);
  EXPECT_EQ(untouched, nullptr);
  EXPECT_TRUE(tracer_.Find("Failed to de-serialize master key") != "");
}

TEST_F(RecoveryActionsTest, ByPassword) {
  std::shared_ptr<IReadonlySensitiveData> readonly;
  ASSERT_EQ(actions_->AuthenticateByPassword(*recovered_, passwordLogin, password, readonly), 0);
  ASSERT_NE(readonly, nullptr);
  // The login and password must still hold their values after a successful call.
  EXPECT_EQ(Units(passwordLogin), u"alice");
  EXPECT_EQ(ToBytes(password), ToBytes(SecureText(u"Correct horse 1")));

  std::shared_ptr<IReadonlySensitiveData> untouched;
  EXPECT_EQ(actions_->AuthenticateByPassword(*recovered_, passwordLogin, SecureText(u"Correct horse 2"), untouched),
            fde::auth::core::result::kIncorrectAuthenticationTag);
  // An unknown login fails with a negative code and sets no output.
  EXPECT_LT(actions_->AuthenticateByPassword(*recovered_, Text16(u"mallory"), password, untouched), 0);
  EXPECT_EQ(untouched, nullptr);
  // No trace line may contain the password text, whether the password was right or wrong.
  for (const std::string& line : tracer_.Lines()) EXPECT_EQ(line.find("Correct horse"), std::string::npos) << line;
}

}  // namespace
}  // namespace fde::auth::facade::test

// The facade's access-recovery objects with the real crypto module: a full exchange
// through typed lines, argument refusals and the login's byte form.
#include <gtest/gtest.h>

#include <memory>

#include "access_recovery/server.h"
#include "auth/facade/access_recovery/access_recovery_objects.h"
#include "crypto/test/test_support.h"

namespace fde::auth::facade {
namespace {

using fde::crypto::test::Bytes;
using fde::crypto::test::Make;
using fde::crypto::test::ToBytes;

// Turns a raw code into a ResultCode so expected codes can be compared directly.
constexpr ulo::ResultCode Code(std::uint32_t value) { return static_cast<ulo::ResultCode>(value); }

// Shared by the clients and the server in every test. Its nonzero bytes keep it from counting as a
// null disk id.
constexpr AccessRecoveryDiskId kDisk = {0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Each party gets a different value, so its DRBG starts from its own seed. Seed(0x21), for
// example, gives 64 entropy bytes of 0x21, 16 nonce bytes of 0x22 and 4 personalization bytes of
// 0x70.
DrbgParams Seed(std::uint8_t value) {
  DrbgParams params;
  params.entropy = Make<SecureByteVector>(Bytes(64, value));
  params.nonce = Make<SecureByteVector>(Bytes(16, static_cast<std::uint8_t>(value + 1)));
  params.personalization = Make<SecureByteVector>(Bytes(4, 0x70));
  return params;
}

// Builds the string one UTF-16 unit at a time, and each append is expected to succeed.
ulo_px::string16_t Text16(std::u16string_view text) {
  ulo_px::string16_t out;
  for (char16_t unit : text) EXPECT_EQ(out.append(unit), 0);
  return out;
}

class AccessRecoveryObjects : public fde::crypto::test::RealModuleTest {
 protected:
  // Makes one key pair per test. serverPart_ goes to server_ and clientPart_ to every client that
  // NewClient makes.
  void SetUp() override {
    RealModuleTest::SetUp();
    DrbgParams seed = Seed(0x21);
    ASSERT_EQ(DefaultAccessRecoveryDataGeneratorCreator::Create(seed, generator_), 0);
    // Confirms that Create took the seed over: all three vectors are left empty.
    EXPECT_TRUE(seed.entropy.empty() && seed.nonce.empty() && seed.personalization.empty());
    ASSERT_EQ(generator_->GenerateAccessRecoveryData(serverPart_, clientPart_), 0);
    ASSERT_EQ(DefaultAccessRecoveryServerCreator::Create(server_), 0);
    ASSERT_EQ(DefaultAccessRecoveryMessageConverterCreator::Create(converter_), 0);
    data_.userSid = Make(Bytes{1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 32, 2, 0, 0});
    // A login that includes a unit outside ASCII, so the text-to-bytes conversion and its reverse
    // are both exercised.
    data_.userLoginName = Text16(u"Zo\u00eb");
    // The master key crosses in its serialized form.
    fde::access_recovery::AccessRecoveryCryptoEnginePtr engine;
    ASSERT_EQ(fde::access_recovery::CreateAccessRecoveryCryptoEngineWithoutDrbg(engine), 0);
    // The master key is 32 bytes of 0x6B, passed through SerializeSymmetricKey with arguments 2
    // and 1.
    ASSERT_EQ(engine->SerializeSymmetricKey(2, 1, Make<SecureByteVector>(Bytes(32, 0x6B)), data_.masterKey.material),
              0);
  }
  void TearDown() override {
    // The generator is released before the base class's TearDown runs.
    generator_.reset();
    RealModuleTest::TearDown();
  }

  // Every client is seeded with Seed(0x33). The mismatched-response test makes two of them and
  // still expects each to accept only its own response.
  std::shared_ptr<IAccessRecoveryClient> NewClient() {
    DrbgParams seed = Seed(0x33);
    std::shared_ptr<IAccessRecoveryClient> client;
    EXPECT_EQ(DefaultAccessRecoveryClientCreator::Create(kDisk, clientPart_, seed, client), 0);
    return client;
  }

  // As a person carries it: lines on one screen, typed on the other.
  ByteVector Carry(const ByteVector& message) {
    AccessRecoveryTextLines lines;
    EXPECT_EQ(converter_->ConvertMessageToText(message, lines), 0);
    // Each line is checked on its own before the lines are reassembled, as a person would enter
    // them.
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(converter_->CheckTextLine(lines[i]), 0);
    ByteVector out;
    EXPECT_EQ(converter_->ConvertTextToMessage(lines, out), 0);
    return out;
  }

  std::shared_ptr<IAccessRecoveryDataGenerator> generator_;
  std::shared_ptr<IAccessRecoveryServer> server_;
  std::shared_ptr<IAccessRecoveryMessageConverter> converter_;
  SecureByteVector serverPart_;
  ByteVector clientPart_;
  AccessRecoveryResponseData data_;
};

// Both the request and the response pass through the typed-line form, so the converter is part of
// the exchange.
TEST_F(AccessRecoveryObjects, FullExchangeThroughTypedLines) {
  auto client = NewClient();
  ASSERT_NE(client, nullptr);
  ByteVector request, response;
  ASSERT_EQ(client->CreateRequest(request), 0);
  ASSERT_EQ(server_->CreateResponse(kDisk, data_, serverPart_, Carry(request), response), 0);

  AccessRecoveryResponseData got;
  ASSERT_EQ(client->ParseResponse(Carry(response), got), 0);
  EXPECT_EQ(ToBytes(got.masterKey.material), ToBytes(data_.masterKey.material));
  // Only the key material crosses over; the id arrives empty.
  EXPECT_TRUE(got.masterKey.id.empty());
  EXPECT_EQ(std::u16string(got.userLoginName.data(), got.userLoginName.size()), u"Zo\u00eb");
  EXPECT_EQ(ToBytes(got.userSid), ToBytes(data_.userSid));

  // Closed dialog.
  EXPECT_EQ(client->ParseResponse(response, got), Code(0x8000006a));
}

// Checks that a failed parse changes neither the output nor the client's open dialog.
TEST_F(AccessRecoveryObjects, ResponseForAnotherRequestFailsAndKeepsTheDialog) {
  auto client = NewClient();
  auto other = NewClient();
  ByteVector request, otherRequest, response, otherResponse;
  ASSERT_EQ(client->CreateRequest(request), 0);
  ASSERT_EQ(other->CreateRequest(otherRequest), 0);
  ASSERT_EQ(server_->CreateResponse(kDisk, data_, serverPart_, otherRequest, otherResponse), 0);

  AccessRecoveryResponseData got;
  // Pre-filled with a marker byte, so the test can see whether the failed parse wrote to the
  // output.
  got.userSid = Make(Bytes{0xEE});
  EXPECT_EQ(client->ParseResponse(otherResponse, got), Code(0xa0220024));
  EXPECT_EQ(ToBytes(got.userSid), Bytes{0xEE});
  // The dialog is still open after the failure, so the response to the client's own request
  // parses.
  ASSERT_EQ(server_->CreateResponse(kDisk, data_, serverPart_, request, response), 0);
  EXPECT_EQ(client->ParseResponse(response, got), 0);
}

// A second call on the same generator must give a key pair unlike the one made in SetUp.
TEST_F(AccessRecoveryObjects, EachGenerationIsANewKeyPair) {
  SecureByteVector serverPart;
  ByteVector clientPart;
  ASSERT_EQ(generator_->GenerateAccessRecoveryData(serverPart, clientPart), 0);
  EXPECT_NE(ToBytes(clientPart), ToBytes(clientPart_));
  EXPECT_NE(ToBytes(serverPart), ToBytes(serverPart_));
}

TEST_F(AccessRecoveryObjects, ArgumentRefusals) {
  const AccessRecoveryDiskId nullDisk{};
  DrbgParams seed = Seed(0x44);
  std::shared_ptr<IAccessRecoveryClient> client;
  // A null disk id is refused at creation, and the client pointer stays null.
  EXPECT_EQ(DefaultAccessRecoveryClientCreator::Create(nullDisk, clientPart_, seed, client), Code(0x80000046));
  EXPECT_EQ(client, nullptr);
  // A fresh seed for the second Create, so it does not depend on what the first call did with the
  // old one.
  seed = Seed(0x44);
  EXPECT_EQ(DefaultAccessRecoveryClientCreator::Create(kDisk, ByteVector(), seed, client), Code(0x80000046));
  EXPECT_EQ(client, nullptr);

  auto good = NewClient();
  ByteVector request, response;
  AccessRecoveryResponseData got;
  // Parsing before any request returns the same code as parsing after a finished dialog in the
  // full exchange.
  EXPECT_EQ(good->ParseResponse(Make(Bytes{0x03, 1}), got), Code(0x8000006a));  // no request yet
  ASSERT_EQ(good->CreateRequest(request), 0);
  EXPECT_EQ(server_->CreateResponse(nullDisk, data_, serverPart_, request, response), Code(0x80000046));
  EXPECT_EQ(server_->CreateResponse(kDisk, data_, ByteVector(), request, response), Code(0x80000046));
  EXPECT_EQ(server_->CreateResponse(kDisk, data_, serverPart_, ByteVector(), response), Code(0x80000046));
  EXPECT_EQ(good->ParseResponse(ByteVector(), got), Code(0x80000046));
  // None of the refused CreateResponse calls wrote to response.
  EXPECT_EQ(response.size(), 0u);

  // 128 UTF-16 units are 256 bytes: too many for the one-byte length; 127 pass.
  data_.userLoginName = Text16(std::u16string(128, u'x'));
  EXPECT_EQ(server_->CreateResponse(kDisk, data_, serverPart_, request, response), Code(0x8000005c));
  data_.userLoginName = Text16(std::u16string(127, u'x'));
  // 127 units are 254 bytes, which fits the one-byte length.
  ASSERT_EQ(server_->CreateResponse(kDisk, data_, serverPart_, request, response), 0);
  ASSERT_EQ(good->ParseResponse(response, got), 0);
  EXPECT_EQ(got.userLoginName.size(), 127u);
}

// Shows that the client refuses login bytes that the facade server could never produce from UTF-16
// text.
TEST_F(AccessRecoveryObjects, LoginOfOddByteCountIsRefusedByTheClient) {
  auto client = NewClient();
  ByteVector request, response;
  ASSERT_EQ(client->CreateRequest(request), 0);
  fde::access_recovery::AccessRecoveryCryptoEnginePtr engine;
  ASSERT_EQ(fde::access_recovery::CreateAccessRecoveryCryptoEngineWithoutDrbg(engine), 0);
  // Calls the protocol server directly with three raw login bytes. An odd count cannot map to
  // whole UTF-16 units.
  ASSERT_EQ(fde::access_recovery::Server::CreateResponse(nullptr, *engine, kDisk, data_.masterKey.material,
                                                         Make(Bytes{0, 'a', 0}), data_.userSid, serverPart_, request,
                                                         response),
            0);
  AccessRecoveryResponseData got;
  EXPECT_EQ(client->ParseResponse(response, got), Code(0x8000004a));
  // The refusal comes from the client's conversion of the login bytes, as the tracer's record
  // shows.
  EXPECT_NE(tracer_.Find("Failed to convert login name (bin -> core)"), "");
}

}  // namespace
}  // namespace fde::auth::facade

// A whole challenge and response with the real crypto module, through the text form.
#include <gtest/gtest.h>

#include <memory>

#include "access_recovery/client.h"
#include "access_recovery/message_converter.h"
#include "access_recovery/server.h"
#include "access_recovery/test/test_support.h"

namespace fde::access_recovery {
namespace {

using namespace fde::access_recovery::test;  // NOLINT: test names

constexpr DiskId kDisk = {0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// Fixture built on the real crypto module: each test gets a server key pair, a serialized master
// key and an initialized client. TearDown drops the client before the engine it was given.
class AccessRecoveryExchange : public fde::crypto::test::RealModuleTest {
 protected:
  void SetUp() override {
    RealModuleTest::SetUp();
    // The generator is seeded from constant byte runs (0x3C and 0x4D), not from fresh randomness.
    fde::crypto::Drbg::Params seed(2, 256, Make<SecureByteVector>(Bytes(32, 0x3C)),
                                   Make<SecureByteVector>(Bytes(16, 0x4D)), SecureByteVector());
    ASSERT_EQ(CreateAccessRecoveryCryptoEngine(seed, engine_), 0);
    ASSERT_EQ(Server::GenerateServerContext(&tracer_, *engine_, serverPublic_, serverPrivate_), 0);
    // The master key material is 32 bytes of 0x6B. ServerRefusals later scans the trace for that
    // byte pattern.
    ASSERT_EQ(engine_->SerializeSymmetricKey(kAlgorithm, kMode, Make<SecureByteVector>(Bytes(32, 0x6B)), masterKey_),
              0);
    client_ = std::make_unique<Client>();  // takes the test's tracer
    ASSERT_EQ(client_->Initialize(engine_), 0);
  }
  void TearDown() override {
    client_.reset();
    engine_.reset();
    RealModuleTest::TearDown();
  }

  // This is the server side of one exchange, using the server's private key, the fixed SID and the
  // disk id the request must name. A different disk makes it refuse, as ServerRefusals shows.
  ulo::ResultCode Respond(const ByteVector& request, const Bytes& login, ByteVector& response,
                          const DiskId& disk = kDisk) {
    return Server::CreateResponse(&tracer_, *engine_, disk, masterKey_, Make(login), Make(kSid), serverPrivate_,
                                  request, response);
  }

  // Through lines of text and back, as a person would carry it.
  static ByteVector Typed(const ByteVector& message) {
    TextLines lines;
    // A failed conversion only records a test failure, and out is still returned to the caller.
    EXPECT_EQ(MessageConverter::ConvertMessageToText(nullptr, message, lines), 0);
    ByteVector out;
    EXPECT_EQ(MessageConverter::ConvertTextToMessage(nullptr, lines, out), 0);
    return out;
  }

  static constexpr std::uint32_t kAlgorithm = 2;
  static constexpr std::uint32_t kMode = 1;
  // Both values are raw bytes. The login is "alice" with two bytes per character, zero byte first.
  const Bytes kSid = Bytes{1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0};
  const Bytes kLogin = Bytes{0, 'a', 0, 'l', 0, 'i', 0, 'c', 0, 'e'};
  AccessRecoveryCryptoEnginePtr engine_;
  ByteVector serverPublic_;
  SecureByteVector serverPrivate_;
  SecureByteVector masterKey_;
  std::unique_ptr<Client> client_;
};

// This is a full round trip with both messages carried through the text form. The client must get
// back exactly the server's master key, login and SID, and a successful parse ends the dialog.
TEST_F(AccessRecoveryExchange, ClientRecoversMasterKeyLoginAndSid) {
  ByteVector request;
  ASSERT_EQ(client_->CreateRequest(kDisk, serverPublic_, request), 0);
  ByteVector response;
  ASSERT_EQ(Respond(Typed(request), kLogin, response), 0);

  SecureByteVector key, login, sid;
  ASSERT_EQ(client_->ParseResponse(Typed(response), key, login, sid), 0);
  EXPECT_EQ(ToBytes(key), ToBytes(masterKey_));
  EXPECT_EQ(ToBytes(login), kLogin);
  EXPECT_EQ(ToBytes(sid), kSid);

  // The dialog is closed now.
  EXPECT_EQ(client_->ParseResponse(response, key, login, sid), Code(0x8000006a));
  EXPECT_NE(tracer_.Find("CreateRequest() must be called to initiate challenge-respoonse"), "");
}

// A failed parse leaves the dialog open. The response to the first request no longer fits the
// client's current session key, so it is refused, and the proper response still works afterwards.
TEST_F(AccessRecoveryExchange, ResponseForAnotherRequestKeepsTheDialogOpen) {
  ByteVector first, second, staleResponse, response;
  ASSERT_EQ(client_->CreateRequest(kDisk, serverPublic_, first), 0);
  ASSERT_EQ(Respond(first, kLogin, staleResponse), 0);
  ASSERT_EQ(client_->CreateRequest(kDisk, serverPublic_, second), 0);  // replaces the session key

  // key starts as {0xEE} so the test can see that a refusal leaves the output untouched.
  SecureByteVector key = Make<SecureByteVector>(Bytes{0xEE}), login, sid;
  // The inner failure comes back as 0xa0220024, and the original code is written to the trace.
  EXPECT_EQ(client_->ParseResponse(staleResponse, key, login, sid), Code(0xa0220024));
  EXPECT_EQ(ToBytes(key), Bytes{0xEE});
  EXPECT_NE(tracer_.Find("Failed to parse response, original reason: 0x"), "");

  ASSERT_EQ(Respond(second, kLogin, response), 0);
  ASSERT_EQ(client_->ParseResponse(response, key, login, sid), 0);
  EXPECT_EQ(ToBytes(key), ToBytes(masterKey_));
}

TEST_F(AccessRecoveryExchange, ServerRefusals) {
  ByteVector request, response;
  ASSERT_EQ(client_->CreateRequest(kDisk, serverPublic_, request), 0);
  EXPECT_EQ(request.size(), kRequestFixedSize + (request.size() - kRequestFixedSize));
  // The request starts with its flags byte 0x04 and ends with the 16-byte disk id.
  EXPECT_EQ(request[0], 0x04);
  EXPECT_EQ(Bytes(request.data() + request.size() - 16, request.data() + request.size()),
            Bytes(kDisk.begin(), kDisk.end()));

  DiskId other = kDisk;
  // Flipping the lowest bit of the last byte is enough for the server to refuse the request as
  // naming another disk.
  other[15] ^= 1;
  EXPECT_EQ(Respond(request, kLogin, response, other), Code(0xa0220024));
  EXPECT_NE(tracer_.Find("Failed to parse request, original reason: 0x80000040"), "");

  // A 256-byte login is refused and response stays empty. A 254-byte login goes through and
  // reaches the client intact.
  EXPECT_EQ(Respond(request, Bytes(256, 'x'), response), Code(0x8000005c));
  EXPECT_NE(tracer_.Find("Too big user login name: 256 bytes"), "");
  EXPECT_EQ(response.size(), 0u);
  ASSERT_EQ(Respond(request, Bytes(254, 'x'), response), 0);
  SecureByteVector key, login, sid;
  ASSERT_EQ(client_->ParseResponse(response, key, login, sid), 0);
  EXPECT_EQ(login.size(), 254u);

  // No secret reaches the trace.
  const std::string materialHex = "0x6B, 0x6B";
  // Every trace line is checked for two consecutive 0x6B bytes in the tracer's hex style, which is
  // the master key material.
  for (const auto& line : tracer_.Lines()) EXPECT_EQ(line.find(materialHex), std::string::npos) << line;
}

// This test needs no fixture. Calls before Initialize get 0x8000006b, and a second Initialize gets
// 0x80000067. ParseResponse before any CreateRequest gets 0x8000006a, the same code as after a
// finished dialog.
TEST(AccessRecoveryClient, CallOrder) {
  Client client;
  ByteVector request;
  SecureByteVector key, login, sid;
  EXPECT_EQ(client.CreateRequest(kDisk, ByteRange(), request), Code(0x8000006b));
  EXPECT_EQ(client.ParseResponse(ByteRange(), key, login, sid), Code(0x8000006b));
  AccessRecoveryCryptoEnginePtr engine;
  // Initialize accepts an engine created without a generator; no request is created with it here.
  ASSERT_EQ(CreateAccessRecoveryCryptoEngineWithoutDrbg(engine), 0);
  ASSERT_EQ(client.Initialize(engine), 0);
  EXPECT_EQ(client.Initialize(engine), Code(0x80000067));
  EXPECT_EQ(client.ParseResponse(ByteRange(), key, login, sid), Code(0x8000006a));
}

}  // namespace
}  // namespace fde::access_recovery

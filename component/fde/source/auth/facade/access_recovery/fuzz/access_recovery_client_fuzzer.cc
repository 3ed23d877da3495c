// Arbitrary bytes as the response the facade's recovery client reads, with its dialog open:
// the protocol's parsing and then the facade's own conversions of what the response carries
// (the login's bytes into text, the SID's copy). A first byte of 0xEE makes the rest the
// recovery data itself, encrypted here under the dialog's session key, so that the inner
// fields and the login conversion are reached; any other input is the response as it stands.
// Whatever the bytes say, the answer is a result code; a response that parses closes the
// dialog, which is then opened again for the next input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

#include "access_recovery/fuzz/fuzz_support.h"
#include "access_recovery/messages.h"
#include "auth/facade/access_recovery/access_recovery_objects.h"
#include "crypto/crypto_module_connection.h"
#include "crypto/crypto_module_proxies.h"

namespace {

using fde::crypto::ByteVector;
using fde::crypto::SecureByteVector;
namespace facade = fde::auth::facade;

constexpr facade::AccessRecoveryDiskId kDisk = {0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

void Require(bool condition) {
  if (!condition) std::abort();
}

facade::DrbgParams Seed(std::uint8_t value) {
  facade::DrbgParams params;
  for (int i = 0; i < 64; ++i) Require(params.entropy.append(value) == 0);
  for (int i = 0; i < 16; ++i) Require(params.nonce.append(static_cast<std::uint8_t>(value + 1)) == 0);
  for (int i = 0; i < 4; ++i) Require(params.personalization.append(0x70) == 0);
  return params;
}

// Kept for the whole process: module objects must not outlive the module at exit.
struct State {
  fde::access_recovery::AccessRecoveryCryptoEnginePtr engine;  // the server's side
  SecureByteVector serverPart;
  std::shared_ptr<facade::IAccessRecoveryClient> client;
  SecureByteVector sessionKey;  // empty while the client's dialog is closed
};
State& g = *new State;

// A new request, and the session key the server derives from it.
void OpenDialog() {
  ByteVector request;
  Require(g.client->CreateRequest(request) == 0);
  fde::access_recovery::RequestHeader header;
  ByteVector clientPublic;
  Require(fde::access_recovery::ParseRequestRaw(nullptr, kDisk, request, header, clientPublic) == 0);
  g.sessionKey = SecureByteVector();
  Require(g.engine->PrebootDeriveSessionKey(fde::access_recovery::kPublicKeyFormatPublicContext, g.serverPart,
                                            clientPublic, g.sessionKey) == 0);
}

// The objects go and the connection ends before the leak check at exit: the module's
// registry lives as long as a connection does.
void Release() {
  g.client.reset();
  g.engine.reset();
  g.sessionKey = SecureByteVector();
  g.serverPart = SecureByteVector();
  (void)CmDeinitialize();
  CmProxyDisconnect();
}

}  // namespace

// The module is connected once, the key pairs made once: only a parsed response costs a
// new request.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Require(CmProxyConnect(u"aes256\\tesvor.dll") == 0 && CmInitialize() == 0 && CmSetConfig(1, 1) == 0);
  std::atexit(Release);
  facade::DrbgParams generatorSeed = Seed(0x21);
  std::shared_ptr<facade::IAccessRecoveryDataGenerator> generator;
  ByteVector clientPart;
  Require(facade::DefaultAccessRecoveryDataGeneratorCreator::Create(generatorSeed, generator) == 0);
  Require(generator->GenerateAccessRecoveryData(g.serverPart, clientPart) == 0);
  facade::DrbgParams clientSeed = Seed(0x33);
  Require(facade::DefaultAccessRecoveryClientCreator::Create(kDisk, clientPart, clientSeed, g.client) == 0);
  facade::DrbgParams engineSeed = Seed(0x55);
  fde::crypto::Drbg::Params params(2, 256, std::move(engineSeed.entropy), std::move(engineSeed.nonce),
                                   std::move(engineSeed.personalization));
  Require(fde::access_recovery::CreateAccessRecoveryCryptoEngine(params, g.engine) == 0);
  OpenDialog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  ByteVector response;
  if (!fde::access_recovery::fuzz::ResponseFromInput(*g.engine, g.sessionKey, data, size, response)) return 0;
  facade::AccessRecoveryResponseData parsed;
  const ulo::ResultCode rc = g.client->ParseResponse(response, parsed);
  Require(rc == 0 || ulo::Failed(rc));
  if (rc == 0) OpenDialog();
  return 0;
}

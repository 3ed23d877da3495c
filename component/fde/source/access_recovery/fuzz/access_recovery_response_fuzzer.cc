// Arbitrary bytes as a server's response under a fixed session key. A first byte of
// 0xEE makes the rest the recovery data itself, encrypted here under the session key,
// so that the inner lengths are reached as well as the outer layer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "access_recovery/fuzz/fuzz_support.h"
#include "access_recovery/messages.h"
#include "crypto/crypto_module_connection.h"
#include "crypto/crypto_module_proxies.h"

namespace {

using fde::crypto::ByteVector;
using fde::crypto::SecureByteVector;

// Kept for the whole process: module objects must not outlive the module at exit.
struct State {
  fde::access_recovery::AccessRecoveryCryptoEnginePtr engine;
  SecureByteVector sessionKey;
};
State& g = *new State;

// The objects go and the connection ends before the leak check at exit: the module's
// registry lives as long as a connection does.
void Release() {
  g.engine.reset();
  g.sessionKey = SecureByteVector();
  (void)CmDeinitialize();
  CmProxyDisconnect();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (CmProxyConnect(u"aes256\\tesvor.dll") != 0 || CmInitialize() != 0 || CmSetConfig(1, 1) != 0) std::abort();
  std::atexit(Release);
  // A fixed DRBG seed gives the same key pairs, and so the same session key, every run.
  const std::uint8_t entropy[32] = {0x5A};
  const std::uint8_t nonce[16] = {0x11};
  SecureByteVector entropyBytes, nonceBytes;
  if (entropyBytes.append(entropy, entropy + sizeof entropy) != 0 || nonceBytes.append(nonce, nonce + sizeof nonce) != 0)
    std::abort();
  fde::crypto::Drbg::Params params(2, 256, std::move(entropyBytes), std::move(nonceBytes), SecureByteVector());
  if (fde::access_recovery::CreateAccessRecoveryCryptoEngine(params, g.engine) != 0) std::abort();
  SecureByteVector serverPrivate, clientPrivate;
  ByteVector serverPublic, clientPublic;
  if (g.engine->PrebootGenerateKeyPair(1, serverPrivate, serverPublic) != 0 ||
      g.engine->PrebootGenerateKeyPair(2, clientPrivate, clientPublic) != 0 ||
      g.engine->PrebootDeriveSessionKey(2, serverPrivate, clientPublic, g.sessionKey) != 0)
    std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  ByteVector response;
  if (!fde::access_recovery::fuzz::ResponseFromInput(*g.engine, g.sessionKey, data, size, response)) return 0;
  SecureByteVector masterKey, login, sid;
  (void)fde::access_recovery::ParseServerResponseRaw(nullptr, *g.engine, g.sessionKey, response, masterKey, login,
                                                      sid);
  return 0;
}

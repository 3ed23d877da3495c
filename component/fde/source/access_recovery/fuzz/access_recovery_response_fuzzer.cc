// Arbitrary bytes as a server's response under a fixed session key. A first byte of
// 0xEE makes the rest the recovery data itself, encrypted here under the session key,
// so that the inner lengths are reached as well as the outer layer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "access_recovery/messages.h"
#include "crypto/crypto_module_connection.h"
#include "crypto/crypto_module_proxies.h"

namespace {

using fde::crypto::ByteRange;
using fde::crypto::ByteVector;
using fde::crypto::SecureByteVector;

// Kept for the whole process: module objects must not outlive the module at exit.
struct State {
  fde::access_recovery::AccessRecoveryCryptoEnginePtr engine;
  SecureByteVector sessionKey;
};
State& g = *new State;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (CmProxyConnect(u"aes256\\tesvor.dll") != 0 || CmInitialize() != 0 || CmSetConfig(1, 1) != 0) std::abort();
  if (fde::access_recovery::CreateAccessRecoveryCryptoEngineWithoutDrbg(g.engine) != 0) std::abort();
  const std::uint8_t material[32] = {0x5A, 0x11, 0x22};
  if (g.engine->SerializeSymmetricKey(2, 1, ByteRange(material, sizeof material), g.sessionKey) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  ByteVector response;
  if (size >= 1 && data[0] == 0xEE) {
    ByteVector ciphertext;
    if (g.engine->PrebootEncryptBlob(g.sessionKey, ByteRange(data + 1, static_cast<std::uint32_t>(size - 1)),
                                     ciphertext) != 0)
      return 0;
    if (response.append(0x03) != 0 || response.append(ciphertext.data(), ciphertext.data() + ciphertext.size()) != 0)
      std::abort();
  } else if (size != 0 && response.append(data, data + size) != 0) {
    std::abort();
  }
  SecureByteVector masterKey, login, sid;
  (void)fde::access_recovery::ParseServerResponseRaw(nullptr, *g.engine, g.sessionKey, response, masterKey, login,
                                                      sid);
  return 0;
}

// Arbitrary bytes as the access-recovery engine's outside inputs: a peer's public key in
// either format, a serialized session key, a blob to open, an RSA public key to encrypt
// to and a private key with a ciphertext to decrypt. The first byte picks the input, the
// rest is it (two inputs are split at a length byte). The engine's answers are codes;
// crashes and sanitizer reports are findings.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "crypto/access_recovery/access_recovery_crypto_engine.h"
#include "crypto/crypto_module_connection.h"
#include "crypto/crypto_module_proxies.h"

namespace {

using fde::access_recovery::AccessRecoveryCryptoEnginePtr;
using fde::crypto::ByteRange;
using fde::crypto::ByteVector;
using fde::crypto::SecureByteVector;

// The run's objects stay for the whole process: their module objects must not be destroyed
// after the module itself went at exit.
struct Keys {
  AccessRecoveryCryptoEnginePtr engine;
  SecureByteVector ownPrivate[2];
  ByteVector ownPublic[2];
  SecureByteVector sessionKey;
  SecureByteVector rsaPrivate;
};
Keys& g = *new Keys;

SecureByteVector Secure(ByteRange range) {
  SecureByteVector out;
  if (!range.empty() && out.append(range.begin(), range.end()) != 0) std::abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (CmProxyConnect(u"aes256\\tesvor.dll") != 0 || CmInitialize() != 0 || CmSetConfig(1, 1) != 0) std::abort();
  const std::uint8_t entropy[32] = {7};
  const std::uint8_t nonce[16] = {9};
  fde::crypto::Drbg::Params params(2, 256, Secure(ByteRange(entropy, sizeof entropy)),
                                   Secure(ByteRange(nonce, sizeof nonce)), SecureByteVector());
  if (fde::access_recovery::CreateAccessRecoveryCryptoEngine(params, g.engine) != 0) std::abort();
  for (std::uint32_t format = 1; format <= 2; ++format) {
    if (g.engine->PrebootGenerateKeyPair(format, g.ownPrivate[format - 1], g.ownPublic[format - 1]) != 0) std::abort();
  }
  if (g.engine->PrebootDeriveSessionKey(2, g.ownPrivate[1], g.ownPublic[1], g.sessionKey) != 0) std::abort();
  ByteVector rsaPublic;
  if (g.engine->FdertGenerateKeyPair(g.rsaPrivate, rsaPublic) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t inputSize) {
  if (inputSize < 1 || inputSize > 65536) return 0;
  const ByteRange data(input + 1, static_cast<std::uint32_t>(inputSize - 1));
  // For the paths with two inputs: the first data byte is the first input's length.
  const std::uint32_t split = data.empty() ? 0 : (data.data[0] < data.size - 1 ? data.data[0] : data.size - 1);
  const ByteRange first(data.data + (data.empty() ? 0 : 1), split);
  const ByteRange second(first.data + split, data.empty() ? 0 : data.size - 1 - split);

  SecureByteVector secure;
  ByteVector plain;
  std::uint32_t algorithm = 0, mode = 0;
  switch (input[0] % 8) {
    case 0:
    case 1: {
      const std::uint32_t format = input[0] % 2 + 1;
      (void)g.engine->PrebootDeriveSessionKey(format, g.ownPrivate[format - 1], data, secure);
      break;
    }
    case 2:
      (void)g.engine->PrebootDeriveSessionKey(input[0] >> 4, data, g.ownPublic[0], secure);
      break;
    case 3:
      (void)g.engine->DeserializeSymmetricKey(data, algorithm, mode, secure);
      break;
    case 4:
      (void)g.engine->PrebootDecryptBlob(g.sessionKey, data, secure);
      (void)g.engine->PrebootDecryptBlob(first, second, secure);
      break;
    case 5:
      (void)g.engine->PrebootEncryptBlob(first, second, plain);
      break;
    case 6:
      (void)g.engine->FdertPublicEncrypt(first, second, plain);
      break;
    case 7:
      (void)g.engine->FdertPrivateDecrypt(g.rsaPrivate, data, secure);
      (void)g.engine->FdertPrivateDecrypt(first, second, secure);
      break;
  }
  return 0;
}

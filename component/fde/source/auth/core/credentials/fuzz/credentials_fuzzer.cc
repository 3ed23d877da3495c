// Blobs from disk: the service-credential data blob split into its parts, and unwrapped
// with its key id under a fixed 32-byte external key (the corpus holds blobs made under it,
// so the unwrap runs to the end).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "auth/core/credentials/handler.h"
#include "auth/core/credentials/key_based_encryptor.h"
#include "auth/core/credentials/service_credential_data.h"
#include "crypto/crypto_module_connection.h"
#include "crypto/crypto_module_proxies.h"

namespace {

using fde::auth::core::ByteVector;
using fde::auth::core::ExternalKey;
using fde::auth::core::SecureByteVector;

fde::auth::core::credentials::ExternalKeyBasedEncryptor& Encryptor() {
  static fde::auth::core::credentials::ExternalKeyBasedEncryptor encryptor;
  return encryptor;
}

void Disconnect() {
  (void)CmDeinitialize();
  CmProxyDisconnect();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (CmProxyConnect(u"aes256\\tesvor.dll") < 0 || CmInitialize() < 0) return 0;
  (void)CmSetConfig(1, 1);
  // The module and the key go before the leak check at exit.
  std::atexit(Disconnect);
  ExternalKey key;
  const unsigned char id[] = {1};
  (void)key.id.append(id, id + sizeof id);
  for (int i = 0; i < 32; ++i) (void)key.material.append(static_cast<unsigned char>(0x5A));
  (void)Encryptor().Init(key);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteVector blob;
  if (size != 0 && blob.append(data, data + size) < 0) return 0;
  fde::auth::core::credentials::ServiceCredentialDataParts parts;
  (void)fde::auth::core::credentials::CrackData(blob, parts);
  SecureByteVector material;
  ByteVector keyId;
  (void)fde::auth::core::credentials::Handler::DecryptMaterial(blob, Encryptor(), material, &keyId);
  return 0;
}

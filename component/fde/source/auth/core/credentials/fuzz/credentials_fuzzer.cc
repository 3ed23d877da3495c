// Blobs from disk: the service-credential data blob split into its parts, and unwrapped
// with its key id under a fixed 32-byte external key (the corpus holds blobs made under it,
// so the unwrap runs to the end). The external-key decryptor then checks the blob's key id:
// against the id the unwrap gave (must pass), against that id changed or one byte longer
// (must be refused as a different key id) and against no id (refused before any unwrap). A blob that does not
// unwrap must not pass the check either.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "auth/core/common/result_codes.h"
#include "auth/core/credentials/credential_key_encryptor.h"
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

// The decryptor a caller proves a secret with, over the same external key.
fde::auth::core::CredentialKeyDecryptorPtr& Decryptor() {
  static fde::auth::core::CredentialKeyDecryptorPtr decryptor;
  return decryptor;
}

void CheckKeyIds(const ByteVector& blob, bool unwrapped, const ByteVector& keyId) {
  if (!Decryptor()) return;
  fde::auth::core::ICredentialKeyDecryptor& decryptor = *Decryptor();
  if (decryptor.DecryptKeyId(blob, ByteVector{}) != ulo::result::kInvalidArgument) __builtin_trap();
  // The unwrapped id with its last byte changed, or one byte when there is none.
  ByteVector otherId;
  if (keyId.empty()) {
    if (otherId.append(static_cast<unsigned char>(1)) < 0) return;
  } else {
    if (otherId.append(keyId.data(), keyId.data() + keyId.size()) < 0) return;
    otherId[otherId.size() - 1] = static_cast<unsigned char>(otherId[otherId.size() - 1] ^ 1);
  }
  if (!unwrapped) {
    // What does not unwrap proves no id.
    if (decryptor.DecryptKeyId(blob, otherId) == 0) __builtin_trap();
    return;
  }
  if (!keyId.empty() && decryptor.DecryptKeyId(blob, keyId) != 0) __builtin_trap();
  if (decryptor.DecryptKeyId(blob, otherId) != fde::auth::core::result::kKeyIdMismatch) __builtin_trap();
  // The unwrapped id with one byte more: equal as far as it goes, longer.
  ByteVector longerId;
  if (!keyId.empty() && longerId.append(keyId.data(), keyId.data() + keyId.size()) < 0) return;
  if (longerId.append(static_cast<unsigned char>(0)) < 0) return;
  if (decryptor.DecryptKeyId(blob, longerId) != fde::auth::core::result::kKeyIdMismatch) __builtin_trap();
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
  if (fde::auth::core::CreateExternalKeyBasedCredentialKeyDecryptor(key, Decryptor()) < 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteVector blob;
  if (size != 0 && blob.append(data, data + size) < 0) return 0;
  fde::auth::core::credentials::ServiceCredentialDataParts parts;
  (void)fde::auth::core::credentials::CrackData(blob, parts);
  SecureByteVector material;
  ByteVector keyId;
  const bool unwrapped =
      fde::auth::core::credentials::Handler::DecryptMaterial(blob, Encryptor(), material, &keyId) >= 0;
  CheckKeyIds(blob, unwrapped, keyId);
  return 0;
}

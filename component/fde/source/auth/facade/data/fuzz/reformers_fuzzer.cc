// A sealed authentication data blob, made once with a password account, changed by the
// fuzzer's input and opened with the password and with the master key material. The input
// is a recipe: its first byte cuts that many bytes off the end, then each three bytes XOR
// the byte at a 16-bit offset (little-endian, taken modulo the size). Authentication must
// succeed exactly when the changed blob equals the sealed one: the tag covers every byte.
//
// Speed: 50 to 85 inputs a second on one core. The blob and the reformers are made once;
// every input that opens is authenticated by password, which runs the password's key
// derivation (PBKDF2) for real, and that is most of the time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "auth/core/common/system_utils.h"
#include "auth/facade/data/data_factory.h"
#include "auth/facade/data/reformer_factory.h"
#include "auth/facade/encryptors/key_encryptor_factory.h"
#include "crypto/crypto_module_connection.h"
#include "crypto/crypto_module_proxies.h"

namespace {

using namespace fde::auth::facade;

class Clock final : public ISystemUtils {
 public:
  ulo::ResultCode GetCurrentDateTime(DateTime& now) noexcept override {
    now = DateTime{};
    now.year = 2024;
    return 0;
  }
};

struct Sealed {
  std::shared_ptr<ISystemUtils> clock = std::make_shared<Clock>();
  ByteVector blob;
  std::shared_ptr<IDataFactory> factory;
  std::shared_ptr<IPasswordAuthenticationReformer> byPassword;
  std::shared_ptr<IMasterKeyAuthenticationReformer> byMaterial;
};

Sealed* g_sealed = nullptr;

template <class V>
V Counting(std::size_t size, unsigned char first) {
  V bytes;
  for (std::size_t i = 0; i < size; ++i) (void)bytes.append(static_cast<unsigned char>(first + i));
  return bytes;
}

DrbgParams Params(unsigned char first) {
  DrbgParams params;
  params.entropy = Counting<SecureByteVector>(64, first);
  params.nonce = Counting<SecureByteVector>(16, first);
  params.personalization = Counting<SecureByteVector>(4, first);
  return params;
}

fde::auth::core::SecureText16 Password() {
  fde::auth::core::SecureText16 text;
  for (const char16_t unit : u"fuzzing password") (void)text.append(unit);  // with its terminator
  return text;
}

bool Seal(Sealed& sealed) {
  MasterKey master;
  master.id = Counting<ByteVector>(16, 1);
  master.material = Counting<SecureByteVector>(32, 0x41);
  DiskId disk{};
  disk[0] = 0x5A;
  std::shared_ptr<IInnermostData> data;
  if (DefaultDataFactoryCreator::Create(sealed.clock, sealed.factory) != 0 ||
      sealed.factory->CreateInnermostData(disk, master, Params(3), data) != 0)
    return false;

  std::shared_ptr<IKeyEncryptorFactory> encryptors;
  KeyEncryptorPtr encryptor;
  if (DefaultKeyEncryptorFactoryCreator::Create(sealed.clock, encryptors) != 0 ||
      encryptors->CreateEncryptor(Password(), encryptor) != 0)
    return false;
  Key credentialKey;
  credentialKey.id = Counting<ByteVector>(16, 0x11);
  credentialKey.material = Counting<SecureByteVector>(32, 0x51);
  EncryptedKey wrapped;
  if (encryptor->EncryptKey(Params(5), credentialKey, wrapped) != 0) return false;
  EncryptedCredentialKey stored;
  static_cast<EncryptedKey&>(stored) = std::move(wrapped);
  stored.unencryptedKeyMaterial = Counting<SecureByteVector>(32, 0x51);
  stored.status = 1;
  Credential credential;
  credential.credentialType = credential_type::kPassword;
  credential.credentialId = Counting<ByteVector>(10, 0x61);
  Account account;
  account.userId = Counting<ByteVector>(28, 0x71);
  for (const char16_t unit : u"fuzz") (void)account.userLoginName.append(unit);
  if (credential.encryptedCredentialKeys.append(std::move(stored)) != 0 ||
      account.credentials.append(std::move(credential)) != 0 || data->AddAccount(account) != 0 ||
      data->GetRawData(sealed.blob) != 0)
    return false;

  std::shared_ptr<IReformerFactory> reformers;
  return sealed.factory->GetReformerFactory(reformers) == 0 &&
         reformers->CreateAuthenticationReformer(ByCredentialId{}, Counting<ByteVector>(10, 0x61), Password(),
                                                 sealed.byPassword) == 0 &&
         reformers->CreateAuthenticationReformer(Counting<SecureByteVector>(32, 0x41), sealed.byMaterial) == 0;
}

void Release() {
  delete g_sealed;
  g_sealed = nullptr;
  (void)CmDeinitialize();
  CmProxyDisconnect();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (CmProxyConnect(u"aes256\\tesvor.dll") < 0 || CmInitialize() < 0) std::abort();
  (void)CmSetConfig(1, 1);
  std::atexit(Release);
  g_sealed = new Sealed;
  if (!Seal(*g_sealed)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteVector& sealed = g_sealed->blob;
  std::size_t length = sealed.size();
  if (size != 0) length -= data[0] < length ? data[0] : length;
  ByteVector blob;
  if (length != 0 && blob.append(sealed.data(), sealed.data() + length) != 0) return 0;
  for (std::size_t at = 1; at + 3 <= size && length != 0; at += 3) {
    const std::size_t offset =
        (static_cast<std::size_t>(data[at]) | static_cast<std::size_t>(data[at + 1]) << 8) % length;
    blob[offset] ^= data[at + 2];
  }
  bool unchanged = blob.size() == sealed.size();
  for (std::size_t i = 0; unchanged && i < blob.size(); ++i) unchanged = blob[i] == sealed[i];

  std::shared_ptr<IInsensitiveData> opened;
  if (g_sealed->factory->CreateInsensitiveData(blob, opened) != 0) {
    if (unchanged) std::abort();
    return 0;
  }
  for (IAuthenticationReformer* reformer : {static_cast<IAuthenticationReformer*>(g_sealed->byPassword.get()),
                                            static_cast<IAuthenticationReformer*>(g_sealed->byMaterial.get())}) {
    std::shared_ptr<IReadonlySensitiveData> out;
    IntermediateKey key;
    const ulo::ResultCode rc = reformer->Reform(*opened, nullptr, nullptr, &key, out);
    if ((rc == 0) != unchanged) std::abort();
    if (rc != 0 && (out != nullptr || !key.material.empty())) std::abort();
  }
  return 0;
}

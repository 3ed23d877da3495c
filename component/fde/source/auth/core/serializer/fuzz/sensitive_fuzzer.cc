// Arbitrary bytes as the stored (insensitive) collection of an encrypted key, a credential,
// an account, a key storage or a DRBG record, loaded and then opened by its sensitive load
// under fixed keys. The first byte picks the options (low three bits), the record (next
// three) and whether each loaded section is re-encrypted under the fixed service data key
// first (top bit), so that the section parsers see the fuzzed bytes as plaintext rather
// than as noise. Whatever the bytes say, every load answers with a result code and reads
// nothing outside its buffers.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "auth/core/common/security_helper.h"
#include "auth/core/serializer/v50/account_serializer.h"
#include "auth/core/serializer/v50/drbg_serializer.h"
#include "auth/core/serializer/v50/key_storage_serializer.h"
#include "crypto/crypto_module_connection.h"
#include "crypto/crypto_module_proxies.h"
#include "platform/library.h"
#include "streams/test_support/capturing_tracer.h"

namespace {

using namespace fde::auth::core;  // NOLINT: a fuzzer's one file
using namespace fde::auth::core::serializer;  // NOLINT
using namespace fde::auth::core::serializer::v50;  // NOLINT

void Require(bool condition) {
  if (!condition) std::abort();
}

SecureByteVector FixedKey(unsigned char first) {
  SecureByteVector key;
  for (unsigned char i = 0; i < 32; ++i) Require(key.append(static_cast<unsigned char>(first + i * 7)) == 0);
  return key;
}

struct Keys {
  SecureByteVector master = FixedKey(0x40);
  SecureByteVector service = FixedKey(0x90);
};

// A loaded section's bytes taken as plaintext and encrypted as a save would; an IV of
// another length is left for the cipher to refuse.
void Reseal(const Keys& keys, ByteVector& encrypted, const ByteVector& iv) {
  if (iv.size() != 16) return;
  ByteVector sealed;
  if (SecurityHelper::EncryptAccountSensitiveData(keys.service, iv, encrypted, sealed) == 0) encrypted = std::move(sealed);
}
void Reseal(const Keys& keys, insensitive::EncryptedKey& key) {
  Reseal(keys, key.encryptedSensitiveData, key.encryptedSensitiveDataIv);
}
void Reseal(const Keys& keys, insensitive::Credential& credential) {
  Reseal(keys, credential.encryptedSensitiveData, credential.encryptedSensitiveDataIv);
  for (auto& key : credential.encryptedKeys) Reseal(keys, key);
}
void Reseal(const Keys& keys, insensitive::Account& account) {
  Reseal(keys, account.encryptedSensitiveData, account.encryptedSensitiveDataIv);
  for (auto& credential : account.credentials) Reseal(keys, credential);
}
void Reseal(const Keys& keys, insensitive::KeyStorage& storage) {
  ByteVector wrapped;
  if (SecurityHelper::EncryptServiceKey(keys.master, keys.service, wrapped) == 0) {
    storage.encryptedServiceDataKey = std::move(wrapped);
  }
  Reseal(keys, storage.encryptedSensitiveData, storage.encryptedSensitiveDataIv);
}
void Reseal(const Keys&, insensitive::Drbg&) {}

template <class Serializer, class Insensitive, class Open>
void Run(const ByteVector& bytes, const BasicContext& basic, bool reseal, const Keys& keys, Open&& open) {
  typename Serializer::ReadHolder holder(basic);
  if (CopyBytes(bytes, holder.data) != 0) return;
  Insensitive record{};
  const ulo::ResultCode loaded = Serializer::InsensitiveDeserialize(holder, record);
  Require(loaded == 0 || ulo::Failed(loaded));
  if (loaded != 0) return;
  if (reseal) Reseal(keys, record);
  SensitiveDeserializationContext context(basic, keys.master);
  Require(CopyBytes(keys.service, context.serviceDataKey) == 0);
  const ulo::ResultCode opened = open(context, record);
  Require(opened == 0 || ulo::Failed(opened));
}

fde::streams::test::CapturingTracer* g_tracer = nullptr;
const Keys* g_keys = nullptr;

}  // namespace

// The module is connected once, before the first input, and never unloaded: what it keeps
// for its life is then not taken for a leak of one input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Require(platform::LoadLibraryW(u"aes256\\tesvor.dll") != nullptr);
  Require(::CmProxyConnect(u"aes256\\tesvor.dll") == 0 && ::CmInitialize() == 0 && ::CmSetConfig(1, 1) == 0);
  g_tracer = new fde::streams::test::CapturingTracer();
  g_keys = new Keys();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  g_tracer->Clear();
  const Keys& keys = *g_keys;
  if (size == 0 || size > 0xFFFFFFFFu) return 0;
  const BasicContext basic{static_cast<std::uint32_t>(data[0] & 7u), 0};
  const unsigned record = (data[0] >> 3) & 7u;
  const bool reseal = (data[0] & 0x80u) != 0;
  ByteVector bytes;
  if (size > 1 && bytes.append(data + 1, data + size) != 0) return 0;

  switch (record % 5) {
    case 0:
      Run<EncryptedKeySerializer, insensitive::EncryptedKey>(
          bytes, basic, reseal, keys, [](SensitiveDeserializationContext& context, const auto& stored) {
            sensitive::EncryptedKey key;
            return EncryptedKeySerializer::SensitiveDeserialize(context, stored, key);
          });
      break;
    case 1:
      Run<CredentialSerializer, insensitive::Credential>(
          bytes, basic, reseal, keys, [](SensitiveDeserializationContext& context, const auto& stored) {
            sensitive::Credential credential;
            return CredentialSerializer::SensitiveDeserialize(context, stored, credential);
          });
      break;
    case 2:
      Run<AccountSerializer, insensitive::Account>(
          bytes, basic, reseal, keys, [](SensitiveDeserializationContext& context, const auto& stored) {
            sensitive::Account account;
            return AccountSerializer::SensitiveDeserialize(context, stored, account);
          });
      break;
    case 3:
      Run<KeyStorageSerializer, insensitive::KeyStorage>(
          bytes, basic, reseal, keys, [](SensitiveDeserializationContext& context, const auto& stored) {
            ServiceDataKey service;
            sensitive::KeyStorage storage;
            return KeyStorageSerializer::SensitiveDeserialize(context, stored, service, storage);
          });
      break;
    default:
      Run<DrbgSerializer, insensitive::Drbg>(
          bytes, basic, reseal, keys, [](SensitiveDeserializationContext& context, const auto& stored) {
            DrbgContextStruct params;
            return DrbgSerializer::SensitiveDeserialize(context, stored, params);
          });
      break;
  }
  return 0;
}

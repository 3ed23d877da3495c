// Arbitrary bytes through the crypto module's import paths, reached as the program reaches
// them: the module is connected through the program's connection and called through its
// table. The first byte picks the path: an RSA key in DER (public or private), the
// module's public-key blob, the blob builder from key components, a key-agreement context
// blob, a peer point for ECDH, a symmetric key blob. What imports is used once. Refusals
// are fine; crashes and sanitizer reports are findings.
//
// Speed: 90 to 230 inputs a second on one core. The connection, generator and domain are
// made once; what imports is used for real (RSA key checks and private-key operations,
// key agreement) inside the module on every input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/crypto_module_connection.h"
#include "crypto_module/export_table.h"

namespace {

const CryptoModuleExportTable* g_table = nullptr;
CmHandle g_drbg = 0;
CmHandle g_domain = 0;
CmHandle g_context = 0;
// The run's own objects live in these buffers until the process ends; the buffers are never
// freed, so the leak check at exit does not take the module's objects inside them for leaks.
std::vector<std::uint8_t>& g_drbgBuffer = *new std::vector<std::uint8_t>;
std::vector<std::uint8_t>& g_domainBuffer = *new std::vector<std::uint8_t>;
std::vector<std::uint8_t>& g_contextBuffer = *new std::vector<std::uint8_t>;

// The measuring convention of every creating entry: ask for the size, then create in a
// buffer of that size, which must outlive the object.
template <class Call>
CmHandle Create(std::vector<std::uint8_t>& buffer, Call call) {
  std::uint32_t size = 0;
  CmHandle handle = 0;
  if (call(nullptr, &size, &handle) != crypto_module::kCmBufferTooSmall || size == 0 || size > (1u << 20)) return 0;
  buffer.assign(size, 0);
  if (call(buffer.data(), &size, &handle) != 0) return 0;
  return handle;
}

// Returns the bytes an entry answers after its size question.
template <class Call>
std::vector<std::uint8_t> Fetch(Call call) {
  std::uint32_t size = 0;
  if (call(nullptr, &size) != crypto_module::kCmBufferTooSmall || size == 0 || size > (1u << 20)) return {};
  std::vector<std::uint8_t> bytes(size);
  if (call(bytes.data(), &size) != 0 || size > bytes.size()) return {};
  bytes.resize(size);
  return bytes;
}

void UseRsaKey(CmHandle key, const std::uint8_t* data, std::uint32_t size) {
  for (std::uint32_t kind : {1u, 4u}) {
    (void)Fetch([&](std::uint8_t* b, std::uint32_t* s) { return g_table->CmAsymmetricGetKey(key, kind, b, s); });
  }
  for (std::uint32_t scheme : {0u, 2u}) {
    std::uint32_t seedLength = 0, outputSize = 0;
    const std::uint32_t length = size < 16 ? size : 16;
    if (g_table->CmAsymmetricEncrypt(key, scheme, data, length, nullptr, &seedLength, nullptr, &outputSize) ==
            crypto_module::kCmBufferTooSmall &&
        seedLength <= 4096 && outputSize <= 4096) {
      std::vector<std::uint8_t> seed(seedLength, 0x5A), output(outputSize);
      (void)g_table->CmAsymmetricEncrypt(key, scheme, data, length, seed.data(), &seedLength, output.data(),
                                         &outputSize);
    }
    std::vector<std::uint8_t> plain(1024);
    std::uint32_t plainSize = static_cast<std::uint32_t>(plain.size());
    (void)g_table->CmAsymmetricDecrypt(key, scheme, data, size, plain.data(), &plainSize);
  }
}

void ImportRsa(std::uint32_t format, const std::uint8_t* data, std::uint32_t size) {
  std::vector<std::uint8_t> buffer;
  const CmHandle key = Create(buffer, [&](std::uint8_t* b, std::uint32_t* s, CmHandle* h) {
    return g_table->CmAsymmetricCreate(1, format, data, size, b, s, h);
  });
  if (key == 0) return;
  UseRsaKey(key, data, size);
  if (g_table->CmAsymmetricDestroy(key) != 0) std::abort();
}

// Input: bit length (2 bytes), exponent length (1 byte), exponent, the rest the modulus.
void BuildRsa(const std::uint8_t* data, std::uint32_t size) {
  if (size < 3) return;
  CmRsaKeyComponents components{};
  components.bitLength = static_cast<std::uint32_t>(data[0] | data[1] << 8);
  const std::uint32_t exponentLength = data[2] < size - 3 ? data[2] : size - 3;
  components.publicExponent = {data + 3, exponentLength};
  components.modulus = {data + 3 + exponentLength, size - 3 - exponentLength};
  std::uint32_t required = 0;
  if (g_table->CmAsymmetricBuildRsaKey(&components, nullptr, 0, &required) != crypto_module::kCmBufferTooSmall ||
      required == 0 || required > (1u << 20)) {
    return;
  }
  std::vector<std::uint8_t> blob(required);
  if (g_table->CmAsymmetricBuildRsaKey(&components, blob.data(), required, &required) != 0) return;
  ImportRsa(4, blob.data(), required);
}

void UseContext(CmHandle context) {
  const std::vector<std::uint8_t> own = Fetch(
      [&](std::uint8_t* b, std::uint32_t* s) { return g_table->CmKeyAgreementContextGetPublic(context, b, s); });
  for (std::uint32_t kind : {1u, 4u}) {
    (void)Fetch(
        [&](std::uint8_t* b, std::uint32_t* s) { return g_table->CmKeyAgreementContextExport(context, kind, b, s); });
  }
  std::uint8_t secret[64];
  std::uint32_t secretSize = sizeof secret;
  (void)g_table->CmKeyAgreementComputeKey(context, own.data(), static_cast<std::uint32_t>(own.size()), secret,
                                          &secretSize);
}

void ImportContext(const std::uint8_t* data, std::uint32_t size) {
  std::vector<std::uint8_t> buffer;
  const CmHandle context = Create(buffer, [&](std::uint8_t* b, std::uint32_t* s, CmHandle* h) {
    return g_table->CmKeyAgreementContextImport(data, size, b, s, h);
  });
  if (context == 0) return;
  UseContext(context);
  if (g_table->CmKeyAgreementContextDestroy(context) != 0) std::abort();
}

void ComputeWithPeer(const std::uint8_t* data, std::uint32_t size) {
  std::uint8_t secret[64];
  std::uint32_t secretSize = sizeof secret;
  (void)g_table->CmKeyAgreementComputeKey(g_context, data, size, secret, &secretSize);
  secretSize = 0;
  (void)g_table->CmKeyAgreementComputeKey(g_context, data, size, nullptr, &secretSize);
}

void ImportSymmetric(const std::uint8_t* data, std::uint32_t size) {
  std::vector<std::uint8_t> buffer;
  const CmHandle key = Create(buffer, [&](std::uint8_t* b, std::uint32_t* s, CmHandle* h) {
    return g_table->CmSymmetricImport(data, size, b, s, h);
  });
  if (key == 0) return;
  std::uint32_t value = 0;
  for (std::uint32_t property : {5u, 6u, 7u}) (void)g_table->CmSymmetricGetProperty(key, property, &value);
  (void)Fetch([&](std::uint8_t* b, std::uint32_t* s) { return g_table->CmSymmetricExport(key, b, s); });
  std::uint8_t block[64] = {};
  std::uint8_t out[64];
  std::uint32_t outSize = sizeof out;
  std::uint8_t iv[16] = {};
  (void)g_table->CmSymmetricEncrypt(key, block, 32, iv, sizeof iv, out, &outSize);
  outSize = sizeof out;
  (void)g_table->CmSymmetricEncrypt(key, block, 32, nullptr, 0, out, &outSize);
  if (g_table->CmSymmetricDestroy(key) != 0) std::abort();
}

// The objects go and the connection ends before the leak check at exit: the module's
// registry lives as long as a connection does.
void Release() {
  if (g_context != 0) (void)g_table->CmKeyAgreementContextDestroy(g_context);
  if (g_domain != 0) (void)g_table->CmKeyAgreementDomainDestroy(g_domain);
  if (g_drbg != 0) (void)g_table->CmDrbgDestroy(g_drbg);
  (void)g_table->CmDeinitialize();
  CmProxyDisconnect();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (CmProxyConnect(u"aes256\\tesvor.dll") != 0) std::abort();
  g_table = fde::crypto::CurrentExportTable();
  if (g_table == nullptr || g_table->CmInitialize() != 0 || g_table->CmSetConfig(1, 1) != 0) std::abort();
  std::atexit(Release);
  static const std::uint8_t kEntropy[32] = {1, 2, 3};
  static const std::uint8_t kNonce[16] = {4, 5, 6};
  g_drbg = Create(g_drbgBuffer, [](std::uint8_t* b, std::uint32_t* s, CmHandle* h) {
    return g_table->CmDrbgCreate(2, 256, kEntropy, sizeof kEntropy, kNonce, sizeof kNonce, nullptr, 0, b, s, h);
  });
  g_domain = Create(g_domainBuffer, [](std::uint8_t* b, std::uint32_t* s, CmHandle* h) {
    return g_table->CmKeyAgreementDomainCreate(1, 1, b, s, h);
  });
  g_context = Create(g_contextBuffer, [](std::uint8_t* b, std::uint32_t* s, CmHandle* h) {
    return g_table->CmKeyAgreementContextGenerate(g_domain, g_drbg, b, s, h);
  });
  if (g_drbg == 0 || g_domain == 0 || g_context == 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t inputSize) {
  if (inputSize < 1 || inputSize > 65536) return 0;
  const std::uint8_t* data = input + 1;
  const auto size = static_cast<std::uint32_t>(inputSize - 1);
  switch (input[0] % 6) {
    case 0: ImportRsa(2, data, size); break;
    case 1: ImportRsa(4, data, size); break;
    case 2: BuildRsa(data, size); break;
    case 3: ImportContext(data, size); break;
    case 4: ComputeWithPeer(data, size); break;
    case 5: ImportSymmetric(data, size); break;
  }
  return 0;
}

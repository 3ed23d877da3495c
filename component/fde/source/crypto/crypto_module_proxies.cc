/*
 * Gives each entry of the crypto module's export table a free function of the same name. Each
 * proxy reads the published table through CurrentExportTable once per call. It returns
 * kNotInitialized when no module is connected, kNotImplemented when the entry is null, and
 * otherwise the entry's own result. Most proxies pass their arguments straight through. A few fix
 * the algorithm, key size, exponent or scheme themselves, reorder arguments, or turn a pointer
 * range into a length, so their signatures differ from the table entries'. No proxy keeps state or
 * takes the connection lock.
 */
#include "crypto/crypto_module_proxies.h"

#include "component/ulo/result/result_code.h"
#include "crypto/crypto_module_connection.h"

namespace {

// CmHashCreate always passes these two values, so callers of the hash proxies cannot choose
// another algorithm or digest size.
constexpr std::uint32_t kHashAlgorithm = crypto_module::kHashSha256;
constexpr std::uint32_t kHashBits = crypto_module::kHashSha256Bits;

}  // namespace

// Reads the table once, refuses a missing table or entry, then calls the entry.
#define CM_PROXY_CALL(entry, ...)                                                  \
  const CryptoModuleExportTable* table = fde::crypto::CurrentExportTable();       \
  if (table == nullptr) return ulo::result::kNotInitialized;                       \
  if (table->entry == nullptr) return ulo::result::kNotImplemented;                \
  return table->entry(__VA_ARGS__)

CmResult CmGetVersion(std::uint16_t* part1, std::uint16_t* part2, std::uint16_t* part3,
                      std::uint16_t* part4) noexcept {
  // Before a connect this returns kNotInitialized without writing any of the four outputs.
  CM_PROXY_CALL(CmGetVersion, part1, part2, part3, part4);
}
// Connecting calls this same entry directly through the table. This proxy reaches it only after
// the table has been published.
CmResult CmGetVersionInfo(CmVersionInfo* info) noexcept { CM_PROXY_CALL(CmGetVersionInfo, info); }
// Connecting calls only CmGetVersionInfo on the module, so calling this entry is left to the
// callers of this proxy.
CmResult CmInitialize() noexcept { CM_PROXY_CALL(CmInitialize); }
CmResult CmDeinitialize() noexcept { CM_PROXY_CALL(CmDeinitialize); }
CmResult CmSetConfig(std::uint32_t configId, std::uint32_t value) noexcept {
  CM_PROXY_CALL(CmSetConfig, configId, value);
}

CmResult CmSymmetricCreate(std::uint32_t algorithm, std::uint32_t mode, std::uint32_t keyBits,
                           const std::uint8_t* key, std::uint32_t keyLength, std::uint8_t* buffer,
                           std::uint32_t* size, CmHandle* handle) noexcept {
  // Every argument passes through unchanged, including the caller-chosen algorithm, unlike
  // CmSymmetricGenerateKey below.
  CM_PROXY_CALL(CmSymmetricCreate, algorithm, mode, keyBits, key, keyLength, buffer, size, handle);
}
CmResult CmSymmetricDestroy(CmHandle handle) noexcept { CM_PROXY_CALL(CmSymmetricDestroy, handle); }
CmResult CmSymmetricEncrypt(CmHandle handle, const std::uint8_t* input, std::uint32_t inputLength,
                            const std::uint8_t* iv, std::uint32_t ivLength, std::uint8_t* output,
                            std::uint32_t* outputSize) noexcept {
  CM_PROXY_CALL(CmSymmetricEncrypt, handle, input, inputLength, iv, ivLength, output, outputSize);
}
CmResult CmSymmetricDecrypt(CmHandle handle, const std::uint8_t* input, std::uint32_t inputLength,
                            const std::uint8_t* iv, std::uint32_t ivLength, std::uint8_t* output,
                            std::uint32_t* outputSize) noexcept {
  CM_PROXY_CALL(CmSymmetricDecrypt, handle, input, inputLength, iv, ivLength, output, outputSize);
}
CmResult CmSymmetricImport(const std::uint8_t* blob, std::uint32_t blobLength, std::uint8_t* buffer,
                           std::uint32_t* size, CmHandle* handle) noexcept {
  CM_PROXY_CALL(CmSymmetricImport, blob, blobLength, buffer, size, handle);
}
CmResult CmSymmetricExport(CmHandle handle, std::uint8_t* buffer, std::uint32_t* size) noexcept {
  CM_PROXY_CALL(CmSymmetricExport, handle, buffer, size);
}
CmResult CmSymmetricGetKey(CmHandle handle, std::uint8_t* buffer, std::uint32_t* size) noexcept {
  CM_PROXY_CALL(CmSymmetricGetKey, handle, buffer, size);
}
CmResult CmSymmetricGenerateKey(std::uint32_t mode, std::uint32_t keyBits, CmHandle drbg,
                                std::uint8_t* buffer, std::uint32_t* size) noexcept {
  // The algorithm is fixed to kSymmetricAlgorithmAes256 and placed first, so the entry takes one
  // more argument than the proxy does. Callers choose only the mode and the key bits.
  CM_PROXY_CALL(CmSymmetricGenerateKey, crypto_module::kSymmetricAlgorithmAes256, mode, keyBits, drbg, buffer,
                size);
}
CmResult CmSymmetricGetProperty(CmHandle handle, std::uint32_t propertyId, std::uint32_t* value) noexcept {
  CM_PROXY_CALL(CmSymmetricGetProperty, handle, propertyId, value);
}

CmResult CmMacPbkdf(CmHandle mac, const std::uint8_t* password, std::uint32_t passwordLength,
                    const std::uint8_t* salt, std::uint32_t saltLength, std::uint32_t iterations,
                    std::uint8_t* output, std::uint32_t outputLength) noexcept {
  // The output length is passed as a plain value here, not as an in/out size pointer as in the
  // symmetric calls.
  CM_PROXY_CALL(CmMacPbkdf, mac, password, passwordLength, salt, saltLength, iterations, output, outputLength);
}
CmResult CmMacCreate(std::int32_t hashAlgorithm, std::int32_t variant, std::int32_t bits,
                     const std::uint8_t* key, std::uint32_t keyLength, std::uint8_t* buffer,
                     std::uint32_t* size, CmHandle* handle) noexcept {
  // The hash algorithm, variant and bits are signed here, unlike the unsigned values of the
  // symmetric proxies, and pass through as given.
  CM_PROXY_CALL(CmMacCreate, hashAlgorithm, variant, bits, key, keyLength, buffer, size, handle);
}
CmResult CmMacDestroy(CmHandle handle) noexcept { CM_PROXY_CALL(CmMacDestroy, handle); }
CmResult CmMacUpdate(CmHandle handle, const std::uint8_t* data, std::uint32_t length) noexcept {
  CM_PROXY_CALL(CmMacUpdate, handle, data, length);
}
CmResult CmMacFinish(CmHandle handle, std::uint8_t* output, std::uint32_t outputLength) noexcept {
  CM_PROXY_CALL(CmMacFinish, handle, output, outputLength);
}

CmResult CmHashCreate(std::uint8_t* buffer, std::uint32_t* size, CmHandle* handle) noexcept {
  // kHashAlgorithm and kHashBits are placed ahead of the caller's three arguments, so the entry
  // receives five.
  CM_PROXY_CALL(CmHashCreate, kHashAlgorithm, kHashBits, buffer, size, handle);
}
CmResult CmHashDestroy(CmHandle handle) noexcept { CM_PROXY_CALL(CmHashDestroy, handle); }
CmResult CmHashUpdate(CmHandle handle, const std::uint8_t* data, std::uint32_t length) noexcept {
  CM_PROXY_CALL(CmHashUpdate, handle, data, length);
}
CmResult CmHashFinish(CmHandle handle, std::uint8_t* output, std::uint32_t outputLength) noexcept {
  CM_PROXY_CALL(CmHashFinish, handle, output, outputLength);
}
CmResult CmHashGetProperty(CmHandle handle, std::uint32_t propertyId, std::uint32_t* value) noexcept {
  CM_PROXY_CALL(CmHashGetProperty, handle, propertyId, value);
}

CmResult CmDrbgCreate(std::int32_t algorithm, std::int32_t bits, const std::uint8_t* entropy,
                      std::uint32_t entropyLength, const std::uint8_t* nonce, std::uint32_t nonceLength,
                      const std::uint8_t* personalization, std::uint32_t personalizationLength,
                      std::uint8_t* buffer, std::uint32_t* size, CmHandle* handle) noexcept {
  // All eleven arguments pass through in the same order. The buffer and size follow the same
  // pattern as the other create calls.
  CM_PROXY_CALL(CmDrbgCreate, algorithm, bits, entropy, entropyLength, nonce, nonceLength, personalization,
                personalizationLength, buffer, size, handle);
}
CmResult CmDrbgDestroy(CmHandle handle) noexcept { CM_PROXY_CALL(CmDrbgDestroy, handle); }
CmResult CmDrbgGenerate(CmHandle handle, const std::uint8_t* additionalInput,
                        std::uint32_t additionalInputLength, std::uint32_t count, std::uint8_t* output,
                        std::uint32_t* mayContinue) noexcept {
  CM_PROXY_CALL(CmDrbgGenerate, handle, additionalInput, additionalInputLength, count, output, mayContinue);
}

CmResult CmAsymmetricGenerateKeyPair(CmHandle drbg, std::uint8_t* buffer, std::uint32_t* size) noexcept {
  // The algorithm, key bits and public exponent are all fixed to the module's RSA constants, so
  // every pair generated through this proxy has the same size and exponent. The caller supplies
  // only the DRBG handle and the output.
  CM_PROXY_CALL(CmAsymmetricGenerateKeyPair, crypto_module::kAsymmetricAlgorithmRsa, crypto_module::kRsaKeyBits,
                crypto_module::kRsaPublicExponent, drbg, buffer, size);
}
CmResult CmAsymmetricCreate(std::uint32_t keyFormat, const std::uint8_t* key, std::uint32_t keyLength,
                            std::uint8_t* buffer, std::uint32_t* size, CmHandle* handle) noexcept {
  // The algorithm is fixed to RSA, so only the key format and key bytes vary between calls.
  CM_PROXY_CALL(CmAsymmetricCreate, crypto_module::kAsymmetricAlgorithmRsa, keyFormat, key, keyLength, buffer,
                size, handle);
}
CmResult CmAsymmetricDestroy(CmHandle handle) noexcept { CM_PROXY_CALL(CmAsymmetricDestroy, handle); }
CmResult CmAsymmetricGetKey(CmHandle handle, std::uint32_t keyKind, std::uint8_t* buffer,
                            std::uint32_t* size) noexcept {
  CM_PROXY_CALL(CmAsymmetricGetKey, handle, keyKind, buffer, size);
}
CmResult CmAsymmetricEncrypt(CmHandle handle, std::uint32_t scheme, const std::uint8_t* input,
                             std::uint32_t inputLength, const std::uint8_t* seed, std::uint32_t* seedLength,
                             std::uint8_t* output, std::uint32_t* outputSize) noexcept {
  // Here the caller passes the padding scheme, while CmAsymmetricDecrypt fixes its own.
  CM_PROXY_CALL(CmAsymmetricEncrypt, handle, scheme, input, inputLength, seed, seedLength, output, outputSize);
}
CmResult CmAsymmetricDecrypt(CmHandle handle, const std::uint8_t* input, std::uint32_t inputLength,
                             std::uint8_t* output, std::uint32_t* outputSize) noexcept {
  // The scheme is fixed to kSchemeOaepSha256 and inserted after the handle, so the entry takes one
  // more argument than the proxy.
  CM_PROXY_CALL(CmAsymmetricDecrypt, handle, crypto_module::kSchemeOaepSha256, input, inputLength, output,
                outputSize);
}
CmResult CmAsymmetricBuildRsaKey(const CmRsaKeyComponents* components, std::uint32_t* requiredSize,
                                 std::uint8_t* output, std::uint32_t outputLength) noexcept {
  // The proxy takes requiredSize second, but the entry takes it last, after the output buffer and
  // its length. Callers must follow the proxy's order, not the table's.
  CM_PROXY_CALL(CmAsymmetricBuildRsaKey, components, output, outputLength, requiredSize);
}

CmResult CmKeyAgreementDomainCreate(std::uint32_t parameter1, std::uint32_t parameter2, std::uint8_t* buffer,
                                    std::uint32_t* size, CmHandle* handle) noexcept {
  // A domain comes first: CmKeyAgreementContextGenerate takes its handle, together with a DRBG
  // handle, to produce a context.
  CM_PROXY_CALL(CmKeyAgreementDomainCreate, parameter1, parameter2, buffer, size, handle);
}
CmResult CmKeyAgreementContextGenerate(CmHandle domain, CmHandle drbg, std::uint8_t* buffer,
                                       std::uint32_t* size, CmHandle* handle) noexcept {
  CM_PROXY_CALL(CmKeyAgreementContextGenerate, domain, drbg, buffer, size, handle);
}
CmResult CmKeyAgreementGetProperty(CmHandle context, std::uint32_t propertyId, std::uint32_t* value) noexcept {
  CM_PROXY_CALL(CmKeyAgreementGetProperty, context, propertyId, value);
}
CmResult CmKeyAgreementContextExport(CmHandle context, std::uint32_t kind, std::uint8_t* buffer,
                                     std::uint32_t* size) noexcept {
  CM_PROXY_CALL(CmKeyAgreementContextExport, context, kind, buffer, size);
}
CmResult CmKeyAgreementContextImport(const std::uint8_t* begin, const std::uint8_t* end, std::uint8_t* buffer,
                                     std::uint32_t* size, CmHandle* handle) noexcept {
  // The range [begin, end) becomes a length by subtracting the pointers, so `end` must not be
  // before `begin`. For example, begin at p and end at p+64 passes 64 as the blob length.
  CM_PROXY_CALL(CmKeyAgreementContextImport, begin, static_cast<std::uint32_t>(end - begin), buffer, size,
                handle);
}
CmResult CmKeyAgreementContextGetPublic(CmHandle context, std::uint8_t* buffer, std::uint32_t* size) noexcept {
  CM_PROXY_CALL(CmKeyAgreementContextGetPublic, context, buffer, size);
}
CmResult CmKeyAgreementComputeKey(CmHandle context, const std::uint8_t* peer, std::uint32_t peerLength,
                                  std::uint8_t* output, std::uint32_t* outputSize) noexcept {
  // The context and the peer's public data go in. The result is written to `output`, and its size
  // goes through the in/out `outputSize`.
  CM_PROXY_CALL(CmKeyAgreementComputeKey, context, peer, peerLength, output, outputSize);
}
CmResult CmKeyAgreementContextDestroy(CmHandle handle) noexcept {
  // Contexts and domains have separate destroy entries, so each handle made by the calls above
  // needs its own matching destroy call.
  CM_PROXY_CALL(CmKeyAgreementContextDestroy, handle);
}
CmResult CmKeyAgreementDomainDestroy(CmHandle handle) noexcept { CM_PROXY_CALL(CmKeyAgreementDomainDestroy, handle); }

#undef CM_PROXY_CALL

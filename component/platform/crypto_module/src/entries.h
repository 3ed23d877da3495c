// The module's entries, one group per file; export_table.cc puts them in the table.
#pragma once

#include "crypto_module/export_table.h"

namespace crypto_module {

using std::uint8_t;
using std::uint32_t;
using std::int32_t;

// Writes the four version parts; any null pointer gives kCmBadArgument and writes nothing.
CmResult GetVersion(std::uint16_t* part1, std::uint16_t* part2, std::uint16_t* part3,
                    std::uint16_t* part4);
// The caller sets info->size to the size it allocated; a smaller value gives kCmBufferTooSmall,
// otherwise size is reset to the module's struct size and name points to static storage.
CmResult GetVersionInfo(CmVersionInfo* info);
// Starts OpenSSL and opens a connection; Deinitialize closes it and clears the test settings.
CmResult Initialize();
CmResult Deinitialize();
// Accepts the memory-allocation id only with value 1, the deterministic-DRBG flag only as 0 or 1,
// and any reseed limit; other ids give kCmUnsupported.
CmResult SetConfig(uint32_t configId, uint32_t value);

// Only SHA-256 at kHashSha256Bits is accepted; creation goes through PrepareCreation with the
// caller's buffer, size and handle.
CmResult HashCreate(uint32_t algorithm, uint32_t bits, uint8_t* buffer, uint32_t* size,
                    CmHandle* handle);
CmResult HashDestroy(CmHandle handle);
CmResult HashUpdate(CmHandle handle, const uint8_t* data, uint32_t length);
// Finishes a copy, so the handle keeps accepting updates; outputLength must be at least 32.
CmResult HashFinish(CmHandle handle, uint8_t* output, uint32_t outputLength);
CmResult HashGetProperty(CmHandle handle, uint32_t propertyId, uint32_t* value);

CmResult MacCreate(int32_t hashAlgorithm, int32_t variant, int32_t bits, const uint8_t* key,
                   uint32_t keyLength, uint8_t* buffer, uint32_t* size, CmHandle* handle);
CmResult MacDestroy(CmHandle handle);
CmResult MacUpdate(CmHandle handle, const uint8_t* data, uint32_t length);
CmResult MacFinish(CmHandle handle, uint8_t* output, uint32_t outputLength);
CmResult MacPbkdf(CmHandle mac, const uint8_t* password, uint32_t passwordLength,
                  const uint8_t* salt, uint32_t saltLength, uint32_t iterations,
                  uint8_t* output, uint32_t outputLength);

// Only kDrbgHmacSha256 at kDrbgBits; the seed material is checked with ValidData before any
// storage is prepared.
CmResult DrbgCreate(int32_t algorithm, int32_t bits, const uint8_t* entropy,
                    uint32_t entropyLength, const uint8_t* nonce, uint32_t nonceLength,
                    const uint8_t* personalization, uint32_t personalizationLength,
                    uint8_t* buffer, uint32_t* size, CmHandle* handle);
CmResult DrbgDestroy(CmHandle handle);
// count is capped at kDrbgMaxRequest bytes and mayContinue must be non-null; a refused request
// leaves mayContinue untouched.
CmResult DrbgGenerate(CmHandle handle, const uint8_t* additionalInput,
                      uint32_t additionalInputLength, uint32_t count, uint8_t* output,
                      uint32_t* mayContinue);

CmResult SymmetricCreate(uint32_t algorithm, uint32_t mode, uint32_t keyBits,
                         const uint8_t* key, uint32_t keyLength, uint8_t* buffer,
                         uint32_t* size, CmHandle* handle);
CmResult SymmetricDestroy(CmHandle handle);
CmResult SymmetricEncrypt(CmHandle handle, const uint8_t* input, uint32_t inputLength,
                          const uint8_t* iv, uint32_t ivLength, uint8_t* output,
                          uint32_t* outputSize);
CmResult SymmetricDecrypt(CmHandle handle, const uint8_t* input, uint32_t inputLength,
                          const uint8_t* iv, uint32_t ivLength, uint8_t* output,
                          uint32_t* outputSize);
CmResult SymmetricImport(const uint8_t* blob, uint32_t blobLength, uint8_t* buffer,
                         uint32_t* size, CmHandle* handle);
CmResult SymmetricExport(CmHandle handle, uint8_t* buffer, uint32_t* size);
CmResult SymmetricGetKey(CmHandle handle, uint8_t* buffer, uint32_t* size);
CmResult SymmetricGenerateKey(uint32_t algorithm, uint32_t mode, uint32_t keyBits,
                              CmHandle drbg, uint8_t* buffer, uint32_t* size);
CmResult SymmetricGetProperty(CmHandle handle, uint32_t propertyId, uint32_t* value);

CmResult AsymmetricGenerateKeyPair(uint32_t algorithm, uint32_t keyBits,
                                   uint32_t publicExponent, CmHandle drbg, uint8_t* buffer,
                                   uint32_t* size);
CmResult AsymmetricCreate(uint32_t algorithm, uint32_t keyFormat, const uint8_t* key,
                          uint32_t keyLength, uint8_t* buffer, uint32_t* size,
                          CmHandle* handle);
CmResult AsymmetricDestroy(CmHandle handle);
CmResult AsymmetricGetKey(CmHandle handle, uint32_t keyKind, uint8_t* buffer,
                          uint32_t* size);
CmResult AsymmetricEncrypt(CmHandle handle, uint32_t scheme, const uint8_t* input,
                           uint32_t inputLength, const uint8_t* seed, uint32_t* seedLength,
                           uint8_t* output, uint32_t* outputSize);
CmResult AsymmetricDecrypt(CmHandle handle, uint32_t scheme, const uint8_t* input,
                           uint32_t inputLength, uint8_t* output, uint32_t* outputSize);
CmResult AsymmetricBuildRsaKey(const CmRsaKeyComponents* components, uint8_t* output,
                               uint32_t outputLength, uint32_t* requiredSize);

// parameter1 must be kKeyAgreementEcdh and parameter2 kKeyAgreementCurveP256; the domain stores
// only the curve.
CmResult KeyAgreementDomainCreate(uint32_t parameter1, uint32_t parameter2, uint8_t* buffer,
                                  uint32_t* size, CmHandle* handle);
CmResult KeyAgreementDomainDestroy(CmHandle handle);
// Draws 40 bytes from drbg, so a spent generator makes this fail with kCmBadArgument.
CmResult KeyAgreementContextGenerate(CmHandle domain, CmHandle drbg, uint8_t* buffer,
                                     uint32_t* size, CmHandle* handle);
CmResult KeyAgreementGetProperty(CmHandle context, uint32_t propertyId, uint32_t* value);
// Once the handle and kind pass, *size always receives the needed byte count, 109 with the scalar
// and 77 without, so a null buffer serves as a size query.
CmResult KeyAgreementContextExport(CmHandle context, uint32_t kind, uint8_t* buffer,
                                   uint32_t* size);
// blobLength must equal the exact size for its kind; the point and, for private blobs, the scalar
// are checked before storage is placed.
CmResult KeyAgreementContextImport(const uint8_t* blob, uint32_t blobLength,
                                   uint8_t* buffer, uint32_t* size, CmHandle* handle);
CmResult KeyAgreementContextGetPublic(CmHandle context, uint8_t* buffer, uint32_t* size);
// Needs a context holding a private scalar; writes the 32-byte shared x-coordinate and sets
// *outputSize to 32.
CmResult KeyAgreementComputeKey(CmHandle context, const uint8_t* peer, uint32_t peerLength,
                                uint8_t* output, uint32_t* outputSize);
CmResult KeyAgreementContextDestroy(CmHandle handle);

}  // namespace crypto_module

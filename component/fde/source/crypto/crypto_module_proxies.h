/*
 * Declares the free functions through which the rest of the system reaches the crypto module, one
 * family per object kind: version and lifecycle, symmetric keys, MACs, hashes, random generators,
 * asymmetric keys and key agreement. Creating entries take a caller buffer, an in/out size and an
 * out handle. The fuzzers' Create helper shows the convention: ask first with a null buffer, get
 * kCmBufferTooSmall with the needed size, then create in a buffer that must outlive the handle.
 * Each handle is released with its family's Destroy entry before that buffer goes. Every function
 * is noexcept and returns a CmResult.
 */
#pragma once
// One proxy per crypto-module entry, named like the entry. Each reads the published
// table: 0x8000006B ("Not initialized") while nothing is connected, 0x80000043 ("Not
// implemented") when the module leaves the entry null; otherwise the entry's own
// result. Where the system always passes the same numbers the proxy adds them itself
// (hash 3/256, symmetric key generation algorithm 2, RSA 1/2048/65537, asymmetric
// algorithm 1, decryption scheme 2).

#include <cstdint>

#include "crypto_module/export_table.h"

CmResult CmGetVersion(std::uint16_t* part1, std::uint16_t* part2, std::uint16_t* part3,
                      std::uint16_t* part4) noexcept;
CmResult CmGetVersionInfo(CmVersionInfo* info) noexcept;
// The fuzzers call this once, right after CmProxyConnect, and follow it with CmSetConfig(1, 1)
// before creating any object.
CmResult CmInitialize() noexcept;
// Paired with CmInitialize; the import fuzzer calls it only after destroying its context, domain
// and generator, and disconnects right after.
CmResult CmDeinitialize() noexcept;
CmResult CmSetConfig(std::uint32_t configId, std::uint32_t value) noexcept;

// Measure then create: with a null buffer, *size receives the needed byte count, and the handle is
// usable only while that buffer lives.
CmResult CmSymmetricCreate(std::uint32_t algorithm, std::uint32_t mode, std::uint32_t keyBits,
                           const std::uint8_t* key, std::uint32_t keyLength, std::uint8_t* buffer,
                           std::uint32_t* size, CmHandle* handle) noexcept;
CmResult CmSymmetricDestroy(CmHandle handle) noexcept;
// *outputSize is in/out and starts as the output capacity; an empty IV is passed as null with
// length 0.
CmResult CmSymmetricEncrypt(CmHandle handle, const std::uint8_t* input, std::uint32_t inputLength,
                            const std::uint8_t* iv, std::uint32_t ivLength, std::uint8_t* output,
                            std::uint32_t* outputSize) noexcept;
CmResult CmSymmetricDecrypt(CmHandle handle, const std::uint8_t* input, std::uint32_t inputLength,
                            const std::uint8_t* iv, std::uint32_t ivLength, std::uint8_t* output,
                            std::uint32_t* outputSize) noexcept;
CmResult CmSymmetricImport(const std::uint8_t* blob, std::uint32_t blobLength, std::uint8_t* buffer,
                           std::uint32_t* size, CmHandle* handle) noexcept;
// Answers a null buffer with kCmBufferTooSmall and the blob size in *size, so it can be measured
// before the copy.
CmResult CmSymmetricExport(CmHandle handle, std::uint8_t* buffer, std::uint32_t* size) noexcept;
CmResult CmSymmetricGetKey(CmHandle handle, std::uint8_t* buffer, std::uint32_t* size) noexcept;
// Algorithm 2 supplied.
CmResult CmSymmetricGenerateKey(std::uint32_t mode, std::uint32_t keyBits, CmHandle drbg,
                                std::uint8_t* buffer, std::uint32_t* size) noexcept;
CmResult CmSymmetricGetProperty(CmHandle handle, std::uint32_t propertyId, std::uint32_t* value) noexcept;

// Unlike most outputs here, the derived length is fixed by outputLength rather than returned
// through a pointer; mac is a handle from CmMacCreate.
CmResult CmMacPbkdf(CmHandle mac, const std::uint8_t* password, std::uint32_t passwordLength,
                    const std::uint8_t* salt, std::uint32_t saltLength, std::uint32_t iterations,
                    std::uint8_t* output, std::uint32_t outputLength) noexcept;
CmResult CmMacCreate(std::int32_t hashAlgorithm, std::int32_t variant, std::int32_t bits,
                     const std::uint8_t* key, std::uint32_t keyLength, std::uint8_t* buffer,
                     std::uint32_t* size, CmHandle* handle) noexcept;
CmResult CmMacDestroy(CmHandle handle) noexcept;
CmResult CmMacUpdate(CmHandle handle, const std::uint8_t* data, std::uint32_t length) noexcept;
CmResult CmMacFinish(CmHandle handle, std::uint8_t* output, std::uint32_t outputLength) noexcept;

// Hash 3 (SHA-256) with 256 bits supplied.
CmResult CmHashCreate(std::uint8_t* buffer, std::uint32_t* size, CmHandle* handle) noexcept;
CmResult CmHashDestroy(CmHandle handle) noexcept;
CmResult CmHashUpdate(CmHandle handle, const std::uint8_t* data, std::uint32_t length) noexcept;
CmResult CmHashFinish(CmHandle handle, std::uint8_t* output, std::uint32_t outputLength) noexcept;
CmResult CmHashGetProperty(CmHandle handle, std::uint32_t propertyId, std::uint32_t* value) noexcept;

// Each of entropy, nonce and personalization may be null with length zero; Drbg::Create passes
// empty ranges that way.
CmResult CmDrbgCreate(std::int32_t algorithm, std::int32_t bits, const std::uint8_t* entropy,
                      std::uint32_t entropyLength, const std::uint8_t* nonce, std::uint32_t nonceLength,
                      const std::uint8_t* personalization, std::uint32_t personalizationLength,
                      std::uint8_t* buffer, std::uint32_t* size, CmHandle* handle) noexcept;
CmResult CmDrbgDestroy(CmHandle handle) noexcept;
// *mayContinue comes back zero once the module reports the generator spent; Drbg::Generate then
// destroys it.
CmResult CmDrbgGenerate(CmHandle handle, const std::uint8_t* additionalInput,
                        std::uint32_t additionalInputLength, std::uint32_t count, std::uint8_t* output,
                        std::uint32_t* mayContinue) noexcept;

// RSA, 2048 bits, exponent 65537 supplied.
CmResult CmAsymmetricGenerateKeyPair(CmHandle drbg, std::uint8_t* buffer, std::uint32_t* size) noexcept;
// Algorithm 1 (RSA) supplied.
CmResult CmAsymmetricCreate(std::uint32_t keyFormat, const std::uint8_t* key, std::uint32_t keyLength,
                            std::uint8_t* buffer, std::uint32_t* size, CmHandle* handle) noexcept;
CmResult CmAsymmetricDestroy(CmHandle handle) noexcept;
CmResult CmAsymmetricGetKey(CmHandle handle, std::uint32_t keyKind, std::uint8_t* buffer,
                            std::uint32_t* size) noexcept;
// Here the caller picks the scheme and supplies the seed; a first call with null seed and output
// returns kCmBufferTooSmall and fills both *seedLength and *outputSize.
CmResult CmAsymmetricEncrypt(CmHandle handle, std::uint32_t scheme, const std::uint8_t* input,
                             std::uint32_t inputLength, const std::uint8_t* seed, std::uint32_t* seedLength,
                             std::uint8_t* output, std::uint32_t* outputSize) noexcept;
// Scheme 2 supplied.
CmResult CmAsymmetricDecrypt(CmHandle handle, const std::uint8_t* input, std::uint32_t inputLength,
                             std::uint8_t* output, std::uint32_t* outputSize) noexcept;
// Arguments as the callers hold them: record, required size, output, output length.
CmResult CmAsymmetricBuildRsaKey(const CmRsaKeyComponents* components, std::uint32_t* requiredSize,
                                 std::uint8_t* output, std::uint32_t outputLength) noexcept;

CmResult CmKeyAgreementDomainCreate(std::uint32_t parameter1, std::uint32_t parameter2, std::uint8_t* buffer,
                                    std::uint32_t* size, CmHandle* handle) noexcept;
// Needs a live domain from CmKeyAgreementDomainCreate and a live generator handle from
// CmDrbgCreate.
CmResult CmKeyAgreementContextGenerate(CmHandle domain, CmHandle drbg, std::uint8_t* buffer,
                                       std::uint32_t* size, CmHandle* handle) noexcept;
CmResult CmKeyAgreementGetProperty(CmHandle context, std::uint32_t propertyId, std::uint32_t* value) noexcept;
CmResult CmKeyAgreementContextExport(CmHandle context, std::uint32_t kind, std::uint8_t* buffer,
                                     std::uint32_t* size) noexcept;
// The blob as [begin, end).
CmResult CmKeyAgreementContextImport(const std::uint8_t* begin, const std::uint8_t* end, std::uint8_t* buffer,
                                     std::uint32_t* size, CmHandle* handle) noexcept;
CmResult CmKeyAgreementContextGetPublic(CmHandle context, std::uint8_t* buffer, std::uint32_t* size) noexcept;
// peer is the other side's public value, such as one returned by CmKeyAgreementContextGetPublic;
// *outputSize holds the secret buffer's capacity on entry.
CmResult CmKeyAgreementComputeKey(CmHandle context, const std::uint8_t* peer, std::uint32_t peerLength,
                                  std::uint8_t* output, std::uint32_t* outputSize) noexcept;
// The import fuzzer destroys its context before the domain and the generator it was made from.
CmResult CmKeyAgreementContextDestroy(CmHandle handle) noexcept;
CmResult CmKeyAgreementDomainDestroy(CmHandle handle) noexcept;

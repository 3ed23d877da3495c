// The crypto module's export table and the meaning of its numbers, shared by the
// module (libtesvor.so) and the program that loads it.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Module objects are named by 32-bit handles; 0 never names a live object.
using CmHandle = std::uint32_t;
using CmResult = std::int32_t;

// Filled by CmGetVersionInfo. The caller zeroes it and sets `size` to
// sizeof(CmVersionInfo); fields keep their order with native pointer width.
struct CmVersionInfo {
  std::uint32_t size;
  std::uint16_t part1;
  std::uint16_t part2;
  std::uint16_t part3;
  std::uint16_t part4;
  std::uint16_t edition;
  const char* name;  // NUL-terminated, owned by the module
};

// One big-endian integer of an RSA key: pointer and byte count (null and 0 when absent).
struct CmRsaKeyComponent {
  const std::uint8_t* data;
  std::uint32_t length;
};

// Input of CmAsymmetricBuildRsaKey: the bit length of the modulus, then the key's
// integers in PKCS #1 order. Only public keys are built: the exponent and the
// modulus are required, the other six components must stay empty.
struct CmRsaKeyComponents {
  std::uint32_t bitLength;
  CmRsaKeyComponent publicExponent;
  CmRsaKeyComponent privateExponent;
  CmRsaKeyComponent modulus;
  CmRsaKeyComponent prime1;
  CmRsaKeyComponent prime2;
  CmRsaKeyComponent exponent1;
  CmRsaKeyComponent exponent2;
  CmRsaKeyComponent coefficient;
};

// Entry signatures. Byte data is a pointer followed by a u32 length. A "size"
// pointer holds the caller's buffer size on entry and receives the size needed
// (on 0x80000044) or produced (on success). Creating entries build their object
// inside the caller's buffer, which must stay alive and in place until the
// object's destroy entry has been called.
using CmGetVersionFn = CmResult (*)(std::uint16_t* part1, std::uint16_t* part2,
                                    std::uint16_t* part3, std::uint16_t* part4);
using CmGetVersionInfoFn = CmResult (*)(CmVersionInfo* info);
using CmInitializeFn = CmResult (*)();
using CmDeinitializeFn = CmResult (*)();
using CmSetConfigFn = CmResult (*)(std::uint32_t configId, std::uint32_t value);

using CmSymmetricCreateFn = CmResult (*)(std::uint32_t algorithm, std::uint32_t mode,
                                         std::uint32_t keyBits, const std::uint8_t* key,
                                         std::uint32_t keyLength, std::uint8_t* buffer,
                                         std::uint32_t* size, CmHandle* handle);
using CmSymmetricDestroyFn = CmResult (*)(CmHandle handle);
using CmSymmetricCryptFn = CmResult (*)(CmHandle handle, const std::uint8_t* input,
                                        std::uint32_t inputLength, const std::uint8_t* iv,
                                        std::uint32_t ivLength, std::uint8_t* output,
                                        std::uint32_t* outputSize);
using CmSymmetricImportFn = CmResult (*)(const std::uint8_t* blob, std::uint32_t blobLength,
                                         std::uint8_t* buffer, std::uint32_t* size,
                                         CmHandle* handle);
using CmSymmetricExportFn = CmResult (*)(CmHandle handle, std::uint8_t* buffer,
                                         std::uint32_t* size);
using CmSymmetricGetKeyFn = CmResult (*)(CmHandle handle, std::uint8_t* buffer,
                                         std::uint32_t* size);
using CmSymmetricGenerateKeyFn = CmResult (*)(std::uint32_t algorithm, std::uint32_t mode,
                                              std::uint32_t keyBits, CmHandle drbg,
                                              std::uint8_t* buffer, std::uint32_t* size);
using CmGetPropertyFn = CmResult (*)(CmHandle handle, std::uint32_t propertyId,
                                     std::uint32_t* value);

using CmMacPbkdfFn = CmResult (*)(CmHandle mac, const std::uint8_t* password,
                                  std::uint32_t passwordLength, const std::uint8_t* salt,
                                  std::uint32_t saltLength, std::uint32_t iterations,
                                  std::uint8_t* output, std::uint32_t outputLength);
using CmMacCreateFn = CmResult (*)(std::int32_t hashAlgorithm, std::int32_t variant,
                                   std::int32_t bits, const std::uint8_t* key,
                                   std::uint32_t keyLength, std::uint8_t* buffer,
                                   std::uint32_t* size, CmHandle* handle);
using CmDestroyFn = CmResult (*)(CmHandle handle);
using CmUpdateFn = CmResult (*)(CmHandle handle, const std::uint8_t* data,
                                std::uint32_t length);
using CmFinishFn = CmResult (*)(CmHandle handle, std::uint8_t* output,
                                std::uint32_t outputLength);
using CmHashCreateFn = CmResult (*)(std::uint32_t hashAlgorithm, std::uint32_t bits,
                                    std::uint8_t* buffer, std::uint32_t* size,
                                    CmHandle* handle);

using CmDrbgCreateFn = CmResult (*)(std::int32_t algorithm, std::int32_t bits,
                                    const std::uint8_t* entropy, std::uint32_t entropyLength,
                                    const std::uint8_t* nonce, std::uint32_t nonceLength,
                                    const std::uint8_t* personalization,
                                    std::uint32_t personalizationLength,
                                    std::uint8_t* buffer, std::uint32_t* size,
                                    CmHandle* handle);
using CmDrbgGenerateFn = CmResult (*)(CmHandle handle, const std::uint8_t* additionalInput,
                                      std::uint32_t additionalInputLength,
                                      std::uint32_t count, std::uint8_t* output,
                                      std::uint32_t* mayContinue);

using CmAsymmetricGenerateKeyPairFn = CmResult (*)(std::uint32_t algorithm,
                                                   std::uint32_t keyBits,
                                                   std::uint32_t publicExponent,
                                                   CmHandle drbg, std::uint8_t* buffer,
                                                   std::uint32_t* size);
using CmAsymmetricCreateFn = CmResult (*)(std::uint32_t algorithm, std::uint32_t keyFormat,
                                          const std::uint8_t* key, std::uint32_t keyLength,
                                          std::uint8_t* buffer, std::uint32_t* size,
                                          CmHandle* handle);
using CmAsymmetricGetKeyFn = CmResult (*)(CmHandle handle, std::uint32_t keyKind,
                                          std::uint8_t* buffer, std::uint32_t* size);
// The seed is the caller's randomness for the padding. A call whose seed or
// output is missing or short answers 0x80000044 with the seed length in
// *seedLength and the ciphertext size in *outputSize.
using CmAsymmetricEncryptFn = CmResult (*)(CmHandle handle, std::uint32_t scheme,
                                           const std::uint8_t* input,
                                           std::uint32_t inputLength,
                                           const std::uint8_t* seed,
                                           std::uint32_t* seedLength, std::uint8_t* output,
                                           std::uint32_t* outputSize);
using CmAsymmetricDecryptFn = CmResult (*)(CmHandle handle, std::uint32_t scheme,
                                           const std::uint8_t* input,
                                           std::uint32_t inputLength, std::uint8_t* output,
                                           std::uint32_t* outputSize);
// Size query: output null, requiredSize non-null: 0x80000044 and the size.
// Building call: output of outputLength bytes; requiredSize may be null.
using CmAsymmetricBuildRsaKeyFn = CmResult (*)(const CmRsaKeyComponents* components,
                                               std::uint8_t* output,
                                               std::uint32_t outputLength,
                                               std::uint32_t* requiredSize);

using CmKeyAgreementDomainCreateFn = CmResult (*)(std::uint32_t parameter1,
                                                  std::uint32_t parameter2,
                                                  std::uint8_t* buffer, std::uint32_t* size,
                                                  CmHandle* handle);
using CmKeyAgreementContextGenerateFn = CmResult (*)(CmHandle domain, CmHandle drbg,
                                                     std::uint8_t* buffer,
                                                     std::uint32_t* size, CmHandle* handle);
using CmKeyAgreementContextExportFn = CmResult (*)(CmHandle context, std::uint32_t kind,
                                                   std::uint8_t* buffer,
                                                   std::uint32_t* size);
using CmKeyAgreementContextImportFn = CmResult (*)(const std::uint8_t* blob,
                                                   std::uint32_t blobLength,
                                                   std::uint8_t* buffer,
                                                   std::uint32_t* size, CmHandle* handle);
using CmKeyAgreementContextGetPublicFn = CmResult (*)(CmHandle context, std::uint8_t* buffer,
                                                      std::uint32_t* size);
using CmKeyAgreementComputeKeyFn = CmResult (*)(CmHandle context, const std::uint8_t* peer,
                                                std::uint32_t peerLength,
                                                std::uint8_t* output,
                                                std::uint32_t* outputSize);

using CmUnusedEntry = void*;

// The table: a header of u32 size, u16 major, u16 minor, then 62 slots in the
// fixed order (slot i stands at offset 8 + 4 * i of the 32-bit layout). Slots
// the module does not supply are null.
struct CryptoModuleExportTable {
  std::uint32_t size;
  std::uint16_t majorVersion;
  std::uint16_t minorVersion;
  CmGetVersionFn CmGetVersion;                                // 8
  CmGetVersionInfoFn CmGetVersionInfo;                        // 12
  CmInitializeFn CmInitialize;                                // 16
  CmDeinitializeFn CmDeinitialize;                            // 20
  CmSetConfigFn CmSetConfig;                                  // 24
  CmUnusedEntry unused28;
  CmSymmetricCreateFn CmSymmetricCreate;                      // 32
  CmSymmetricDestroyFn CmSymmetricDestroy;                    // 36
  CmUnusedEntry unused40;
  CmSymmetricCryptFn CmSymmetricEncrypt;                      // 44
  CmSymmetricCryptFn CmSymmetricDecrypt;                      // 48
  CmUnusedEntry unused52;
  CmUnusedEntry unused56;
  CmSymmetricImportFn CmSymmetricImport;                      // 60
  CmSymmetricExportFn CmSymmetricExport;                      // 64
  CmSymmetricGetKeyFn CmSymmetricGetKey;                      // 68
  CmUnusedEntry unused72;
  CmSymmetricGenerateKeyFn CmSymmetricGenerateKey;            // 76
  CmGetPropertyFn CmSymmetricGetProperty;                     // 80
  CmMacPbkdfFn CmMacPbkdf;                                    // 84
  CmMacCreateFn CmMacCreate;                                  // 88
  CmUnusedEntry unused92;
  CmDestroyFn CmMacDestroy;                                   // 96
  CmUpdateFn CmMacUpdate;                                     // 100
  CmFinishFn CmMacFinish;                                     // 104
  CmUnusedEntry unused108;
  CmHashCreateFn CmHashCreate;                                // 112
  CmUnusedEntry unused116;
  CmDestroyFn CmHashDestroy;                                  // 120
  CmUpdateFn CmHashUpdate;                                    // 124
  CmFinishFn CmHashFinish;                                    // 128
  CmGetPropertyFn CmHashGetProperty;                          // 132
  CmDrbgCreateFn CmDrbgCreate;                                // 136
  CmUnusedEntry unused140;
  CmUnusedEntry unused144;
  CmDestroyFn CmDrbgDestroy;                                  // 148
  CmDrbgGenerateFn CmDrbgGenerate;                            // 152
  CmUnusedEntry unused156;
  CmAsymmetricGenerateKeyPairFn CmAsymmetricGenerateKeyPair;  // 160
  CmAsymmetricCreateFn CmAsymmetricCreate;                    // 164
  CmDestroyFn CmAsymmetricDestroy;                            // 168
  CmAsymmetricGetKeyFn CmAsymmetricGetKey;                    // 172
  CmAsymmetricEncryptFn CmAsymmetricEncrypt;                  // 176
  CmAsymmetricDecryptFn CmAsymmetricDecrypt;                  // 180
  CmUnusedEntry unused184;
  CmUnusedEntry unused188;
  CmUnusedEntry unused192;
  CmUnusedEntry unused196;
  CmUnusedEntry unused200;
  CmAsymmetricBuildRsaKeyFn CmAsymmetricBuildRsaKey;          // 204
  CmUnusedEntry unused208;
  CmKeyAgreementDomainCreateFn CmKeyAgreementDomainCreate;    // 212
  CmKeyAgreementContextGenerateFn CmKeyAgreementContextGenerate;  // 216
  CmGetPropertyFn CmKeyAgreementGetProperty;                  // 220
  CmKeyAgreementContextExportFn CmKeyAgreementContextExport;  // 224
  CmKeyAgreementContextImportFn CmKeyAgreementContextImport;  // 228
  CmKeyAgreementContextGetPublicFn CmKeyAgreementContextGetPublic;  // 232
  CmUnusedEntry unused236;
  CmKeyAgreementComputeKeyFn CmKeyAgreementComputeKey;        // 240
  CmDestroyFn CmKeyAgreementContextDestroy;                   // 244
  CmDestroyFn CmKeyAgreementDomainDestroy;                    // 248
  CmUnusedEntry unused252;
};

using CryptoGetExportTableFn = const CryptoModuleExportTable* (*)();

// The module's one exported function: a pointer to its static, read-only table.
const CryptoModuleExportTable* CryptoGetExportTable();

}  // extern "C"

namespace crypto_module {

inline constexpr char kExportTableSymbol[] = "CryptoGetExportTable";
inline constexpr std::uint16_t kTableMajorVersion = 2;
inline constexpr std::uint16_t kTableMinorVersion = 0;
inline constexpr std::uint32_t kTableSlotCount = 62;
// What the program's size check demands: the 8-byte header plus every slot at
// this platform's pointer size (256 bytes where pointers have 4 bytes).
inline constexpr std::uint32_t kMinimumTableSize = 8 + kTableSlotCount * sizeof(void*);

// The entry at offset `offset` of the 32-bit layout is slot (offset - 8) / 4.
constexpr std::size_t SlotOffset(std::uint32_t offset32) {
  return 8 + (offset32 - 8) / 4 * sizeof(void*);
}

// Result codes of the module.
inline constexpr CmResult kCmSuccess = 0;
inline constexpr CmResult kCmBufferTooSmall = static_cast<CmResult>(0x80000044);
inline constexpr CmResult kCmBadArgument = static_cast<CmResult>(0x80000046);
inline constexpr CmResult kCmUnsupported = static_cast<CmResult>(0x80000042);
inline constexpr CmResult kCmOpenSslFailure = static_cast<CmResult>(0x8000004B);

// CmSetConfig ids. The two test ids are the module's own and change behaviour
// that only known-answer and exhaustion tests want changed.
inline constexpr std::uint32_t idConfigMemoryAllocation = 1;
// Value 1: new DRBG instantiations take no operating-system entropy, so they
// are exactly the standard HMAC_DRBG; value 0 restores the mixing.
inline constexpr std::uint32_t idConfigTestDeterministicDrbg = 0x7E570001;
// Value n > 0: new DRBG instantiations allow n generate calls before the
// continuation flag drops to 0; value 0 restores the standard limit.
inline constexpr std::uint32_t idConfigTestDrbgReseedLimit = 0x7E570002;

// Numbers.
inline constexpr std::uint32_t kSymmetricAlgorithmAes256 = 2;
inline constexpr std::uint32_t kSymmetricModeEcb = 1;   // no IV, multiple of 16 bytes
inline constexpr std::uint32_t kSymmetricModeCtr = 18;  // 16-byte initial counter block
inline constexpr std::uint32_t kSymmetricModeXts = 6;   // 64-byte key, 16-byte tweak
inline constexpr std::uint32_t kSymmetricPropertyAlgorithm = 5;
inline constexpr std::uint32_t kSymmetricPropertyMode = 6;
inline constexpr std::uint32_t kSymmetricPropertyKeyBits = 7;

inline constexpr std::uint32_t kHashSha256 = 3;
inline constexpr std::uint32_t kHashSha256Bits = 256;
inline constexpr std::uint32_t kHashPropertyDigestBits = 2;

inline constexpr std::int32_t kMacHashSha256 = 3;
inline constexpr std::int32_t kMacVariantHmac = 0;
inline constexpr std::int32_t kMacBits = 256;

inline constexpr std::int32_t kDrbgHmacSha256 = 2;
inline constexpr std::int32_t kDrbgBits = 256;

inline constexpr std::uint32_t kAsymmetricAlgorithmRsa = 1;
inline constexpr std::uint32_t kRsaKeyBits = 2048;
inline constexpr std::uint32_t kRsaPublicExponent = 65537;
inline constexpr std::uint32_t kKeyFormatPkcs1Der = 2;
inline constexpr std::uint32_t kKeyFormatRsaPublicBlob = 4;
inline constexpr std::uint32_t kKeyKindPublic = 1;
inline constexpr std::uint32_t kKeyKindPrivate = 4;
inline constexpr std::uint32_t kSchemePkcs1V15 = 0;
inline constexpr std::uint32_t kSchemeOaepSha256 = 2;

inline constexpr std::uint32_t kKeyAgreementEcdh = 1;
inline constexpr std::uint32_t kKeyAgreementCurveP256 = 1;
inline constexpr std::uint32_t kKeyAgreementExportPrivate = 4;
inline constexpr std::uint32_t kKeyAgreementExportPublic = 1;
inline constexpr std::uint32_t kKeyAgreementPropertyKeyBits = 1;

}  // namespace crypto_module

#pragma once
// Certificate and PEM decoding, shaped like the CryptoAPI calls of crypt32 that the
// certificate helpers make: base64 text with header lines to binary, an X.509
// certificate to a certificate context, and an RSAPublicKey to the CryptoAPI
// public-key blob. Failures set the last error to the value Windows reports (the
// ASN.1 errors as their CRYPT_E_ HRESULT values).

#include <cstdint>

#include "platform/error.h"

namespace platform {

inline constexpr std::uint32_t X509_ASN_ENCODING = 0x00000001;
inline constexpr std::uint32_t PKCS_7_ASN_ENCODING = 0x00010000;

// Base64 between "-----BEGIN ...-----" and "-----END ...-----" lines.
inline constexpr std::uint32_t CRYPT_STRING_BASE64HEADER = 0x00000000;

// Structure types of CryptDecodeObject (the integer form of the Windows LPCSTR ids).
inline constexpr std::uintptr_t RSA_CSP_PUBLICKEYBLOB = 19;

// ASN.1 errors of the CryptoAPI.
inline constexpr Win32Error CRYPT_E_ASN1_EOD = 0x80093102u;     // unexpected end of data
inline constexpr Win32Error CRYPT_E_ASN1_LARGE = 0x80093104u;   // value too large
inline constexpr Win32Error CRYPT_E_ASN1_BADTAG = 0x8009310Bu;  // bad tag value
inline constexpr Win32Error CRYPT_E_ASN1_CORRUPT = 0x80093106u; // corrupt data
inline constexpr Win32Error CRYPT_E_OSS_ERROR = 0x80093000u;

// Blob type, key algorithm and magic of a public-key blob.
inline constexpr std::uint8_t PUBLICKEYBLOB = 6;
inline constexpr std::uint8_t PRIVATEKEYBLOB = 7;
inline constexpr std::uint8_t CUR_BLOB_VERSION = 2;
inline constexpr std::uint32_t CALG_RSA_KEYX = 0x0000A400;
inline constexpr std::uint32_t RSA1_MAGIC = 0x31415352;  // "RSA1"
inline constexpr std::uint32_t RSA2_MAGIC = 0x32415352;  // "RSA2"

struct CRYPT_DATA_BLOB {
  std::uint32_t cbData;
  std::uint8_t* pbData;
};
using CRYPT_OBJID_BLOB = CRYPT_DATA_BLOB;

struct CRYPT_BIT_BLOB {
  std::uint32_t cbData;
  std::uint8_t* pbData;
  std::uint32_t cUnusedBits;
};

struct CRYPT_ALGORITHM_IDENTIFIER {
  char* pszObjId;  // dotted decimal, NUL-terminated
  CRYPT_OBJID_BLOB Parameters;
};

struct CERT_PUBLIC_KEY_INFO {
  CRYPT_ALGORITHM_IDENTIFIER Algorithm;
  CRYPT_BIT_BLOB PublicKey;
};

// What the system reads of a certificate: its subject's public key.
struct CERT_INFO {
  std::uint32_t dwVersion;
  CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
};

struct CERT_CONTEXT {
  std::uint32_t dwCertEncodingType;
  std::uint8_t* pbCertEncoded;
  std::uint32_t cbCertEncoded;
  CERT_INFO* pCertInfo;
  void* hCertStore;
};
using PCCERT_CONTEXT = const CERT_CONTEXT*;

// Decodes `cchString` characters of `pszString` (a length of 0 reads up to the NUL).
// With `pbBinary` null, *pcbBinary receives the size and the call succeeds; a buffer
// too small fails with ERROR_MORE_DATA and the size. Malformed text: ERROR_INVALID_DATA.
// Only CRYPT_STRING_BASE64HEADER is offered; another format is ERROR_INVALID_PARAMETER.
bool CryptStringToBinaryA(const char* pszString, std::uint32_t cchString, std::uint32_t dwFlags,
                          std::uint8_t* pbBinary, std::uint32_t* pcbBinary, std::uint32_t* pdwSkip,
                          std::uint32_t* pdwFlags) noexcept;
bool CryptStringToBinaryW(const char16_t* pszString, std::uint32_t cchString, std::uint32_t dwFlags,
                          std::uint8_t* pbBinary, std::uint32_t* pcbBinary, std::uint32_t* pdwSkip,
                          std::uint32_t* pdwFlags) noexcept;

// A context for a DER X.509 certificate, or null with the ASN.1 error (CRYPT_E_ASN1_EOD
// for truncated data, CRYPT_E_ASN1_BADTAG otherwise); an encoding without
// X509_ASN_ENCODING is E_INVALIDARG. Released with CertFreeCertificateContext.
PCCERT_CONTEXT CertCreateCertificateContext(std::uint32_t dwCertEncodingType, const std::uint8_t* pbCertEncoded,
                                            std::uint32_t cbCertEncoded) noexcept;
bool CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) noexcept;

// RSA_CSP_PUBLICKEYBLOB: an RSAPublicKey (DER) to a public-key blob: BLOBHEADER (type 6,
// version 2, CALG_RSA_KEYX), RSAPUBKEY ("RSA1", bit length, 32-bit exponent), then the
// modulus least significant byte first. Measuring as CryptStringToBinaryA. Malformed
// input: an ASN.1 error; an exponent wider than 32 bits: CRYPT_E_ASN1_LARGE.
bool CryptDecodeObject(std::uint32_t dwCertEncodingType, std::uintptr_t lpszStructType,
                       const std::uint8_t* pbEncoded, std::uint32_t cbEncoded, std::uint32_t dwFlags,
                       void* pvStructInfo, std::uint32_t* pcbStructInfo) noexcept;

}  // namespace platform

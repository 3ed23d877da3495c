/*
 * Provides a small set of crypt32 calls backed by OpenSSL. CryptStringToBinaryA and W accept only
 * headered base64, narrowing wide text to ASCII first, and deliver bytes by the measure-then-copy
 * convention in DeliverBytes. CertCreateCertificateContext decodes DER into one heap object that
 * owns the context and every buffer it points to; CertFreeCertificateContext deletes that object
 * through the context pointer. CryptDecodeObject turns a DER RSA public key into a public-key
 * blob. Failures set a last error and return false or null, and any thrown allocation failure
 * becomes ERROR_NOT_ENOUGH_MEMORY.
 */
#include "platform/crypt32.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
namespace {

// Copies `bytes` into the caller's buffer by the measuring convention.
bool DeliverBytes(const std::vector<std::uint8_t>& bytes, std::uint8_t* out, std::uint32_t* outSize) noexcept {
  // A null out asks only for the size; a short buffer gets the needed size and ERROR_MORE_DATA;
  // otherwise the bytes are copied and the size set.
  const std::uint32_t needed = static_cast<std::uint32_t>(bytes.size());
  if (out == nullptr) {
    *outSize = needed;
    return true;
  }
  if (*outSize < needed) {
    *outSize = needed;
    SetLastError(ERROR_MORE_DATA);
    return false;
  }
  if (needed != 0) std::memcpy(out, bytes.data(), needed);
  *outSize = needed;
  return true;
}

int Base64Value(char c) noexcept {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Base64 with white space between the characters, '=' padding only at the end.
bool DecodeBase64(std::string_view text, std::vector<std::uint8_t>& out) {
  std::uint32_t accumulator = 0;
  int bits = 0;
  int padding = 0;
  std::size_t symbols = 0;
  for (const char c : text) {
    if (IsSpace(c)) continue;
    if (c == '=') {
      ++padding;
      ++symbols;
      continue;
    }
    // An '=' followed by any data symbol fails.
    if (padding != 0) return false;  // data after padding
    const int value = Base64Value(c);
    if (value < 0) return false;
    ++symbols;
    accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    // A byte is emitted whenever eight bits are pending, and the accumulator keeps only the
    // leftover bits.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(accumulator >> bits));
      accumulator &= (1u << bits) - 1;
    }
  }
  // More than two pads, or a symbol count not a multiple of four, is refused.
  if (padding > 2 || symbols % 4 != 0) return false;
  return true;
}

// The base64 body between the first "-----BEGIN ...-----" line and the next
// "-----END ...-----" marker.
bool ExtractHeaderedBody(std::string_view text, std::string_view& body) {
  constexpr std::string_view kBegin = "-----BEGIN";
  constexpr std::string_view kEnd = "-----END";
  constexpr std::string_view kDashes = "-----";
  const std::size_t begin = text.find(kBegin);
  if (begin == std::string_view::npos) return false;
  const std::size_t labelEnd = text.find(kDashes, begin + kBegin.size());
  if (labelEnd == std::string_view::npos) return false;
  const std::size_t bodyStart = labelEnd + kDashes.size();
  const std::size_t end = text.find(kEnd, bodyStart);
  if (end == std::string_view::npos) return false;
  // The END marker must be followed by dashes somewhere later in the text.
  if (text.find(kDashes, end + kEnd.size()) == std::string_view::npos) return false;
  body = text.substr(bodyStart, end - bodyStart);
  return true;
}

bool StringToBinary(std::string_view text, std::uint32_t flags, std::uint8_t* out, std::uint32_t* outSize,
                    std::uint32_t* skip, std::uint32_t* formatFlags) noexcept {
  if (outSize == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // CRYPT_STRING_BASE64HEADER is the only format accepted.
  if (flags != CRYPT_STRING_BASE64HEADER) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  try {
    std::string_view body;
    std::vector<std::uint8_t> bytes;
    // A body that decodes to nothing counts as invalid data.
    if (!ExtractHeaderedBody(text, body) || !DecodeBase64(body, bytes) || bytes.empty()) {
      SetLastError(ERROR_INVALID_DATA);
      return false;
    }
    // The header was found in ExtractHeaderedBody, so this offset is never npos.
    if (skip != nullptr) *skip = static_cast<std::uint32_t>(text.find("-----BEGIN"));
    if (formatFlags != nullptr) *formatFlags = CRYPT_STRING_BASE64HEADER;
    return DeliverBytes(bytes, out, outSize);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
}

// The ASN.1 error a failed OpenSSL decode stands for.
Win32Error Asn1ErrorFromOpenSsl() noexcept {
  Win32Error error = CRYPT_E_ASN1_BADTAG;
  unsigned long code = 0;
  while ((code = ERR_get_error()) != 0) {
    if (ERR_GET_LIB(code) == ERR_LIB_ASN1) {
      const int reason = ERR_GET_REASON(code);
      if (reason == ASN1_R_HEADER_TOO_LONG || reason == ASN1_R_TOO_LONG || reason == ASN1_R_NOT_ENOUGH_DATA)
        error = CRYPT_E_ASN1_EOD;
    }
  }
  return error;
}

// A certificate context with every piece it points to.
struct OwnedCertificate {
  // CertFreeCertificateContext casts the context pointer back to the owner, so context must stay
  // the first member.
  CERT_CONTEXT context{};  // first: the handed-out pointer is this member's address
  CERT_INFO info{};
  std::vector<std::uint8_t> encoded;
  std::string algorithmOid;
  std::vector<std::uint8_t> algorithmParameters;
  std::vector<std::uint8_t> publicKey;
};

struct X509Deleter {
  void operator()(X509* x) const noexcept { X509_free(x); }
};
struct PkeyDeleter {
  void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
struct BnDeleter {
  void operator()(BIGNUM* b) const noexcept { BN_free(b); }
};

}  // namespace

bool CryptStringToBinaryA(const char* pszString, std::uint32_t cchString, std::uint32_t dwFlags,
                          std::uint8_t* pbBinary, std::uint32_t* pcbBinary, std::uint32_t* pdwSkip,
                          std::uint32_t* pdwFlags) noexcept {
  if (pszString == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // A zero count means the string is NUL-terminated.
  const std::string_view text(pszString, cchString != 0 ? cchString : std::strlen(pszString));
  return StringToBinary(text, dwFlags, pbBinary, pcbBinary, pdwSkip, pdwFlags);
}

bool CryptStringToBinaryW(const char16_t* pszString, std::uint32_t cchString, std::uint32_t dwFlags,
                          std::uint8_t* pbBinary, std::uint32_t* pcbBinary, std::uint32_t* pdwSkip,
                          std::uint32_t* pdwFlags) noexcept {
  if (pszString == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::size_t length = cchString;
  if (length == 0)
    while (pszString[length] != 0) ++length;
  // Base64 text is ASCII: any other unit makes the text malformed.
  std::string narrow;
  try {
    narrow.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
      // Any unit above 0x7F fails before anything is decoded.
      if (pszString[i] > 0x7F) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
      }
      narrow.push_back(static_cast<char>(pszString[i]));
    }
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  return StringToBinary(narrow, dwFlags, pbBinary, pcbBinary, pdwSkip, pdwFlags);
}

PCCERT_CONTEXT CertCreateCertificateContext(std::uint32_t dwCertEncodingType, const std::uint8_t* pbCertEncoded,
                                            std::uint32_t cbCertEncoded) noexcept {
  if ((dwCertEncodingType & X509_ASN_ENCODING) == 0 || pbCertEncoded == nullptr) {
    SetLastError(static_cast<Win32Error>(E_INVALIDARG));
    return nullptr;
  }
  if (cbCertEncoded == 0) {
    SetLastError(CRYPT_E_ASN1_EOD);
    return nullptr;
  }
  try {
    ERR_clear_error();
    const unsigned char* cursor = pbCertEncoded;
    // d2i_X509 moves cursor past the bytes it consumed.
    std::unique_ptr<X509, X509Deleter> certificate(d2i_X509(nullptr, &cursor, static_cast<long>(cbCertEncoded)));
    if (!certificate) {
      SetLastError(Asn1ErrorFromOpenSsl());
      return nullptr;
    }
    const X509_PUBKEY* key = X509_get_X509_PUBKEY(certificate.get());
    ASN1_OBJECT* algorithm = nullptr;
    const unsigned char* keyBytes = nullptr;
    int keyLength = 0;
    if (key == nullptr || X509_PUBKEY_get0_param(&algorithm, &keyBytes, &keyLength, nullptr, key) != 1) {
      SetLastError(CRYPT_E_ASN1_CORRUPT);
      return nullptr;
    }
    auto owned = std::make_unique<OwnedCertificate>();
    // OBJ_obj2txt returns the full length needed, so a result that does not fit in the buffer is
    // refused rather than truncated.
    char oid[128];
    const int oidLength = OBJ_obj2txt(oid, sizeof(oid), algorithm, 1);
    if (oidLength <= 0 || oidLength >= static_cast<int>(sizeof(oid))) {
      SetLastError(CRYPT_E_ASN1_CORRUPT);
      return nullptr;
    }
    owned->algorithmOid.assign(oid, static_cast<std::size_t>(oidLength));
    // Only the consumed bytes are kept, so anything after the certificate is not part of
    // pbCertEncoded.
    owned->encoded.assign(pbCertEncoded, cursor);
    if (keyLength > 0) owned->publicKey.assign(keyBytes, keyBytes + keyLength);
    owned->info.dwVersion = static_cast<std::uint32_t>(X509_get_version(certificate.get()));
    owned->info.SubjectPublicKeyInfo.Algorithm.pszObjId = owned->algorithmOid.data();
    owned->info.SubjectPublicKeyInfo.PublicKey.cbData = static_cast<std::uint32_t>(owned->publicKey.size());
    owned->info.SubjectPublicKeyInfo.PublicKey.pbData = owned->publicKey.empty() ? nullptr : owned->publicKey.data();
    owned->context.dwCertEncodingType = dwCertEncodingType;
    owned->context.pbCertEncoded = owned->encoded.data();
    owned->context.cbCertEncoded = static_cast<std::uint32_t>(owned->encoded.size());
    owned->context.pCertInfo = &owned->info;
    // Ownership passes to the caller, who must return the pointer to CertFreeCertificateContext.
    return &owned.release()->context;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

bool CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) noexcept {
  if (pCertContext == nullptr) return true;
  // The context is the first member of its owner.
  delete reinterpret_cast<const OwnedCertificate*>(pCertContext);
  return true;
}

// Only RSA_CSP_PUBLICKEYBLOB is produced, and dwFlags is ignored.
bool CryptDecodeObject(std::uint32_t dwCertEncodingType, std::uintptr_t lpszStructType,
                       const std::uint8_t* pbEncoded, std::uint32_t cbEncoded, std::uint32_t /*dwFlags*/,
                       void* pvStructInfo, std::uint32_t* pcbStructInfo) noexcept {
  if ((dwCertEncodingType & X509_ASN_ENCODING) == 0 || pcbStructInfo == nullptr ||
      lpszStructType != RSA_CSP_PUBLICKEYBLOB) {
    SetLastError(static_cast<Win32Error>(E_INVALIDARG));
    return false;
  }
  if (pbEncoded == nullptr || cbEncoded == 0) {
    SetLastError(CRYPT_E_ASN1_EOD);
    return false;
  }
  try {
    ERR_clear_error();
    const unsigned char* cursor = pbEncoded;
    std::unique_ptr<EVP_PKEY, PkeyDeleter> key(
        d2i_PublicKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(cbEncoded)));
    if (!key) {
      SetLastError(Asn1ErrorFromOpenSsl());
      return false;
    }
    BIGNUM* rawModulus = nullptr;
    BIGNUM* rawExponent = nullptr;
    if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &rawModulus) != 1 ||
        EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &rawExponent) != 1) {
      BN_free(rawModulus);
      BN_free(rawExponent);
      SetLastError(CRYPT_E_ASN1_CORRUPT);
      return false;
    }
    std::unique_ptr<BIGNUM, BnDeleter> modulus(rawModulus);
    std::unique_ptr<BIGNUM, BnDeleter> exponent(rawExponent);
    // An exponent over four bytes cannot fit the 32-bit blob field, which BN_get_word fills below.
    if (BN_num_bytes(exponent.get()) > 4) {
      SetLastError(CRYPT_E_ASN1_LARGE);
      return false;
    }
    const int modulusBytes = BN_num_bytes(modulus.get());
    if (modulusBytes <= 0) {
      SetLastError(CRYPT_E_ASN1_CORRUPT);
      return false;
    }
    // The 20-byte header is followed by the modulus; bytes 2 and 3 stay zero. A 256-byte modulus
    // gives a 276-byte blob with bit length 2048.
    std::vector<std::uint8_t> blob(20 + static_cast<std::size_t>(modulusBytes), 0);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) blob[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    blob[0] = PUBLICKEYBLOB;
    blob[1] = CUR_BLOB_VERSION;
    put32(4, CALG_RSA_KEYX);
    put32(8, RSA1_MAGIC);
    // The bit length is counted in whole bytes, so a 2047-bit modulus still reports 2048.
    put32(12, static_cast<std::uint32_t>(modulusBytes) * 8);
    put32(16, static_cast<std::uint32_t>(BN_get_word(exponent.get())));
    // The modulus is written little-endian, zero-padded to exactly modulusBytes.
    if (BN_bn2lebinpad(modulus.get(), blob.data() + 20, modulusBytes) != modulusBytes) {
      SetLastError(CRYPT_E_ASN1_CORRUPT);
      return false;
    }
    return DeliverBytes(blob, static_cast<std::uint8_t*>(pvStructInfo), pcbStructInfo);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
}

}  // namespace platform

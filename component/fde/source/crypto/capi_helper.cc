/*
 * Converts PEM text and X.509 certificates into RSA public-key forms through the platform's
 * CryptoAPI. A certificate's subject key is decoded into a CryptoAPI public-key blob. That blob is
 * split into big-endian exponent and modulus to build an ASN.1 key id, and it is rebuilt into a
 * crypto-module RSA key. Platform and module calls all use two passes: query the size, then fill
 * an allocated buffer. Platform errors are mapped by ResultFromCapiError, and outputs are assigned
 * only after every step succeeds.
 */
#include "crypto/capi_helper.h"

#include <cstring>
#include <memory>

#include "component/ulo/result/win32_mapping.h"
#include "component/ulo/util/trace/operation.h"
#include "crypto/crypto_module_proxies.h"
#include "crypto/public_key_assistant.h"

namespace fde::auth::core {
namespace {

using fde::crypto::ByteVector;
using fde::crypto::SecureByteVector;

// Offsets of the CryptoAPI public-key blob: BLOBHEADER then RSAPUBKEY, little-endian.
constexpr std::size_t kBlobTypeOffset = 0;
constexpr std::size_t kKeyAlgorithmOffset = 4;
constexpr std::size_t kMagicOffset = 8;
constexpr std::size_t kBitLengthOffset = 12;
constexpr std::size_t kExponentOffset = 16;
// The exponent takes 4 bytes at 16 and the modulus starts at 20. A 2048-bit key therefore needs a
// blob of at least 20 + 256 = 276 bytes.
constexpr std::size_t kModulusOffset = 20;
// The bytes needed to read the blob type (offset 0) and the key algorithm (offset 4).
constexpr std::size_t kTypeAndAlgorithmSize = 8;

// Compared as whole strings in DecodePublicKey, so only these two exact identifiers are accepted.
constexpr char kOidRsa[] = "1.2.840.113549";
constexpr char kOidRsaRsa[] = "1.2.840.113549.1.1.1";

// The caller must ensure four readable bytes. Example: bytes 01 00 01 00 give 0x00010001.
std::uint32_t ReadLe32(const std::uint8_t* p) noexcept {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Bytes of a 32-bit exponent from the first significant one on, most significant first.
std::uint32_t SignificantExponentBytes(std::uint32_t exponent) noexcept {
  // Example: 0x10001 is at least 0x10000 but below 0x1000000, so it needs 3 bytes. An exponent of
  // 0 needs none.
  if (exponent == 0) return 0;
  if (exponent < 0x100) return 1;
  if (exponent < 0x10000) return 2;
  if (exponent < 0x1000000) return 3;
  return 4;
}

// Lets unique_ptr free the certificate context on every return path of ExtractPublicKeyAndId,
// including the early failures.
struct CertificateContextDeleter {
  void operator()(platform::PCCERT_CONTEXT context) const noexcept {
    (void)platform::CertFreeCertificateContext(context);
  }
};

}  // namespace

ulo::ResultCode ResultFromCapiError(std::uint32_t error) noexcept {
  // The listed codes all become kInvalidArgument; any other code goes through the generic Win32
  // mapping.
  switch (error) {
    case 0x80093108u:
    case 0x80093109u:
    case 0x8009310Au:
    case 0x8009310Bu:
    case 0x80070057u:  // E_INVALIDARG
    case 13:           // ERROR_INVALID_DATA
      return ulo::result::kInvalidArgument;
    default:
      return ulo::ResultFromWin32Error(error);
  }
}

// The text size is passed explicitly, so the PEM bytes need not be NUL-terminated. In the first
// pass, success and ERROR_MORE_DATA both mean the size was measured; any other error ends the
// call.
ulo::ResultCode CapiHelper::ConvertPem2Der(const ByteVector& pem, ByteVector& der) noexcept {
  const ulo::trace::Function fn("fde::auth::core::CapiHelper::ConvertPem2Der");
  ULO_FAIL_IF(fn, pem.empty(), ulo::result::kInvalidArgument) << "Data is empty!";
  const char* text = reinterpret_cast<const char*>(pem.data());
  const std::uint32_t textSize = static_cast<std::uint32_t>(pem.size());
  std::uint32_t size = 0;
  if (!platform::CryptStringToBinaryA(text, textSize, platform::CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                                      nullptr)) {
    const std::uint32_t error = platform::GetLastError();
    if (error != platform::ERROR_MORE_DATA) {
      fn.ResultNote(ulo::trace::Code(error)) << "Failed to invoke CryptStringToBinaryA(). certTextSize=" << textSize;
      return fn.Fail(ResultFromCapiError(error));
    }
  }
  ByteVector buffer;
  ULO_RETURN_IF_FAILED(fn, fde::crypto::ResizeBytes(buffer, size)) << "Failed to allocate buffer";
  // In and out: the buffer capacity goes in, and the number of bytes written comes back.
  std::uint32_t written = size;
  if (!platform::CryptStringToBinaryA(text, textSize, platform::CRYPT_STRING_BASE64HEADER, buffer.data(), &written,
                                      nullptr, nullptr)) {
    const std::uint32_t error = platform::GetLastError();
    fn.ResultNote(ulo::trace::Code(error)) << "Failed to invoke CryptStringToBinary().";
    return fn.Fail(ResultFromCapiError(error));
  }
  der = std::move(buffer);
  return 0;
}

ulo::ResultCode CapiHelper::ExtractPublicKeyAndId(const ByteVector& certificate, ByteVector& keyId,
                                                  ByteVector& publicKeyData) noexcept {
  const ulo::trace::Function fn("fde::auth::core::CapiHelper::ExtractPublicKeyAndId");
  // An empty certificate is rejected before any platform call.
  ULO_FAIL_IF(fn, certificate.empty(), ulo::result::kInvalidArgument) << "Certificate data is invalid!";
  std::unique_ptr<const platform::CERT_CONTEXT, CertificateContextDeleter> context(
      platform::CertCreateCertificateContext(platform::X509_ASN_ENCODING, certificate.data(),
                                             static_cast<std::uint32_t>(certificate.size())));
  if (!context) {
    return fn.Fail(ResultFromCapiError(platform::GetLastError())) << "Failed to invoke CertCreateCertificateContext().";
  }
  // Checked before pCertInfo is dereferenced for the public key info.
  ULO_FAIL_IF(fn, context->pCertInfo == nullptr, ulo::result::kUnexpected)
      << "Member 'CERT_CONTEXT::pCertInfo' is invalid.";
  ByteVector blob;
  ULO_RETURN_IF_FAILED(fn, InternalCapiHelper::DecodePublicKey(context->pCertInfo->SubjectPublicKeyInfo, blob))
      << "Failed to invoke Capi::DecodePublicKey().";
  ByteVector exponent;
  ByteVector modulus;
  ULO_RETURN_IF_FAILED(fn, ExtractPublicExponentAndModulus(blob, exponent, modulus))
      << "Failed to invoke Capi::ExtractPublicExponentAndModulus().";
  ByteVector id;
  // The key id is the ASN.1 encoding of the big-endian exponent and modulus taken from the same
  // blob.
  ULO_RETURN_IF_FAILED(fn, PublicKeyAssistant::ConvertPublicKeyToAsn1Fomrat(exponent, modulus, id))
      << "Failed to convert public key to ASN.1 format";
  SecureByteVector moduleKey;
  // The module key is built in a secure buffer and then copied into a plain vector, since
  // publicKeyData is a ByteVector.
  ULO_RETURN_IF_FAILED(fn, InternalCapiHelper::ConvertMsKeyToQvInternal(blob.data(), blob.data() + blob.size(),
                                                                        moduleKey))
      << "Failed to invoke Capi::ConvertMsKeyToQvInternal()";
  ByteVector keyData;
  ULO_RETURN_IF_FAILED(fn, fde::crypto::CopyBytes(moduleKey.data(), moduleKey.data() + moduleKey.size(), keyData))
      << "Failed to copy key";
  keyId = std::move(id);
  publicKeyData = std::move(keyData);
  return 0;
}

ulo::ResultCode CapiHelper::ExtractPublicExponentAndModulus(const ByteVector& blob, ByteVector& publicExponent,
                                                            ByteVector& modulus) noexcept {
  const ulo::trace::Function fn("fde::auth::core::CapiHelper::ExtractPublicExponentAndModulus");
  const std::size_t size = blob.size();
  // Below 20 bytes there is no room for magic, bit length and exponent, so the size is checked
  // before any read.
  ULO_FAIL_IF(fn, size < kModulusOffset, ulo::result::kBufferTooSmall)
      << "public key has insufficient size: " << size;
  const std::uint8_t* data = blob.data();
  const std::uint32_t magic = ReadLe32(data + kMagicOffset);
  ULO_FAIL_IF(fn, magic != platform::RSA1_MAGIC, ulo::result::kInvalidType)
      << "Public key blob magic is not RSA1:" << ulo::trace::Code(magic) << ".";
  // Rounded up to whole bytes in 64 bits, so a huge bit length cannot wrap the size check below.
  // Example: 2048 bits gives 256 bytes, and the blob must be at least 276 bytes.
  const std::uint64_t modulusLength = (static_cast<std::uint64_t>(ReadLe32(data + kBitLengthOffset)) + 7) / 8;
  ULO_FAIL_IF(fn, size < modulusLength + kModulusOffset, ulo::result::kInvalidSize)
      << "Public key blob/public modulus has invalid size.";

  // The exponent is stored little-endian: walk it from its most significant byte,
  // skipping leading zeros only.
  ByteVector exponent;
  const std::uint8_t* exponentBytes = data + kExponentOffset;
  // Counts bytes up to the most significant nonzero one. Example: bytes 01 00 01 00 give 3.
  std::size_t significantCount = 4;
  while (significantCount > 0 && exponentBytes[significantCount - 1] == 0) --significantCount;
  if (significantCount > 0) {
    ULO_RETURN_IF_FAILED(fn, exponent.reserve(significantCount))
        << "Failed to allocate data for reversed public exponent.";
  }
  bool significant = false;
  // Walks from byte 3 down and skips only the zeros before the first nonzero byte; zeros inside
  // the number are kept. Example: 01 00 01 00 becomes 01 00 01. An all-zero exponent yields an
  // empty vector.
  for (int i = 3; i >= 0; --i) {
    if (!significant && exponentBytes[i] == 0) continue;
    significant = true;
    ULO_RETURN_IF_FAILED(fn, exponent.append(exponentBytes[i]))
        << "Failed to reallocate data for reversed public exponent. Size=" << (exponent.size() + 1);
  }
  ByteVector bigEndianModulus;
  ULO_RETURN_IF_FAILED(fn, fde::crypto::ResizeBytes(bigEndianModulus, static_cast<std::size_t>(modulusLength)))
      << "Failed to allocate data for reversed modulus. Size=" << modulusLength;
  // The blob stores the modulus little-endian; this writes it reversed, so byte 0 of the result is
  // the most significant.
  for (std::size_t i = 0; i < modulusLength; ++i)
    bigEndianModulus[i] = data[kModulusOffset + static_cast<std::size_t>(modulusLength) - 1 - i];
  publicExponent = std::move(exponent);
  modulus = std::move(bigEndianModulus);
  return 0;
}

ulo::ResultCode InternalCapiHelper::DecodePublicKey(const platform::CERT_PUBLIC_KEY_INFO& keyInfo,
                                                    ByteVector& blob) noexcept {
  // A null or unlisted OID is rejected with kNotSupported before decoding. Either accepted OID
  // only adds a trace note.
  const ulo::trace::Function fn("fde::auth::core::InternalCapiHelper::DecodePublicKey");
  const char* oid = keyInfo.Algorithm.pszObjId;
  if (oid != nullptr && std::strcmp(oid, kOidRsa) == 0) {
    fn.Note() << "Certificate Algorithm ID = szOID_RSA";
  } else if (oid != nullptr && std::strcmp(oid, kOidRsaRsa) == 0) {
    fn.Note() << "Certificate Algorithm ID = szOID_RSA_RSA";
  } else {
    return fn.Fail(ulo::result::kNotSupported)
           << "Member 'pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId' has invalid value: '"
           << (oid != nullptr ? oid : "") << "'.";
  }
  const std::uint8_t* encoded = keyInfo.PublicKey.pbData;
  const std::uint32_t encodedSize = keyInfo.PublicKey.cbData;
  constexpr std::uint32_t kEncoding = platform::X509_ASN_ENCODING | platform::PKCS_7_ASN_ENCODING;
  std::uint32_t size = 0;
  // Decoded as an RSA_CSP_PUBLICKEYBLOB, the layout that the offset constants and
  // ConvertMsKeyToQvInternal read. A null first-pass buffer only measures, and ERROR_MORE_DATA is
  // accepted there.
  if (!platform::CryptDecodeObject(kEncoding, platform::RSA_CSP_PUBLICKEYBLOB, encoded, encodedSize, 0, nullptr,
                                   &size)) {
    const std::uint32_t error = platform::GetLastError();
    if (error != platform::ERROR_MORE_DATA) {
      fn.ResultNote(ulo::trace::Code(error)) << "Failed to invoke CryptDecodeObject(). Size=" << encodedSize;
      return fn.Fail(ResultFromCapiError(error));
    }
  }
  ByteVector buffer;
  ULO_RETURN_IF_FAILED(fn, fde::crypto::ResizeBytes(buffer, size)) << "Failed to allocate buffer";
  std::uint32_t written = size;
  if (!platform::CryptDecodeObject(kEncoding, platform::RSA_CSP_PUBLICKEYBLOB, encoded, encodedSize, 0,
                                   buffer.data(), &written)) {
    const std::uint32_t error = platform::GetLastError();
    fn.ResultNote(ulo::trace::Code(error)) << "Failed to invoke CryptDecodeObject().";
    return fn.Fail(ResultFromCapiError(error));
  }
  blob = std::move(buffer);
  return 0;
}

ulo::ResultCode InternalCapiHelper::ConvertMsKeyToQvInternal(const std::uint8_t* begin, const std::uint8_t* end,
                                                             SecureByteVector& publicKeyData) noexcept {
  const ulo::trace::Function fn("fde::auth::core::InternalCapiHelper::ConvertMsKeyToQvInternal");
  // A null begin counts as empty, so end is never subtracted from null.
  const std::size_t size = begin == nullptr ? 0 : static_cast<std::size_t>(end - begin);
  ULO_FAIL_IF(fn, size == 0, ulo::result::kInvalidArgument) << "Empty input data!";
  ULO_FAIL_IF(fn, size < kTypeAndAlgorithmSize, ulo::result::kInvalidSize) << "Invalid data size:" << size;
  const std::uint8_t blobType = begin[kBlobTypeOffset];
  const std::uint32_t keyAlgorithm = ReadLe32(begin + kKeyAlgorithmOffset);
  // Checks run in a fixed order. A private RSA key-exchange blob gets kInvalidType, and any other
  // type or algorithm gets kNotSupported; both are decided before the magic is read.
  ULO_FAIL_IF(fn, blobType == platform::PRIVATEKEYBLOB && keyAlgorithm == platform::CALG_RSA_KEYX,
              ulo::result::kInvalidType)
      << "Private key is not expected!";
  ULO_FAIL_IF(fn, blobType != platform::PUBLICKEYBLOB || keyAlgorithm != platform::CALG_RSA_KEYX,
              ulo::result::kNotSupported)
      << "Not supported key type! bType=" << ulo::trace::HexByte(blobType)
      << ", aiKeyAlg=" << ulo::trace::Code(keyAlgorithm);
  ULO_FAIL_IF(fn, size < kModulusOffset, ulo::result::kInvalidSize)
      << "Invalid data size! DataSize=" << size << ", offset=" << kModulusOffset;
  const std::uint32_t magic = ReadLe32(begin + kMagicOffset);
  // An RSA2 magic gives kInvalidType, and any other non-RSA1 value gives kNotSupported.
  ULO_FAIL_IF(fn, magic == platform::RSA2_MAGIC, ulo::result::kInvalidType) << "Private key IS NOT expected!";
  ULO_FAIL_IF(fn, magic != platform::RSA1_MAGIC, ulo::result::kNotSupported)
      << "Not supported key type! Magic=" << ulo::trace::Code(magic) << ".";
  const std::uint32_t bitLength = ReadLe32(begin + kBitLengthOffset);
  // Integer division truncates. Example: 2048 bits gives 256 bytes.
  const std::size_t modulusLength = bitLength / 8;
  ULO_FAIL_IF(fn, size < modulusLength + kModulusOffset, ulo::result::kInvalidSize)
      << "Invalid data size! DataSize=" << size << ", Offset=" << (modulusLength + kModulusOffset);

  const std::uint32_t exponentValue = ReadLe32(begin + kExponentOffset);
  // Rebuilt big-endian from the value. Example: 0x10001 gives length 3 and bytes 01 00 01.
  const std::uint32_t exponentLength = SignificantExponentBytes(exponentValue);
  std::uint8_t exponent[4] = {};
  for (std::uint32_t i = 0; i < exponentLength; ++i)
    exponent[i] = static_cast<std::uint8_t>(exponentValue >> (8 * (exponentLength - 1 - i)));
  ByteVector modulus;
  ULO_RETURN_IF_FAILED(fn, fde::crypto::ResizeBytes(modulus, modulusLength)) << "Failed to allocate buffer";
  for (std::size_t i = 0; i < modulusLength; ++i) modulus[i] = begin[kModulusOffset + modulusLength - 1 - i];

  // The components point into the local exponent array and modulus vector, which outlive both
  // build calls. Zero-length parts are passed as null.
  CmRsaKeyComponents components{};
  components.bitLength = bitLength;
  components.publicExponent = {exponentLength != 0 ? exponent : nullptr, exponentLength};
  components.modulus = {modulusLength != 0 ? modulus.data() : nullptr, static_cast<std::uint32_t>(modulusLength)};

  std::uint32_t required = 0;
  // The measuring pass, with null output and size 0, must fail with kBufferTooSmall and set
  // required; both success and other errors are rejected.
  const CmResult measured = CmAsymmetricBuildRsaKey(&components, &required, nullptr, 0);
  ULO_FAIL_IF(fn, measured >= 0, ulo::result::kUnexpected) << "CmAsymmetricBuildRsaKey returns unexpected success";
  if (measured != ulo::result::kBufferTooSmall)
    return fn.Fail(measured) << "CmAsymmetricBuildRsaKey failed to get required key blob size";
  SecureByteVector keyBlob;
  ULO_RETURN_IF_FAILED(fn, fde::crypto::ResizeBytes(keyBlob, required)) << "Failed to allocate buffer";
  // The second pass writes the key blob into a secure buffer of exactly the measured size.
  ULO_RETURN_IF_FAILED(fn, CmAsymmetricBuildRsaKey(&components, nullptr, keyBlob.data(), required))
      << "CmAsymmetricBuildRsaKey failed";
  publicKeyData = std::move(keyBlob);
  return 0;
}

}  // namespace fde::auth::core

// RSA contexts: key pairs, keys in PKCS #1 DER and in the module's public-key
// blob, encryption with caller-supplied padding randomness, OAEP decryption.
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstring>

#include "byte_order.h"
#include "drbg.h"
#include "entries.h"
#include "object_store.h"
#include "openssl_util.h"
#include "rsa_padding.h"

namespace crypto_module {
namespace {

// Upper bound of a 2048-bit RSAPrivateKey in DER (the exact size depends on
// leading zeros of its integers, so the measuring answer is a bound and the
// building call reports the size it wrote).
constexpr uint32_t kKeyPairBlobBound = 1200;
// Bytes the caller's generator contributes to each key-pair generation.
constexpr std::size_t kKeyGenerationSeedSize = 48;
// Bounds the modulus length in both the public-key blob and AsymmetricBuildRsaKey; the exponent
// may be no longer than the modulus.
constexpr uint32_t kMaxModulusBytes = 2048;  // 16384 bits

// Public-key blob made by CmAsymmetricBuildRsaKey: "RPK1", u32 bit length,
// u32 exponent length, u32 modulus length (little-endian), then the exponent
// and the modulus as big-endian integers.
constexpr uint8_t kBlobMagic[4] = {'R', 'P', 'K', '1'};
// The 4 magic bytes plus three 32-bit lengths.
constexpr uint32_t kBlobHeaderSize = 16;

// hasPrivate is true only when DecodePkcs1 found a private exponent; keys from the public blob
// always leave it false.
struct AsymmetricObject {
  static constexpr ObjectKind kKind = ObjectKind::kAsymmetric;
  PkeyPtr key;
  bool hasPrivate = false;
};

// PKCS #1 DER of the whole key pair or of its public part.
bool EncodePkcs1(EVP_PKEY* key, bool privatePart, WipedBytes& out) {
  const int selection = privatePart ? OSSL_KEYMGMT_SELECT_KEYPAIR : OSSL_KEYMGMT_SELECT_PUBLIC_KEY;
  std::unique_ptr<OSSL_ENCODER_CTX, OpenSslDeleter<&OSSL_ENCODER_CTX_free>> encoder(
      OSSL_ENCODER_CTX_new_for_pkey(key, selection, "DER", "type-specific", nullptr));
  unsigned char* data = nullptr;
  std::size_t length = 0;
  // A context can be made yet hold no encoder for this key and selection, so the count is checked
  // before encoding.
  if (!encoder || OSSL_ENCODER_CTX_get_num_encoders(encoder.get()) == 0 ||
      OSSL_ENCODER_to_data(encoder.get(), &data, &length) != 1)
    return false;
  // The DER is copied into WipedBytes and OpenSSL's buffer is cleansed as it is freed, so no
  // unwiped copy of a private key remains.
  out.Reset(length);
  std::memcpy(out.data(), data, length);
  OPENSSL_clear_free(data, length);
  return true;
}

// Reads an RSAPrivateKey or, failing that, an RSAPublicKey; the whole input
// must be the one structure.
PkeyPtr DecodePkcs1(const uint8_t* der, uint32_t length, bool* hasPrivate) {
  // Tries the private structure first, then the public one, keeping the first that decodes.
  for (const bool privatePart : {true, false}) {
    EVP_PKEY* key = nullptr;
    const int selection =
        privatePart ? OSSL_KEYMGMT_SELECT_KEYPAIR : OSSL_KEYMGMT_SELECT_PUBLIC_KEY;
    std::unique_ptr<OSSL_DECODER_CTX, OpenSslDeleter<&OSSL_DECODER_CTX_free>> decoder(
        OSSL_DECODER_CTX_new_for_pkey(&key, "DER", "type-specific", "RSA", selection, nullptr,
                                      nullptr));
    if (!decoder) continue;
    const unsigned char* cursor = der;
    std::size_t left = length;
    const bool decoded = OSSL_DECODER_from_data(decoder.get(), &cursor, &left) == 1;
    PkeyPtr owned(key);
    // Trailing bytes (left != 0) reject the attempt, so the input must be exactly one structure.
    if (!decoded || !owned || left != 0) continue;
    if (privatePart) {
      // A keypair selection also takes a bare public key; only a key with its
      // private exponent counts as a pair.
      BIGNUM* d = nullptr;
      const bool withD = EVP_PKEY_get_bn_param(owned.get(), OSSL_PKEY_PARAM_RSA_D, &d) == 1;
      BN_clear_free(d);
      if (!withD) continue;
    }
    *hasPrivate = privatePart;
    return owned;
  }
  // Drops the errors queued by the failed attempts so they do not show up in later OpenSSL calls.
  ERR_clear_error();
  return nullptr;
}

BnPtr ToBignum(const uint8_t* bigEndian, uint32_t length) {
  return BnPtr(BN_bin2bn(bigEndian, static_cast<int>(length), nullptr));
}

PkeyPtr PublicKeyFrom(const uint8_t* exponent, uint32_t exponentLength, const uint8_t* modulus,
                      uint32_t modulusLength) {
  BnPtr n = ToBignum(modulus, modulusLength);
  BnPtr e = ToBignum(exponent, exponentLength);
  // A modulus or exponent of zero cannot form a key and is refused before OpenSSL sees it.
  if (!n || !e || BN_is_zero(n.get()) || BN_is_zero(e.get())) return nullptr;
  ParamBldPtr builder(OSSL_PARAM_BLD_new());
  if (!builder || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1)
    return nullptr;
  ParamsPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
  PkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  // Builds a public-only key from n and e; EVP_PKEY_PUBLIC_KEY means no private parts are
  // expected.
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
    return nullptr;
  return PkeyPtr(key);
}

// Parses the module's public-key blob; a malformed blob gives null.
PkeyPtr DecodePublicBlob(const uint8_t* blob, uint32_t length) {
  if (length < kBlobHeaderSize || std::memcmp(blob, kBlobMagic, sizeof kBlobMagic) != 0)
    return nullptr;
  const uint32_t bitLength = GetLe32(blob + 4);
  const uint32_t exponentLength = GetLe32(blob + 8);
  const uint32_t modulusLength = GetLe32(blob + 12);
  // The subtraction cannot wrap because length was checked against the header size first, and the
  // sum is at most 2 * kMaxModulusBytes. Example: a 3-byte exponent and a 256-byte modulus need a
  // blob of exactly 16 + 3 + 256 = 275 bytes.
  if (bitLength == 0 || exponentLength == 0 || modulusLength == 0 ||
      modulusLength > kMaxModulusBytes || exponentLength > modulusLength ||
      length - kBlobHeaderSize != exponentLength + modulusLength)
    return nullptr;
  const uint8_t* exponent = blob + kBlobHeaderSize;
  return PublicKeyFrom(exponent, exponentLength, exponent + exponentLength, modulusLength);
}

// Applies the bare RSA public operation to a block the caller has already padded to exactly k
// bytes; any output length other than k counts as failure.
CmResult RawPublicOperation(EVP_PKEY* key, const uint8_t* encoded, std::size_t k,
                            uint8_t* output) {
  PkeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  std::size_t written = k;
  if (!context || EVP_PKEY_encrypt_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_NO_PADDING) != 1 ||
      EVP_PKEY_encrypt(context.get(), output, &written, encoded, k) != 1 || written != k)
    return kCmOpenSslFailure;
  return kCmSuccess;
}

}  // namespace

// Returns the new key pair as PKCS #1 DER in the caller's buffer; no handle is created, and the
// caller passes the DER to AsymmetricCreate to get one.
CmResult AsymmetricGenerateKeyPair(uint32_t algorithm, uint32_t keyBits,
                                   uint32_t publicExponent, CmHandle drbg, uint8_t* buffer,
                                   uint32_t* size) {
  return Guarded([&]() -> CmResult {
    if (algorithm != kAsymmetricAlgorithmRsa || keyBits != kRsaKeyBits ||
        publicExponent != kRsaPublicExponent)
      return kCmUnsupported;
    if (!IsDrbg(drbg) || size == nullptr) return kCmBadArgument;
    const uint32_t available = *size;
    // Measuring answers the bound, not the exact size, and is done before any randomness is drawn.
    if (buffer == nullptr || available < kKeyPairBlobBound) {
      *size = kKeyPairBlobBound;
      return kCmBufferTooSmall;
    }
    // The caller's generator goes into OpenSSL's own generator as additional
    // input; that one keeps its operating-system seeding, so a key pair never
    // depends on the caller's generator alone.
    uint8_t seed[kKeyGenerationSeedSize];
    // A nonzero result from DrawFromDrbg is returned as it stands.
    if (CmResult drawn = DrawFromDrbg(drbg, seed, sizeof seed)) return drawn;
    RAND_seed(seed, sizeof seed);
    // The seed leaves the stack as soon as OpenSSL has taken it.
    OPENSSL_cleanse(seed, sizeof seed);

    PkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    BnPtr exponent(BN_new());
    EVP_PKEY* generated = nullptr;
    // Any failure in building the context or setting bits and exponent gives kCmOpenSslFailure,
    // with nothing written to the caller.
    if (!context || !exponent || BN_set_word(exponent.get(), kRsaPublicExponent) != 1 ||
        EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), static_cast<int>(kRsaKeyBits)) != 1 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), exponent.get()) != 1 ||
        EVP_PKEY_keygen(context.get(), &generated) != 1)
      return kCmOpenSslFailure;
    PkeyPtr key(generated);
    WipedBytes der;
    if (!EncodePkcs1(key.get(), true, der)) return kCmOpenSslFailure;
    *size = available;
    // *size is restored to the caller's capacity because ReturnBytes reads it as the space
    // available; if the DER exceeded it, the actual length comes back with kCmBufferTooSmall.
    return ReturnBytes(der.data(), static_cast<uint32_t>(der.size()), buffer, size);
  });
}

// keyFormat picks the parser: PKCS #1 DER may give a pair or a public key, the blob only a public
// key.
CmResult AsymmetricCreate(uint32_t algorithm, uint32_t keyFormat, const uint8_t* key,
                          uint32_t keyLength, uint8_t* buffer, uint32_t* size,
                          CmHandle* handle) {
  return Guarded([&]() -> CmResult {
    if (algorithm != kAsymmetricAlgorithmRsa ||
        (keyFormat != kKeyFormatPkcs1Der && keyFormat != kKeyFormatRsaPublicBlob))
      return kCmUnsupported;
    if (key == nullptr || keyLength == 0) return kCmBadArgument;
    // The key is parsed before measuring, so a malformed key fails at once.
    AsymmetricObject object;
    if (keyFormat == kKeyFormatPkcs1Der) {
      object.key = DecodePkcs1(key, keyLength, &object.hasPrivate);
    } else {
      object.key = DecodePublicBlob(key, keyLength);
    }
    // Both parsers return null on any malformed input, and this is reported as a bad argument
    // rather than an OpenSSL failure.
    if (!object.key) return kCmBadArgument;
    void* place = nullptr;
    // The parsed key is still in the local object, so an early return here frees it through
    // PkeyPtr.
    if (CmResult prepared = PrepareCreation<AsymmetricObject>(buffer, size, handle, &place))
      return prepared;
    return Publish(place, std::move(object), handle);
  });
}

CmResult AsymmetricDestroy(CmHandle handle) {
  return Guarded([&] { return DestroyEntry<AsymmetricObject>(handle); });
}

// The DER is re-encoded on every call; a measuring call (null buffer) encodes too, so that
// ReturnBytes can report the exact length.
CmResult AsymmetricGetKey(CmHandle handle, uint32_t keyKind, uint8_t* buffer, uint32_t* size) {
  return Guarded([&]() -> CmResult {
    const AsymmetricObject* object = LookUp<AsymmetricObject>(handle);
    if (object == nullptr || size == nullptr) return kCmBadArgument;
    if (keyKind != kKeyKindPublic && keyKind != kKeyKindPrivate) return kCmUnsupported;
    const bool privatePart = keyKind == kKeyKindPrivate;
    // Asking for the private part of a public-only key is a bad argument, not an unsupported
    // request.
    if (privatePart && !object->hasPrivate) return kCmBadArgument;
    WipedBytes der;
    if (!EncodePkcs1(object->key.get(), privatePart, der)) return kCmOpenSslFailure;
    return ReturnBytes(der.data(), static_cast<uint32_t>(der.size()), buffer, size);
  });
}

// The caller supplies the padding randomness through seed, so the result depends only on the
// inputs; a first call with too-small buffers reports both needed lengths at once.
CmResult AsymmetricEncrypt(CmHandle handle, uint32_t scheme, const uint8_t* input,
                           uint32_t inputLength, const uint8_t* seed, uint32_t* seedLength,
                           uint8_t* output, uint32_t* outputSize) {
  return Guarded([&]() -> CmResult {
    const AsymmetricObject* object = LookUp<AsymmetricObject>(handle);
    if (object == nullptr || seedLength == nullptr || outputSize == nullptr ||
        !ValidData(input, inputLength))
      return kCmBadArgument;
    if (scheme != kSchemeOaepSha256 && scheme != kSchemePkcs1V15) return kCmUnsupported;
    // k is the modulus length in bytes, which is also the ciphertext length.
    const std::size_t k = static_cast<std::size_t>(EVP_PKEY_get_size(object->key.get()));
    const bool oaep = scheme == kSchemeOaepSha256;
    // A modulus too small for the padding's fixed bytes carries nothing.
    const std::size_t overhead = oaep ? 2 * kOaepSeedSize + 2 : 11;
    // PKCS #1 v1.5 needs 3 fixed bytes plus at least 8 padding bytes; OAEP needs two hash-sized
    // fields plus 2 bytes. Example: with k = 256 and v1.5, at most 245 input bytes fit.
    if (k < overhead || inputLength > k - overhead) return kCmBadArgument;
    // For v1.5 the seed fills the whole padding string, so its length varies with the input: with
    // k = 256 and 32 input bytes, 256 - 3 - 32 = 221 seed bytes are needed.
    const uint32_t seedNeeded =
        static_cast<uint32_t>(oaep ? kOaepSeedSize : k - 3 - inputLength);
    const uint32_t seedGiven = *seedLength;
    const uint32_t outputAvailable = *outputSize;
    *seedLength = seedNeeded;
    *outputSize = static_cast<uint32_t>(k);
    // Both lengths are written back before this check, so one measuring call answers for seed and
    // output together.
    if (seed == nullptr || seedGiven < seedNeeded || output == nullptr || outputAvailable < k)
      return kCmBufferTooSmall;

    // The padded block is plaintext-derived and is wiped when it goes out of scope.
    WipedBytes encoded(k);
    if (oaep) {
      if (!EncodeOaepSha256(input, inputLength, seed, encoded.data(), k))
        return kCmOpenSslFailure;
    } else {
      EncodePkcs1V15(input, inputLength, seed, encoded.data(), k);
    }
    return RawPublicOperation(object->key.get(), encoded.data(), k, output);
  });
}

// Only OAEP with SHA-256 for both the digest and MGF1 is accepted, and only with a private key.
CmResult AsymmetricDecrypt(CmHandle handle, uint32_t scheme, const uint8_t* input,
                           uint32_t inputLength, uint8_t* output, uint32_t* outputSize) {
  return Guarded([&]() -> CmResult {
    const AsymmetricObject* object = LookUp<AsymmetricObject>(handle);
    if (object == nullptr || outputSize == nullptr || !ValidData(input, inputLength))
      return kCmBadArgument;
    if (scheme != kSchemeOaepSha256) return kCmUnsupported;
    if (!object->hasPrivate) return kCmBadArgument;
    const std::size_t k = static_cast<std::size_t>(EVP_PKEY_get_size(object->key.get()));
    // The ciphertext must be exactly the modulus length.
    if (inputLength != k) return kCmBadArgument;
    const uint32_t available = *outputSize;
    // Measuring answers the largest plaintext; the real call reports the actual one.
    if (output == nullptr) {
      *outputSize = static_cast<uint32_t>(OaepCapacity(k));
      return kCmBufferTooSmall;
    }
    PkeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, object->key.get(), nullptr));
    if (!context || EVP_PKEY_decrypt_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), EVP_sha256()) != 1)
      return kCmOpenSslFailure;
    WipedBytes plain(k);
    std::size_t plainLength = k;
    // Every decryption or padding failure is reported with the same single code, and the error
    // queue is cleared.
    if (EVP_PKEY_decrypt(context.get(), plain.data(), &plainLength, input, inputLength) != 1) {
      ERR_clear_error();
      return kCmOpenSslFailure;
    }
    *outputSize = available;
    // As with key generation, ReturnBytes sees the caller's real capacity and reports the actual
    // plaintext length; a buffer that is too small for it gives kCmBufferTooSmall.
    return ReturnBytes(plain.data(), static_cast<uint32_t>(plainLength), output, outputSize);
  });
}

// Packs a public exponent and modulus into the blob that AsymmetricCreate reads with
// kKeyFormatRsaPublicBlob; requiredSize is optional.
CmResult AsymmetricBuildRsaKey(const CmRsaKeyComponents* components, uint8_t* output,
                               uint32_t outputLength, uint32_t* requiredSize) {
  return Guarded([&]() -> CmResult {
    if (components == nullptr) return kCmBadArgument;
    const CmRsaKeyComponent& exponent = components->publicExponent;
    const CmRsaKeyComponent& modulus = components->modulus;
    if (components->bitLength == 0 || exponent.data == nullptr || exponent.length == 0 ||
        modulus.data == nullptr || modulus.length == 0 || modulus.length > kMaxModulusBytes ||
        exponent.length > modulus.length)
      return kCmBadArgument;
    // Every private component must be absent (null pointer and zero length); providing any of them
    // makes the call unsupported, since the blob holds only the public key.
    for (const CmRsaKeyComponent* part :
         {&components->privateExponent, &components->prime1, &components->prime2,
          &components->exponent1, &components->exponent2, &components->coefficient}) {
      if (part->data != nullptr || part->length != 0) return kCmUnsupported;
    }
    // Example: a 3-byte exponent and a 256-byte modulus need 275 bytes.
    const uint32_t needed = kBlobHeaderSize + exponent.length + modulus.length;
    if (requiredSize != nullptr) *requiredSize = needed;
    if (output == nullptr || outputLength < needed) return kCmBufferTooSmall;
    // The bit length is stored as given; DecodePublicBlob only requires it to be nonzero.
    std::memcpy(output, kBlobMagic, sizeof kBlobMagic);
    PutLe32(output + 4, components->bitLength);
    PutLe32(output + 8, exponent.length);
    PutLe32(output + 12, modulus.length);
    std::memcpy(output + kBlobHeaderSize, exponent.data, exponent.length);
    std::memcpy(output + kBlobHeaderSize + exponent.length, modulus.data, modulus.length);
    return kCmSuccess;
  });
}

}  // namespace crypto_module

// HMAC-SHA-256 contexts and PBKDF2 over their hash.
#include <openssl/evp.h>

#include "entries.h"
#include "hmac_sha256.h"
#include "object_store.h"

namespace crypto_module {
namespace {

// The object a MAC handle names; kKind lets LookUp and DestroyEntry turn away handles that name
// objects of other kinds.
struct MacObject {
  static constexpr ObjectKind kKind = ObjectKind::kMac;
  HmacSha256 hmac;
};

}  // namespace

// The steps run in a fixed order: check the arguments, measure the caller's buffer, then key the
// HMAC, so a measuring call with a null buffer returns the needed size without doing any HMAC
// work.
CmResult MacCreate(int32_t hashAlgorithm, int32_t variant, int32_t bits, const uint8_t* key,
                   uint32_t keyLength, uint8_t* buffer, uint32_t* size, CmHandle* handle) {
  return Guarded([&]() -> CmResult {
    // Only HMAC over SHA-256 at kMacBits is offered; every other combination is kCmUnsupported.
    if (hashAlgorithm != kMacHashSha256 || variant != kMacVariantHmac || bits != kMacBits)
      return kCmUnsupported;
    if (!ValidData(key, keyLength)) return kCmBadArgument;
    void* place = nullptr;
    if (CmResult prepared = PrepareCreation<MacObject>(buffer, size, handle, &place))
      return prepared;
    // Built on the stack, then moved by Publish into the aligned spot inside the caller's buffer
    // and registered there.
    MacObject object;
    if (!object.hmac.Init(key, keyLength)) return kCmOpenSslFailure;
    return Publish(place, std::move(object), handle);
  });
}

CmResult MacDestroy(CmHandle handle) {
  return Guarded([&] { return DestroyEntry<MacObject>(handle); });
}

// Can be called any number of times between creation and MacFinish; a null pointer with length 0
// passes ValidData.
CmResult MacUpdate(CmHandle handle, const uint8_t* data, uint32_t length) {
  return Guarded([&]() -> CmResult {
    MacObject* object = LookUp<MacObject>(handle);
    if (object == nullptr || !ValidData(data, length)) return kCmBadArgument;
    return object->hmac.Update(data, length) ? kCmSuccess : kCmOpenSslFailure;
  });
}

CmResult MacFinish(CmHandle handle, uint8_t* output, uint32_t outputLength) {
  return Guarded([&]() -> CmResult {
    MacObject* object = LookUp<MacObject>(handle);
    if (object == nullptr || output == nullptr) return kCmBadArgument;
    // A buffer shorter than one SHA-256 digest is refused before Finish writes anything.
    if (outputLength < kSha256Size) return kCmBufferTooSmall;
    return object->hmac.Finish(output) ? kCmSuccess : kCmOpenSslFailure;
  });
}

// PBKDF2 keyed by the password with HMAC over the MAC context's hash; the
// context only selects the hash, its own key plays no part.
CmResult MacPbkdf(CmHandle mac, const uint8_t* password, uint32_t passwordLength,
                  const uint8_t* salt, uint32_t saltLength, uint32_t iterations,
                  uint8_t* output, uint32_t outputLength) {
  return Guarded([&]() -> CmResult {
    // Each count is cast to int for OpenSSL below, so values above 0x7FFFFFFF are refused rather
    // than turning negative; zero iterations and an empty output are refused as well.
    if (LookUp<MacObject>(mac) == nullptr || !ValidData(password, passwordLength) ||
        !ValidData(salt, saltLength) || output == nullptr || outputLength == 0 ||
        iterations == 0 || passwordLength > 0x7FFFFFFF || saltLength > 0x7FFFFFFF ||
        iterations > 0x7FFFFFFF || outputLength > 0x7FFFFFFF)
      return kCmBadArgument;
    static const char kEmpty[] = "";
    static const unsigned char kNoSalt = 0;
    // ValidData lets a null password or salt through only with length 0; in that case the static
    // objects above give OpenSSL a non-null pointer.
    const char* passwordText =
        password != nullptr ? reinterpret_cast<const char*>(password) : kEmpty;
    return PKCS5_PBKDF2_HMAC(passwordText, static_cast<int>(passwordLength),
                             salt != nullptr ? salt : &kNoSalt, static_cast<int>(saltLength),
                             static_cast<int>(iterations), EVP_sha256(),
                             static_cast<int>(outputLength), output) == 1
               ? kCmSuccess
               : kCmOpenSslFailure;
  });
}

}  // namespace crypto_module

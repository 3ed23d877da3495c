// SHA-256 contexts.
#include <openssl/evp.h>

#include "entries.h"
#include "object_store.h"
#include "openssl_util.h"

namespace crypto_module {
namespace {

constexpr uint32_t kDigestSize = 32;

struct HashObject {
  static constexpr ObjectKind kKind = ObjectKind::kHash;
  // Holds the running digest; finishing never touches it, only a copy.
  MdCtxPtr context;
};

}  // namespace

CmResult HashCreate(uint32_t algorithm, uint32_t bits, uint8_t* buffer, uint32_t* size,
                    CmHandle* handle) {
  return Guarded([&]() -> CmResult {
    if (algorithm != kHashSha256 || bits != kHashSha256Bits) return kCmUnsupported;
    void* place = nullptr;
    if (CmResult prepared = PrepareCreation<HashObject>(buffer, size, handle, &place))
      return prepared;
    // The context is made and initialised before Publish, so a failure returns with nothing
    // published.
    HashObject object{MdCtxPtr(EVP_MD_CTX_new())};
    if (!object.context || EVP_DigestInit_ex(object.context.get(), EVP_sha256(), nullptr) != 1)
      return kCmOpenSslFailure;
    return Publish(place, std::move(object), handle);
  });
}

CmResult HashDestroy(CmHandle handle) {
  return Guarded([&] { return DestroyEntry<HashObject>(handle); });
}

CmResult HashUpdate(CmHandle handle, const uint8_t* data, uint32_t length) {
  return Guarded([&]() -> CmResult {
    HashObject* object = LookUp<HashObject>(handle);
    if (object == nullptr || !ValidData(data, length)) return kCmBadArgument;
    // Zero-length updates succeed without calling OpenSSL.
    if (length == 0) return kCmSuccess;
    return EVP_DigestUpdate(object->context.get(), data, length) == 1 ? kCmSuccess
                                                                       : kCmOpenSslFailure;
  });
}

// Finishing works on a copy, so the context may be fed and finished again.
CmResult HashFinish(CmHandle handle, uint8_t* output, uint32_t outputLength) {
  return Guarded([&]() -> CmResult {
    HashObject* object = LookUp<HashObject>(handle);
    if (object == nullptr || output == nullptr) return kCmBadArgument;
    if (outputLength < kDigestSize) return kCmBufferTooSmall;
    // Finalising a copy leaves the stored context mid-stream: feeding "ab", finishing, then
    // feeding "c" yields the digest of "abc".
    MdCtxPtr copy(EVP_MD_CTX_new());
    unsigned int written = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), object->context.get()) != 1 ||
        EVP_DigestFinal_ex(copy.get(), output, &written) != 1 || written != kDigestSize)
      return kCmOpenSslFailure;
    return kCmSuccess;
  });
}

CmResult HashGetProperty(CmHandle handle, uint32_t propertyId, uint32_t* value) {
  return Guarded([&]() -> CmResult {
    if (LookUp<HashObject>(handle) == nullptr || value == nullptr) return kCmBadArgument;
    // Digest bits is the only property; the handle is validated before the id.
    if (propertyId != kHashPropertyDigestBits) return kCmUnsupported;
    *value = kHashSha256Bits;
    return kCmSuccess;
  });
}

}  // namespace crypto_module

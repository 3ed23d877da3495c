#include "hmac_sha256.h"

#include <openssl/core_names.h>

namespace crypto_module {

bool HmacSha256::Init(const std::uint8_t* key, std::size_t keyLength) {
  // OpenSSL takes a null key as "keep the previous key"; an empty key needs a
  // non-null pointer.
  static const std::uint8_t kNoKey = 0;
  const std::uint8_t* usableKey = key != nullptr ? key : &kNoKey;
  // A built context keeps its digest setting; only the key changes.
  if (context_) return EVP_MAC_init(context_.get(), usableKey, keyLength, nullptr) == 1;
  MacPtr mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  if (!mac) return false;
  context_.reset(EVP_MAC_CTX_new(mac.get()));
  if (!context_) return false;
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_end()};
  if (EVP_MAC_init(context_.get(), usableKey, keyLength, params) == 1) return true;
  context_.reset();  // never keyed with its digest: the next Init builds afresh
  return false;
}

bool HmacSha256::Update(const std::uint8_t* data, std::size_t length) {
  return length == 0 || EVP_MAC_update(context_.get(), data, length) == 1;
}

bool HmacSha256::Finish(std::uint8_t* output) const {
  MacCtxPtr copy(EVP_MAC_CTX_dup(context_.get()));
  std::size_t written = 0;
  return copy && EVP_MAC_final(copy.get(), output, &written, kSha256Size) == 1 &&
         written == kSha256Size;
}

bool HmacSha256::FinishMessage(std::uint8_t* output) {
  std::size_t written = 0;
  return EVP_MAC_final(context_.get(), output, &written, kSha256Size) == 1 &&
         written == kSha256Size;
}

}  // namespace crypto_module

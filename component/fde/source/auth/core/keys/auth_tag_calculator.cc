/*
 * Computes a MAC tag of AuthTagSize bytes over a caller's buffer, with a key of exactly
 * AuthTagKeySize bytes. The result is sized first, then the key is copied into MacParams, the MAC
 * is created, fed the data once and finished into the result. tag is replaced only when every step
 * succeeds.
 */
#include "auth/core/keys/auth_tag_calculator.h"

#include "component/ulo/util/trace/operation.h"
#include "crypto/crypto_module_proxies.h"
#include "crypto/mac.h"

namespace fde::auth::core {

ulo::ResultCode AuthTagCalculator::Calculate(const SecureByteVector& key, const unsigned char* data,
                                             std::uint32_t length, ByteVector& tag) noexcept {
  ulo::trace::Operation op("fde::auth::core::AuthTagCalculator::Calculate");
  ULO_FAIL_IF(op, key.empty(), ulo::result::kInvalidArgument) << "key is empty";
  // Any key length other than AuthTagKeySize is refused before memory is allocated or the MAC is
  // created.
  ULO_FAIL_IF(op, key.size() != AuthTagKeySize, ulo::result::kInvalidArgument) << "key.size() != AuthTagKeySize";
  ByteVector result;
  ULO_RETURN_IF_FAILED(op, fde::crypto::ResizeBytes(result, AuthTagSize)) << "no memory for auth tag";
  // The key exists outside the caller's vector only in the MAC's own secure buffers,
  // destroyed and wiped with the MAC on every path.
  fde::crypto::MacParams params;
  ULO_RETURN_IF_FAILED(op, fde::crypto::CopyBytes(key.data(), key.data() + key.size(), params.key))
      << "Failed to copy key";
  fde::crypto::Mac mac;
  ULO_RETURN_IF_FAILED(op, mac.Create(params)) << "mac.Create() failed";
  // A zero length passes null instead of data, so data may be null when length is zero.
  ULO_RETURN_IF_FAILED(op, CmMacUpdate(mac.handle, length == 0 ? nullptr : data, length)) << "CmMacUpdate() failed";
  // Finish writes into the buffer sized above. Its size is narrowed to the 32-bit length the call
  // takes.
  ULO_RETURN_IF_FAILED(op, CmMacFinish(mac.handle, result.data(), static_cast<std::uint32_t>(result.size())))
      << "CmMacFinish() failed";
  tag = std::move(result);
  return op.Return(ulo::result::kNoError);
}

}  // namespace fde::auth::core

/*
 * Wraps one MAC object of the crypto module and remembers the parameters and key it was built
 * from. Create builds the object with the shared measure-then-fill steps and takes over the
 * parameters and key only on success. Destroy releases the object, empties its buffer and returns
 * the module's answer.
 */
#include "crypto/mac.h"

#include "component/ulo/util/trace/operation.h"
#include "crypto/crypto_module_proxies.h"
#include "crypto/module_object.h"

namespace fde::crypto {

Mac::~Mac() {
  (void)Destroy();
  WipeAndFree(context);
  WipeAndFree(key);
}

ulo::ResultCode Mac::InternalCreate(std::int32_t hashAlgorithmNumber, std::int32_t variantNumber,
                                    std::int32_t bitCount, const SecureByteVector& macKey) noexcept {
  const ulo::trace::Function fn("Mac::InternalCreate");
  const ByteRange keyBytes(macKey);
  return CreateModuleObject(fn, handle, context, "Failed to measure context",
                            [&](std::uint8_t* data, std::uint32_t* size, CmHandle* created) {
                              return CmMacCreate(hashAlgorithmNumber, variantNumber, bitCount,
                                                 keyBytes.begin_or_null(), keyBytes.size, data, size, created);
                            });
}

ulo::ResultCode Mac::Create(MacParams& params) noexcept {
  const ulo::trace::Function fn("Mac::Create");
  ULO_RETURN_IF_FAILED(fn, InternalCreate(params.hashAlgorithm, params.variant, params.bits, params.key))
      << "Failed to create mac context";
  // When the params' key is this object's own key, nothing is moved onto itself and the stored
  // fields stay as they are.
  if (&params.key != &key) {
    hashAlgorithm = params.hashAlgorithm;
    variant = params.variant;
    bits = params.bits;
    key = std::move(params.key);
  }
  return 0;
}

ulo::ResultCode Mac::CreateWithKey(SecureByteVector& macKey) noexcept {
  // The key is moved into the local params before creation, so the caller's key is gone even when
  // Create fails.
  MacParams params(std::move(macKey));
  return Create(params);  // what is left of the local key is wiped by ~MacParams
}

ulo::ResultCode Mac::Destroy() noexcept {
  if (handle == 0) return ulo::result::kFalse;
  return DestroyModuleObject("Mac::Destroy", handle, context, CmMacDestroy);
}

}  // namespace fde::crypto

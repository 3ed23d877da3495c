/*
 * Wraps one hash object of the crypto module. Create builds it inside the `context` buffer with
 * the shared measure-then-fill steps, Proceed feeds data, Finish reads the digest, and Destroy
 * releases the object and empties the buffer. Proceed and Finish need a successful Create first,
 * and a non-zero handle is the only sign of one.
 */
#include "crypto/hash.h"

#include "component/ulo/util/trace/operation.h"
#include "crypto/crypto_module_proxies.h"
#include "crypto/module_object.h"

namespace fde::crypto {

// The module object is released before its buffer is wiped, because the object lives inside that
// buffer.
Hash::~Hash() {
  (void)Destroy();
  WipeAndFree(context);
}

ulo::ResultCode Hash::Create() noexcept {
  const ulo::trace::Function fn("Hash::Create");
  return CreateModuleObject(fn, handle, context, "Failed to measure",
                            [](std::uint8_t* data, std::uint32_t* size, CmHandle* created) {
                              return CmHashCreate(data, size, created);
                            });
}

ulo::ResultCode Hash::Proceed(const std::uint8_t* data, std::uint32_t length) noexcept {
  const ulo::trace::Function fn("Hash::Proceed");
  ULO_FAIL_IF(fn, handle == 0, ulo::result::kNotInitialized) << "Not initialized";
  ULO_RETURN_IF_FAILED(fn, CmHashUpdate(handle, data, length)) << "Failed to proceed";
  return 0;
}

ulo::ResultCode Hash::Finish(ByteVector& digest) noexcept {
  const ulo::trace::Function fn("Hash::Finish");
  ULO_FAIL_IF(fn, handle == 0, ulo::result::kNotInitialized) << "Not initialized";
  std::uint32_t bits = 0;
  if (const CmResult rc = CmHashGetProperty(handle, crypto_module::kHashPropertyDigestBits, &bits); rc < 0)
    return rc;
  ByteVector buffer;
  // Digest bits become whole bytes by shifting, so 256 bits give 32 bytes. `digest` is replaced
  // only after both module calls succeed.
  ULO_RETURN_IF_FAILED(fn, ResizeBytes(buffer, bits >> 3)) << "Failed to allocate buffer";
  ULO_RETURN_IF_FAILED(fn, CmHashFinish(handle, buffer.data(), bits >> 3)) << "Failed to finish";
  digest = std::move(buffer);
  return 0;
}

ulo::ResultCode Hash::Destroy() noexcept {
  if (handle == 0) return ulo::result::kFalse;
  (void)DestroyModuleObject("Hash::Destroy", handle, context, CmHashDestroy);
  return 0;
}

}  // namespace fde::crypto

/*
 * Implements Drbg on top of the module's generator entries. Create builds the module object in
 * context through CreateModuleObject and only then takes over the seeding vectors. Generate draws
 * bytes and drops the object once the module reports it spent. DeriveDrbgContext seeds a child
 * from this one. Because Destroy keeps params, a spent generator can be rebuilt with
 * Create(params), which is why that overload handles being given its own member.
 */
#include "crypto/drbg.h"

#include "component/ulo/util/trace/operation.h"
#include "crypto/crypto_module_proxies.h"
#include "crypto/module_object.h"

namespace fde::crypto {

// Moves field by field; the self check keeps a self-move from emptying the vectors.
Drbg::Params& Drbg::Params::operator=(Params&& other) noexcept {
  if (this != &other) {
    algorithm = other.algorithm;
    bits = other.bits;
    entropy = std::move(other.entropy);
    nonce = std::move(other.nonce);
    personalization = std::move(other.personalization);
  }
  return *this;
}

Drbg::Params::~Params() {
  WipeAndFree(personalization);
  WipeAndFree(nonce);
  WipeAndFree(entropy);
}

// The members then go in reverse order: the parameters (personalization, nonce,
// entropy, each wiped) and then the wiped context.
Drbg::~Drbg() { (void)Destroy(); }

// params is overwritten only after CreateModuleObject succeeds, so a failed reseed also keeps the
// previous parameters.
ulo::ResultCode Drbg::Create(std::int32_t algorithm, std::int32_t bits, SecureByteVector& entropy,
                             SecureByteVector& nonce, SecureByteVector& personalization) noexcept {
  const ulo::trace::Function fn("Drbg::Create");
  // The ranges point into the caller's vectors, which still own the bytes during the module call.
  const ByteRange e(entropy), n(nonce), p(personalization);
  if (const ulo::ResultCode rc = CreateModuleObject(
          fn, handle, context, "Failed to measure",
          [&](std::uint8_t* data, std::uint32_t* size, CmHandle* created) {
            return CmDrbgCreate(algorithm, bits, e.begin_or_null(), e.size, n.begin_or_null(), n.size,
                                p.begin_or_null(), p.size, data, size, created);
          });
      ulo::Failed(rc))
    return rc;
  params.algorithm = algorithm;
  params.bits = bits;
  params.entropy = std::move(entropy);
  params.nonce = std::move(nonce);
  params.personalization = std::move(personalization);
  return 0;
}

ulo::ResultCode Drbg::Create(Params& from) noexcept {
  if (&from == &params) {
    // Creating from our own stored parameters: work on a copy so that the move-in
    // does not pull the vectors out from under the call.
    Params copy;
    copy.algorithm = from.algorithm;
    copy.bits = from.bits;
    // Any of the three copy failures is reported as kOutOfMemory.
    if (ulo::Failed(CopyBytes(from.entropy.data(), from.entropy.data() + from.entropy.size(), copy.entropy)) ||
        ulo::Failed(CopyBytes(from.nonce.data(), from.nonce.data() + from.nonce.size(), copy.nonce)) ||
        ulo::Failed(CopyBytes(from.personalization.data(),
                              from.personalization.data() + from.personalization.size(), copy.personalization)))
      return ulo::result::kOutOfMemory;
    // On success copy's vectors are moved into params; whatever stays in copy is wiped by its
    // destructor.
    return Create(copy.algorithm, copy.bits, copy.entropy, copy.nonce, copy.personalization);
  }
  return Create(from.algorithm, from.bits, from.entropy, from.nonce, from.personalization);
}

ulo::ResultCode Drbg::Generate(ByteRange additionalInput, std::uint32_t count, std::uint8_t* output) noexcept {
  const ulo::trace::Function fn("Drbg::Generate");
  ULO_FAIL_IF(fn, handle == 0, ulo::result::kNotInitialized) << "Not initialized";
  std::uint32_t mayContinue = 0;
  ULO_RETURN_IF_FAILED(fn, CmDrbgGenerate(handle, additionalInput.begin_or_null(), additionalInput.size, count,
                                          output, &mayContinue))
      << "Failed to generate";
  // From here on Generate answers kNotInitialized until Create is called again.
  if (mayContinue == 0) (void)Destroy();
  return 0;
}

ulo::ResultCode Drbg::Generate(ByteRange additionalInput, std::uint32_t count, SecureByteVector& output) noexcept {
  const ulo::trace::Function fn("Drbg::Generate");
  SecureByteVector temporary;
  ULO_RETURN_IF_FAILED(fn, ResizeBytes(temporary, count)) << "Failed to allocate buffer";
  ULO_RETURN_IF_FAILED(fn, Generate(additionalInput, count, temporary.data())) << "Failed to generate data";
  output = std::move(temporary);
  return 0;
}

ulo::ResultCode Drbg::DeriveDrbgContext(Params& child, ByteRange additionalInput) noexcept {
  const ulo::trace::Function fn("Drbg::DeriveDrbgContext");
  SecureByteVector entropy;
  // Example: a generator seeded with 32 entropy bytes hands the child 32 fresh bytes; drawing them
  // may spend, and so destroy, this generator.
  ULO_RETURN_IF_FAILED(fn, Generate(additionalInput, static_cast<std::uint32_t>(params.entropy.size()), entropy))
      << "Failed to derive entropy";
  SecureByteVector nonce;
  ULO_RETURN_IF_FAILED(fn, CopyBytes(params.nonce.data(), params.nonce.data() + params.nonce.size(), nonce))
      << "Failed to copy nonce";
  SecureByteVector personalization;
  ULO_RETURN_IF_FAILED(fn, CopyBytes(params.personalization.data(),
                                     params.personalization.data() + params.personalization.size(),
                                     personalization))
      << "Failed to copy personalization";
  // The move assignment replaces each of child's vectors with the new one.
  child = Params(params.algorithm, params.bits, std::move(entropy), std::move(nonce), std::move(personalization));
  return 0;
}

ulo::ResultCode Drbg::Destroy() noexcept {
  if (handle == 0) return ulo::result::kFalse;
  (void)DestroyModuleObject("Drbg::Destroy", handle, context, CmDrbgDestroy);
  return 0;
}

}  // namespace fde::crypto

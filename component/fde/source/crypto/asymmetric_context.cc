/*
 * Implements AsymmeticContext over the module's asymmetric calls. CreateModuleObject keeps the
 * module handle and the module-side context bytes in the object's handle and context fields, and
 * Destroy releases them. Outputs of unknown size come from FillMeasured, which measures first and
 * then fills. Every operation other than creation and generation needs a nonzero handle and
 * returns kNotInitialized without one.
 */
#include "crypto/asymmetric_context.h"

#include "component/ulo/util/trace/operation.h"
#include "crypto/crypto_module_proxies.h"
#include "crypto/module_object.h"

namespace fde::crypto {
namespace {

// Shared by both GetKey overloads. kind selects the key part, and the output is sized by a
// measuring call before the real fetch.
template <class Output>
ulo::ResultCode GetKeyPart(CmHandle handle, std::uint32_t kind, Output& output) noexcept {
  const ulo::trace::Function fn("AsymmeticContext::GetKey");
  ULO_FAIL_IF(fn, handle == 0, ulo::result::kNotInitialized) << "Not initialized";
  return FillMeasured(fn, output, {"Failed to measure", "Failed to get key"},
                      [&](std::uint8_t* data, std::uint32_t* size) {
                        return CmAsymmetricGetKey(handle, kind, data, size);
                      });
}

}  // namespace

// The result is discarded: on a context that holds nothing, Destroy just returns kFalse.
AsymmeticContext::~AsymmeticContext() { (void)Destroy(); }

ulo::ResultCode AsymmeticContext::Create(std::uint32_t keyFormat, ByteRange key) noexcept {
  const ulo::trace::Function fn("AsymmeticContext::Create");
  return CreateModuleObject(fn, handle, context, "Failed to measure",
                            [&](std::uint8_t* data, std::uint32_t* size, CmHandle* created) {
                              return CmAsymmetricCreate(keyFormat, key.begin_or_null(), key.size, data, size,
                                                        created);
                            });
}

// The generated blob is in PKCS #1 DER form and is imported at once. keyPair is a secure local
// that is freed on return.
ulo::ResultCode AsymmeticContext::Create(CmHandle drbg) noexcept {
  const ulo::trace::Function fn("AsymmeticContext::Create");
  SecureByteVector keyPair;
  ULO_RETURN_IF_FAILED(fn, Generate(drbg, keyPair)) << "Failed to generate key";
  ULO_RETURN_IF_FAILED(fn, Create(crypto_module::kKeyFormatPkcs1Der, keyPair)) << "Failed to create context";
  return 0;
}

ulo::ResultCode AsymmeticContext::Generate(CmHandle drbg, SecureByteVector& keyPair) noexcept {
  const ulo::trace::Function fn("AsymmeticContext::Generate");
  // shrinkToReported trims the blob to the size the module reports after generation, in case that
  // is less than the measured size.
  return FillMeasured(
      fn, keyPair, {"Failed to prepare context", "Failed to generate key"},
      [&](std::uint8_t* data, std::uint32_t* size) { return CmAsymmetricGenerateKeyPair(drbg, data, size); },
      /*shrinkToReported=*/true);
}

ulo::ResultCode AsymmeticContext::GetKey(ByteVector& publicKey) noexcept {
  return GetKeyPart(handle, crypto_module::kKeyKindPublic, publicKey);
}

ulo::ResultCode AsymmeticContext::GetKey(SecureByteVector& privateKey) noexcept {
  return GetKeyPart(handle, crypto_module::kKeyKindPrivate, privateKey);
}

// A measuring call with null seed and null output comes first. kBufferTooSmall means a seed is
// needed: its length is reported, and a seed shorter than that fails. A negative result fails. Any
// other result means no seed is needed, and the method goes on to encrypt.
ulo::ResultCode AsymmeticContext::EncryptEx(std::uint32_t scheme, ByteRange input, ByteRange seed,
                                            std::uint32_t* neededSeedLength, ByteVector& output) noexcept {
  const ulo::trace::Function fn("AsymmeticContext::EncryptEx");
  ULO_FAIL_IF(fn, handle == 0, ulo::result::kNotInitialized) << "Not initialized";
  std::uint32_t seedLength = 0;
  std::uint32_t outputSize = 0;
  const CmResult measured =
      CmAsymmetricEncrypt(handle, scheme, input.begin_or_null(), input.size, nullptr, &seedLength, nullptr, &outputSize);
  if (measured == ulo::result::kBufferTooSmall) {
    *neededSeedLength = seedLength;
    ULO_FAIL_IF(fn, seed.size < seedLength, ulo::result::kBufferTooSmall) << "Buffer too small";
  } else if (measured < 0) {
    return fn.Fail(measured) << "Failed to measure";
  }
  ByteVector buffer;
  ULO_RETURN_IF_FAILED(fn, ResizeBytes(buffer, outputSize)) << "Failed to allocate buffer";
  // Passed in and out: it carries the caller's seed size in and the module's figure back.
  std::uint32_t passedSeedLength = seed.size;
  std::uint32_t produced = outputSize;
  ULO_RETURN_IF_FAILED(fn, CmAsymmetricEncrypt(handle, scheme, input.begin_or_null(), input.size,
                                               seed.begin_or_null(), &passedSeedLength, buffer.data(), &produced))
      << "Failed to encrypt";
  // What the module reports back of the seed after the real call.
  *neededSeedLength = passedSeedLength;
  output = std::move(buffer);
  return 0;
}

ulo::ResultCode AsymmeticContext::DecryptEx(ByteRange input, SecureByteVector& output) noexcept {
  const ulo::trace::Function fn("AsymmeticContext::DecryptEx");
  ULO_FAIL_IF(fn, handle == 0, ulo::result::kNotInitialized) << "Not initialized";
  return FillMeasured(
      fn, output, {"Failed to measure", "Failed to decrypt"},
      [&](std::uint8_t* data, std::uint32_t* size) {
        return CmAsymmetricDecrypt(handle, input.begin_or_null(), input.size, data, size);
      },
      /*shrinkToReported=*/true);
}

// When handle is 0 this returns kFalse without touching anything, so repeated calls and the
// destructor's call do nothing.
ulo::ResultCode AsymmeticContext::Destroy() noexcept {
  if (handle == 0) return ulo::result::kFalse;
  (void)DestroyModuleObject("AsymmeticContext::Destroy", handle, context, CmAsymmetricDestroy);
  return 0;
}

}  // namespace fde::crypto

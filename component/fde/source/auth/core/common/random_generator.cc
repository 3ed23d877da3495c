/*
 * Wraps a DRBG for the key chain. Init builds a Core that holds the DRBG and the system utilities;
 * every generate method then checks that a core exists and hands its DRBG to an
 * InternalKeyAssistant worker. DrawIv and DrawKey factor out that check, the trace operation and
 * the failure text for the IV and key workers. A generate call made before a successful Init fails
 * with kInvalidState. DeriveDrbgParams draws the seeding parameters for a next generator from this
 * one.
 */
#include "auth/core/common/random_generator.h"

#include <new>
#include <string_view>

#include "auth/core/common/internal_key_assistant.h"
#include "component/ulo/util/trace/operation.h"
#include "crypto_module/export_table.h"

namespace fde::auth::core {
namespace {

// Only a size below the minimum is rejected: a size equal to the minimum passes, one byte short
// fails with kInvalidArgument, and a larger size is accepted.
ulo::ResultCode CheckSize(ulo::trace::Operation& op, const char* what, std::size_t provided,
                          std::size_t required) noexcept {
  ULO_FAIL_IF(op, provided < required, ulo::result::kInvalidArgument)
      << "Invalid " << what << " size. Provided:" << provided << ", Required:" << required;
  return ulo::result::kNoError;
}

}  // namespace

// The core goes with its DRBG context released and its buffers wiped.
RandomGenerator::~RandomGenerator() = default;

ulo::ResultCode RandomGenerator::Init(const std::shared_ptr<facade::ISystemUtils>& systemUtils,
                                      DrbgContextStruct& context) noexcept {
  ulo::trace::Operation op("fde::auth::core::RandomGenerator::Init");
  // All three sizes are checked before anything is allocated, in the order entropy, nonce,
  // personalization, so only the first short field is reported.
  if (const ulo::ResultCode rc = CheckSize(op, "entropy", context.entropy.size(), kMinEntropySize); ulo::Failed(rc))
    return rc;
  if (const ulo::ResultCode rc = CheckSize(op, "nonce", context.nonce.size(), kMinNonceSize); ulo::Failed(rc))
    return rc;
  if (const ulo::ResultCode rc =
          CheckSize(op, "personalization", context.personalization.size(), kMinPersonalizationSize);
      ulo::Failed(rc))
    return rc;

  // The nothrow allocation keeps the method noexcept; a null result becomes kOutOfMemory.
  std::unique_ptr<Core> fresh(new (std::nothrow) Core);
  ULO_FAIL_IF(op, fresh == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate object!";
  // The shared system utilities are kept in the core because the key workers read the clock
  // through them.
  fresh->systemUtils = systemUtils;
  ULO_RETURN_IF_FAILED(op, fresh->drbg.Create(crypto_module::kDrbgHmacSha256, crypto_module::kDrbgBits,
                                              context.entropy, context.nonce, context.personalization))
      << "Failed to create DRBG object!";
  // core_ changes only after the DRBG is created. A failed Init therefore leaves any earlier core
  // in use and frees the half-built one through the unique_ptr, while a successful re-Init
  // destroys the earlier core.
  core_ = std::move(fresh);
  return op.Return(ulo::result::kNoError);
}

// Copies the caller's context into a local struct and runs the other overload on that copy, so the
// caller's const parameters are never handed to DRBG creation.
ulo::ResultCode RandomGenerator::Init(const DrbgContextStruct& context,
                                      const std::shared_ptr<facade::ISystemUtils>& systemUtils) noexcept {
  ulo::trace::Operation op("fde::auth::core::RandomGenerator::Init");
  DrbgContextStruct copy;  // wiped on every path
  ULO_RETURN_IF_FAILED(op, copy.assign_copy(context)) << "Failed to copy DRBG context descriptor";
  return op.Return(Init(systemUtils, copy));
}

// Stricter than the generate methods, which check only that a core exists: here the DRBG handle
// must also be nonzero.
bool RandomGenerator::IsValid() const noexcept { return core_ != nullptr && core_->drbg.handle != 0; }

// The trace operation takes the public method's name, and the worker's own result code is returned
// with the failure text attached, so callers see the worker's error.
ulo::ResultCode RandomGenerator::DrawIv(std::string_view name, const char* failure, IvWorker worker,
                                        ByteVector& iv) noexcept {
  ulo::trace::Operation op(name);
  ULO_FAIL_IF(op, core_ == nullptr, ulo::result::kInvalidState) << "Core is not valid!";
  ULO_RETURN_IF_FAILED(op, worker(core_->drbg, iv)) << failure;
  return op.Return(ulo::result::kNoError);
}

// Works like DrawIv but also passes the core's system utilities, so the worker can read the clock
// for the identifier.
template <class Record>
ulo::ResultCode RandomGenerator::DrawKey(std::string_view name, const char* failure, KeyWorker<Record> worker,
                                         Record& key) noexcept {
  ulo::trace::Operation op(name);
  ULO_FAIL_IF(op, core_ == nullptr, ulo::result::kInvalidState) << "Core is not valid!";
  ULO_RETURN_IF_FAILED(op, worker(core_->drbg, key, core_->systemUtils)) << failure;
  return op.Return(ulo::result::kNoError);
}

// A bare identifier goes through DrawKey with ByteVector as the record type, because its worker
// needs the system utilities just as the key workers do.
ulo::ResultCode RandomGenerator::GenerateEncryptedKeyId(ByteVector& id) noexcept {
  return DrawKey<ByteVector>("fde::auth::core::RandomGenerator::GenerateEncryptedKeyId",
                             "Failed to generate Encrypted Key Id!", &InternalKeyAssistant::GenerateEncryptedKeyId,
                             id);
}

ulo::ResultCode RandomGenerator::GenerateUserKey(DataEncryptionKey& key) noexcept {
  return DrawKey<DataEncryptionKey>("fde::auth::core::RandomGenerator::GenerateUserKey",
                                    "Failed to generate User Key!", &InternalKeyAssistant::GenerateUserKey, key);
}

ulo::ResultCode RandomGenerator::GenerateMasterKey(MasterKey& key) noexcept {
  return DrawKey<MasterKey>("fde::auth::core::RandomGenerator::GenerateMasterKey", "Failed to generate Master Key!",
                            &InternalKeyAssistant::GenerateMasterKey, key);
}

ulo::ResultCode RandomGenerator::GenerateDataEncryptionKey(DataEncryptionKey& key) noexcept {
  return DrawKey<DataEncryptionKey>("fde::auth::core::RandomGenerator::GenerateDataEncryptionKey",
                                    "Failed to generate Data Encryption Key!",
                                    &InternalKeyAssistant::GenerateDataEncryptionKey, key);
}

ulo::ResultCode RandomGenerator::GenerateServiceDataKey(ServiceDataKey& key) noexcept {
  return DrawKey<ServiceDataKey>("fde::auth::core::RandomGenerator::GenerateServiceDataKey",
                                 "Failed to generate Service Data Key!", &InternalKeyAssistant::GenerateServiceDataKey,
                                 key);
}

// Called directly rather than through DrawKey, because this worker takes no system utilities: the
// material has no identifier and no clock is read.
ulo::ResultCode RandomGenerator::GenerateServiceCredentialDataKeyMaterial(SecureByteVector& material) noexcept {
  ulo::trace::Operation op("fde::auth::core::RandomGenerator::GenerateServiceCredentialDataKeyMaterial");
  ULO_FAIL_IF(op, core_ == nullptr, ulo::result::kInvalidState) << "Core is not valid!";
  ULO_RETURN_IF_FAILED(op, InternalKeyAssistant::GenerateServiceCredentialDataKeyMaterial(core_->drbg, material))
      << "Failed to generate SSCD Key!";
  return op.Return(ulo::result::kNoError);
}

// Each field gets exactly its minimum size, so the result passes the size checks in Init. Entropy
// is drawn before personalization, which fixes the order in which this DRBG's output is consumed.
ulo::ResultCode RandomGenerator::DeriveDrbgParams(DrbgContextStruct& params) noexcept {
  ulo::trace::Operation op("fde::auth::core::RandomGenerator::DeriveDrbgParams");
  ULO_FAIL_IF(op, core_ == nullptr, ulo::result::kInvalidState) << "Core is not valid!";
  DrbgContextStruct derived;  // wiped on every path
  ULO_RETURN_IF_FAILED(op, InternalKeyAssistant::GenerateDrbgEntropy(kMinEntropySize, core_->drbg, derived.entropy))
      << "Failed to generate entropy!";
  // The nonce is only resized, not drawn from the DRBG.
  ULO_RETURN_IF_FAILED(op, fde::crypto::ResizeBytes(derived.nonce, kMinNonceSize)) << "Failed to resize nonce!";
  ULO_RETURN_IF_FAILED(op, InternalKeyAssistant::GenerateDrbgPersonalizatoin(kMinPersonalizationSize, core_->drbg,
                                                                             derived.personalization))
      << "Failed to generate personalization!";
  // params is written only after all three steps succeed, so any earlier failure leaves it
  // untouched.
  params.entropy = std::move(derived.entropy);
  params.nonce = std::move(derived.nonce);
  params.personalization = std::move(derived.personalization);
  return op.Return(ulo::result::kNoError);
}

// The six IV methods differ only in trace name, failure text and worker.
ulo::ResultCode RandomGenerator::GenerateSscdIv(ByteVector& iv) noexcept {
  return DrawIv("fde::auth::core::RandomGenerator::GenerateSscdIv", "Failed to generate SSCD IV!",
                &InternalKeyAssistant::GenerateSscdIv, iv);
}

ulo::ResultCode RandomGenerator::GenerateEncryptedKeySensitiveDataIv(ByteVector& iv) noexcept {
  return DrawIv("fde::auth::core::RandomGenerator::GenerateEncryptedKeySensitiveDataIv",
                "Failed to generate Encrypted Key Sensitive Data IV!",
                &InternalKeyAssistant::GenerateEncryptedKeySensitiveDataIv, iv);
}

ulo::ResultCode RandomGenerator::GenerateCredentialSensitiveDataIv(ByteVector& iv) noexcept {
  return DrawIv("fde::auth::core::RandomGenerator::GenerateCredentialSensitiveDataIv",
                "Failed to generate Credential Sensitive Data IV!",
                &InternalKeyAssistant::GenerateCredentialSensitiveDataIv, iv);
}

ulo::ResultCode RandomGenerator::GenerateKeyStorageSensitiveDataIv(ByteVector& iv) noexcept {
  return DrawIv("fde::auth::core::RandomGenerator::GenerateKeyStorageSensitiveDataIv",
                "Failed to generate Key Storage Sensitive Data IV!",
                &InternalKeyAssistant::GenerateKeyStorageSensitiveDataIv, iv);
}

ulo::ResultCode RandomGenerator::GenerateDeviceSensitiveDataIv(ByteVector& iv) noexcept {
  return DrawIv("fde::auth::core::RandomGenerator::GenerateDeviceSensitiveDataIv",
                "Failed to generate Device Sensitive Data IV!", &InternalKeyAssistant::GenerateDeviceSensitiveDataIv,
                iv);
}

ulo::ResultCode RandomGenerator::GenerateAccountSensitiveDataIv(ByteVector& iv) noexcept {
  return DrawIv("fde::auth::core::RandomGenerator::GenerateAccountSensitiveDataIv",
                "Failed to generate Account Sensitive Data IV!",
                &InternalKeyAssistant::GenerateAccountSensitiveDataIv, iv);
}

// size goes to the worker unchanged; this layer adds only the core check and the trace.
ulo::ResultCode RandomGenerator::GenerateSeed(std::uint32_t size, SecureByteVector& seed) noexcept {
  ulo::trace::Operation op("fde::auth::core::RandomGenerator::GenerateSeed");
  ULO_FAIL_IF(op, core_ == nullptr, ulo::result::kInvalidState) << "Core is not valid!";
  ULO_RETURN_IF_FAILED(op, InternalKeyAssistant::GenerateSeed(size, core_->drbg, seed)) << "Failed to generate seed!";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode RandomGenerator::GenerateSalt(ByteVector& salt) noexcept {
  ulo::trace::Operation op("fde::auth::core::RandomGenerator::GenerateSalt");
  ULO_FAIL_IF(op, core_ == nullptr, ulo::result::kInvalidState) << "Core is not valid!";
  ULO_RETURN_IF_FAILED(op, InternalKeyAssistant::GenerateSalt(core_->drbg, salt)) << "Failed to generate salt!";
  return op.Return(ulo::result::kNoError);
}

// Draws a single byte straight from the DRBG, with an empty ByteRange as the first argument. The
// byte lands in a local and reaches `number` only on success, and any value from 0 to 255 can come
// back.
ulo::ResultCode RandomGenerator::GenerateRandomNumber(unsigned char& number) noexcept {
  ulo::trace::Operation op("fde::auth::core::RandomGenerator::GenerateRandomNumber", {}, ulo::trace_level::kPrint);
  ULO_FAIL_IF(op, core_ == nullptr, ulo::result::kInvalidState) << "Core is not valid!";
  unsigned char drawn = 0;
  ULO_RETURN_IF_FAILED(op, core_->drbg.Generate(fde::crypto::ByteRange(), 1, &drawn))
      << "Failed to generate random number!";
  number = drawn;
  return op.Return(ulo::result::kNoError);
}

}  // namespace fde::auth::core

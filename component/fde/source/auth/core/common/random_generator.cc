#include "auth/core/common/random_generator.h"

#include <new>
#include <string_view>

#include "auth/core/common/internal_key_assistant.h"
#include "component/ulo/util/trace/operation.h"
#include "crypto_module/export_table.h"

namespace fde::auth::core {
namespace {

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
  if (const ulo::ResultCode rc = CheckSize(op, "entropy", context.entropy.size(), kMinEntropySize); ulo::Failed(rc))
    return rc;
  if (const ulo::ResultCode rc = CheckSize(op, "nonce", context.nonce.size(), kMinNonceSize); ulo::Failed(rc))
    return rc;
  if (const ulo::ResultCode rc =
          CheckSize(op, "personalization", context.personalization.size(), kMinPersonalizationSize);
      ulo::Failed(rc))
    return rc;

  std::unique_ptr<Core> fresh(new (std::nothrow) Core);
  ULO_FAIL_IF(op, fresh == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate object!";
  fresh->systemUtils = systemUtils;
  ULO_RETURN_IF_FAILED(op, fresh->drbg.Create(crypto_module::kDrbgHmacSha256, crypto_module::kDrbgBits,
                                              context.entropy, context.nonce, context.personalization))
      << "Failed to create DRBG object!";
  core_ = std::move(fresh);
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode RandomGenerator::Init(const DrbgContextStruct& context,
                                      const std::shared_ptr<facade::ISystemUtils>& systemUtils) noexcept {
  ulo::trace::Operation op("fde::auth::core::RandomGenerator::Init");
  DrbgContextStruct copy;  // wiped on every path
  ULO_RETURN_IF_FAILED(op, copy.assign_copy(context)) << "Failed to copy DRBG context descriptor";
  return op.Return(Init(systemUtils, copy));
}

bool RandomGenerator::IsValid() const noexcept { return core_ != nullptr && core_->drbg.handle != 0; }

ulo::ResultCode RandomGenerator::DrawIv(std::string_view name, const char* failure, IvWorker worker,
                                        ByteVector& iv) noexcept {
  ulo::trace::Operation op(name);
  ULO_FAIL_IF(op, core_ == nullptr, ulo::result::kInvalidState) << "Core is not valid!";
  ULO_RETURN_IF_FAILED(op, worker(core_->drbg, iv)) << failure;
  return op.Return(ulo::result::kNoError);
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

ulo::ResultCode RandomGenerator::GenerateSeed(std::uint32_t size, SecureByteVector& seed) noexcept {
  ulo::trace::Operation op("fde::auth::core::RandomGenerator::GenerateSeed");
  ULO_FAIL_IF(op, core_ == nullptr, ulo::result::kInvalidState) << "Core is not valid!";
  ULO_RETURN_IF_FAILED(op, InternalKeyAssistant::GenerateSeed(size, core_->drbg, seed)) << "Failed to generate seed!";
  return op.Return(ulo::result::kNoError);
}

}  // namespace fde::auth::core

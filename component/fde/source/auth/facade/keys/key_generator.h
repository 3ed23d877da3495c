#pragma once
// Makes the keys of the key chain in facade form from one generator seeded once: each key
// continues the generator's output. Credential and intermediate keys are the core's user
// keys; only the facade type differs.

#include <memory>

#include "auth/facade/drbg/drbg_helpers.h"

namespace fde::auth::facade {

class IKeyGenerator {
 public:
  virtual ~IKeyGenerator() = default;
  virtual ulo::ResultCode CreateCredentialKey(CredentialKey& out) noexcept = 0;
  virtual ulo::ResultCode CreateMasterKey(MasterKey& out) noexcept = 0;
  virtual ulo::ResultCode CreateDataEncryptionKey(DataEncryptionKey& out) noexcept = 0;
  virtual ulo::ResultCode CreateIntermediateKey(IntermediateKey& out) noexcept = 0;
};

class KeyGenerator final : public IKeyGenerator {
 public:
  static ulo::ResultCode Create(std::unique_ptr<KeyGenerator>& out) noexcept;
  // On failure the object keeps the generator it had.
  ulo::ResultCode Init(const DrbgParams& params, const std::shared_ptr<ISystemUtils>& systemUtils) noexcept;
  // 0x8000006B before a successful Init. The output is written only by the final conversion.
  ulo::ResultCode CreateCredentialKey(CredentialKey& out) noexcept override;
  ulo::ResultCode CreateMasterKey(MasterKey& out) noexcept override;
  ulo::ResultCode CreateDataEncryptionKey(DataEncryptionKey& out) noexcept override;
  ulo::ResultCode CreateIntermediateKey(IntermediateKey& out) noexcept override;

 private:
  template <class CoreKey>
  ulo::ResultCode MakeKey(const char* name, ulo::ResultCode (core::RandomGenerator::*generate)(CoreKey&) noexcept,
                          Key& out) noexcept;

  helpers::GeneratorPtr generator_;
};

struct DefaultKeyGeneratorCreator {
  static ulo::ResultCode Create(const DrbgParams& params, const std::shared_ptr<ISystemUtils>& systemUtils,
                                std::shared_ptr<IKeyGenerator>& out) noexcept;
};

}  // namespace fde::auth::facade

#pragma once
// A generator seeded once from given parameters that yields one new DRBG parameter set
// per call, each continuing the generator's output.

#include <memory>

#include "auth/facade/drbg/drbg_helpers.h"

namespace fde::auth::facade {

class IDrbgDeriver {
 public:
  virtual ~IDrbgDeriver() = default;
  virtual ulo::ResultCode DeriveNextDrbgParams(DrbgParams& out) noexcept = 0;
};

class DrbgDeriver final : public IDrbgDeriver {
 public:
  static ulo::ResultCode Create(std::unique_ptr<DrbgDeriver>& out) noexcept;
  // On failure the deriver keeps the generator it had.
  ulo::ResultCode Init(const DrbgParams& params, const std::shared_ptr<ISystemUtils>& systemUtils) noexcept;
  // 0x8000006B before a successful Init; `out` is replaced only on success.
  ulo::ResultCode DeriveNextDrbgParams(DrbgParams& out) noexcept override;

 private:
  helpers::GeneratorPtr generator_;
};

struct DefaultDrbgDeriverCreator {
  static ulo::ResultCode Create(const DrbgParams& params, const std::shared_ptr<ISystemUtils>& systemUtils,
                                std::shared_ptr<IDrbgDeriver>& out) noexcept;
};

}  // namespace fde::auth::facade

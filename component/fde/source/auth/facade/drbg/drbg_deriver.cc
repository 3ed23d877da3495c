/*
 * Builds a DrbgDeriver in two steps and then draws DRBG parameter sets from it. Create only
 * allocates the object, and Init seeds its generator from DRBG parameters. Each later
 * DeriveNextDrbgParams call draws one core context from that same generator and converts it to
 * facade parameters. DefaultDrbgDeriverCreator runs Create and Init in order and hands the result
 * out through the shared IDrbgDeriver interface.
 */
#include "auth/facade/drbg/drbg_deriver.h"

#include "auth/facade/common/creator.h"
#include "auth/facade/types/converters.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade {

ulo::ResultCode DrbgDeriver::Create(std::unique_ptr<DrbgDeriver>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::DrbgDeriver::Create");
  // Allocation only; generator_ stays null until Init succeeds, and DeriveNextDrbgParams checks
  // for that.
  return creation::Allocate(fn, out);
}

ulo::ResultCode DrbgDeriver::Init(const DrbgParams& params, const std::shared_ptr<ISystemUtils>& systemUtils) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::DrbgDeriver::Init");
  // helpers::Drbg::Create replaces generator_ only on success, so a repeated Init that fails
  // leaves the earlier generator in use.
  ULO_RETURN_IF_FAILED(fn, helpers::Drbg::Create(params, systemUtils, generator_))
      << "Failed to initialize generator object!";
  return ulo::result::kNoError;
}

ulo::ResultCode DrbgDeriver::DeriveNextDrbgParams(DrbgParams& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::DrbgDeriver::DeriveNextDrbgParams");
  ULO_FAIL_IF(fn, generator_ == nullptr, ulo::result::kNotInitialized) << "Not initialized!";
  core::DrbgContextStruct context;
  // Draws from the generator kept across calls; the conversion below works on a local, so `out`
  // stays untouched if it fails.
  ULO_RETURN_IF_FAILED(fn, generator_->DeriveDrbgParams(context)) << "Failed to derive DRBG params!";
  DrbgParams converted;
  ULO_RETURN_IF_FAILED(fn, Converter::Convert(context, converted)) << "Failed to convert DRBG params!";
  out = std::move(converted);
  return ulo::result::kNoError;
}

ulo::ResultCode DefaultDrbgDeriverCreator::Create(const DrbgParams& params,
                                                  const std::shared_ptr<ISystemUtils>& systemUtils,
                                                  std::shared_ptr<IDrbgDeriver>& out) noexcept {
  ulo::trace::Function fn("fde::auth::facade::DefaultDrbgDeriverCreator::Create");
  // The lambda runs Create and then Init and returns the first failing code, which CreateShared
  // receives.
  return creation::CreateShared<DrbgDeriver>(fn, out, "Failed to create object!",
                                             [&](std::unique_ptr<DrbgDeriver>& object) noexcept {
                                               if (const ulo::ResultCode rc = DrbgDeriver::Create(object);
                                                   ulo::Failed(rc))
                                                 return rc;
                                               return object->Init(params, systemUtils);
                                             });
}

}  // namespace fde::auth::facade

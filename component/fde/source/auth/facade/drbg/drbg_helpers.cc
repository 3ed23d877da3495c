/*
 * Builds core random generators from facade DRBG parameters or from stored contexts. It then uses
 * one such generator per call to renew a disk's ephemeral data and to draw what the caller asked
 * for. DRBG data is converted in both directions between facade DrbgParams and core
 * DrbgContextStruct. Each local function does one draw or one conversion, and the EphemeralData
 * methods chain them. Every EphemeralData operation draws the replacement ephemeral data before
 * its own draw, so the order of draws from a seeded generator is fixed.
 */
#include "auth/facade/drbg/drbg_helpers.h"

#include <new>
#include <utility>

#include "auth/facade/types/converters.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade::helpers {

// Fills in the fixed minimums 64, 16 and 4 and always returns kNoError; it checks no given
// parameters against them.
ulo::ResultCode Drbg::GetMininalDrbgParams(std::uint32_t& entropySize, std::uint32_t& nonceSize,
                                           std::uint32_t& personalizationSize) noexcept {
  entropySize = kMinEntropySize;
  nonceSize = kMinNonceSize;
  personalizationSize = kMinPersonalizationSize;
  return ulo::result::kNoError;
}

ulo::ResultCode Drbg::Create(const core::DrbgContextStruct& context, const SystemUtilsPtr& systemUtils,
                             GeneratorPtr& generator) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::helpers::Drbg::Create");
  // Built into a local pointer, so a failed allocation or a failed Init leaves the caller's
  // generator untouched.
  GeneratorPtr fresh(new (std::nothrow) core::RandomGenerator);
  // The nothrow new yields null instead of throwing, and that null becomes kOutOfMemory here.
  ULO_FAIL_IF(fn, fresh == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate generator object!";
  ULO_RETURN_IF_FAILED(fn, fresh->Init(context, systemUtils)) << "Failed to initialize generator object!";
  generator = std::move(fresh);
  return ulo::result::kNoError;
}

ulo::ResultCode Drbg::Create(const DrbgParams& params, const SystemUtilsPtr& systemUtils,
                             GeneratorPtr& generator) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::helpers::Drbg::Create");
  core::DrbgContextStruct context;  // wiped as it goes
  // The facade parameters become a core context first; the context overload then does the
  // allocation and seeding.
  ULO_RETURN_IF_FAILED(fn, Converter::Convert(params, context)) << "Failed to convert DRBG object!";
  ULO_RETURN_IF_FAILED(fn, Create(context, systemUtils, generator)) << "Failed to create DRBG object!";
  return ulo::result::kNoError;
}

namespace local {

// Turns a stored context back into facade parameters field by field and seeds through the
// parameter overload of Drbg::Create. The generator is therefore made the same way as from
// caller-given parameters.
ulo::ResultCode CreateGenerator(const core::DrbgContextStruct& context, const SystemUtilsPtr& systemUtils,
                                GeneratorPtr& generator) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::helpers::local::CreateGenerator");
  DrbgParams params;
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(context.entropy, params.entropy)) << "Failed to convert entropy";
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(context.nonce, params.nonce)) << "Failed to convert nonce";
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(context.personalization, params.personalization))
      << "Failed to convert personalization";
  ULO_RETURN_IF_FAILED(fn, Drbg::Create(params, systemUtils, generator)) << "Failed to create generator";
  return ulo::result::kNoError;
}

ulo::ResultCode DeriveEphemeralData(core::RandomGenerator& generator, core::sensitive::DeviceEphemeral& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::helpers::local::DeriveEphemeralData");
  core::DrbgContextStruct context;
  core::ServiceDataKey serviceDataKey;
  ULO_RETURN_IF_FAILED(fn, generator.DeriveDrbgParams(context)) << "Failed to generate new DRBG params";
  ULO_RETURN_IF_FAILED(fn, generator.GenerateServiceDataKey(serviceDataKey))
      << "Failed to generate new service data key";
  out.serviceDataKey = std::move(serviceDataKey);
  out.drbg = std::move(context);
  return ulo::result::kNoError;
}

ulo::ResultCode DeriveDrbgParams(core::RandomGenerator& generator, DrbgParams& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::helpers::local::DeriveDrbgParams");
  core::DrbgContextStruct context;
  ULO_RETURN_IF_FAILED(fn, generator.DeriveDrbgParams(context)) << "Failed to derive DRBG params";
  // Converts straight into `out`; EphemeralData::DeriveDrbgParams passes a local here and moves it
  // to its own caller only after success.
  ULO_RETURN_IF_FAILED(fn, Converter::Convert(context, out)) << "Failed to convert DRBG params";
  return ulo::result::kNoError;
}

ulo::ResultCode DeriveEntropy(core::RandomGenerator& generator, std::uint32_t size, SecureByteVector& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::helpers::local::DeriveEntropy");
  SecureByteVector seed;
  // `size` goes to the generator unchecked here; the seed is then copied into `out`, which the
  // caller likewise gives as a local.
  ULO_RETURN_IF_FAILED(fn, generator.GenerateSeed(size, seed)) << "Failed to derive entropy";
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(seed, out)) << "Failed to convert entropy";
  return ulo::result::kNoError;
}

}  // namespace local

namespace {

// The generator of one derivation from stored ephemeral data, with the replacement drawn first.
ulo::ResultCode StartFromEphemeral(const ulo::trace::Function& fn, const SystemUtilsPtr& systemUtils,
                                   const core::sensitive::DeviceEphemeral& source, GeneratorPtr& generator,
                                   core::sensitive::DeviceEphemeral& replacement) noexcept {
  // The stored context seeds the generator, and the replacement ephemeral data is drawn from it
  // first, so whatever the caller draws next follows it in the generator's output.
  ULO_RETURN_IF_FAILED(fn, local::CreateGenerator(source.drbg, systemUtils, generator)) << "Failed to create generator";
  ULO_RETURN_IF_FAILED(fn, local::DeriveEphemeralData(*generator, replacement))
      << "Failed to derive new ephemeral params";
  return ulo::result::kNoError;
}

}  // namespace

// Renewal alone: the source's context seeds a generator whose first draws become `out`, which is
// written only when both draws succeed.
ulo::ResultCode EphemeralData::DeriveEphemeralData(const SystemUtilsPtr& systemUtils,
                                                   const core::sensitive::DeviceEphemeral& source,
                                                   core::sensitive::DeviceEphemeral& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::helpers::EphemeralData::DeriveEphemeralData");
  GeneratorPtr generator;
  return StartFromEphemeral(fn, systemUtils, source, generator, out);
}

// Makes the same draws as the stored-data overload, but seeds from caller-given parameters through
// Drbg::Create.
ulo::ResultCode EphemeralData::DeriveEphemeralData(const SystemUtilsPtr& systemUtils, const DrbgParams& params,
                                                   core::sensitive::DeviceEphemeral& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::helpers::EphemeralData::DeriveEphemeralData");
  GeneratorPtr generator;
  ULO_RETURN_IF_FAILED(fn, Drbg::Create(params, systemUtils, generator)) << "Failed to create generator";
  ULO_RETURN_IF_FAILED(fn, local::DeriveEphemeralData(*generator, out)) << "Failed to derive new ephemeral params";
  return ulo::result::kNoError;
}

// The replacement is held back until the caller's draw succeeded too, so that a failure
// leaves both outputs as they were.
ulo::ResultCode EphemeralData::DeriveDrbgParams(const SystemUtilsPtr& systemUtils,
                                                const core::sensitive::DeviceEphemeral& source,
                                                core::sensitive::DeviceEphemeral& newEphemeral,
                                                DrbgParams& params) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::helpers::EphemeralData::DeriveDrbgParams");
  GeneratorPtr generator;
  core::sensitive::DeviceEphemeral replacement;
  // A failure here returns before either output is touched.
  if (const ulo::ResultCode rc = StartFromEphemeral(fn, systemUtils, source, generator, replacement); ulo::Failed(rc))
    return rc;
  DrbgParams derived;
  ULO_RETURN_IF_FAILED(fn, local::DeriveDrbgParams(*generator, derived)) << "Failed to derive new drbg params";
  newEphemeral = std::move(replacement);
  params = std::move(derived);
  return ulo::result::kNoError;
}

// Works like DeriveDrbgParams, but the caller's draw is a seed of `size` bytes; a failure at any
// step leaves newEphemeral and entropy as they were.
ulo::ResultCode EphemeralData::DeriveEntropy(const SystemUtilsPtr& systemUtils, std::uint32_t size,
                                             const core::sensitive::DeviceEphemeral& source,
                                             core::sensitive::DeviceEphemeral& newEphemeral,
                                             SecureByteVector& entropy) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::helpers::EphemeralData::DeriveEntropy");
  GeneratorPtr generator;
  core::sensitive::DeviceEphemeral replacement;
  if (const ulo::ResultCode rc = StartFromEphemeral(fn, systemUtils, source, generator, replacement); ulo::Failed(rc))
    return rc;
  SecureByteVector derived;
  ULO_RETURN_IF_FAILED(fn, local::DeriveEntropy(*generator, size, derived)) << "Failed to derive new entropy";
  newEphemeral = std::move(replacement);
  entropy = std::move(derived);
  return ulo::result::kNoError;
}

// Forwards to Drbg and gives the same fixed minimums.
ulo::ResultCode EphemeralData::GetMininalDrbgParams(std::uint32_t& entropySize, std::uint32_t& nonceSize,
                                                    std::uint32_t& personalizationSize) noexcept {
  return Drbg::GetMininalDrbgParams(entropySize, nonceSize, personalizationSize);
}

}  // namespace fde::auth::facade::helpers

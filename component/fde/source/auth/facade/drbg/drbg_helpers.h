#pragma once
// Core random generators built from DRBG parameters, and the derivations that replace a
// disk's ephemeral data (its next DRBG context and service data key) and, from the same
// generator, hand the caller new DRBG parameters or entropy. A generator made from stored
// data lives for one call only.

#include <cstdint>
#include <memory>

#include "auth/core/common/random_generator.h"
#include "auth/core/common/sensitive_records.h"
#include "auth/core/common/system_utils.h"
#include "auth/facade/types/value_types.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::facade::helpers {

using GeneratorPtr = std::unique_ptr<core::RandomGenerator>;
using SystemUtilsPtr = std::shared_ptr<ISystemUtils>;

class Drbg {
 public:
  static constexpr std::uint32_t kMinEntropySize = 64;
  static constexpr std::uint32_t kMinNonceSize = 16;
  static constexpr std::uint32_t kMinPersonalizationSize = 4;

  static ulo::ResultCode GetMininalDrbgParams(std::uint32_t& entropySize, std::uint32_t& nonceSize,
                                              std::uint32_t& personalizationSize) noexcept;
  // A new generator seeded from the context replaces `generator` only on success.
  static ulo::ResultCode Create(const core::DrbgContextStruct& context, const SystemUtilsPtr& systemUtils,
                                GeneratorPtr& generator) noexcept;
  static ulo::ResultCode Create(const DrbgParams& params, const SystemUtilsPtr& systemUtils,
                                GeneratorPtr& generator) noexcept;
};

namespace local {

ulo::ResultCode CreateGenerator(const core::DrbgContextStruct& context, const SystemUtilsPtr& systemUtils,
                                GeneratorPtr& generator) noexcept;
// A new DRBG context, then a new service data key; the output is replaced only when both
// were drawn.
ulo::ResultCode DeriveEphemeralData(core::RandomGenerator& generator, core::sensitive::DeviceEphemeral& out) noexcept;
ulo::ResultCode DeriveDrbgParams(core::RandomGenerator& generator, DrbgParams& out) noexcept;
ulo::ResultCode DeriveEntropy(core::RandomGenerator& generator, std::uint32_t size, SecureByteVector& out) noexcept;

}  // namespace local

// Every operation seeds one generator for the call. The draws come in this order: the
// replacement context, the replacement service data key, then what the caller asked for.
// Outputs are written only when the whole operation succeeded.
class EphemeralData {
 public:
  static ulo::ResultCode DeriveEphemeralData(const SystemUtilsPtr& systemUtils,
                                             const core::sensitive::DeviceEphemeral& source,
                                             core::sensitive::DeviceEphemeral& out) noexcept;
  static ulo::ResultCode DeriveEphemeralData(const SystemUtilsPtr& systemUtils, const DrbgParams& params,
                                             core::sensitive::DeviceEphemeral& out) noexcept;
  static ulo::ResultCode DeriveDrbgParams(const SystemUtilsPtr& systemUtils,
                                          const core::sensitive::DeviceEphemeral& source,
                                          core::sensitive::DeviceEphemeral& newEphemeral,
                                          DrbgParams& params) noexcept;
  static ulo::ResultCode DeriveEntropy(const SystemUtilsPtr& systemUtils, std::uint32_t size,
                                       const core::sensitive::DeviceEphemeral& source,
                                       core::sensitive::DeviceEphemeral& newEphemeral,
                                       SecureByteVector& entropy) noexcept;
  static ulo::ResultCode GetMininalDrbgParams(std::uint32_t& entropySize, std::uint32_t& nonceSize,
                                              std::uint32_t& personalizationSize) noexcept;
};

}  // namespace fde::auth::facade::helpers

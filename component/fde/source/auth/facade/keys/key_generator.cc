/*
 * Puts one random generator behind the IKeyGenerator interface. Create only allocates the object,
 * and Init then builds generator_ through helpers::Drbg::Create from the DRBG parameters and
 * system utilities. Each Create*Key method passes a core generation routine to the MakeKey
 * template, which draws a core key and converts it to the facade type. Calls made while generator_
 * is null fail with kNotInitialized. DefaultKeyGeneratorCreator runs Create and then Init, and
 * hands the object out as a shared interface pointer.
 */
#include "auth/facade/keys/key_generator.h"

#include "auth/facade/common/creator.h"
#include "auth/facade/types/converters.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade {

// This only allocates; generator_ stays null until Init succeeds, so the object cannot produce
// keys yet.
ulo::ResultCode KeyGenerator::Create(std::unique_ptr<KeyGenerator>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::KeyGenerator::Create");
  return creation::Allocate(fn, out);
}

ulo::ResultCode KeyGenerator::Init(const DrbgParams& params, const std::shared_ptr<ISystemUtils>& systemUtils) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::KeyGenerator::Init");
  // generator_ is the helper's out-parameter, and the helper's failure code is returned unchanged.
  ULO_RETURN_IF_FAILED(fn, helpers::Drbg::Create(params, systemUtils, generator_))
      << "Failed to initialize generator object!";
  return ulo::result::kNoError;
}

// Shared body of the four public key methods. The pointer-to-member chooses which core routine
// runs on generator_, and `name` labels the trace scope so each call is traced under its public
// method's name.
template <class CoreKey>
ulo::ResultCode KeyGenerator::MakeKey(const char* name,
                                      ulo::ResultCode (core::RandomGenerator::*generate)(CoreKey&) noexcept,
                                      Key& out) noexcept {
  const ulo::trace::Function fn(name);
  ULO_FAIL_IF(fn, generator_ == nullptr, ulo::result::kNotInitialized) << "Not initialized!";
  CoreKey key;  // its material is wiped when it goes
  // If generation fails, conversion never runs and `out` is untouched.
  ULO_RETURN_IF_FAILED(fn, ((*generator_).*generate)(key)) << "Failed to generate key!";
  ULO_RETURN_IF_FAILED(fn, ConvertCoreKey(key, out)) << "Failed to convert key!";
  return ulo::result::kNoError;
}

ulo::ResultCode KeyGenerator::CreateCredentialKey(CredentialKey& out) noexcept {
  return MakeKey("fde::auth::facade::KeyGenerator::CreateCredentialKey", &core::RandomGenerator::GenerateUserKey, out);
}

ulo::ResultCode KeyGenerator::CreateMasterKey(MasterKey& out) noexcept {
  return MakeKey("fde::auth::facade::KeyGenerator::CreateMasterKey", &core::RandomGenerator::GenerateMasterKey, out);
}

ulo::ResultCode KeyGenerator::CreateDataEncryptionKey(DataEncryptionKey& out) noexcept {
  return MakeKey("fde::auth::facade::KeyGenerator::CreateDataEncryptionKey",
                 &core::RandomGenerator::GenerateDataEncryptionKey, out);
}

ulo::ResultCode KeyGenerator::CreateIntermediateKey(IntermediateKey& out) noexcept {
  return MakeKey("fde::auth::facade::KeyGenerator::CreateIntermediateKey", &core::RandomGenerator::GenerateUserKey,
                 out);
}

ulo::ResultCode DefaultKeyGeneratorCreator::Create(const DrbgParams& params,
                                                   const std::shared_ptr<ISystemUtils>& systemUtils,
                                                   std::shared_ptr<IKeyGenerator>& out) noexcept {
  ulo::trace::Function fn("fde::auth::facade::DefaultKeyGeneratorCreator::Create");
  // CreateShared turns the lambda's unique_ptr into the shared interface pointer and reports
  // failures with the given message.
  return creation::CreateShared<KeyGenerator>(fn, out, "Failed to create KeyGenerator object!",
                                              [&](std::unique_ptr<KeyGenerator>& object) noexcept {
                                                // A failed allocation returns before Init, so Init
                                                // only ever runs on an allocated object, and its
                                                // result becomes the lambda's result.
                                                if (const ulo::ResultCode rc = KeyGenerator::Create(object);
                                                    ulo::Failed(rc))
                                                  return rc;
                                                return object->Init(params, systemUtils);
                                              });
}

}  // namespace fde::auth::facade

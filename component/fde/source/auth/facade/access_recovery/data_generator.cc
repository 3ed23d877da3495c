// The generator of per-disk access recovery data: every call draws a new key pair from
// a DRBG derived afresh from the generator's own.
#include <memory>
#include <new>

#include "access_recovery/server.h"
#include "auth/facade/access_recovery/access_recovery_objects.h"
#include "auth/facade/access_recovery/drbg_seed.h"
#include "component/ulo/util/trace/global_tracer.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade {

namespace {


// Holds one DRBG, seeded once by Init. Each call to GenerateAccessRecoveryData derives a child
// context from it, so no call reuses the seed Init was given.
class AccessRecoveryDataGenerator final : public IAccessRecoveryDataGenerator {
 public:
  // Must succeed before GenerateAccessRecoveryData is called. TakeDrbgSeed moves the entropy,
  // nonce and personalization out of drbgParams, which leaves those three vectors empty in the
  // caller's struct.
  ulo::ResultCode Init(DrbgParams& drbgParams) noexcept {
    const ulo::trace::Function fn("fde::auth::facade::AccessRecoveryDataGenerator::Init");
    fde::crypto::Drbg::Params seed = TakeDrbgSeed(drbgParams);
    // On failure the code goes back to Create, which returns before handing the object out, so the
    // half-built generator is destroyed.
    ULO_RETURN_IF_FAILED(fn, drbg_.Create(seed)) << "Failed to initialize DRBG!";
    return ulo::result::kNoError;
  }

  ulo::ResultCode GenerateAccessRecoveryData(SecureByteVector& serverPart, ByteVector& clientPart) noexcept override {
    const ulo::trace::Function fn("fde::auth::facade::AccessRecoveryDataGenerator::GenerateAccessRecoveryData");
    fde::crypto::Drbg::Params child;
    // The derivation gets no extra input of its own, only an empty ByteRange.
    ULO_RETURN_IF_FAILED(fn, drbg_.DeriveDrbgContext(child, fde::crypto::ByteRange()))
        << "Failed to derive drbg params";
    fde::access_recovery::AccessRecoveryCryptoEnginePtr engine;
    ULO_RETURN_IF_FAILED(fn, fde::access_recovery::CreateAccessRecoveryCryptoEngine(child, engine))
        << "Failed to initialize crypto engine";
    SecureByteVector privateKey;
    ByteVector publicKey;
    // The public key becomes the client part that clients are created with. The private key
    // becomes the server part that the server later needs to answer.
    ULO_RETURN_IF_FAILED(fn, fde::access_recovery::Server::GenerateServerContext(GetTracer(), *engine, publicKey,
                                                                                 privateKey))
        << "Failed to generate access recovery context";
    // The outputs are assigned only after every step has succeeded, so on any failure serverPart
    // and clientPart keep their earlier contents.
    serverPart = std::move(privateKey);
    clientPart = std::move(publicKey);
    return ulo::result::kNoError;
  }

 private:
  // The parent of every per-call child context. It is usable only after Init.
  fde::crypto::Drbg drbg_;
};

}  // namespace

ulo::ResultCode DefaultAccessRecoveryDataGeneratorCreator::Create(
    DrbgParams& drbgParams, std::shared_ptr<IAccessRecoveryDataGenerator>& generator) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::DefaultAccessRecoveryDataGeneratorCreator::Create");
  // Held as the concrete type so that Init, which the interface does not offer, can run before the
  // object is handed out.
  std::shared_ptr<AccessRecoveryDataGenerator> made;
  try {
    // The function is noexcept, so an allocation failure has to become a result code here.
    made = std::make_shared<AccessRecoveryDataGenerator>();
  } catch (const std::bad_alloc&) {
    return fn.Fail(ulo::result::kUnspecifiedError) << "Failed to create access recovery generator";
  }
  ULO_RETURN_IF_FAILED(fn, made->Init(drbgParams)) << "Failed to initialize access recovery generator";
  // The caller's pointer changes only once the object is fully initialized.
  generator = std::move(made);
  return ulo::result::kNoError;
}

}  // namespace fde::auth::facade

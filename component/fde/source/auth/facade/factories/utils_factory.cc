/*
 * Hands out the action objects and helpers built on an authentication factory, each from its
 * Default...Creator. Init requires a non-null authentication factory, while the system utilities
 * may be empty. The system service actions, credential helper and account helper getters refuse
 * with kNotInitialized when either one is missing. Every getter except GetRecoveryActions caches
 * its product through creation::GetCached. The account helper is built from the cached credential
 * helper, so both getters share one credential helper.
 */
#include "auth/facade/factories/utils_factory.h"

#include "auth/facade/actions/action_creators.h"
#include "auth/facade/common/creator.h"
#include "auth/facade/factories/cached_product.h"
#include "auth/facade/subsystem/factory_interfaces.h"

namespace fde::auth::facade {

namespace {

// Trace messages: the first for action objects, the second for helpers.
constexpr const char kActionsFailed[] = "Failed create object!";
constexpr const char kHelperFailed[] = "Failed to create object";

}  // namespace

ulo::ResultCode UtilsFactory::Create(std::unique_ptr<UtilsFactory>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::UtilsFactory::Create");
  return creation::Allocate(fn, out);
}

ulo::ResultCode UtilsFactory::Init(const std::shared_ptr<IAuthenticationFactory>& authenticationFactory,
                                   const std::shared_ptr<ISystemUtils>& systemUtils) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::UtilsFactory::Init");
  // Only the authentication factory is checked; an empty systemUtils is stored and left to the
  // getters that test it.
  ULO_FAIL_IF(fn, authenticationFactory == nullptr, ulo::result::kInvalidArgument)
      << "Invalid authentication factory object";
  authenticationFactory_ = authenticationFactory;
  systemUtils_ = systemUtils;
  return ulo::result::kNoError;
}

// Drops the helpers, then the actions, then the system utilities and finally the authentication
// factory, in this written order.
UtilsFactory::~UtilsFactory() {
  accountHelper_.reset();
  credentialHelper_.reset();
  mandateHelper_.reset();
  authenticationDataManagementActions_.reset();
  interactiveUserActions_.reset();
  systemServiceActions_.reset();
  systemUtils_.reset();
  authenticationFactory_.reset();
}

ulo::ResultCode UtilsFactory::GetSystemServiceActions(std::shared_ptr<ISystemServiceActions>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::UtilsFactory::GetSystemServiceActions");
  // The members are copied into locals, and these copies are what both the check and the creator
  // see.
  const std::shared_ptr<IAuthenticationFactory> factory = authenticationFactory_;
  const std::shared_ptr<ISystemUtils> systemUtils = systemUtils_;
  ULO_FAIL_IF(fn, factory == nullptr || systemUtils == nullptr, ulo::result::kNotInitialized) << "Not initialized";
  return creation::GetCached(fn, systemServiceActions_, out, kActionsFailed, [&](auto& product) noexcept {
    return DefaultSystemServiceActionsCreator::Create(factory, systemUtils, product);
  });
}

ulo::ResultCode UtilsFactory::GetInteractiveUserActions(std::shared_ptr<IInteractiveUserActions>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::UtilsFactory::GetInteractiveUserActions");
  const std::shared_ptr<IAuthenticationFactory> factory = authenticationFactory_;
  ULO_FAIL_IF(fn, factory == nullptr, ulo::result::kNotInitialized) << "Not initialized";
  // This getter checks only the factory; systemUtils_ is passed as it is, empty if Init was given
  // an empty one.
  return creation::GetCached(fn, interactiveUserActions_, out, kActionsFailed, [&](auto& product) noexcept {
    return DefaultInteractiveUserActionsCreator::Create(factory, systemUtils_, product);
  });
}

ulo::ResultCode UtilsFactory::GetRecoveryActions(std::shared_ptr<IRecoveryActions>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::UtilsFactory::GetRecoveryActions");
  const std::shared_ptr<IAuthenticationFactory> factory = authenticationFactory_;
  ULO_FAIL_IF(fn, factory == nullptr, ulo::result::kNotInitialized) << "Not initialized";
  // Not cached: each call makes a new recovery actions object from the current factory.
  ULO_RETURN_IF_FAILED(fn, DefaultRecoveryActionsCreator::Create(factory, out)) << kActionsFailed;
  return ulo::result::kNoError;
}

ulo::ResultCode UtilsFactory::GetAuthenticationDataManagementActions(
    std::shared_ptr<IAuthenticationDataManagementActions>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::UtilsFactory::GetAuthenticationDataManagementActions");
  const std::shared_ptr<IAuthenticationFactory> factory = authenticationFactory_;
  // The check runs before the cache is read, so once the factory is set empty even a product
  // cached earlier is refused with kNotInitialized.
  ULO_FAIL_IF(fn, factory == nullptr, ulo::result::kNotInitialized) << "Not initialized";
  return creation::GetCached(fn, authenticationDataManagementActions_, out, kActionsFailed,
                             [&](auto& product) noexcept {
                               return DefaultAuthenticationDataManagementActionsCreator::Create(factory, product);
                             });
}

ulo::ResultCode UtilsFactory::GetMandateHelper(std::shared_ptr<IMandateHelper>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::UtilsFactory::GetMandateHelper");
  const std::shared_ptr<IAuthenticationFactory> factory = authenticationFactory_;
  ULO_FAIL_IF(fn, factory == nullptr, ulo::result::kNotInitialized) << "Not initialized";
  return creation::GetCached(fn, mandateHelper_, out, kHelperFailed, [&](auto& product) noexcept {
    return DefaultMandateHelperCreator::Create(factory, product);
  });
}

// Skips the initialization checks, which its callers do first; the credential helper cache is
// shared, so whichever of GetCredentialHelper or GetAccountHelper runs first creates it.
ulo::ResultCode UtilsFactory::InternalGetCredentialHelper(
    const std::shared_ptr<IAuthenticationFactory>& authenticationFactory,
    const std::shared_ptr<ISystemUtils>& systemUtils, std::shared_ptr<ICredentialHelper>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::UtilsFactory::InternalGetCredentialHelper");
  return creation::GetCached(fn, credentialHelper_, out, kHelperFailed, [&](auto& product) noexcept {
    return DefaultCredentialHelperCreator::Create(authenticationFactory, systemUtils, product);
  });
}

ulo::ResultCode UtilsFactory::GetCredentialHelper(std::shared_ptr<ICredentialHelper>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::UtilsFactory::GetCredentialHelper");
  const std::shared_ptr<IAuthenticationFactory> factory = authenticationFactory_;
  const std::shared_ptr<ISystemUtils> systemUtils = systemUtils_;
  ULO_FAIL_IF(fn, factory == nullptr || systemUtils == nullptr, ulo::result::kNotInitialized) << "Not initialized";
  return InternalGetCredentialHelper(factory, systemUtils, out);
}

ulo::ResultCode UtilsFactory::GetAccountHelper(std::shared_ptr<IAccountHelper>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::UtilsFactory::GetAccountHelper");
  const std::shared_ptr<IAuthenticationFactory> factory = authenticationFactory_;
  const std::shared_ptr<ISystemUtils> systemUtils = systemUtils_;
  ULO_FAIL_IF(fn, factory == nullptr || systemUtils == nullptr, ulo::result::kNotInitialized) << "Not initialized";
  // The credential helper is fetched, and built if not yet cached, on every call, even when the
  // account helper is already cached and the lambda below never runs; a failure here fails this
  // getter.
  std::shared_ptr<ICredentialHelper> credentialHelper;
  ULO_RETURN_IF_FAILED(fn, InternalGetCredentialHelper(factory, systemUtils, credentialHelper))
      << "Failed to get credential helper object";
  return creation::GetCached(fn, accountHelper_, out, kHelperFailed, [&](auto& product) noexcept {
    return DefaultAccountHelperCreator::Create(factory, credentialHelper, systemUtils, product);
  });
}

ulo::ResultCode UtilsFactory::GetAuthenticationFactory(std::shared_ptr<IAuthenticationFactory>& out) noexcept {
  // Returns the stored factory, which may be empty after SetAuthenticationFactory.
  out = authenticationFactory_;
  return ulo::result::kNoError;
}

ulo::ResultCode UtilsFactory::SetAuthenticationFactory(
    const std::shared_ptr<IAuthenticationFactory>& authenticationFactory) noexcept {
  // Accepts any value, empty too, unlike Init; cached products keep the factory they were made
  // with, so only products not yet cached, and recovery actions, use the new one.
  authenticationFactory_ = authenticationFactory;
  return ulo::result::kNoError;
}

ulo::ResultCode DefaultUtilsFactoryCreator::Create(const std::shared_ptr<IAuthenticationFactory>& authenticationFactory,
                                                   const std::shared_ptr<ISystemUtils>& systemUtils,
                                                   std::shared_ptr<IUtilsFactory>& out) noexcept {
  ulo::trace::Function fn("fde::auth::facade::DefaultUtilsFactoryCreator::Create");
  // The lambda allocates first and then runs Init, so a null authentication factory makes creation
  // fail with kInvalidArgument from Init.
  return creation::CreateShared<UtilsFactory>(fn, out, "Failed to create object!",
                                              [&](std::unique_ptr<UtilsFactory>& object) noexcept {
                                                if (const ulo::ResultCode rc = UtilsFactory::Create(object);
                                                    ulo::Failed(rc))
                                                  return rc;
                                                return object->Init(authenticationFactory, systemUtils);
                                              });
}

}  // namespace fde::auth::facade

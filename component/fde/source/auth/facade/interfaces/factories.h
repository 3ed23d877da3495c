#pragma once
// The two factories behind which every service of the facade is reached. An operation named
// Create makes a new object on every call; one named Get makes its object once and hands the
// same object to every later caller. The products of the data layers, of access recovery and
// of the actions are declared by their own layers; here they are only named.

#include <array>
#include <cstdint>
#include <memory>

#include "auth/facade/interfaces/assistants.h"
#include "auth/facade/interfaces/key_encryptor.h"
#include "auth/facade/interfaces/token.h"
#include "auth/facade/token/token_interfaces.h"
#include "auth/facade/types/value_types.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::facade {

// Services of this layer whose interfaces live beside their implementations.
class IKeyGenerator;
class IKeyMaterialSerializer;
class IDrbgDeriver;
class IRawDataHelper;
// The data layers.
class IDataFactory;
// Access recovery.
class IAccessRecoveryDataGenerator;
class IAccessRecoveryServer;
class IAccessRecoveryClient;
class IAccessRecoveryMessageConverter;
// The actions and their helpers.
class ISystemServiceActions;
class IInteractiveUserActions;
class IRecoveryActions;
class IAuthenticationDataManagementActions;
class IMandateHelper;
class ICredentialHelper;
class IAccountHelper;

// The 16-byte identifier of a disk.
using DiskId = std::array<std::uint8_t, 16>;

class IAuthenticationFactory {
 public:
  virtual ~IAuthenticationFactory() = default;
  virtual ulo::ResultCode CreateAccessRecoveryDataGenerator(
      const DrbgParams& params, std::shared_ptr<IAccessRecoveryDataGenerator>& out) noexcept = 0;
  virtual ulo::ResultCode CreateAccessRecoveryServer(std::shared_ptr<IAccessRecoveryServer>& out) noexcept = 0;
  virtual ulo::ResultCode CreateAccessRecoveryClient(const DiskId& diskId, const ByteVector& clientData,
                                                     const DrbgParams& params,
                                                     std::shared_ptr<IAccessRecoveryClient>& out) noexcept = 0;
  virtual ulo::ResultCode CreateAccessRecoveryMessageConverter(
      std::shared_ptr<IAccessRecoveryMessageConverter>& out) noexcept = 0;
  virtual ulo::ResultCode CreateKeyGenerator(const DrbgParams& params, std::shared_ptr<IKeyGenerator>& out) noexcept = 0;
  virtual ulo::ResultCode CreatePasswordAssistant(const DrbgParams& params,
                                                  std::shared_ptr<IPasswordAssistant>& out) noexcept = 0;
  virtual ulo::ResultCode GetCertificateAssistant(std::shared_ptr<ICertificateAssistant>& out) noexcept = 0;
  virtual ulo::ResultCode GetEncryptedKeySigner(std::shared_ptr<IEncryptedKeySigner>& out) noexcept = 0;
  // Without a token manager there is no token assistant (0x80000046).
  virtual ulo::ResultCode GetTokenAssistant(std::shared_ptr<ITokenAssistant>& out) noexcept = 0;
  virtual ulo::ResultCode GetKeyMaterialSerializer(std::shared_ptr<IKeyMaterialSerializer>& out) noexcept = 0;
  virtual ulo::ResultCode CreateDrbgDeriver(const DrbgParams& params, std::shared_ptr<IDrbgDeriver>& out) noexcept = 0;
  virtual ulo::ResultCode GetKeyEncryptorFactory(std::shared_ptr<IKeyEncryptorFactory>& out) noexcept = 0;
  virtual ulo::ResultCode GetAuthenticationDataFactory(std::shared_ptr<IDataFactory>& out) noexcept = 0;
  virtual ulo::ResultCode GetRawDataHelper(std::shared_ptr<IRawDataHelper>& out) noexcept = 0;
  // The held token manager, possibly none.
  virtual ulo::ResultCode GetTokenManager(std::shared_ptr<fde::token::ITokenManager>& out) noexcept = 0;
  // Every token service handed out from now on uses the new token manager.
  virtual ulo::ResultCode SetTokenManager(const std::shared_ptr<fde::token::ITokenManager>& tokenManager) noexcept = 0;
};

// Product getters refuse with 0x8000006B while a dependency they need is missing.
class IUtilsFactory {
 public:
  virtual ~IUtilsFactory() = default;
  virtual ulo::ResultCode GetSystemServiceActions(std::shared_ptr<ISystemServiceActions>& out) noexcept = 0;
  virtual ulo::ResultCode GetInteractiveUserActions(std::shared_ptr<IInteractiveUserActions>& out) noexcept = 0;
  // A new object on every call.
  virtual ulo::ResultCode GetRecoveryActions(std::shared_ptr<IRecoveryActions>& out) noexcept = 0;
  virtual ulo::ResultCode GetAuthenticationDataManagementActions(
      std::shared_ptr<IAuthenticationDataManagementActions>& out) noexcept = 0;
  virtual ulo::ResultCode GetMandateHelper(std::shared_ptr<IMandateHelper>& out) noexcept = 0;
  virtual ulo::ResultCode GetCredentialHelper(std::shared_ptr<ICredentialHelper>& out) noexcept = 0;
  virtual ulo::ResultCode GetAccountHelper(std::shared_ptr<IAccountHelper>& out) noexcept = 0;
  virtual ulo::ResultCode GetAuthenticationFactory(std::shared_ptr<IAuthenticationFactory>& out) noexcept = 0;
  virtual ulo::ResultCode SetAuthenticationFactory(
      const std::shared_ptr<IAuthenticationFactory>& authenticationFactory) noexcept = 0;
};

}  // namespace fde::auth::facade

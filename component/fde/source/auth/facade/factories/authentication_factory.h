#pragma once
// The authentication factory: the key, token and password services of the facade, the data
// factory and the access-recovery objects, each made by its own creator. Create operations
// make a new object per call; Get operations make theirs once and keep it.

#include <memory>

#include "auth/core/common/system_utils.h"
#include "auth/facade/interfaces/factories.h"

namespace fde::auth::facade {

class CAuthenticationFactory final : public IAuthenticationFactory {
 public:
  static ulo::ResultCode Create(std::unique_ptr<CAuthenticationFactory>& out) noexcept;
  // Stores both, empty ones too; never fails.
  ulo::ResultCode Init(const std::shared_ptr<fde::token::ITokenManager>& tokenManager,
                       const std::shared_ptr<ISystemUtils>& systemUtils) noexcept;
  ~CAuthenticationFactory() override;

  ulo::ResultCode CreateAccessRecoveryDataGenerator(const DrbgParams& params,
                                                    std::shared_ptr<IAccessRecoveryDataGenerator>& out) noexcept override;
  ulo::ResultCode CreateAccessRecoveryServer(std::shared_ptr<IAccessRecoveryServer>& out) noexcept override;
  ulo::ResultCode CreateAccessRecoveryClient(const DiskId& diskId, const ByteVector& clientData,
                                             const DrbgParams& params,
                                             std::shared_ptr<IAccessRecoveryClient>& out) noexcept override;
  ulo::ResultCode CreateAccessRecoveryMessageConverter(
      std::shared_ptr<IAccessRecoveryMessageConverter>& out) noexcept override;
  ulo::ResultCode CreateKeyGenerator(const DrbgParams& params, std::shared_ptr<IKeyGenerator>& out) noexcept override;
  ulo::ResultCode CreatePasswordAssistant(const DrbgParams& params,
                                          std::shared_ptr<IPasswordAssistant>& out) noexcept override;
  ulo::ResultCode GetCertificateAssistant(std::shared_ptr<ICertificateAssistant>& out) noexcept override;
  ulo::ResultCode GetEncryptedKeySigner(std::shared_ptr<IEncryptedKeySigner>& out) noexcept override;
  ulo::ResultCode GetTokenAssistant(std::shared_ptr<ITokenAssistant>& out) noexcept override;
  ulo::ResultCode GetKeyMaterialSerializer(std::shared_ptr<IKeyMaterialSerializer>& out) noexcept override;
  ulo::ResultCode CreateDrbgDeriver(const DrbgParams& params, std::shared_ptr<IDrbgDeriver>& out) noexcept override;
  ulo::ResultCode GetKeyEncryptorFactory(std::shared_ptr<IKeyEncryptorFactory>& out) noexcept override;
  ulo::ResultCode GetAuthenticationDataFactory(std::shared_ptr<IDataFactory>& out) noexcept override;
  ulo::ResultCode GetRawDataHelper(std::shared_ptr<IRawDataHelper>& out) noexcept override;
  ulo::ResultCode GetTokenManager(std::shared_ptr<fde::token::ITokenManager>& out) noexcept override;
  // Also drops the token assistant made with the previous token manager, so that the next
  // GetTokenAssistant serves the new one.
  ulo::ResultCode SetTokenManager(const std::shared_ptr<fde::token::ITokenManager>& tokenManager) noexcept override;

 private:
  std::shared_ptr<fde::token::ITokenManager> tokenManager_;
  std::shared_ptr<IKeyMaterialSerializer> keyMaterialSerializer_;
  std::shared_ptr<ICertificateAssistant> certificateAssistant_;
  std::shared_ptr<IEncryptedKeySigner> encryptedKeySigner_;
  std::shared_ptr<ITokenAssistant> tokenAssistant_;
  std::shared_ptr<IKeyEncryptorFactory> keyEncryptorFactory_;
  std::shared_ptr<IDataFactory> authenticationDataFactory_;
  std::shared_ptr<IRawDataHelper> rawDataHelper_;
  std::shared_ptr<ISystemUtils> systemUtils_;
};

}  // namespace fde::auth::facade

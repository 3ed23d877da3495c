#pragma once
// The entry object of the authentication facade: it keeps the login normaliser's Unicode
// library started while it lives, recognises and migrates stored authentication data,
// and creates, caches and hands out the two factories.

#include <cstdint>
#include <memory>

#include "auth/core/common/system_utils.h"
#include "auth/facade/raw_data/raw_data.h"
#include "auth/facade/subsystem/factory_interfaces.h"
#include "auth/facade/types/value_types.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::facade {

class IAuthenticationSubsystem {
 public:
  virtual ~IAuthenticationSubsystem() = default;
  // `level` is a core::FormatVersionLevel value; `version` the stored major version.
  virtual ulo::ResultCode RecognizeAuthdataFormatVersion(MemoryView blob, std::uint32_t& version,
                                                         std::uint32_t& level) noexcept = 0;
  virtual ulo::ResultCode Migrate(const Key& key, const RawAuthenticationData& source,
                                  RawAuthenticationData& target) noexcept = 0;
  virtual ulo::ResultCode GetAuthenticationFactory(const std::shared_ptr<fde::token::ITokenManager>& tokenManager,
                                                   std::shared_ptr<IAuthenticationFactory>& out) noexcept = 0;
  virtual ulo::ResultCode GetAuthenticationFactory(std::shared_ptr<IAuthenticationFactory>& out) noexcept = 0;
  virtual ulo::ResultCode GetUtilsFactory(std::shared_ptr<IUtilsFactory>& out) noexcept = 0;
};

class AuthenticationSubsystem final : public IAuthenticationSubsystem {
 public:
  AuthenticationSubsystem() noexcept = default;
  AuthenticationSubsystem(const AuthenticationSubsystem&) = delete;
  AuthenticationSubsystem& operator=(const AuthenticationSubsystem&) = delete;
  ~AuthenticationSubsystem() override;

  static ulo::ResultCode Create(const std::shared_ptr<ISystemUtils>& systemUtils,
                                std::shared_ptr<IAuthenticationSubsystem>& out) noexcept;
  // 0x8000006A on an initialised object, which then stays as it is.
  ulo::ResultCode Initialize(const std::shared_ptr<ISystemUtils>& systemUtils) noexcept;
  // Stops the Unicode library once if it was started; always 0.
  ulo::ResultCode Uninitialize() noexcept;

  ulo::ResultCode RecognizeAuthdataFormatVersion(MemoryView blob, std::uint32_t& version,
                                                 std::uint32_t& level) noexcept override;
  // Current-format data is carried over byte for byte; every other format is refused
  // without reading the key. `target` is written only when the migration succeeded.
  ulo::ResultCode Migrate(const Key& key, const RawAuthenticationData& source,
                          RawAuthenticationData& target) noexcept override;
  ulo::ResultCode GetAuthenticationFactory(const std::shared_ptr<fde::token::ITokenManager>& tokenManager,
                                           std::shared_ptr<IAuthenticationFactory>& out) noexcept override;
  ulo::ResultCode GetAuthenticationFactory(std::shared_ptr<IAuthenticationFactory>& out) noexcept override;
  ulo::ResultCode GetUtilsFactory(std::shared_ptr<IUtilsFactory>& out) noexcept override;

  static ulo::ResultCode MigrateV5(const RawAuthenticationData& source, RawAuthenticationData& target) noexcept;

 private:
  std::shared_ptr<ISystemUtils> systemUtils_;
  std::shared_ptr<IAuthenticationFactory> authenticationFactory_;
  std::shared_ptr<IUtilsFactory> utilsFactory_;
  std::uint8_t initialized_ = 0;
};

struct AuthenticationSubsystemCreator {
  static ulo::ResultCode Create(const std::shared_ptr<ISystemUtils>& systemUtils,
                                std::shared_ptr<IAuthenticationSubsystem>& out) noexcept;
};

// What the application's environment calls, with its date-time provider as system utils.
ulo::ResultCode CreateAuthenticationSubsystem(const std::shared_ptr<ISystemUtils>& systemUtils,
                                              std::shared_ptr<IAuthenticationSubsystem>& out) noexcept;

// Level 0 with result 0 for a blob too short to split or in no known format.
ulo::ResultCode RecognizeAuthdataFormatVersion(MemoryView blob, std::uint32_t& version, std::uint32_t& level) noexcept;
ulo::ResultCode RecognizeAuthdataVersionImpl(MemoryView data, std::uint32_t& version, std::uint32_t& level) noexcept;

}  // namespace fde::auth::facade

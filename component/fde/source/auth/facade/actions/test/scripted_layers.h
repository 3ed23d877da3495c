// An authentication factory whose data layers follow a script, for the failures that real
// data cannot produce after a successful authentication: every authentication reformer
// "proves" its secret, fills the optional outputs from the script and hands out the
// scripted read-only data (a mock); every other service is refused.
#pragma once

#include <gmock/gmock.h>

#include <memory>

#include "auth/facade/data/data_factory_interface.h"
#include "auth/facade/data/reformer_interfaces.h"
#include "auth/facade/interfaces/factories.h"
#include "auth/facade/test/facade_test_support.h"

namespace fde::auth::facade::test {


// gmock double for the read-only sensitive data that every scripted authentication hands out.
// GetPrivateData has two overloads that differ only in the receiver type.
class MockReadonlyData : public IReadonlySensitiveData {
 public:
  MOCK_METHOD(ulo::ResultCode, GetRawData, (ByteVector&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, GetAuthenticationPolicy, (std::uint32_t&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, GetAccessRecoveryData, (ByteVector&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, GetCustomData, (ByteVector&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, GetAvailableForAuthenticationCredentialTypes, (std::uint32_t&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, GetDiskId, (DiskId&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, GetPrivateData, (IPrivateDataReceiver<InsensitivePrivateData>&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, GetDeviceSecurityPolicy, (DeviceSecurityPolicy&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, GetExternalKeys, (List<Mandate>&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, GetAccountIdentifiers, (List<ByteVector>&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, GetAccount, (const ByteVector&, Account&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, GetDek, (DataEncryptionKey&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, GetMasterKey, (MasterKey&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, GetKeyRedepositionCreationData, (ByteVector&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, GetInvolvedEncryptionKeyIds, (List<ByteVector>&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, IsWriteSupported, (bool&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, GetPrivateData, (IPrivateDataReceiver<SensitivePrivateData>&), (noexcept, override));
};

// What every authentication of the scripted factory yields.
struct Script {
  // The user id written into Reform's optional userId output.
  ByteVector userId;
  // The credential id written into Reform's optional credentialId output; tests look it up among
  // the account's credentials.
  ByteVector credentialId;
  // Copied into Reform's key output through assign_copy.
  IntermediateKey intermediateKey;
  // A NiceMock, so unconfigured calls return gmock's default value without warnings. This one
  // shared pointer goes to every reformer's output and to CreateInsensitiveData, so expectations
  // set on it apply to all of them.
  std::shared_ptr<testing::NiceMock<MockReadonlyData>> data = std::make_shared<testing::NiceMock<MockReadonlyData>>();
};

// A single reformer template for the password, master-key, token and external-key reformer
// interfaces. Each instantiation accepts without checking anything and reports what the Script
// holds.
template <class Interface>
class ScriptedReformer final : public Interface {
 public:
  // Keeps only a reference, so the Script must outlive every reformer made from it.
  explicit ScriptedReformer(const Script& script) : script_(script) {}
  // Each output pointer is optional, and a null pointer is skipped. The ids are written before the
  // key, so if the key copy fails the ids are already set while out is not.
  ulo::ResultCode Reform(IInsensitiveData&, ByteVector* userId, ByteVector* credentialId, IntermediateKey* key,
                         std::shared_ptr<IReadonlySensitiveData>& out) noexcept override {
    if (userId != nullptr) *userId = Make<ByteVector>(Std(script_.userId));
    if (credentialId != nullptr) *credentialId = Make<ByteVector>(Std(script_.credentialId));
    // A failed copy of the key is reported as kNotImplemented, and out stays unset.
    if (key != nullptr && ulo::Failed(key->assign_copy(script_.intermediateKey))) return ulo::result::kNotImplemented;
    out = script_.data;
    return 0;
  }
  // Authenticate always succeeds; InternalAuthenticate below is always refused.
  ulo::ResultCode Authenticate(IInsensitiveData&) noexcept override { return 0; }
  ulo::ResultCode InternalAuthenticate(IInsensitiveData&, std::unique_ptr<AuthenticatorHelper>*) noexcept override {
    return ulo::result::kNotImplemented;
  }

 private:
  const Script& script_;
};

// Every authentication-reformer overload ignores its secret and returns a new ScriptedReformer for
// the requested interface. The sensitive-data and innermost-data reformers are refused.
class ScriptedReformerFactory final : public IReformerFactory {
 public:
  explicit ScriptedReformerFactory(const Script& script) : script_(script) {}
  ulo::ResultCode CreateAuthenticationReformer(
      ByUserId, ByteVector&&, core::SecureText16&&,
      std::shared_ptr<IPasswordAuthenticationReformer>& out) noexcept override {
    return Make(out);
  }
  ulo::ResultCode CreateAuthenticationReformer(
      ByCredentialId, ByteVector&&, core::SecureText16&&,
      std::shared_ptr<IPasswordAuthenticationReformer>& out) noexcept override {
    return Make(out);
  }
  ulo::ResultCode CreateAuthenticationReformer(
      const ulo_px::string16_t&, core::SecureText16&&,
      std::shared_ptr<IPasswordAuthenticationReformer>& out) noexcept override {
    return Make(out);
  }
  ulo::ResultCode CreateAuthenticationReformer(
      MasterKey&&, std::shared_ptr<IMasterKeyAuthenticationReformer>& out) noexcept override {
    return Make(out);
  }
  ulo::ResultCode CreateAuthenticationReformer(
      SecureByteVector&&, std::shared_ptr<IMasterKeyAuthenticationReformer>& out) noexcept override {
    return Make(out);
  }
  ulo::ResultCode CreateAuthenticationReformer(const TokenPtr&,
                                               std::shared_ptr<ITokenAuthenticationReformer>& out) noexcept override {
    return Make(out);
  }
  ulo::ResultCode CreateAuthenticationReformer(
      Key&&, std::shared_ptr<IExternalKeyAuthenticationReformer>& out) noexcept override {
    return Make(out);
  }
  ulo::ResultCode CreateSensitiveDataReformer(SecureByteVector&&,
                                              std::shared_ptr<ISensitiveDataReformer>&) noexcept override {
    return ulo::result::kNotImplemented;
  }
  ulo::ResultCode CreateInnermostDataReformer(const List<Key>&,
                                              std::shared_ptr<IInnermostDataReformer>&) noexcept override {
    return ulo::result::kNotImplemented;
  }

 private:
  // Deduces the reformer interface from the type of out, so one helper serves every overload.
  template <class Interface>
  ulo::ResultCode Make(std::shared_ptr<Interface>& out) noexcept {
    out = std::make_shared<ScriptedReformer<Interface>>(script_);
    return 0;
  }
  const Script& script_;
};

// A data factory that only builds reformer factories and opens the scripted data. Recovery data
// and innermost data are refused.
class ScriptedDataFactory final : public IDataFactory {
 public:
  explicit ScriptedDataFactory(const Script& script) : script_(script) {}
  // A new reformer factory on each call, all sharing the same Script.
  ulo::ResultCode GetReformerFactory(std::shared_ptr<IReformerFactory>& out) noexcept override {
    out = std::make_shared<ScriptedReformerFactory>(script_);
    return 0;
  }
  // The scripted data opens as insensitive data too.
  ulo::ResultCode CreateInsensitiveData(const ByteVector&, std::shared_ptr<IInsensitiveData>& out) noexcept override {
    // Any raw bytes open as the shared mock. This requires MockReadonlyData to convert to
    // IInsensitiveData, so the same expectations also cover reads made through the insensitive
    // interface.
    out = script_.data;
    return 0;
  }
  ulo::ResultCode CreateInsensitiveDataForRecovery(const ByteVector&,
                                                   std::shared_ptr<IInsensitiveData>&) noexcept override {
    return ulo::result::kNotImplemented;
  }
  ulo::ResultCode CreateInnermostData(const DiskId&, const MasterKey&, const DrbgParams&,
                                      std::shared_ptr<IInnermostData>&) noexcept override {
    return ulo::result::kNotImplemented;
  }

 private:
  const Script& script_;
};

// An authentication factory whose only working service is the scripted data factory. Any path that
// needs key generation, encryption, tokens or recovery fails with kNotImplemented.
class ScriptedAuthenticationFactory final : public IAuthenticationFactory {
 public:
  explicit ScriptedAuthenticationFactory(const Script& script) : script_(script) {}
  // A new data factory on each call, bound to the same Script.
  ulo::ResultCode GetAuthenticationDataFactory(std::shared_ptr<IDataFactory>& out) noexcept override {
    out = std::make_shared<ScriptedDataFactory>(script_);
    return 0;
  }
  ulo::ResultCode CreateAccessRecoveryDataGenerator(const DrbgParams&,
                                                    std::shared_ptr<IAccessRecoveryDataGenerator>&) noexcept override {
    return ulo::result::kNotImplemented;
  }
  ulo::ResultCode CreateAccessRecoveryServer(std::shared_ptr<IAccessRecoveryServer>&) noexcept override {
    return ulo::result::kNotImplemented;
  }
  ulo::ResultCode CreateAccessRecoveryClient(const DiskId&, const ByteVector&, const DrbgParams&,
                                             std::shared_ptr<IAccessRecoveryClient>&) noexcept override {
    return ulo::result::kNotImplemented;
  }
  ulo::ResultCode CreateAccessRecoveryMessageConverter(
      std::shared_ptr<IAccessRecoveryMessageConverter>&) noexcept override {
    return ulo::result::kNotImplemented;
  }
  ulo::ResultCode CreateKeyGenerator(const DrbgParams&, std::shared_ptr<IKeyGenerator>&) noexcept override {
    return ulo::result::kNotImplemented;
  }
  ulo::ResultCode CreatePasswordAssistant(const DrbgParams&, std::shared_ptr<IPasswordAssistant>&) noexcept override {
    return ulo::result::kNotImplemented;
  }
  ulo::ResultCode GetCertificateAssistant(std::shared_ptr<ICertificateAssistant>&) noexcept override {
    return ulo::result::kNotImplemented;
  }
  ulo::ResultCode GetEncryptedKeySigner(std::shared_ptr<IEncryptedKeySigner>&) noexcept override { return ulo::result::kNotImplemented; }
  ulo::ResultCode GetTokenAssistant(std::shared_ptr<ITokenAssistant>&) noexcept override { return ulo::result::kNotImplemented; }
  ulo::ResultCode GetKeyMaterialSerializer(std::shared_ptr<IKeyMaterialSerializer>&) noexcept override {
    return ulo::result::kNotImplemented;
  }
  ulo::ResultCode CreateDrbgDeriver(const DrbgParams&, std::shared_ptr<IDrbgDeriver>&) noexcept override {
    return ulo::result::kNotImplemented;
  }
  ulo::ResultCode GetKeyEncryptorFactory(std::shared_ptr<IKeyEncryptorFactory>&) noexcept override { return ulo::result::kNotImplemented; }
  ulo::ResultCode GetRawDataHelper(std::shared_ptr<IRawDataHelper>&) noexcept override { return ulo::result::kNotImplemented; }
  ulo::ResultCode GetTokenManager(std::shared_ptr<fde::token::ITokenManager>&) noexcept override { return ulo::result::kNotImplemented; }
  ulo::ResultCode SetTokenManager(const std::shared_ptr<fde::token::ITokenManager>&) noexcept override {
    return ulo::result::kNotImplemented;
  }

 private:
  // A reference to the Script the fixture owns; the fixture declares the Script before this
  // factory so it exists first.
  const Script& script_;
};

}  // namespace fde::auth::facade::test

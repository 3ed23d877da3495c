#pragma once
// Innermost data: the writable sensitive data of one disk and the list of plain external
// keys that open its credential keys and mandates.

#include "auth/facade/data/extended_sensitive_worker.h"
#include "auth/facade/data/innermost_data_interface.h"
#include "auth/facade/data/sensitive_data.h"

namespace fde::auth::facade {

class InnermostData final : public WritableSensitiveDataObject<IInnermostData> {
 public:
  using IInnermostData::GetPrivateData;

  InnermostData() noexcept : WritableSensitiveDataObject("fde::auth::facade::InnermostData") {}
  static ulo::ResultCode Create(std::unique_ptr<InnermostData>& out) noexcept;
  // 0x80000046 "System object is invalid" for a null system utils pointer, and then nothing
  // is taken over; otherwise takes the key list, the controller and the ephemeral data.
  ulo::ResultCode Init(List<Key>&& externalKeys, std::unique_ptr<core::SensitiveDataController>&& controller,
                       core::sensitive::DeviceEphemeral&& ephemeral,
                       const std::shared_ptr<ISystemUtils>& systemUtils) noexcept;

  ulo::ResultCode GetExternalKeys(List<Mandate>& mandates) noexcept override;
  ulo::ResultCode GetAccount(const ByteVector& userId, Account& account) noexcept override;
  ulo::ResultCode UpdateAccount(const Account& account) noexcept override;
  ulo::ResultCode AddAccount(const Account& account) noexcept override;
  ulo::ResultCode SetMasterKey(const MasterKey& key) noexcept override;
  ulo::ResultCode GetAccountWithoutCredentialKeys(const ByteVector& userId, Account& account) noexcept override;
  ulo::ResultCode SetExternalKeys(const List<Mandate>& mandates) noexcept override;
  ulo::ResultCode GetExternalKeysEx(List<Mandate>& mandates) noexcept override;
  ulo::ResultCode GetPrivateData(IPrivateDataReceiver<InnermostPrivateData>& receiver) noexcept override;

 private:
  template <class Work>
  ulo::ResultCode Extended(std::string_view operation, Work&& work) noexcept;

  List<Key> externalKeys_;
};

class DefaultInnermostDataCreator {
 public:
  static ulo::ResultCode Create(List<Key>&& externalKeys, std::unique_ptr<core::SensitiveDataController>&& controller,
                                core::sensitive::DeviceEphemeral&& ephemeral,
                                const std::shared_ptr<ISystemUtils>& systemUtils,
                                std::shared_ptr<IInnermostData>& out) noexcept;
};

}  // namespace fde::auth::facade

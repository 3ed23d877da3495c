/*
 * Pairs the writable sensitive data object with a list of external keys that it owns. Each
 * extended operation builds a short-lived ExtendedWritableSensitiveData over that list and the
 * controller, so account and mandate calls read plain key material from the list and add new plain
 * keys to it. DefaultInnermostDataCreator allocates an object and then initializes it. The
 * extended operations and GetPrivateData fail with kNotInitialized while the controller is null.
 */
#include "auth/facade/data/innermost_data.h"

#include "auth/facade/common/creator.h"

namespace fde::auth::facade {

ulo::ResultCode InnermostData::Create(std::unique_ptr<InnermostData>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::InnermostData::Create");
  return creation::Allocate(fn, out);
}

ulo::ResultCode InnermostData::Init(List<Key>&& externalKeys,
                                    std::unique_ptr<core::SensitiveDataController>&& controller,
                                    core::sensitive::DeviceEphemeral&& ephemeral,
                                    const std::shared_ptr<ISystemUtils>& systemUtils) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::InnermostData::Init");
  // Checked before anything is moved, so a null system utils pointer leaves the caller's keys,
  // controller and ephemeral data with the caller.
  ULO_FAIL_IF(fn, systemUtils == nullptr, ulo::result::kInvalidArgument) << "System object is invalid";
  // The keys are taken before the base Init runs, so if that Init fails the object already holds
  // them.
  externalKeys_ = std::move(externalKeys);
  return WritableSensitiveDataObject::Init(std::move(controller), std::move(ephemeral), systemUtils);
}

// Builds the trace name from the class name and the operation, refuses to run without a
// controller, then hands the work a worker that borrows externalKeys_ and the controller. The
// worker lives only for this call.
template <class Work>
ulo::ResultCode InnermostData::Extended(std::string_view operation, Work&& work) noexcept {
  const local::OperationName name(className_, operation);
  const ulo::trace::Function fn(name.view());
  ULO_FAIL_IF(fn, controller_ == nullptr, ulo::result::kNotInitialized) << "Object is not initialized";
  impl::ExtendedWritableSensitiveData worker(externalKeys_, *controller_);
  return work(worker);
}

// Mandates come back without plain intermediate material; GetExternalKeysEx fills that material in
// from the external keys.
ulo::ResultCode InnermostData::GetExternalKeys(List<Mandate>& mandates) noexcept {
  return Extended("GetExternalKeys", [&](impl::ExtendedWritableSensitiveData& worker) {
    return worker.GetExternalKeysWithoutUnencryptedKeyMaterial(mandates);
  });
}

ulo::ResultCode InnermostData::GetAccount(const ByteVector& userId, Account& account) noexcept {
  return Extended("GetAccount",
                  [&](impl::ExtendedWritableSensitiveData& worker) { return worker.GetAccount(userId, account); });
}

ulo::ResultCode InnermostData::UpdateAccount(const Account& account) noexcept {
  return Extended("UpdateAccount",
                  [&](impl::ExtendedWritableSensitiveData& worker) { return worker.UpdateAccount(account); });
}

ulo::ResultCode InnermostData::AddAccount(const Account& account) noexcept {
  return Extended("AddAccount",
                  [&](impl::ExtendedWritableSensitiveData& worker) { return worker.AddAccount(account); });
}

ulo::ResultCode InnermostData::SetMasterKey(const MasterKey& key) noexcept {
  return Extended("SetMasterKey",
                  [&](impl::ExtendedWritableSensitiveData& worker) { return worker.SetMasterKey(key); });
}

// Reads through the plain read worker, so the credential keys get no plain material and the
// external key list is not consulted.
ulo::ResultCode InnermostData::GetAccountWithoutCredentialKeys(const ByteVector& userId, Account& account) noexcept {
  return Read("GetAccountWithoutCredentialKeys", "Object is not initialized",
              [&](impl::ReadonlySensitiveData& worker) { return worker.GetAccount(userId, account); });
}

ulo::ResultCode InnermostData::SetExternalKeys(const List<Mandate>& mandates) noexcept {
  return Extended("SetExternalKeys",
                  [&](impl::ExtendedWritableSensitiveData& worker) { return worker.SetExternalKeys(mandates); });
}

ulo::ResultCode InnermostData::GetExternalKeysEx(List<Mandate>& mandates) noexcept {
  return Extended("GetExternalKeysEx", [&](impl::ExtendedWritableSensitiveData& worker) {
    return worker.GetExternalKeysWithUnencryptedKeyMaterial(mandates);
  });
}

// The receiver gets pointers to this object's controller, ephemeral data and external keys, not
// copies of them; they stay valid only while this object lives.
ulo::ResultCode InnermostData::GetPrivateData(IPrivateDataReceiver<InnermostPrivateData>& receiver) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::InnermostData::GetPrivateData");
  ULO_FAIL_IF(fn, controller_ == nullptr, ulo::result::kNotInitialized) << "Object is not initialized";
  ULO_RETURN_IF_FAILED(fn, receiver.SetPrivateData({controller_.get(), &ephemeral_, &externalKeys_}))
      << "Failed to set private data";
  return ulo::result::kNoError;
}

// Allocates the object and then initializes it with the moved-in parts inside CreateShared; a
// failure in either step returns its code.
ulo::ResultCode DefaultInnermostDataCreator::Create(List<Key>&& externalKeys,
                                                    std::unique_ptr<core::SensitiveDataController>&& controller,
                                                    core::sensitive::DeviceEphemeral&& ephemeral,
                                                    const std::shared_ptr<ISystemUtils>& systemUtils,
                                                    std::shared_ptr<IInnermostData>& out) noexcept {
  ulo::trace::Function fn("fde::auth::facade::DefaultInnermostDataCreator::Create");
  return creation::CreateShared<InnermostData>(
      fn, out, "Failed to create object!", [&](std::unique_ptr<InnermostData>& object) noexcept {
        if (const ulo::ResultCode rc = InnermostData::Create(object); ulo::Failed(rc)) return rc;
        return object->Init(std::move(externalKeys), std::move(controller), std::move(ephemeral), systemUtils);
      });
}

}  // namespace fde::auth::facade

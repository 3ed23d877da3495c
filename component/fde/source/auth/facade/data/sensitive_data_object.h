/*
 * Every read method goes through Read and then WithController. That path names the trace
 * operation, refuses with kNotInitialized while controller_ is null, builds a worker over
 * *controller_ for this call only, and runs the given lambda on it. GetRawData and the sensitive
 * GetPrivateData run the same check themselves, then pass non-owning pointers to controller_ and
 * ephemeral_ outward. Init can be called again, and each call replaces all three held parts. The
 * insensitive GetPrivateData always refuses, even before Init.
 */
#pragma once
// The object behind the read-only sensitive data, and the base of the writable one: it
// owns the decrypted data's controller, the ephemeral data the next save needs and the
// system utils, refuses every operation until it holds a controller, and reads through
// impl::ReadonlySensitiveData.

#include <memory>
#include <string_view>
#include <utility>

#include "auth/core/common/sensitive_records.h"
#include "auth/core/controllers/sensitive_data_controller.h"
#include "auth/facade/data/operation_name.h"
#include "auth/facade/data/readonly_sensitive_worker.h"
#include "auth/facade/drbg/drbg_helpers.h"
#include "auth/facade/raw_data/raw_data.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade {

// Interface is the read-only or the writable sensitive-data interface; this template provides the
// read side of either one.
template <class Interface>
class SensitiveDataObject : public Interface {
 public:
  using Interface::GetPrivateData;

  // Takes the controller (a held one is deleted), the ephemeral data and the system utils.
  ulo::ResultCode Init(std::unique_ptr<core::SensitiveDataController>&& controller,
                       core::sensitive::DeviceEphemeral&& ephemeral,
                       const std::shared_ptr<ISystemUtils>& systemUtils) noexcept {
    // Assigning deletes any controller held before. Pointers handed out earlier through
    // GetPrivateData refer to the deleted controller afterwards.
    controller_ = std::move(controller);
    ephemeral_ = std::move(ephemeral);
    systemUtils_ = systemUtils;
    // Always succeeds and checks nothing. A null controller leaves the object uninitialized, so
    // every guarded operation keeps refusing.
    return ulo::result::kNoError;
  }

  ulo::ResultCode GetRawData(ByteVector& blob) noexcept override {
    const local::OperationName name(className_, "GetRawData");
    const ulo::trace::Function fn(name.view());
    // Checked here directly rather than through WithController, because RawData needs ephemeral_
    // and systemUtils_ as well as the controller.
    ULO_FAIL_IF(fn, controller_ == nullptr, ulo::result::kNotInitialized) << "Object is not initialized!";
    // raw borrows controller_ and ephemeral_ by pointer only for this call.
    const impl::RawData raw{controller_.get(), &ephemeral_, systemUtils_};
    return raw.GetRawData(blob);
  }
  ulo::ResultCode GetAuthenticationPolicy(std::uint32_t& policy) noexcept override {
    return Read("GetAuthenticationPolicy", "Object is not initialized",
                [&](impl::ReadonlySensitiveData& worker) { return worker.GetAuthenticationPolicy(policy); });
  }
  ulo::ResultCode GetAccessRecoveryData(ByteVector& data) noexcept override {
    return Read("GetAccessRecoveryData", "Object is not initialized!",
                [&](impl::ReadonlySensitiveData& worker) { return worker.GetAccessRecoveryData(data); });
  }
  ulo::ResultCode GetCustomData(ByteVector& data) noexcept override {
    return Read("GetCustomData", "Object is not initialized!",
                [&](impl::ReadonlySensitiveData& worker) { return worker.GetCustomData(data); });
  }
  ulo::ResultCode GetAvailableForAuthenticationCredentialTypes(std::uint32_t& mask) noexcept override {
    return Read("GetAvailableForAuthenticationCredentialTypes", "Object is not initialized!",
                [&](impl::ReadonlySensitiveData& worker) {
                  return worker.GetAvailableForAuthenticationCredentialTypes(mask);
                });
  }
  ulo::ResultCode GetDiskId(DiskId& id) noexcept override {
    return Read("GetDiskId", "Object is not initialized!",
                [&](impl::ReadonlySensitiveData& worker) { return worker.GetDiskId(id); });
  }
  // The insensitive view of this data is never handed out.
  ulo::ResultCode GetPrivateData(IPrivateDataReceiver<InsensitivePrivateData>&) noexcept override {
    // Returns before any trace or initialization check, so the answer is kNotSupported even before
    // Init.
    return ulo::result::kNotSupported;
  }
  ulo::ResultCode GetDeviceSecurityPolicy(DeviceSecurityPolicy& policy) noexcept override {
    return Read("GetDeviceSecurityPolicy", "Object is not initialized",
                [&](impl::ReadonlySensitiveData& worker) { return worker.GetDeviceSecurityPolicy(policy); });
  }
  ulo::ResultCode GetExternalKeys(List<Mandate>& mandates) noexcept override {
    return Read("GetExternalKeys", "Object is not initialized",
                [&](impl::ReadonlySensitiveData& worker) { return worker.GetExternalKeys(mandates); });
  }
  ulo::ResultCode GetAccountIdentifiers(List<ByteVector>& ids) noexcept override {
    return Read("GetAccountIdentifiers", "Object is not initialized",
                [&](impl::ReadonlySensitiveData& worker) { return worker.GetAccountIdentifiers(ids); });
  }
  ulo::ResultCode GetAccount(const ByteVector& userId, Account& account) noexcept override {
    return Read("GetAccount", "Object is not initialized",
                [&](impl::ReadonlySensitiveData& worker) { return worker.GetAccount(userId, account); });
  }
  ulo::ResultCode GetDek(DataEncryptionKey& dek) noexcept override {
    return Read("GetDek", "Object is not initialized",
                [&](impl::ReadonlySensitiveData& worker) { return worker.GetDek(dek); });
  }
  ulo::ResultCode GetMasterKey(MasterKey& key) noexcept override {
    return Read("GetMasterKey", "Object is not initialized",
                [&](impl::ReadonlySensitiveData& worker) { return worker.GetMasterKey(key); });
  }
  ulo::ResultCode GetKeyRedepositionCreationData(ByteVector& data) noexcept override {
    return Read("GetKeyRedepositionCreationData", "Object is not initialized!",
                [&](impl::ReadonlySensitiveData& worker) { return worker.GetKeyRedepositionCreationData(data); });
  }
  ulo::ResultCode GetInvolvedEncryptionKeyIds(List<ByteVector>& ids) noexcept override {
    return Read("GetInvolvedEncryptionKeyIds", "Object is not initialized",
                [&](impl::ReadonlySensitiveData& worker) { return worker.GetInvolvedEncryptionKeyIds(ids); });
  }
  ulo::ResultCode IsWriteSupported(bool& supported) noexcept override {
    return Read("IsWriteSupported", "Object is not initialized",
                [&](impl::ReadonlySensitiveData& worker) { return worker.IsWriteSupported(supported); });
  }
  ulo::ResultCode GetPrivateData(IPrivateDataReceiver<SensitivePrivateData>& receiver) noexcept override {
    const local::OperationName name(className_, "GetPrivateData");
    const ulo::trace::Function fn(name.view());
    ULO_FAIL_IF(fn, controller_ == nullptr, ulo::result::kNotInitialized) << "Object is not initialized!";
    // The receiver gets raw pointers into this object. They stay valid only while this object
    // lives and Init is not called again.
    ULO_RETURN_IF_FAILED(fn, receiver.SetPrivateData({controller_.get(), &ephemeral_}))
        << "Failed to set private data";
    return ulo::result::kNoError;
  }

 protected:
  // Protected, so only the derived classes construct this. className_ must outlive the object
  // because it is a string_view.
  explicit SensitiveDataObject(std::string_view className) noexcept : className_(className) {}

  // Runs `work` on the controller, or refuses with 0x8000006B and `notInitialized`.
  template <class Worker, class Work>
  ulo::ResultCode WithController(std::string_view operation, const char* notInitialized, Work&& work) noexcept {
    const local::OperationName name(className_, operation);
    const ulo::trace::Function fn(name.view());
    // The check comes before the worker is built, so *controller_ below is never a null
    // dereference.
    ULO_FAIL_IF(fn, controller_ == nullptr, ulo::result::kNotInitialized) << notInitialized;
    // A fresh worker for each call, built over the controller. The worker itself is destroyed when
    // the call returns.
    Worker worker(*controller_);
    return work(worker);
  }
  template <class Work>
  ulo::ResultCode Read(std::string_view operation, const char* notInitialized, Work&& work) noexcept {
    // Read fixes the worker type to ReadonlySensitiveData; the derived Write fixes it to
    // WritableSensitiveData.
    return WithController<impl::ReadonlySensitiveData>(operation, notInitialized, std::forward<Work>(work));
  }

  // Prefix of every trace name; not owned.
  std::string_view className_;
  // Null until Init; every guarded operation tests this pointer.
  std::unique_ptr<core::SensitiveDataController> controller_;
  // The DRBG state that the next GetRawData seals with. The writable derivation methods replace
  // it.
  core::sensitive::DeviceEphemeral ephemeral_;
  // Shared with whoever gave it to Init; passed on to RawData.
  std::shared_ptr<ISystemUtils> systemUtils_;
};

}  // namespace fde::auth::facade

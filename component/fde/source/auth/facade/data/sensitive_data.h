/*
 * WritableSensitiveDataObject adds the write side to SensitiveDataObject. Each write goes through
 * Write into WithController, which builds an impl::WritableSensitiveData worker over the held
 * controller and refuses with kNotInitialized until Init has supplied one. The DRBG methods work
 * on ephemeral_ instead: they derive a successor DeviceEphemeral into a local and move it in only
 * under each method's own rule. SensitiveData is the concrete class, and its constructor gives the
 * class name used in every trace name. DefaultSensitiveDataCreator in the .cc is how it is made.
 */
#pragma once
// Writable sensitive data: the decrypted data of one disk with its write operations and
// the DRBG state that seals it when it is saved.

#include "auth/facade/data/sensitive_data_interface.h"
#include "auth/facade/data/sensitive_data_object.h"
#include "auth/facade/data/writable_sensitive_worker.h"

namespace fde::auth::facade {

// The write operations over the held controller and the DRBG state of the ephemeral data,
// for the writable objects of this layer.
template <class Interface>
class WritableSensitiveDataObject : public SensitiveDataObject<Interface> {
 public:
  ulo::ResultCode SetDeviceSecurityPolicy(const DeviceSecurityPolicy& policy) noexcept override {
    return Write("SetDeviceSecurityPolicy",
                 [&](impl::WritableSensitiveData& worker) { return worker.SetDeviceSecurityPolicy(policy); });
  }
  ulo::ResultCode DeleteAccount(const ByteVector& userId) noexcept override {
    return Write("DeleteAccount", [&](impl::WritableSensitiveData& worker) { return worker.DeleteAccount(userId); });
  }
  ulo::ResultCode UpdateAccount(const Account& account) noexcept override {
    return Write("UpdateAccount", [&](impl::WritableSensitiveData& worker) { return worker.UpdateAccount(account); });
  }
  ulo::ResultCode AddAccount(const Account& account) noexcept override {
    return Write("AddAccount", [&](impl::WritableSensitiveData& worker) { return worker.AddAccount(account); });
  }
  ulo::ResultCode SetDek(const DataEncryptionKey& dek) noexcept override {
    return Write("SetDek", [&](impl::WritableSensitiveData& worker) { return worker.SetDek(dek); });
  }
  ulo::ResultCode SetAccessRecoveryData(const ByteVector& data) noexcept override {
    return Write("SetAccessRecoveryData",
                 [&](impl::WritableSensitiveData& worker) { return worker.SetAccessRecoveryData(data); });
  }
  ulo::ResultCode SetDiskCustomData(const ByteVector& data) noexcept override {
    // The interface calls this SetDiskCustomData and the worker calls it SetCustomData. The trace
    // uses the interface name.
    return Write("SetDiskCustomData", [&](impl::WritableSensitiveData& worker) { return worker.SetCustomData(data); });
  }
  ulo::ResultCode SetKeyRedepositionCreationData(const ByteVector& data) noexcept override {
    return Write("SetKeyRedepositionCreationData",
                 [&](impl::WritableSensitiveData& worker) { return worker.SetKeyRedepositionCreationData(data); });
  }
  // The worker's code comes back unchanged, including the 1 that the interface documents for
  // "nothing was old enough to purge".
  ulo::ResultCode PurgeDeletedEncryptedCredentialKeys(const DateTime& oldestDate) noexcept override {
    return Write("PurgeDeletedEncryptedCredentialKeys", [&](impl::WritableSensitiveData& worker) {
      return worker.PurgeDeletedEncryptedCredentialKeys(oldestDate);
    });
  }

  // The held ephemeral data is replaced only by data that was derived: when no generator
  // can be made it stays, so the object can still be saved.
  ulo::ResultCode DeriveDrbgParams(DrbgParams& params) noexcept override {
    const local::OperationName name(this->className_, "DeriveDrbgParams");
    const ulo::trace::Function fn(name.view());
    core::sensitive::DeviceEphemeral next;
    // ephemeral_ is read as the current state; next receives the successor state and params
    // receives the derived parameters.
    const ulo::ResultCode rc =
        helpers::EphemeralData::DeriveDrbgParams(this->systemUtils_, this->ephemeral_, next, params);
    // Runs whatever rc is: next replaces ephemeral_ whenever its DRBG entropy is non-empty, so the
    // decision rests on next, not on rc.
    KeepIfDerived(std::move(next));
    return rc;
  }
  ulo::ResultCode DeriveEntropy(std::uint32_t size, SecureByteVector& entropy) noexcept override {
    const local::OperationName name(this->className_, "DeriveEntropy");
    const ulo::trace::Function fn(name.view());
    core::sensitive::DeviceEphemeral next;
    const ulo::ResultCode rc =
        helpers::EphemeralData::DeriveEntropy(this->systemUtils_, size, this->ephemeral_, next, entropy);
    KeepIfDerived(std::move(next));
    return rc;
  }
  ulo::ResultCode GetMinimalDrbgParams(std::uint32_t& entropySize, std::uint32_t& nonceSize,
                                       std::uint32_t& personalizationSize) noexcept override {
    const local::OperationName name(this->className_, "GetMinimalDrbgParams");
    const ulo::trace::Function fn(name.view());
    // A static helper that reads neither the controller nor ephemeral_. This is the one write-side
    // method that works before Init.
    ULO_RETURN_IF_FAILED(fn, helpers::EphemeralData::GetMininalDrbgParams(entropySize, nonceSize, personalizationSize))
        << "Failed to get minimal DRBG params";
    return ulo::result::kNoError;
  }
  ulo::ResultCode SetDrbgParams(const DrbgParams& params) noexcept override {
    const local::OperationName name(this->className_, "SetDrbgParams");
    const ulo::trace::Function fn(name.view());
    core::sensitive::DeviceEphemeral next;
    // Unlike the two derive methods, a failure returns before ephemeral_ is touched, so the old
    // state stays as it was.
    ULO_RETURN_IF_FAILED(fn, helpers::EphemeralData::DeriveEphemeralData(this->systemUtils_, params, next))
        << "Failed to derive ephemeral data";
    this->ephemeral_ = std::move(next);
    return ulo::result::kNoError;
  }

 protected:
  using SensitiveDataObject<Interface>::SensitiveDataObject;

  template <class Work>
  ulo::ResultCode Write(std::string_view operation, Work&& work) noexcept {
    // The template keyword is needed because WithController is a member template of a base that
    // depends on Interface. This message has no trailing "!".
    return this->template WithController<impl::WritableSensitiveData>(operation, "Object is not initialized",
                                                                      std::forward<Work>(work));
  }

 private:
  // Empty entropy is the sign that nothing was derived. For example, a helper that fails before
  // filling next leaves the entropy empty, and ephemeral_ keeps the state the next save needs.
  void KeepIfDerived(core::sensitive::DeviceEphemeral&& next) noexcept {
    if (!next.drbg.entropy.empty()) this->ephemeral_ = std::move(next);
  }
};

class SensitiveData final : public WritableSensitiveDataObject<ISensitiveData> {
 public:
  // The literal becomes className_, the prefix of every trace name. Being a string literal, it
  // outlives the object, which className_ (a string_view) requires.
  SensitiveData() noexcept : WritableSensitiveDataObject("fde::auth::facade::SensitiveData") {}
  static ulo::ResultCode Create(std::unique_ptr<SensitiveData>& out) noexcept;
};

// Takes over the controller and ephemeral data; see the .cc for when they stay with the caller.
class DefaultSensitiveDataCreator {
 public:
  static ulo::ResultCode Create(std::unique_ptr<core::SensitiveDataController>&& controller,
                                core::sensitive::DeviceEphemeral&& ephemeral,
                                const std::shared_ptr<ISystemUtils>& systemUtils,
                                std::shared_ptr<ISensitiveData>& out) noexcept;
};

}  // namespace fde::auth::facade

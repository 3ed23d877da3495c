/*
 * Turns one data layer into a new writable layer. The sensitive reformer requires a source that
 * supports writing; it copies the source's controller and derives fresh ephemeral data from the
 * source's. The innermost reformer copies the controller and ephemeral data of a sensitive or
 * innermost source, and attaches a merged external key list. Each reformer is allocated by Create
 * and configured by Init through its default creator, and Init must run before Reform. Reform
 * reads the source's private data and builds every part as a new object, which it moves into the
 * created layer.
 */
#include "auth/facade/data/data_reformers.h"

#include <new>
#include <utility>

#include "auth/core/controllers/sensitive_data_controller.h"
#include "auth/facade/common/creator.h"
#include "auth/facade/data/extended_sensitive_worker.h"
#include "auth/facade/data/innermost_data.h"
#include "auth/facade/data/insensitive_data.h"
#include "auth/facade/data/reformer_creation.h"
#include "auth/facade/data/sensitive_data.h"
#include "auth/facade/drbg/drbg_helpers.h"

namespace fde::auth::facade {

namespace {

// A new controller for the normal loading context, holding a deep copy of `source`.
ulo::ResultCode CopyController(ulo::trace::Operation& op, const core::SensitiveDataController& source,
                               std::unique_ptr<core::SensitiveDataController>& out) noexcept {
  std::unique_ptr<core::SensitiveDataController> controller(new (std::nothrow)
                                                                core::SensitiveDataController(RequiredData{1, 31}));
  ULO_FAIL_IF(op, controller == nullptr, ulo::result::kOutOfMemory) << "Failed to create controller!";
  // The copy is made into a local controller, so `out` changes only when the copy succeeds.
  ULO_RETURN_IF_FAILED(op, controller->assign_copy(source)) << "Failed to copy controller!";
  out = std::move(controller);
  return ulo::result::kNoError;
}

// The source's controller and ephemeral data, both present.
ulo::ResultCode GetSensitivePrivateData(ulo::trace::Operation& op, IReadonlySensitiveData& source,
                                        SensitivePrivateData& out) noexcept {
  // Both pointers are checked here because every caller dereferences them; a missing one fails
  // with kInvalidState.
  PrivateDataReceiver<SensitivePrivateData> receiver;
  ULO_RETURN_IF_FAILED(op, source.GetPrivateData(receiver)) << "Failed to get private data!";
  ULO_FAIL_IF(op, receiver.Get().sensitiveDataController == nullptr || receiver.Get().deviceEphemeral == nullptr,
              ulo::result::kInvalidState)
      << "Read only sensitive data object has invalid state!";
  out = receiver.Get();
  return ulo::result::kNoError;
}

}  // namespace

namespace impl {

// Appends source keys to target through AddKeyOnce, in source order, stopping at the first
// failure. Keys added before that failure stay in target.
ulo::ResultCode MergeKeys(const List<Key>& source, List<Key>& target) noexcept {
  for (const Key& key : source) {
    if (const ulo::ResultCode rc = impl::local::AddKeyOnce(key, target); ulo::Failed(rc)) return rc;
  }
  return ulo::result::kNoError;
}

}  // namespace impl

// --- SensitiveDataReformer -------------------------------------------------------------

ulo::ResultCode SensitiveDataReformer::Create(std::unique_ptr<SensitiveDataReformer>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::SensitiveDataReformer::Create");
  return op.Return(creation::Allocate(op, out));
}

// transformData is moved in, leaving the caller's buffer moved-from. systemUtils is kept for
// deriving ephemeral data in Reform.
ulo::ResultCode SensitiveDataReformer::Init(SecureByteVector&& transformData,
                                            const std::shared_ptr<ISystemUtils>& systemUtils) noexcept {
  ulo::trace::Operation op("fde::auth::facade::SensitiveDataReformer::Init");
  transformData_ = std::move(transformData);
  systemUtils_ = systemUtils;
  return op.Return(ulo::result::kNoError);
}

// A source that does not support writing fails with kNotSupported before any private data is read.
// Ephemeral data is derived from the source's using the stored system utilities, whereas the
// innermost reformer copies it unchanged.
ulo::ResultCode SensitiveDataReformer::Reform(IReadonlySensitiveData& source,
                                              std::shared_ptr<ISensitiveData>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::SensitiveDataReformer::Reform");
  bool writeSupported = false;
  ULO_RETURN_IF_FAILED(op, source.IsWriteSupported(writeSupported)) << "Failed to get is-write-supported flag!";
  ULO_FAIL_IF(op, !writeSupported, ulo::result::kNotSupported) << "Write operations are not supported";
  SensitivePrivateData data;
  ULO_RETURN_IF_FAILED(op, GetSensitivePrivateData(op, source, data));
  std::unique_ptr<core::SensitiveDataController> controller;
  ULO_RETURN_IF_FAILED(op, CopyController(op, *data.sensitiveDataController, controller));
  core::sensitive::DeviceEphemeral ephemeral;
  ULO_RETURN_IF_FAILED(op, helpers::EphemeralData::DeriveEphemeralData(systemUtils_, *data.deviceEphemeral, ephemeral))
      << "Failed to derive ephemeral data!";
  ULO_RETURN_IF_FAILED(
      op, DefaultSensitiveDataCreator::Create(std::move(controller), std::move(ephemeral), systemUtils_, out))
      << "Failed to create writable sensitive data";
  return op.Return(ulo::result::kNoError);
}

// --- InnermostDataReformer -------------------------------------------------------------

ulo::ResultCode InnermostDataReformer::Create(std::unique_ptr<InnermostDataReformer>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::InnermostDataReformer::Create");
  return op.Return(creation::Allocate(op, out));
}

// A null systemUtils fails with kInvalidArgument and leaves the reformer unchanged. The self check
// lets Init be given the reformer's own key list without copying it onto itself. The copy goes
// through a local, so keys_ is replaced only when it succeeds.
ulo::ResultCode InnermostDataReformer::Init(const List<Key>& keys,
                                            const std::shared_ptr<ISystemUtils>& systemUtils) noexcept {
  ulo::trace::Operation op("fde::auth::facade::InnermostDataReformer::Init");
  ULO_FAIL_IF(op, systemUtils == nullptr, ulo::result::kInvalidArgument) << "System object is invalid";
  if (&keys != &keys_) {
    List<Key> copy;
    ULO_RETURN_IF_FAILED(op, core::CopyField(keys, copy)) << "Failed to copy key list!";
    keys_ = std::move(copy);
  }
  systemUtils_ = systemUtils;
  return op.Return(ulo::result::kNoError);
}

// Shared by both Reform overloads. The key list takes keys_ first and then sourceKeys, so the
// reformer's own keys lead. Room is reserved only for a nonzero total; for example, 2 own keys and
// 3 source keys reserve room for 5.
ulo::ResultCode InnermostDataReformer::Build(ulo::trace::Operation& op, const SensitivePrivateData& source,
                                             const List<Key>* sourceKeys,
                                             std::shared_ptr<IInnermostData>& out) noexcept {
  std::unique_ptr<core::SensitiveDataController> controller;
  ULO_RETURN_IF_FAILED(op, CopyController(op, *source.sensitiveDataController, controller));
  core::sensitive::DeviceEphemeral ephemeral;
  ULO_RETURN_IF_FAILED(op, ephemeral.assign_copy(*source.deviceEphemeral)) << "Failed to copy ephemeral data!";
  List<Key> keys;
  const std::size_t count = keys_.size() + (sourceKeys != nullptr ? sourceKeys->size() : 0);
  if (count != 0) {
    ULO_RETURN_IF_FAILED(op, keys.reserve(count)) << "Failed to reserve list";
  }
  ULO_RETURN_IF_FAILED(op, impl::MergeKeys(keys_, keys)) << "Failed to add keys";
  if (sourceKeys != nullptr) {
    ULO_RETURN_IF_FAILED(op, impl::MergeKeys(*sourceKeys, keys)) << "Failed to add keys";
  }
  ULO_RETURN_IF_FAILED(op, DefaultInnermostDataCreator::Create(std::move(keys), std::move(controller),
                                                               std::move(ephemeral), systemUtils_, out))
      << "Failed to create writable sensitive data";
  return op.Return(ulo::result::kNoError);
}

// A sensitive source carries no external keys, so only keys_ are merged.
ulo::ResultCode InnermostDataReformer::Reform(ISensitiveData& source, std::shared_ptr<IInnermostData>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::InnermostDataReformer::Reform");
  SensitivePrivateData data;
  ULO_RETURN_IF_FAILED(op, GetSensitivePrivateData(op, source, data));
  return Build(op, data, nullptr, out);
}

// An innermost source must provide all three pointers. Its external keys are merged after keys_.
ulo::ResultCode InnermostDataReformer::Reform(IInnermostData& source, std::shared_ptr<IInnermostData>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::InnermostDataReformer::Reform");
  PrivateDataReceiver<InnermostPrivateData> receiver;
  ULO_RETURN_IF_FAILED(op, source.GetPrivateData(receiver)) << "Failed to get private data!";
  const InnermostPrivateData& data = receiver.Get();
  ULO_FAIL_IF(
      op, data.sensitiveDataController == nullptr || data.deviceEphemeral == nullptr || data.externalKeys == nullptr,
      ulo::result::kInvalidState)
      << "Read only sensitive data object has invalid state!";
  return Build(op, SensitivePrivateData{data.sensitiveDataController, data.deviceEphemeral}, data.externalKeys, out);
}

// --- creators --------------------------------------------------------------------------

ulo::ResultCode DefaultSensitiveDataReformerCreator::Create(SecureByteVector&& transformData,
                                                            const std::shared_ptr<ISystemUtils>& systemUtils,
                                                            std::shared_ptr<ISensitiveDataReformer>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::DefaultSensitiveDataReformerCreator::Create");
  // The lambda runs Init on the newly allocated reformer, so transformData is moved only when that
  // happens, inside this call.
  return op.Return(local::CreateInitialized<SensitiveDataReformer>(
      op, out, [&](SensitiveDataReformer& reformer) { return reformer.Init(std::move(transformData), systemUtils); }));
}

ulo::ResultCode DefaultInnermostDataReformerCreator::Create(const List<Key>& keys,
                                                            const std::shared_ptr<ISystemUtils>& systemUtils,
                                                            std::shared_ptr<IInnermostDataReformer>& out) noexcept {
  ulo::trace::Operation op("fde::auth::facade::DefaultInnermostDataReformerCreator::Create");
  // Init copies the key list, so the caller's list need not outlive the reformer.
  return op.Return(local::CreateInitialized<InnermostDataReformer>(
      op, out, [&](InnermostDataReformer& reformer) { return reformer.Init(keys, systemUtils); }));
}

}  // namespace fde::auth::facade

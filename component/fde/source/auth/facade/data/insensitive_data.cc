/*
 * Parses one disk's stored authentication blob into a core controller and answers the queries that
 * need no key. DefaultInsensitiveDataCreator::Create maps the loading type to the parts the core
 * reader must find, then allocates an InsensitiveData and calls Init. Init splits the raw data
 * into tag and data, copies both, and has a new controller load the data. All of this is built in
 * a separately allocated Parsed and moved into the members only after the load succeeded. Every
 * getter refuses to run until a successful Init has set the controller.
 */
#include "auth/facade/data/insensitive_data.h"

#include <new>
#include <utility>

#include "auth/core/common/sensitive_records.h"
#include "auth/facade/common/creator.h"
#include "auth/facade/data/credential_mask.h"
#include "auth/facade/types/converters.h"
#include "crypto/secure_vector.h"

namespace fde::auth::facade {

// Only the two known loading types produce a context; any other value fails with kInvalidArgument
// and leaves out as it was.
ulo::ResultCode RequiredDataFor(std::uint32_t dataLoadingType, RequiredData& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::DefaultInsensitiveDataCreator::Create");
  switch (dataLoadingType) {
    case data_loading_type::kNormal:
      out = RequiredData{1, 31};
      return ulo::result::kNoError;
    case data_loading_type::kRecovery:
      out = RequiredData{7, 2};
      return ulo::result::kNoError;
    default:
      return fn.Fail(ulo::result::kInvalidArgument) << "Invalid data loading type:" << dataLoadingType;
  }
}

ulo::ResultCode InsensitiveData::Create(std::unique_ptr<InsensitiveData>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::InsensitiveData::Create");
  return creation::Allocate(fn, out);
}

// Crack splits the raw bytes into a data view and a tag view, and both views are copied into owned
// vectors. If either part is empty the call fails with kUnexpected, even though Crack itself
// succeeded. The tag is copied before the data, so a failed data copy can leave parsed holding
// only the tag; Init then discards parsed.
ulo::ResultCode InsensitiveData::PrepareData(const ByteVector& rawData, Parsed& parsed) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::InsensitiveData::PrepareData");
  MemoryView data, tag;
  ULO_RETURN_IF_FAILED(fn, helpers::RawData::Crack(MemoryView::Of(rawData), data, tag)) << "Failed to crack raw data";
  ULO_FAIL_IF(fn, data.size() == 0 || tag.size() == 0, ulo::result::kUnexpected) << "Invalid data buffers";
  ULO_RETURN_IF_FAILED(fn, fde::crypto::CopyBytes(tag.begin, tag.end, parsed.authTag)) << "Failed to copy auth tag!";
  ULO_RETURN_IF_FAILED(fn, fde::crypto::CopyBytes(data.begin, data.end, parsed.authData))
      << "Failed to copy auth data!";
  return ulo::result::kNoError;
}

// Only writes notes to the trace: the two required-data values as codes and the sizes of the
// parsed parts. It changes nothing.
void InsensitiveData::Trace(const RequiredData& required, const Parsed& parsed) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::InsensitiveData::Trace");
  fn.Note() << "Required Data to be loaded: " << ulo::trace::Code(required.options) << ", "
            << ulo::trace::Code(required.second);
  fn.Note() << "Authentication tag size: " << parsed.authTag.size()
            << ", Authentication  data size:" << parsed.authData.size();
}

// Parsed is allocated with nothrow, so a failed allocation is reported as kOutOfMemory instead of
// throwing out of a noexcept function.
ulo::ResultCode InsensitiveData::Init(const ByteVector& rawData, const RequiredData& required) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::InsensitiveData::Init");
  std::unique_ptr<Parsed> parsed(new (std::nothrow) Parsed);
  ULO_FAIL_IF(fn, parsed == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  ULO_RETURN_IF_FAILED(fn, PrepareData(rawData, *parsed)) << "Failed to crack raw data";
  Trace(required, *parsed);
  // The controller is built from required, so the same raw bytes can load differently for a normal
  // opening and for recovery.
  parsed->controller.reset(new (std::nothrow) core::InsensitiveDataController(required));
  ULO_FAIL_IF(fn, parsed->controller == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate controller object";
  ULO_RETURN_IF_FAILED(fn, parsed->controller->Load(core::BlobView::Of(parsed->authData))) << "Failed to load data!";
  // The swaps come only after the load succeeded, so a failure at any earlier step leaves the
  // members untouched. After the swaps parsed holds the members' previous contents, and these are
  // destroyed when parsed goes out of scope at return.
  std::swap(controller_, parsed->controller);
  std::swap(authTag_, parsed->authTag);
  std::swap(authData_, parsed->authData);
  return ulo::result::kNoError;
}

// The output is rebuilt from the stored tag and data copies with RawData::SetUp, not serialized
// again from the controller. The disk id conversion can still fail the call before any output is
// written.
ulo::ResultCode InsensitiveData::GetRawData(ByteVector& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::InsensitiveData::GetRawData");
  ULO_FAIL_IF(fn, controller_ == nullptr, ulo::result::kNotInitialized) << "Object is not initialized!";
  DiskId diskId{};
  ULO_RETURN_IF_FAILED(fn, Converter::Convert(controller_->device.diskId, diskId)) << "Failed to convert disk id";
  ULO_RETURN_IF_FAILED(fn, helpers::RawData::SetUp(authTag_, authData_, out))
      << "Failed to set up raw authentication data";
  return ulo::result::kNoError;
}

// The policy comes straight from the device record that the controller loaded.
ulo::ResultCode InsensitiveData::GetAuthenticationPolicy(std::uint32_t& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::InsensitiveData::GetAuthenticationPolicy");
  ULO_FAIL_IF(fn, controller_ == nullptr, ulo::result::kNotInitialized) << "Object is not initialized!";
  out = controller_->device.authenticationPolicy;
  return ulo::result::kNoError;
}

ulo::ResultCode InsensitiveData::GetAccessRecoveryData(ByteVector& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::InsensitiveData::GetAccessRecoveryData");
  ULO_FAIL_IF(fn, controller_ == nullptr, ulo::result::kNotInitialized) << "Object is not initialized!";
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(controller_->device.recoveryData, out))
      << "Failed to convert access recovery data";
  return ulo::result::kNoError;
}

ulo::ResultCode InsensitiveData::GetCustomData(ByteVector& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::InsensitiveData::GetCustomData");
  ULO_FAIL_IF(fn, controller_ == nullptr, ulo::result::kNotInitialized) << "Object is not initialized!";
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(controller_->device.plainCustomData, out)) << "Failed to convert custom data";
  return ulo::result::kNoError;
}

// The mask is computed by the credential-mask helper, which this class shares with the read-only
// sensitive worker.
ulo::ResultCode InsensitiveData::GetAvailableForAuthenticationCredentialTypes(std::uint32_t& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::InsensitiveData::GetAvailableForAuthenticationCredentialTypes");
  ULO_FAIL_IF(fn, controller_ == nullptr, ulo::result::kNotInitialized) << "Object is not initialized!";
  return local::GetCredentialMask(fn, *controller_, out);
}

ulo::ResultCode InsensitiveData::GetDiskId(DiskId& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::InsensitiveData::GetDiskId");
  ULO_FAIL_IF(fn, controller_ == nullptr, ulo::result::kNotInitialized) << "Object is not initialized!";
  ULO_RETURN_IF_FAILED(fn, Converter::Convert(controller_->device.diskId, out)) << "Failed to convert disk id";
  return ulo::result::kNoError;
}

// The receiver gets pointers to this object's own tag, data and controller, not copies, so what it
// receives is tied to this object.
ulo::ResultCode InsensitiveData::GetPrivateData(IPrivateDataReceiver<InsensitivePrivateData>& receiver) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::InsensitiveData::GetPrivateData");
  ULO_FAIL_IF(fn, controller_ == nullptr, ulo::result::kNotInitialized) << "Object is not initialized!";
  ULO_RETURN_IF_FAILED(fn, receiver.SetPrivateData({&authTag_, &authData_, controller_.get()}))
      << "Failed to set private data";
  return ulo::result::kNoError;
}

// ReleaseOutput runs first, so out is released even when the loading type is rejected. An unknown
// type fails before anything is allocated. For example, type 2 yields the recovery context, which
// is captured by reference and passed to Init inside the callback.
ulo::ResultCode DefaultInsensitiveDataCreator::Create(std::uint32_t dataLoadingType, const ByteVector& rawData,
                                                      std::shared_ptr<IInsensitiveData>& out) noexcept {
  ulo::trace::Function fn("fde::auth::facade::DefaultInsensitiveDataCreator::Create");
  core::ReleaseOutput(fn, out);
  RequiredData required;
  if (const ulo::ResultCode rc = RequiredDataFor(dataLoadingType, required); ulo::Failed(rc)) return rc;
  return creation::CreateShared<InsensitiveData>(fn, out, "Failed to create object!",
                                                 [&](std::unique_ptr<InsensitiveData>& object) noexcept {
                                                   if (const ulo::ResultCode rc = InsensitiveData::Create(object);
                                                       ulo::Failed(rc))
                                                     return rc;
                                                   return object->Init(rawData, required);
                                                 });
}

}  // namespace fde::auth::facade

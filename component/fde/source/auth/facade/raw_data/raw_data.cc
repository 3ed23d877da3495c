/*
 * Builds and splits the raw authentication data blob. SetUp copies the tag and then the data into
 * a fresh buffer, while Crack only produces views into an existing blob. SaveAuthData serializes a
 * sensitive controller's contents through a temporary insensitive controller. PrepareAuthData tags
 * that serialization with the master key material and frames it with SetUp.
 * impl::RawData::GetRawData chains the two, using the controller's own master key.
 */
#include "auth/facade/raw_data/raw_data.h"

#include <new>

#include "auth/core/controllers/insensitive_data_controller.h"
#include "auth/core/keys/auth_tag_helper.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade {

namespace helpers {

ulo::ResultCode RawData::SetUp(const ByteVector& authTag, const ByteVector& data, ByteVector& blob) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::helpers::RawData::SetUp");
  // Only the tag size is checked. Data may be empty, which gives a blob of exactly 32 bytes.
  ULO_FAIL_IF(fn, authTag.size() != kAuthTagSize, ulo::result::kInvalidArgument) << "Invalid auth tag size";
  ByteVector buffer;
  // Example: 100 bytes of data give a buffer of 32 + 100 = 132 bytes.
  ULO_RETURN_IF_FAILED(fn, fde::crypto::ResizeBytes(buffer, kAuthTagSize + data.size())) << "Failed to allocate buffer";
  for (std::size_t i = 0; i < kAuthTagSize; ++i) buffer[i] = authTag[i];
  for (std::size_t i = 0; i < data.size(); ++i) buffer[kAuthTagSize + i] = data[i];
  blob = std::move(buffer);
  fn.Note() << "Raw Authentication Data Blob size:" << blob.size();
  return ulo::result::kNoError;
}

ulo::ResultCode RawData::Crack(MemoryView blob, MemoryView& data, MemoryView& authTag) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::helpers::RawData::Crack");
  const std::size_t size = blob.size();
  // An empty blob is reported separately from a short one; both return the same code.
  ULO_FAIL_IF(fn, size == 0, ulo::result::kInvalidArgument) << "Invalid raw data buffer";
  ULO_FAIL_IF(fn, size < kAuthTagSize, ulo::result::kInvalidArgument) << "Invalid raw data size:" << size;
  // Example: a 132-byte blob gives a tag view of bytes 0 to 31 and a data view of bytes 32 to 131.
  // A blob of exactly 32 bytes gives an empty data view.
  authTag = MemoryView{blob.begin, blob.begin + kAuthTagSize};
  data = MemoryView{blob.begin + kAuthTagSize, blob.end};
  fn.Note() << "Tag size:" << kAuthTagSize << ", Data size:" << data.size();
  return ulo::result::kNoError;
}

ulo::ResultCode SaveAuthData(core::SensitiveDataController& controller,
                             const core::sensitive::DeviceEphemeral& ephemeralData,
                             const std::shared_ptr<ISystemUtils>& systemUtils, ByteVector& serialized) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::helpers::SaveAuthData");
  // The context of ordinary (not recovery) use, as the data layers open insensitive data.
  const core::serializer::BasicContext context{1, 31};
  // nothrow new turns allocation failure into kOutOfMemory instead of an exception, which this
  // noexcept function could not let escape.
  std::unique_ptr<core::InsensitiveDataController> insensitive(new (std::nothrow)
                                                                   core::InsensitiveDataController(context));
  ULO_FAIL_IF(fn, insensitive == nullptr, ulo::result::kOutOfMemory) << "Failed to create insensitive controller";
  // The sensitive controller writes into the insensitive one, which then produces the bytes. Its
  // result is returned as-is, and the unique_ptr frees it on every path.
  ULO_RETURN_IF_FAILED(fn, controller.Save(ephemeralData, *insensitive, systemUtils))
      << "Failed to save data to insensitive controller";
  return insensitive->Save(serialized);
}

ulo::ResultCode PrepareAuthData(const SecureByteVector& masterKeyMaterial, const ByteVector& serialized,
                                ByteVector& blob) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::helpers::PrepareAuthData");
  ByteVector tag;
  // The tag buffer is sized before Calculate writes into it.
  ULO_RETURN_IF_FAILED(fn, fde::crypto::ResizeBytes(tag, RawData::kAuthTagSize))
      << "authTagStream.GetRawStorage().resize_nothrow failed";
  ULO_RETURN_IF_FAILED(fn, core::AuthTagHelper::Calculate(masterKeyMaterial, serialized.data(),
                                                          static_cast<std::uint32_t>(serialized.size()), tag))
      << "Failed to calculate auth tag";
  // SetUp checks the tag length again, so a tag whose size Calculate changed is refused there.
  return RawData::SetUp(tag, serialized, blob);
}

}  // namespace helpers

namespace impl {

ulo::ResultCode RawData::GetRawData(ByteVector& blob) const noexcept {
  const ulo::trace::Function fn("fde::auth::facade::impl::RawData::GetRawData");
  // systemUtils is not checked here; it is passed on as it is.
  ULO_FAIL_IF(fn, controller == nullptr || ephemeralData == nullptr, ulo::result::kNotInitialized)
      << "Object is not initialized!";
  ByteVector serialized;
  ULO_RETURN_IF_FAILED(fn, helpers::SaveAuthData(*controller, *ephemeralData, systemUtils, serialized))
      << "Failed to save authentication data";
  // The tag key comes from the same controller that was just serialized, so the tag and the data
  // reflect one device state.
  ULO_RETURN_IF_FAILED(fn, helpers::PrepareAuthData(controller->device.keyStorage.masterKey.material, serialized,
                                                    blob))
      << "Failed to calculate auth tag";
  return ulo::result::kNoError;
}

}  // namespace impl
}  // namespace fde::auth::facade

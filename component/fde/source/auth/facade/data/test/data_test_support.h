// Blobs of stored authentication data made through the auth core, in the current format
// (5.0, tagged with the master key) and in format 3.3.
#pragma once

#include <functional>

#include "auth/core/controllers/sensitive_data_controller.h"
#include "auth/core/serializer/test/device_test_support.h"
#include "auth/core/serializer/test/v33_writer.h"
#include "auth/facade/raw_data/raw_data.h"
#include "auth/facade/test/facade_test_support.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::auth::facade::test {

inline constexpr core::serializer::BasicContext kNormalContext{1, 31};

class DataLayerTest : public core::test::SensitiveSerializerTest {
 protected:
  using Edit = std::function<void(core::sensitive::DevicePersistent&)>;

  // The sample device (two user accounts, each with a password and a token-PKI
  // credential), changed by `edit`, saved as a tagged 5.0 blob.
  Bytes RawBlob50(const Edit& edit = {}) {
    core::SensitiveDataController controller(kNormalContext);
    core::test::SampleDevice sample = core::test::MakeSampleDevice(kMasterKey, kServiceKey, true);
    controller.device = std::move(sample.persistent);
    if (edit) edit(controller.device);
    impl::RawData raw{&controller, &sample.ephemeral, clock};
    ByteVector blob;
    EXPECT_EQ(raw.GetRawData(blob), 0);
    return Std(blob);
  }

  Bytes RawBlob33() { return RawBlob33(SampleDevice33()); }
  Bytes RawBlob33(const core::test::v33::Device& device) {
    Bytes blob(32, 0xAA);
    const Bytes data = core::test::v33::Writer{masterKey, serviceKey}.Blob(device);
    blob.insert(blob.end(), data.begin(), data.end());
    return blob;
  }

  core::test::v33::Device SampleDevice33() const {
    core::test::v33::Device device;
    device.serviceKey = kServiceKey;
    return device;
  }

  // A controller over the sample device, changed by `edit`, as a data layer holds it.
  std::unique_ptr<core::SensitiveDataController> Controller(const Edit& edit = {}) {
    auto controller = std::make_unique<core::SensitiveDataController>(kNormalContext);
    core::test::SampleDevice sample = core::test::MakeSampleDevice(kMasterKey, kServiceKey, true);
    controller->device = std::move(sample.persistent);
    if (edit) edit(controller->device);
    return controller;
  }
  core::sensitive::DeviceEphemeral Ephemeral() {
    return core::test::MakeSampleDevice(kMasterKey, kServiceKey, true).ephemeral;
  }

  // A mandate as the system account stores it: core type 5, zero policy, one active key.
  static core::sensitive::Credential StoredMandate(unsigned char seed) {
    core::sensitive::Credential credential;
    credential.credentialType = core::credential_type::kMandate;
    credential.credentialId = Make<ByteVector>(core::test::Pattern(20, seed));
    core::sensitive::EncryptedKey key = core::test::SampleEncryptedKey(seed);
    key.creationTime = DateTime{};
    key.encryptedKeyWrappingType = 3;
    EXPECT_EQ(credential.encryptedKeys.append(std::move(key)), 0);
    return credential;
  }
  static void AddSystemAccount(core::SensitiveDataController& controller, std::initializer_list<unsigned char> seeds) {
    core::sensitive::Account holder;
    for (const unsigned char seed : seeds) EXPECT_EQ(holder.authenticationItems.append(StoredMandate(seed)), 0);
    EXPECT_EQ(controller.SetSystemAccount(holder), 0);
  }

  std::shared_ptr<ISystemUtils> clock = std::make_shared<FixedClock>();
};

}  // namespace fde::auth::facade::test

// The checks before a sensitive save, with several of them failing at once: the master
// key is looked at first, then the service data key, then the generator; the first that
// fails decides the code and the message, and the later ones are not reached.
#include "auth/core/serializer/v50/serializer.h"
#include "device_test_support.h"

namespace fde::auth::core::test {
namespace {

using serializer::v50::Serializer;


class SaveCheckOrderTest : public SensitiveSerializerTest {};

TEST_F(SaveCheckOrderTest, TheFirstFailingCheckDecides) {
  constexpr const char* kMaster = "Master Key is empty!";
  constexpr const char* kService = "Service Data Key is empty!";
  constexpr const char* kGenerator = "DRBG is invalid";
  RandomGenerator unseeded;
  const struct {
    bool masterBad;
    bool serviceBad;
    bool generatorBad;
    ulo::ResultCode code;
    const char* message;
  } cases[] = {
      {true, true, true, ulo::result::kInvalidState, kMaster},
      {true, true, false, ulo::result::kInvalidState, kMaster},
      {true, false, true, ulo::result::kInvalidState, kMaster},
      {false, true, true, ulo::result::kInvalidArgument, kService},
      {false, true, false, ulo::result::kInvalidArgument, kService},
      {false, false, true, ulo::result::kInvalidArgument, kGenerator},
  };
  std::shared_ptr<ISerializer> serializer;
  ASSERT_EQ(Serializer::Create(serializer::BasicContext{0, 0}, serializer), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "master " << c.masterBad << ", service " << c.serviceBad << ", generator "
                                    << c.generatorBad);
    tracer_.Clear();
    SampleDevice device = MakeSampleDevice(kMasterKey, kServiceKey, true);
    if (c.masterBad) device.persistent.keyStorage.masterKey.material = SecureByteVector{};
    if (c.serviceBad) device.ephemeral.serviceDataKey = ServiceDataKey{};
    insensitive::Device stored;
    EXPECT_EQ(serializer->Save(device.persistent, device.ephemeral, c.generatorBad ? unseeded : random, stored),
              c.code);
    for (const char* message : {kMaster, kService, kGenerator}) {
      EXPECT_EQ(tracer_.Find(message) != "", message == c.message) << message;
    }
    EXPECT_TRUE(stored.encryptedSensitiveData.empty() && stored.keys.encryptedServiceDataKey.empty());
  }
}

}  // namespace
}  // namespace fde::auth::core::test

/*
 * Tests the authentication subsystem. It covers the RawData helpers that join and split a 32-byte
 * tag and a body, the blob impl::RawData produces from a sample device, Migrate across several
 * format versions, the Initialize and Uninitialize lifecycle together with the Unicode library,
 * and the sharing of factories. The fixture builds blobs in three ways. The first is a current 5.0
 * blob from a controller over a sample device. The second is that blob with its root version word
 * rewritten in place. The third is a v33 blob behind a 32-byte prefix. Tests clear or search the
 * trace so that each result code is tied to the step that reported it.
 */
#include "auth/core/common/unicode_util.h"
#include "auth/core/controllers/format_version_recognizer.h"
#include "auth/core/controllers/sensitive_data_controller.h"
#include "auth/core/keys/auth_tag_helper.h"
#include "auth/core/serializer/test/device_test_support.h"
#include "auth/core/serializer/test/v33_writer.h"
#include "auth/facade/raw_data/raw_data.h"
#include "auth/facade/subsystem/authentication_subsystem.h"
#include "facade_test_support.h"

namespace fde::auth::facade::test {
namespace {

using core::SensitiveDataController;
using core::test::SampleDevice;

// The same context is given to every controller built in these tests.
constexpr core::serializer::BasicContext kContext{1, 31};
// Where the root's big-endian version word sits in a 5.0 blob: after the 137-byte legacy
// header, the root collection's head and the version item's head.
constexpr std::size_t kRootVersionAt = 194;

class SubsystemTest : public core::test::SensitiveSerializerTest {
 protected:
  // A controller over the sample device, as a data layer holds it.
  void Open(SensitiveDataController& controller, core::sensitive::DeviceEphemeral& ephemeral) {
    // The sample is built from the fixture's master and service keys. Its persistent part goes
    // into the controller, and its ephemeral part goes to the caller.
    SampleDevice sample = core::test::MakeSampleDevice(kMasterKey, kServiceKey, true);
    controller.device = std::move(sample.persistent);
    ephemeral = std::move(sample.ephemeral);
  }

  // RawData holds raw pointers to the local controller and ephemeral, so it must not outlive this
  // function. Only a copy of the blob leaves.
  Bytes RawBlob50() {
    SensitiveDataController controller(kContext);
    core::sensitive::DeviceEphemeral ephemeral;
    Open(controller, ephemeral);
    impl::RawData raw{&controller, &ephemeral, clock};
    ByteVector blob;
    // EXPECT rather than ASSERT, because the helper returns a value. On failure the test goes on
    // with whatever blob holds.
    EXPECT_EQ(raw.GetRawData(blob), 0);
    return Std(blob);
  }

  static Bytes WithRootVersion(Bytes blob, std::uint32_t version) {
    // The 32-byte tag comes first, so the word starts at 32 + 194 = 226.
    const std::size_t at = 32 + kRootVersionAt;
    // Rewriting happens only if the word currently reads 00 05 00 00, which is version 0x50000. A
    // layout change shows up here instead of producing a corrupted case.
    EXPECT_EQ(Bytes(blob.begin() + at, blob.begin() + at + 4), (Bytes{0, 5, 0, 0}));
    // Writes most significant byte first. For example, 0x40000 becomes 00 04 00 00 and 0x50001
    // becomes 00 05 00 01.
    for (int i = 0; i < 4; ++i) blob[at + i] = static_cast<std::uint8_t>(version >> (24 - 8 * i));
    return blob;
  }

  Bytes RawBlob33(std::uint32_t version = 0x30003) {
    core::test::v33::Device device;
    device.serviceKey = kServiceKey;
    device.version = version;
    // 32 bytes of 0xAA take the tag position, so Migrate sees a v33 body after a 32-byte prefix,
    // the same layout as the 5.0 blob.
    Bytes blob(32, 0xAA);
    const Bytes data = core::test::v33::Writer{masterKey, serviceKey}.Blob(device);
    blob.insert(blob.end(), data.begin(), data.end());
    return blob;
  }

  std::shared_ptr<IAuthenticationSubsystem> Subsystem() {
    std::shared_ptr<IAuthenticationSubsystem> subsystem;
    EXPECT_EQ(CreateAuthenticationSubsystem(clock, subsystem), 0);
    return subsystem;
  }

  // One FixedClock is shared by every subsystem and RawData the fixture creates.
  std::shared_ptr<ISystemUtils> clock = std::make_shared<FixedClock>();
};

TEST_F(SubsystemTest, SetUpAndCrackBoundaries) {
  const ByteVector data = Make<ByteVector>(Bytes{1, 2, 3});
  // Tags of 0, 31 and 33 bytes are refused, and blob keeps {9}. Only 32-byte tags are accepted
  // below.
  for (const std::size_t tagSize : {0u, 31u, 33u}) {
    ByteVector blob = Make<ByteVector>(Bytes{9});
    EXPECT_EQ(helpers::RawData::SetUp(Make<ByteVector>(Bytes(tagSize, 7)), data, blob), ulo::result::kInvalidArgument);
    EXPECT_EQ(Std(blob), Bytes{9});
  }
  ByteVector blob;
  // With an empty body the blob is just the 32-byte tag.
  ASSERT_EQ(helpers::RawData::SetUp(Make<ByteVector>(Bytes(32, 7)), ByteVector{}, blob), 0);
  EXPECT_EQ(Std(blob), Bytes(32, 7));
  ASSERT_EQ(helpers::RawData::SetUp(Make<ByteVector>(Counting(32, 0)), data, blob), 0);
  // A 32-byte tag plus a 3-byte body gives the traced size of 35.
  EXPECT_NE(tracer_.Find("Raw Authentication Data Blob size:35"), "");

  MemoryView tag, body;
  // Crack takes the body before the tag, the reverse of SetUp's tag-then-data order.
  ASSERT_EQ(helpers::RawData::Crack(MemoryView::Of(blob), body, tag), 0);
  // The tag view starts at blob.data(), so these views depend on blob staying alive and unchanged.
  EXPECT_EQ(tag.begin, blob.data()) << "views into the blob, no copy";
  EXPECT_EQ(Bytes(tag.begin, tag.end), Counting(32, 0));
  EXPECT_EQ(Bytes(body.begin, body.end), (Bytes{1, 2, 3}));
  EXPECT_NE(tracer_.Find("Tag size:32, Data size:3"), "");

  const Bytes bytes(33, 5);
  const struct {
    std::size_t size;
    ulo::ResultCode rc;
    const char* trace;
  } cases[] = {{0, ulo::result::kInvalidArgument, "Invalid raw data buffer"},
               {31, ulo::result::kInvalidArgument, "Invalid raw data size:31"},
               {32, 0, "Data size:0"},
               {33, 0, "Data size:1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    tracer_.Clear();
    // Both outputs start as 1-byte views, so a failed Crack can be seen leaving them, and a
    // successful one resizing them.
    MemoryView t{bytes.data(), bytes.data() + 1}, d = t;
    // Size 0 uses a null view, which reaches the "Invalid raw data buffer" branch rather than the
    // size check.
    const MemoryView view{c.size == 0 ? nullptr : bytes.data(), c.size == 0 ? nullptr : bytes.data() + c.size};
    EXPECT_EQ(helpers::RawData::Crack(view, d, t), c.rc);
    EXPECT_NE(tracer_.Find(c.trace), "");
    if (ulo::Failed(c.rc)) EXPECT_EQ(t.size(), 1u);
    else EXPECT_EQ(d.size(), c.size - 32);
  }
}

TEST_F(SubsystemTest, RawBlobValidatesWithItsMasterKeyAndIsCurrent) {
  const Bytes blob = RawBlob50();
  ASSERT_GT(blob.size(), 32u);
  const ByteVector tag = Make<ByteVector>(Bytes(blob.begin(), blob.begin() + 32));
  // The tag is validated with the fixture's master key over every byte after the first 32.
  EXPECT_EQ(core::AuthTagHelper::Validate(masterKey, blob.data() + 32, static_cast<std::uint32_t>(blob.size() - 32),
                                          tag),
            0);
  std::uint32_t version = 0, level = 0;
  ASSERT_EQ(RecognizeAuthdataFormatVersion(MemoryView{blob.data(), blob.data() + blob.size()}, version, level), 0);
  // A current blob is recognised at level 1 as version 5.
  EXPECT_EQ(level, 1u);
  EXPECT_EQ(version, 5u);

  // Under 32 bytes: level 0, result 0, version untouched.
  version = 77;
  level = 3;
  // With only 31 bytes there is no room for the tag. The call still returns 0, but with level 0
  // and version left at 77.
  ASSERT_EQ(RecognizeAuthdataFormatVersion(MemoryView{blob.data(), blob.data() + 31}, version, level), 0);
  EXPECT_EQ(level, 0u);
  EXPECT_EQ(version, 77u);
  EXPECT_NE(tracer_.Find("Failed to crack input data"), "");
}

TEST_F(SubsystemTest, GetRawDataKeepsTheBlobWhenTheSaveFails) {
  SensitiveDataController controller(kContext);
  core::sensitive::DeviceEphemeral ephemeral;
  Open(controller, ephemeral);
  // Emptying the master key's material makes the save inside GetRawData fail. blob must keep {4},
  // and both the inner and the outer failure are traced.
  controller.device.keyStorage.masterKey.material = SecureByteVector{};
  impl::RawData raw{&controller, &ephemeral, clock};
  ByteVector blob = Make<ByteVector>(Bytes{4});
  EXPECT_EQ(raw.GetRawData(blob), ulo::result::kInvalidState);
  EXPECT_EQ(Std(blob), Bytes{4});
  EXPECT_NE(tracer_.Find("Failed to save data to insensitive controller"), "");
  EXPECT_NE(tracer_.Find("Failed to save authentication data"), "");
}

TEST_F(SubsystemTest, MigrateOutcomes) {
  const Bytes blob50 = RawBlob50();
  const struct {
    const char* what;
    Bytes blob;
    ulo::ResultCode rc;
    const char* trace;
  } cases[] = {
      {"5.0", blob50, 0, "authdata successfully migrated"},
      {"4.0", WithRootVersion(blob50, 0x40000), ulo::result::kInvalidVersion,
       "cannot migrate authdata of previous version, master key is needed"},
      {"3.3", RawBlob33(), ulo::result::kInvalidVersion,
       "cannot migrate authdata of previous version, master key is needed"},
      {"3.2", RawBlob33(0x30002), ulo::result::kInvalidVersion, "version too old"},
      {"5.1", WithRootVersion(blob50, 0x50001), ulo::result::kInvalidVersion, "version is unsupported (future)"},
      {"6.0", WithRootVersion(blob50, 0x60000), ulo::result::kInvalidVersion, "version is unsupported (future)"},
      {"31 bytes", Bytes(blob50.begin(), blob50.begin() + 31), ulo::result::kInvalidState, "unknown authdata format"},
      {"tag only", Bytes(blob50.begin(), blob50.begin() + 32), ulo::result::kInvalidState, "unknown authdata format"},
  };
  // One subsystem serves every case, and Migrate is always given an empty Key.
  const std::shared_ptr<IAuthenticationSubsystem> subsystem = Subsystem();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tracer_.Clear();
    // Source and target get different, recognisable values, so the test can tell whether fields
    // were copied or kept.
    RawAuthenticationData source;
    source.rawData = Make<ByteVector>(c.blob);
    source.dekId = Make<ByteVector>(Counting(16, 0x20));
    source.dekHash = Make<ByteVector>(Counting(18, 0x50));
    RawAuthenticationData target;
    target.rawData = Make<ByteVector>(Bytes{1});
    target.dekId = Make<ByteVector>(Bytes{2});
    target.dekHash = Make<ByteVector>(Bytes{3});
    EXPECT_EQ(subsystem->Migrate(Key{}, source, target), c.rc);
    EXPECT_NE(tracer_.Find(c.trace), "");
    // On success all three fields are copied from source to target. On any failure target keeps
    // its earlier contents.
    if (c.rc == 0) {
      EXPECT_EQ(Std(target.rawData), c.blob);
      EXPECT_EQ(Std(target.dekId), Counting(16, 0x20));
      EXPECT_EQ(Std(target.dekHash), Counting(18, 0x50));
      EXPECT_NE(tracer_.Find("format is supported(1)"), "");
    } else {
      EXPECT_EQ(Std(target.rawData), Bytes{1});
      EXPECT_EQ(Std(target.dekId), Bytes{2});
      EXPECT_EQ(Std(target.dekHash), Bytes{3});
    }
  }
}

TEST_F(SubsystemTest, LifecycleStartsAndStopsUnicodeOnce) {
  std::shared_ptr<IAuthenticationSubsystem> out;
  EXPECT_EQ(CreateAuthenticationSubsystem(nullptr, out), ulo::result::kInvalidArgument);
  // A failed creation with a null clock leaves out null.
  EXPECT_EQ(out, nullptr);
  EXPECT_NE(tracer_.Find("System utils object is invalid"), "");
  // Uninitialize returning kNotInitialized is used throughout as a probe that the Unicode library
  // is not running.
  EXPECT_EQ(core::UnicodeUtil::Uninitialize(), ulo::result::kNotInitialized) << "ICU not started";

  {
    AuthenticationSubsystem subsystem;
    ASSERT_EQ(subsystem.Initialize(clock), 0);
    // A second Initialize is refused with kInvalidState, so the library is started only once.
    EXPECT_EQ(subsystem.Initialize(clock), ulo::result::kInvalidState);
    EXPECT_NE(tracer_.Find("Already initialized!"), "");
  }
  // Destroying the subsystem at the end of the scope stopped the library, so the probe again finds
  // nothing running.
  EXPECT_EQ(core::UnicodeUtil::Uninitialize(), ulo::result::kNotInitialized) << "started once, stopped once";

  out = Subsystem();
  ASSERT_NE(out, nullptr);
  ulo_px::string16_t normalized;
  // Normalize works while a subsystem from the creator is alive. Resetting the last reference
  // stops the library again.
  EXPECT_EQ(core::UnicodeUtil::Normalize(core::test::Text16(u"ABC"), normalized), 0);
  out.reset();
  EXPECT_EQ(core::UnicodeUtil::Uninitialize(), ulo::result::kNotInitialized);

  AuthenticationSubsystem idle;
  // Uninitialize on a subsystem that never started returns 0.
  EXPECT_EQ(idle.Uninitialize(), 0);
}

TEST_F(SubsystemTest, FactoriesAreMadeOnceAndShared) {
  const std::shared_ptr<IAuthenticationSubsystem> subsystem = Subsystem();
  std::shared_ptr<IUtilsFactory> utils, utilsAgain;
  ASSERT_EQ(subsystem->GetUtilsFactory(utils), 0);
  ASSERT_EQ(subsystem->GetUtilsFactory(utilsAgain), 0);
  // The same object comes back each time, not a new factory.
  EXPECT_EQ(utils, utilsAgain);
  std::shared_ptr<IAuthenticationFactory> factory, held;
  ASSERT_EQ(subsystem->GetAuthenticationFactory(factory), 0);
  ASSERT_EQ(utils->GetAuthenticationFactory(held), 0);
  EXPECT_EQ(factory, held) << "the utilities factory works through the cached authentication factory";

  // A null token manager is refused, and factory still holds the previously cached factory.
  EXPECT_EQ(subsystem->GetAuthenticationFactory(nullptr, factory), ulo::result::kInvalidArgument);
  EXPECT_NE(tracer_.Find("Invalid token manager object"), "");
  EXPECT_EQ(factory, held);
}

}  // namespace
}  // namespace fde::auth::facade::test

// The data controllers over the real serializers and crypto module: one whole 5.0 round
// trip (save, tag, recognise, load), format recognition, the refusals, the system account
// and the credential counts.

#include <cstdio>

#include "auth/core/common/result_codes.h"
#include "auth/core/common/test/system_utils_double.h"
#include "auth/core/controllers/environment_trace.h"
#include "auth/core/controllers/format_version_recognizer.h"
#include "auth/core/controllers/sensitive_data_controller.h"
#include "auth/core/keys/auth_tag_helper.h"
#include "auth/core/serializer/test/device_test_support.h"
#include "auth/core/serializer/test/v33_writer.h"

namespace fde::auth::core::test {
namespace {

// Every controller in these tests is built from this context. The copy test at the end relies on
// its options value of 1 reaching a controller that was built with another context.
constexpr serializer::BasicContext kContext{1, 31};
// Where the root's big-endian version word sits in a 5.0 blob: after the 137-byte legacy
// header, the root collection's head and the version item's head.
constexpr std::size_t kRootVersionAt = 194;

// Spans the whole vector as a begin and end pair. For an empty vector both pointers are equal,
// which is the input the "empty" recognition case feeds in.
BlobView View(const Bytes& bytes) { return BlobView{bytes.data(), bytes.data() + bytes.size()}; }

// The helpers make three kinds of input: a 5.0 blob saved from the sample device, that blob with
// its root version word rewritten, and a 3.3 blob from the v33 writer keyed with the fixture's
// master and service keys.
class DataControllersTest : public SensitiveSerializerTest {
 protected:
  // A new sample on each call, because the tests move its persistent part into a controller.
  SampleDevice Sample() { return MakeSampleDevice(kMasterKey, kServiceKey, true); }

  // The sensitive save into a new insensitive controller, then its blob.
  Bytes SaveBlob(const SensitiveDataController& controller, const sensitive::DeviceEphemeral& ephemeral) {
    // A new target, so its version and device come only from this save.
    InsensitiveDataController target(kContext);
    // A failing save is reported here, but the blob is still returned, so the caller sees that
    // failure followed by whatever the empty or partial blob then breaks.
    EXPECT_EQ(controller.Save(ephemeral, target, clock), 0);
    ByteVector blob;
    EXPECT_EQ(target.Save(blob), 0);
    return ToStd(blob);
  }

  // Callers take this once and derive the other variants from their copy, so every variant shares
  // the same bytes except the rewritten version word.
  Bytes Blob50() {
    SampleDevice sample = Sample();
    SensitiveDataController controller(kContext);
    controller.device = std::move(sample.persistent);
    return SaveBlob(controller, sample.ephemeral);
  }

  // The blob is taken by value, so the caller's copy is not changed. The check confirms the offset
  // still lands on 00 05 00 00, so a layout change shows up here and not as a wrong recognition
  // result. For example, version 0x40000 passes through shifts of 24, 16, 8 and 0 and is written
  // as 00 04 00 00.
  Bytes WithRootVersion(Bytes blob, std::uint32_t version) {
    EXPECT_EQ(Bytes(blob.begin() + kRootVersionAt, blob.begin() + kRootVersionAt + 4), (Bytes{0, 5, 0, 0}));
    for (int i = 0; i < 4; ++i) blob[kRootVersionAt + i] = static_cast<std::uint8_t>(version >> (24 - 8 * i));
    return blob;
  }

  // The default 0x30003 stands for 3.3. The recognition cases pass 0x30002 to get a 3.2 blob,
  // which is graded unsupported.
  Bytes Blob33(std::uint32_t version = 0x30003) {
    v33::Device device;
    device.serviceKey = kServiceKey;
    device.version = version;
    return v33::Writer{masterKey, serviceKey}.Blob(device);
  }

  // Passed to every sensitive save, so the time a save reads is fixed.
  std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>();
};

// One whole cycle: save both layers, tag the stored bytes, recognise the format, load both layers
// back, and compare the device with the one that was saved.
TEST_F(DataControllersTest, RoundTripOfTheCurrentFormat) {
  SampleDevice sample = Sample();
  SensitiveDataController controller(kContext);
  controller.device = std::move(sample.persistent);
  InsensitiveDataController target(kContext);
  ASSERT_EQ(controller.Save(sample.ephemeral, target, clock), 0);
  EXPECT_EQ(target.version, 0x50000u) << "a new controller saves in the current format";
  // The sensitive controller was never loaded, so its own version stays 0. Only the target takes
  // the format of the save.
  EXPECT_EQ(controller.version, 0u);
  ByteVector stored;
  ASSERT_EQ(target.Save(stored), 0);
  EXPECT_EQ(target.version, 0x50000u);
  // The insensitive save traces its environment: the format word, the size of the blob it produced
  // in bytes, and the crypto module's name.
  EXPECT_NE(tracer_.Find("Implementation Data Format Version:0x00050000"), "");
  EXPECT_NE(tracer_.Find("Input data size: " + std::to_string(stored.size()) + " bytes"), "");
  EXPECT_NE(tracer_.Find("Crypto Module Name   :{0x"), "");

  ByteVector tag;
  // The tag is taken over the stored bytes before the load. Validating it after the load shows
  // that loading left those bytes as they were.
  ASSERT_EQ(AuthTagHelper::Calculate(masterKey, stored.data(), static_cast<std::uint32_t>(stored.size()), tag), 0);
  std::uint32_t version = 0;
  FormatVersionLevel level = FormatVersionLevel::NotRecognized;
  // Recognition reports only the major number, so 0x50000 comes back as 5.
  ASSERT_EQ(CommonFormatVersionRecognizer::Recognize(BlobView::Of(stored), version, level), 0);
  EXPECT_EQ(level, FormatVersionLevel::Current);
  EXPECT_EQ(version, 5u);

  InsensitiveDataController loaded(kContext);
  ASSERT_EQ(loaded.Load(BlobView::Of(stored)), 0);
  EXPECT_EQ(loaded.version, 0x50000u);
  EXPECT_EQ(AuthTagHelper::Validate(masterKey, stored.data(), static_cast<std::uint32_t>(stored.size()), tag), 0);
  SensitiveDataController reopened(kContext);
  SampleDevice result;
  // The sensitive load needs the master key and the loaded insensitive controller. It fills both
  // reopened.device and the ephemeral part of the result.
  ASSERT_EQ(reopened.Load(masterKey, loaded, result.ephemeral), 0);
  EXPECT_EQ(reopened.version, 0x50000u);
  // A 5.0 load is writable. The 3.3 load in the refusal test gives 0 here.
  EXPECT_EQ(reopened.isWriteSupported, 1);
  result.persistent = std::move(reopened.device);
  ExpectSameDevice(result, SampleDevice{std::move(controller.device), std::move(sample.ephemeral)});
}

TEST_F(DataControllersTest, RecognitionOfFormatVersions) {
  const Bytes blob50 = Blob50();
  const Bytes garbage{1, 2, 3, 4, 5};
  // Each row holds a blob, the level and major version expected, and a trace line that must
  // appear. The minor number decides the grade within a major: 5.1 and 6.0 are both Future, 4.0
  // and 3.3 are previous and supported, and 3.2 is previous and unsupported.
  const struct {
    const char* what;
    Bytes blob;
    FormatVersionLevel level;
    std::uint32_t version;
    const char* note;
  } cases[] = {
      {"5.0", blob50, FormatVersionLevel::Current, 5, "Detected 'Current' version: 0x00000005"},
      {"4.0", WithRootVersion(blob50, 0x40000), FormatVersionLevel::PreviousAndSupported, 4,
       "Detected 'PreviousAndSupported' version: 0x00000004"},
      {"3.3", Blob33(), FormatVersionLevel::PreviousAndSupported, 3, "Recognized version '0x00000003.0x00000003'."},
      {"3.2", Blob33(0x30002), FormatVersionLevel::PreviousAndUnsupported, 3,
       "Detected 'PreviousAndUnsupported' version: 0x00000003"},
      {"5.1", WithRootVersion(blob50, 0x50001), FormatVersionLevel::Future, 5, "Detected 'Future' version: 0x00000005"},
      {"6.0", WithRootVersion(blob50, 0x60000), FormatVersionLevel::Future, 6, "Current version '0x00000005.0x00000000'."},
      {"garbage", garbage, FormatVersionLevel::NotRecognized, 99, "Data format is not valid!"},
      {"empty", Bytes{}, FormatVersionLevel::NotRecognized, 99, "Invalid input data"},
  };
  // Each case starts with version 99 and level Future. A case that leaves an output untouched
  // therefore shows up, as the expected version 99 of the two unrecognised rows relies on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tracer_.Clear();
    std::uint32_t version = 99;
    FormatVersionLevel level = FormatVersionLevel::Future;
    // The common recognizer returns 0 for every row, garbage and empty included. The outcome is
    // carried only by the level, the version and the trace.
    ASSERT_EQ(CommonFormatVersionRecognizer::Recognize(View(c.blob), version, level), 0);
    EXPECT_EQ(level, c.level);
    EXPECT_EQ(version, c.version) << "untouched when not recognised";
    EXPECT_NE(tracer_.Find(c.note), "");
  }

  // The specific recognizer: unknown data is level 0 with result 0 and an error line with
  // code 0; no data at all is a failure that leaves both outputs alone.
  std::uint32_t version = 99;
  FormatVersionLevel level = FormatVersionLevel::Future;
  tracer_.Clear();
  // For unknown bytes the specific recognizer also returns 0 and sets the level to NotRecognized.
  // What it traces is an error line with code 0.
  EXPECT_EQ(SpecificFormatVersionRecognizer::Recognize(View(garbage), version, level), 0);
  EXPECT_EQ(level, FormatVersionLevel::NotRecognized);
  EXPECT_NE(tracer_.Find("returned 0x00000000 code, message: Data format is not valid!"), "");
  level = FormatVersionLevel::Future;
  // On empty input the specific recognizer fails with kInvalidArgument and leaves both outputs
  // alone. The common recognizer answered 0 for the same empty input above.
  EXPECT_EQ(SpecificFormatVersionRecognizer::Recognize(View(Bytes{}), version, level),
            ulo::result::kInvalidArgument);
  EXPECT_EQ(level, FormatVersionLevel::Future);
  EXPECT_EQ(version, 99u);

  std::uint32_t major = 0, minor = 0;
  // This gives major and minor separately. The 3.3 blob gives 3 and 3, checked together as 3 * 100
  // + 3 = 303.
  EXPECT_EQ(InsensitiveDataController::GetDataFormatVersion(View(garbage), major, minor), fde::auth::core::result::kUnknownDataFormat);
  EXPECT_EQ(InsensitiveDataController::GetDataFormatVersion(View(Blob33()), major, minor), 0);
  EXPECT_EQ(major * 100 + minor, 303u);
}

// A stand-in for the specific recognizer, failing with a chosen code.
template <ulo::ResultCode Code>
struct FailingRecognizer {
  // Writes 7 and Current before it fails, so the test can see whether the common recognizer passes
  // the inner outputs on.
  static ulo::ResultCode Recognize(const BlobView&, std::uint32_t& version, FormatVersionLevel& level) noexcept {
    version = 7;
    level = FormatVersionLevel::Current;
    return Code;
  }
};

// The out-of-memory code comes back unchanged with the level still Future. Any other failure, here
// kInvalidVersion, turns into result 0 with level NotRecognized. In neither case do the inner 7 or
// Current reach the caller.
TEST_F(DataControllersTest, CommonRecognizerPassesOnlyOutOfMemoryThrough) {
  const Bytes blob{1};
  std::uint32_t version = 99;
  FormatVersionLevel level = FormatVersionLevel::Future;
  EXPECT_EQ(CommonFormatVersionRecognizerImpl<FailingRecognizer<ulo::result::kOutOfMemory>>::Recognize(View(blob), version, level),
            ulo::result::kOutOfMemory);
  EXPECT_EQ(level, FormatVersionLevel::Future);
  EXPECT_EQ(CommonFormatVersionRecognizerImpl<FailingRecognizer<ulo::result::kInvalidVersion>>::Recognize(View(blob), version,
                                                                                              level),
            0);
  EXPECT_EQ(level, FormatVersionLevel::NotRecognized);
  EXPECT_EQ(version, 99u);
}

TEST_F(DataControllersTest, LoadAndSaveRefusals) {
  const Bytes blob50 = Blob50();
  // A 4.0 blob is graded readable, but the current serializer loads only 5.0.
  InsensitiveDataController insensitive(kContext);
  // A successful load comes first, so the failing loads that follow can be checked against its
  // account count and version.
  ASSERT_EQ(insensitive.Load(View(blob50)), 0);
  const std::size_t accounts = insensitive.device.accounts.size();
  // A 4.0 blob gets past recognition but fails in the loader with kInvalidVersion. Three bytes
  // that are no format at all fail earlier, with kUnknownDataFormat.
  EXPECT_EQ(insensitive.Load(View(WithRootVersion(blob50, 0x40000))), ulo::result::kInvalidVersion);
  EXPECT_EQ(insensitive.Load(View(Bytes{9, 9, 9})), fde::auth::core::result::kUnknownDataFormat);
  EXPECT_EQ(insensitive.device.accounts.size(), accounts) << "a failed load changes nothing";
  EXPECT_EQ(insensitive.version, 0x50000u);

  // Never loaded: no version, no serializer.
  SensitiveDataController sensitive(kContext);
  sensitive::DeviceEphemeral ephemeral;
  ephemeral.drbg.nonce = Make<SecureByteVector>(Bytes{1});
  tracer_.Clear();
  // An insensitive controller that was never loaded has no version, so no serializer can be made
  // for it. The nonce of {1} is checked afterwards to show the failed load wrote nothing into the
  // ephemeral part.
  EXPECT_EQ(sensitive.Load(masterKey, InsensitiveDataController(kContext), ephemeral), ulo::result::kInvalidVersion);
  EXPECT_NE(tracer_.Find("Failed to create serializer for version"), "");
  EXPECT_EQ(ToBytes(ephemeral.drbg.nonce), Bytes{1});

  // A master key without id or material is refused before anything else.
  SampleDevice sample = Sample();
  // Each pass empties one half of the master key, the id in one pass and the material in the
  // other.
  for (const bool dropId : {true, false}) {
    SensitiveDataController controller(kContext);
    ASSERT_EQ(controller.device.assign_copy(sample.persistent), 0);
    if (dropId) {
      controller.device.keyStorage.masterKey.id = ByteVector();
    } else {
      controller.device.keyStorage.masterKey.material = SecureByteVector();
    }
    InsensitiveDataController target(kContext);
    // Preset to a value no save would produce, to show that the refused save leaves the target's
    // version alone.
    target.version = 0x12345;
    tracer_.Clear();
    // The refusal is kInvalidState, and it comes before any account reaches the target, as the
    // empty account list checks.
    EXPECT_EQ(controller.Save(sample.ephemeral, target, clock), ulo::result::kInvalidState);
    EXPECT_NE(tracer_.Find("Invalid master key"), "");
    EXPECT_EQ(target.version, 0x12345u);
    EXPECT_TRUE(target.device.accounts.empty());
  }

  // 3.3 data loads, is not writable, and its insensitive save fails in the serializer.
  InsensitiveDataController old(kContext);
  // The loaded 3.3 data keeps its own version, 0x30003, in the insensitive controller.
  ASSERT_EQ(old.Load(View(Blob33())), 0);
  EXPECT_EQ(old.version, 0x30003u);
  SensitiveDataController opened(kContext);
  ASSERT_EQ(opened.Load(masterKey, old, ephemeral), 0);
  EXPECT_EQ(opened.isWriteSupported, 0);
  EXPECT_EQ(opened.version, 0x30003u);
  ByteVector blob;
  tracer_.Clear();
  // The insensitive side refuses to write 3.3 with kNotSupported, which matches isWriteSupported
  // being 0 on the sensitive side.
  EXPECT_EQ(old.Save(blob), ulo::result::kNotSupported);
  EXPECT_NE(tracer_.Find("Failed to save data"), "");
}

TEST_F(DataControllersTest, SaveSeedsItsOwnGeneratorFromTheStoredParameters) {
  // The two constants are part of what a save draws its IVs from; pinned so that a change
  // is deliberate.
  EXPECT_EQ(Bytes(SensitiveDataController::kSaveNonceSuffix.begin(), SensitiveDataController::kSaveNonceSuffix.end()),
            fde::crypto::test::Text("SDCSAV"));
  EXPECT_EQ(Bytes(SensitiveDataController::kSavePersonalizationLabel.begin(),
                  SensitiveDataController::kSavePersonalizationLabel.end()),
            fde::crypto::test::Text("SensitiveDataSave"));

  SampleDevice sample = Sample();
  SensitiveDataController controller(kContext);
  ASSERT_EQ(controller.device.assign_copy(sample.persistent), 0);
  InsensitiveDataController target(kContext);
  ASSERT_EQ(controller.Save(sample.ephemeral, target, clock), 0);
  // The save builds its own generator, but the ephemeral part it was given keeps its nonce and
  // personalization as they were.
  EXPECT_EQ(ToBytes(sample.ephemeral.drbg.nonce), Pattern(16, 0x22)) << "the caller's parameters stay as they are";
  EXPECT_EQ(ToBytes(sample.ephemeral.drbg.personalization), Pattern(4, 0x33));

  // Parameters the generator refuses (entropy below 64 bytes) stop the save.
  sample.ephemeral.drbg.entropy = Make<SecureByteVector>(Bytes(63, 1));
  // A new target, so a version of 0 afterwards shows the refused save wrote nothing into it.
  InsensitiveDataController refused(kContext);
  tracer_.Clear();
  // Only a negative result code is required. The exact code comes from the generator's refusal of
  // 63 bytes of entropy.
  EXPECT_LT(controller.Save(sample.ephemeral, refused, clock), 0);
  EXPECT_NE(tracer_.Find("Failed to initialize DRBG"), "");
  EXPECT_EQ(refused.version, 0u);
}

TEST_F(DataControllersTest, SystemAccount) {
  SensitiveDataController controller(kContext);
  sensitive::Account system;
  tracer_.Clear();
  // On an empty device the lookup fails with kSystemUserNotFound and traces that fact.
  EXPECT_EQ(controller.GetSystemAccount(system), fde::auth::core::result::kSystemUserNotFound);
  EXPECT_NE(tracer_.Find("System user is not found"), "");

  // With alice at index 0, setting the system account appends it, making two accounts. The copy
  // read back has a 16-byte sid of 0x73 and account type 2, and carries both credentials but no
  // login name.
  ASSERT_EQ(controller.device.accounts.append(SampleDeviceAccount(0x60, u"alice")), 0);
  sensitive::Account source = SampleDeviceAccount(0x70, u"bob");
  ASSERT_EQ(controller.SetSystemAccount(source), 0);
  ASSERT_EQ(controller.device.accounts.size(), 2u);
  ASSERT_EQ(controller.GetSystemAccount(system), 0);
  EXPECT_EQ(ToStd(system.sid), Bytes(16, 0x73));
  EXPECT_EQ(system.accountType, 2u);
  EXPECT_TRUE(system.loginName.empty()) << "only the credentials are taken";
  EXPECT_EQ(system.authenticationItems.size(), 2u);

  // A second set replaces the first in place.
  source.authenticationItems.erase(1, 1);
  // carl is appended at index 2, after the system account at index 1. The second set keeps the
  // count at 3 and leaves one credential at index 1, so the existing record was replaced in place.
  ASSERT_EQ(controller.device.accounts.append(SampleDeviceAccount(0x50, u"carl")), 0);
  ASSERT_EQ(controller.SetSystemAccount(source), 0);
  ASSERT_EQ(controller.device.accounts.size(), 3u);
  EXPECT_EQ(ToStd(controller.device.accounts[1].sid), Bytes(16, 0x73));
  EXPECT_EQ(controller.device.accounts[1].authenticationItems.size(), 1u);

  // Two copies: the first is returned, the count noted.
  sensitive::Account copy;
  // A duplicate of the system account with no credentials goes to index 3. The lookup still
  // returns index 1, which holds one credential, and traces that two records share the sid.
  ASSERT_EQ(copy.assign_copy(controller.device.accounts[1]), 0);
  copy.authenticationItems.clear();
  ASSERT_EQ(controller.device.accounts.append(std::move(copy)), 0);
  tracer_.Clear();
  ASSERT_EQ(controller.GetSystemAccount(system), 0);
  EXPECT_EQ(system.authenticationItems.size(), 1u);
  EXPECT_NE(tracer_.Find("Found 2 records for SID {0x73, 0x73, 0x73, 0x73, 0x73, 0x73, 0x73, 0x73, 0x73, 0x73, 0x73, "
                         "0x73, 0x73, 0x73, 0x73, 0x73}"),
            "");

  sensitive::Account* found = nullptr;
  // found points into the device's own account list. On kNotFound the pointer keeps the value it
  // had before.
  ASSERT_EQ(controller.FindUserByUserId(Vec(Pattern(28, 0x50)), found), 0);
  EXPECT_EQ(found, &controller.device.accounts[2]);
  EXPECT_EQ(controller.FindUserByUserId(Vec(Pattern(28, 0x51)), found), ulo::result::kNotFound);
  EXPECT_EQ(found, &controller.device.accounts[2]) << "untouched";

  // Built with a different context, yet after assign_copy it has all 4 accounts and options 1, so
  // the copy takes the context along with the device.
  SensitiveDataController copied(serializer::BasicContext{7, 2});
  ASSERT_EQ(copied.assign_copy(controller), 0);
  EXPECT_EQ(copied.device.accounts.size(), 4u);
  EXPECT_EQ(copied.context.options, 1u);
}

TEST_F(DataControllersTest, CountsOfCredentialsAndOfKeys) {
  SampleDevice sample = Sample();
  // alice's password credential gets a second active key and a deleted one.
  sensitive::Credential& password = sample.persistent.accounts[0].authenticationItems[0];
  ASSERT_EQ(password.encryptedKeys.append(SampleEncryptedKey(0x01)), 0);
  sensitive::EncryptedKey deleted = SampleEncryptedKey(0x02);
  deleted.status = 2;
  ASSERT_EQ(password.encryptedKeys.append(std::move(deleted)), 0);
  SensitiveDataController controller(kContext);
  ASSERT_EQ(controller.device.assign_copy(sample.persistent), 0);
  InsensitiveDataController target(kContext);
  ASSERT_EQ(controller.Save(sample.ephemeral, target, clock), 0);

  // Each row is a query (account type, credential type, status) followed by two expected answers:
  // the saved insensitive target counts credentials and the sensitive controller counts keys.
  // Account type 2 has nothing of credential type 1 on either side.
  const struct {
    std::uint32_t accountType, credentialType, status, credentials, keys;
  } cases[] = {{1, 1, 1, 2, 3}, {1, 1, 2, 1, 1}, {1, 3, 1, 2, 2}, {2, 1, 1, 0, 0}};
  for (const auto& c : cases) {
    // Preset to 99, so an output that a query never writes fails the comparison.
    std::uint32_t credentials = 99, keys = 99;
    EXPECT_EQ(target.GetAuthenticationBlocksAmount(c.accountType, c.credentialType, c.status, credentials), 0);
    EXPECT_EQ(controller.GetAuthenticationBlocksAmount(c.accountType, c.credentialType, c.status, keys), 0);
    EXPECT_EQ(credentials, c.credentials);
    EXPECT_EQ(keys, c.keys);
  }
}

using CryptoEnvironmentTrace = fde::crypto::test::FakeTableTest;

// A module that gives no name and has no version entry: the failure is traced, the name
// shown as an empty list.
TEST_F(CryptoEnvironmentTrace, ModuleWithoutName) {
  // This reports success but gives no name. The trace still prints the version, the edition and an
  // empty name list, and it also records a failure of CmGetVersion with its code.
  table_.CmGetVersionInfo = [](CmVersionInfo* info) -> CmResult {
    info->part1 = 0x1A;
    info->edition = 3;
    info->name = nullptr;
    return 0;
  };
  local::TraceCryptoEvironment();
  EXPECT_NE(tracer_.Find("), result code is 0x80000043 CmGetVersion() failed"), "");
  // The Info line shows sizeof(CmVersionInfo) as 8 uppercase hex digits. A size of 40, for
  // example, would print as 00000028. The buffer of 9 holds the 8 digits and the terminator.
  EXPECT_NE(tracer_.Find("Crypto Module Info   :0x" + [] {
              char digits[9];
              std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(sizeof(CmVersionInfo)));
              return std::string(digits);
            }() + ";"),
            "");
  // Only part1 was set, so the other three version fields print as zero.
  EXPECT_NE(tracer_.Find("Crypto Module Version:0x001A.0x0000.0x0000.0x0000;"), "");
  EXPECT_NE(tracer_.Find("Crypto Module Edition:0x0003;"), "");
  EXPECT_NE(tracer_.Find("Crypto Module Name   :{ };"), "");

  tracer_.Clear();
  // When CmGetVersionInfo itself fails, the trace notes the failure and stops, so the Info line
  // never appears.
  table_.CmGetVersionInfo = [](CmVersionInfo*) -> CmResult { return static_cast<CmResult>(0x80000046u); };
  local::TraceCryptoEvironment();
  EXPECT_NE(tracer_.Find("CmGetVersionInfo() failed"), "");
  EXPECT_EQ(tracer_.Find("Crypto Module Info"), "") << "a failing version record ends the trace";
}

}  // namespace
}  // namespace fde::auth::core::test

/*
 * Tests insensitive data opened from a raw blob through DefaultInsensitiveDataCreator. A RawBlob50
 * blob opens under both loading types and gives back its raw form, policy, recovery data, custom
 * data, disk id and tag/data split. The credential-type mask counts only active keys of user
 * accounts. A RawBlob33 blob opens, but its raw form hangs on its disk id. Bad loading types and
 * short or unreadable buffers fail, leaving the output null and tracing why. A later test covers
 * replacing a filled output pointer, the uninitialized refusals and a failed re-Init that keeps
 * the loaded state; the last rejects disk ids of the wrong size.
 */
#include "auth/facade/data/insensitive_data.h"

#include "data_test_support.h"

namespace fde::auth::facade::test {
namespace {

using core::sensitive::DevicePersistent;

class InsensitiveDataTest : public DataLayerTest {
 protected:
  // Uses EXPECT rather than ASSERT because gtest's fatal assertions cannot sit in a function that
  // returns a value; a failed Create marks the test failed.
  std::shared_ptr<IInsensitiveData> Open(const Bytes& blob, std::uint32_t type = data_loading_type::kNormal) {
    std::shared_ptr<IInsensitiveData> data;
    EXPECT_EQ(DefaultInsensitiveDataCreator::Create(type, Make<ByteVector>(blob), data), 0);
    return data;
  }
  std::uint32_t Mask(const Bytes& blob) {
    // The mask starts at 99, which is not a plausible mask, so a call that reports success without
    // writing its output shows up.
    std::uint32_t mask = 99;
    EXPECT_EQ(Open(blob)->GetAvailableForAuthenticationCredentialTypes(mask), 0);
    return mask;
  }
  static void DropCredentials(DevicePersistent& device, std::uint32_t type) {
    for (auto& account : device.accounts) {
      auto& items = account.authenticationItems;
      // Walks the items backwards so erase(i, 1) only shifts items already visited. For example,
      // [password, token, password] with password dropped: i=2 is erased, i=1 is kept, and i=0 is
      // erased, leaving [token].
      for (std::size_t i = items.size(); i-- > 0;) {
        if (items[i].credentialType == type) items.erase(i, 1);
      }
    }
  }
};

TEST_F(InsensitiveDataTest, OpensA50BlobAndGivesItBackByteForByte) {
  const Bytes blob = RawBlob50();
  streams::test::CapturingTracer tracer(ulo::trace_level::kInfo);
  // The same blob must read identically under normal and recovery loading.
  for (const std::uint32_t type : {data_loading_type::kNormal, data_loading_type::kRecovery}) {
    const auto data = Open(blob, type);
    ASSERT_NE(data, nullptr);
    ByteVector raw;
    ASSERT_EQ(data->GetRawData(raw), 0);
    EXPECT_EQ(Std(raw), blob);
    std::uint32_t policy = 0;
    ASSERT_EQ(data->GetAuthenticationPolicy(policy), 0);
    EXPECT_EQ(policy, 5u);
    ByteVector bytes;
    ASSERT_EQ(data->GetAccessRecoveryData(bytes), 0);
    EXPECT_EQ(Std(bytes), (Bytes{7, 8}));
    ASSERT_EQ(data->GetCustomData(bytes), 0);
    EXPECT_EQ(Std(bytes), (Bytes{9}));
    DiskId id{};
    ASSERT_EQ(data->GetDiskId(id), 0);
    EXPECT_EQ(Bytes(id.begin(), id.end()), core::test::Pattern(16, 0x51));

    PrivateDataReceiver<InsensitivePrivateData> receiver;
    ASSERT_EQ(data->GetPrivateData(receiver), 0);
    ASSERT_NE(receiver.Get().insensitiveDataController, nullptr);
    // The blob's first 32 bytes are the authentication tag and the remaining bytes are the
    // authenticated data.
    EXPECT_EQ(Std(*receiver.Get().authTag), Bytes(blob.begin(), blob.begin() + 32));
    EXPECT_EQ(receiver.Get().authData->size(), blob.size() - 32);
  }
  // These lines are traced at info level, which is why this tracer is built with kInfo. There is
  // one such line per loading type, each with its own required-data mask pair.
  EXPECT_TRUE(tracer.Contains("Required Data to be loaded: 0x00000001, 0x0000001F"));
  EXPECT_TRUE(tracer.Contains("Required Data to be loaded: 0x00000007, 0x00000002"));
  // The expected text must match the traced message character by character, spacing included.
  EXPECT_TRUE(tracer.Contains("Authentication tag size: 32, Authentication  data size:" +
                              std::to_string(blob.size() - 32)));
}

TEST_F(InsensitiveDataTest, MaskCountsActiveKeysOfUserAccountsOnly) {
  using namespace core::credential_type;
  // Bit 1 stands for password keys and bit 2 for token keys, so both together give 3.
  struct Case {
    const char* name;
    Edit edit;
    std::uint32_t mask;
  } cases[] = {
      {"password and token", {}, 3},
      {"password only", [](DevicePersistent& d) { DropCredentials(d, kTokenPki); }, 1},
      {"token only", [](DevicePersistent& d) { DropCredentials(d, kPassword); }, 2},
      {"deleted password keys",
       [](DevicePersistent& d) {
         DropCredentials(d, kTokenPki);
         // With the token items gone, item 0 of each account is its password item. Status 2 on its
         // first key leaves no active key, so the mask is 0.
         for (auto& account : d.accounts) account.authenticationItems[0].encryptedKeys[0].status = 2;
       },
       0},
      {"system accounts",
       [](DevicePersistent& d) {
         // Turning every account into a system account leaves no user accounts to count, so the
         // mask is 0.
         for (auto& account : d.accounts) account.accountType = core::account_type::kSystem;
       },
       0},
  };
  // RawBlob50 applies each case's edit to the device data before building the blob.
  for (const Case& c : cases) EXPECT_EQ(Mask(RawBlob50(c.edit)), c.mask) << c.name;
}

TEST_F(InsensitiveDataTest, Opens33DataButRefusesItsRawFormWithoutADiskId) {
  const Bytes blob = RawBlob33();
  const auto data = Open(blob);
  ASSERT_NE(data, nullptr);
  std::uint32_t mask = 0;
  ASSERT_EQ(data->GetAvailableForAuthenticationCredentialTypes(mask), 0);
  EXPECT_EQ(mask, 1u);
  DiskId id{};
  ByteVector raw;
  const ulo::ResultCode idResult = data->GetDiskId(id);
  // Which branch runs depends on the disk id the RawBlob33 data carries. If that id is refused,
  // the raw form is refused with the same code; otherwise the raw form matches the input blob.
  if (ulo::Failed(idResult)) {
    EXPECT_EQ(idResult, ulo::result::kInvalidArgument);
    EXPECT_EQ(data->GetRawData(raw), ulo::result::kInvalidArgument);
  } else {
    ASSERT_EQ(data->GetRawData(raw), 0);
    EXPECT_EQ(Std(raw), blob);
  }
}

TEST_F(InsensitiveDataTest, BadInputFailsCleanly) {
  const Bytes blob = RawBlob50();
  struct Case {
    const char* name;
    std::uint32_t type;
    Bytes raw;
    ulo::ResultCode result;
    const char* trace;
  } cases[] = {
      {"type 0", 0, blob, ulo::result::kInvalidArgument, "Invalid data loading type:0"},
      {"type 3", 3, blob, ulo::result::kInvalidArgument, "Invalid data loading type:3"},
      {"tag only", 1, Bytes(32, 1), ulo::result::kUnexpected, "Invalid data buffers"},
      {"short", 1, Bytes(31, 1), ulo::result::kInvalidArgument, "Failed to crack raw data"},
      {"empty", 1, Bytes{}, ulo::result::kInvalidArgument, "Failed to crack raw data"},
      {"garbage", 1, Bytes(40, 1), 0, "Failed to load data!"},
  };
  for (const Case& c : cases) {
    streams::test::CapturingTracer tracer;
    std::shared_ptr<IInsensitiveData> data;
    const ulo::ResultCode rc = DefaultInsensitiveDataCreator::Create(c.type, Make<ByteVector>(c.raw), data);
    // A table result of 0 means only that creation fails; for that case no particular code is
    // pinned.
    if (c.result != 0) {
      EXPECT_EQ(rc, c.result) << c.name;
    }
    EXPECT_TRUE(ulo::Failed(rc)) << c.name;
    // On any failure the output pointer stays null.
    EXPECT_EQ(data, nullptr) << c.name;
    EXPECT_TRUE(tracer.Contains(c.trace)) << c.name;
  }
}

TEST_F(InsensitiveDataTest, ReplacedOutputIsNotedAndFailedInitKeepsTheObject) {
  auto data = Open(RawBlob50());
  const std::weak_ptr<IInsensitiveData> old = data;
  streams::test::CapturingTracer tracer(ulo::trace_level::kInfo);
  // Create into a pointer that already holds an object replaces it. The old object was held only
  // by that pointer, so the weak reference expires.
  ASSERT_EQ(DefaultInsensitiveDataCreator::Create(1, Make<ByteVector>(RawBlob50()), data), 0);
  EXPECT_TRUE(old.expired());
  // The replacement is traced exactly once, and that line is not marked as a failure.
  ASSERT_EQ(tracer.Count("Output pointer is not empty!"), 1u);
  for (const std::string& line : tracer.lines()) {
    if (line.find("Output pointer is not empty!") != std::string::npos) {
      EXPECT_EQ(line.find("FAILED"), std::string::npos) << line;
    }
  }

  std::unique_ptr<InsensitiveData> object;
  ASSERT_EQ(InsensitiveData::Create(object), 0);
  std::uint32_t value = 0;
  ByteVector bytes;
  DiskId id{};
  PrivateDataReceiver<InsensitivePrivateData> receiver;
  // Before Init every accessor, private data included, refuses with kNotInitialized.
  EXPECT_EQ(object->GetRawData(bytes), ulo::result::kNotInitialized);
  EXPECT_EQ(object->GetAuthenticationPolicy(value), ulo::result::kNotInitialized);
  EXPECT_EQ(object->GetAccessRecoveryData(bytes), ulo::result::kNotInitialized);
  EXPECT_EQ(object->GetCustomData(bytes), ulo::result::kNotInitialized);
  EXPECT_EQ(object->GetAvailableForAuthenticationCredentialTypes(value), ulo::result::kNotInitialized);
  EXPECT_EQ(object->GetDiskId(id), ulo::result::kNotInitialized);
  EXPECT_EQ(object->GetPrivateData(receiver), ulo::result::kNotInitialized);

  const Bytes blob = RawBlob50();
  ASSERT_EQ(object->Init(Make<ByteVector>(blob), kNormalContext), 0);
  // A second Init with an unreadable buffer fails but keeps the data loaded by the first one, as
  // the unchanged raw form shows.
  EXPECT_NE(object->Init(Make<ByteVector>(Bytes(40, 1)), kNormalContext), 0);
  ASSERT_EQ(object->GetRawData(bytes), 0);
  EXPECT_EQ(Std(bytes), blob);
}

TEST_F(InsensitiveDataTest, DiskIdOfTheWrongSizeFailsEveryRawForm) {
  // DiskId holds 16 bytes, so ids one byte short or one byte long are refused.
  for (const std::size_t size : {15u, 17u}) {
    const auto data = Open(RawBlob50([size](DevicePersistent& d) {
      d.diskId = Make<ByteVector>(core::test::Pattern(size, 1));
    }));
    ASSERT_NE(data, nullptr);
    DiskId id{};
    ByteVector raw = Make<ByteVector>(Bytes{1});
    EXPECT_EQ(data->GetDiskId(id), ulo::result::kInvalidArgument);
    EXPECT_EQ(data->GetRawData(raw), ulo::result::kInvalidArgument);
    // A refused raw form leaves the caller's buffer as it was, here {1}.
    EXPECT_EQ(Std(raw), (Bytes{1}));
  }
}

}  // namespace
}  // namespace fde::auth::facade::test

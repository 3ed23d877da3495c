// The 5.0 blob: the golden blob and its legacy header, round trips through both passes,
// the version rules, a damaged header or root, and the checks before a sensitive save.

#include <cstdlib>
#include <fstream>

#include "auth/core/serializer/v50/device_serializer.h"
#include "auth/core/serializer/v50/legacy_header.h"
#include "auth/core/serializer/v50/serializer.h"
#include "crypto/crypto_module_proxies.h"
#include "device_test_support.h"
#include "freed_block_watch.h"

namespace fde::auth::core::test {
namespace {

using serializer::v50::DeviceSerializer;
using serializer::v50::Serializer;

// Length of the legacy header: 6 bytes of signature and length, the 15-byte "[service-data]" name,
// 6 bytes of delimiter and length, 108 data bytes and a 2-byte footer (27 + 108 + 2).
constexpr std::size_t kHeaderSize = 137;

Bytes H(std::string_view text) { return fde::auth::core::test::Hex(text); }

Bytes Item(const Bytes& name, const Bytes& data) {
  ByteVector out;
  EXPECT_EQ(MakeItem(name, data).Save(out), 0);
  return ToStd(out);
}

// The 32-bit version in the four big-endian bytes the blob uses, for example 0x50000 as 00 05 00
// 00.
Bytes Version(std::uint32_t version) {
  return Bytes{static_cast<std::uint8_t>(version >> 24), static_cast<std::uint8_t>(version >> 16),
               static_cast<std::uint8_t>(version >> 8), static_cast<std::uint8_t>(version)};
}

// The legacy header as the format lays it out, byte for byte.
Bytes ExpectedHeader(std::uint32_t version) {
  // Each name's length field is one more than its visible text (0x14 for the 19 characters of
  // "Data-Format-Version"). The inner collection is 38 + 43 = 81 bytes, matching its length field
  // 0x51.
  const Bytes inner = Concat({H("AAAA 00000014"), Name("Data-Format-Version"), H("BBBB 00000004"),
                              Version(version), H("CCCC AAAA 0000001D"), Name("Legacy Data Format Emulation"),
                              H("BBBB 00000000 CCCC")});
  return Concat({H("AAAA 0000000F"), Name("[service-data]"), H("BBBB 0000006C AAAA 0000000D"),
                 Name("[collection]"), H("BBBB 00000051"), inner, H("CCCC CCCC")});
}

std::uint32_t ReadBe32(const Bytes& bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

// The root items of a blob (after its header).
ItemList RootItems(const Bytes& blob) {
  ItemList items;
  EXPECT_EQ(serializer::v50::legacy::LoadRootItems(InputOver(blob), items), 0);
  return items;
}

Bytes RootOf(const ItemList& items) {
  ByteVector out;
  EXPECT_EQ(SerializableItemHelper::SaveCollection(items, out), 0);
  return ToStd(out);
}

class BlobV50Test : public SensitiveSerializerTest {
 protected:
  std::shared_ptr<ISerializer> Create(std::uint32_t options) {
    std::shared_ptr<ISerializer> serializer;
    EXPECT_EQ(Serializer::Create(serializer::BasicContext{options, 0}, serializer), 0);
    return serializer;
  }

  // Slot 5, then slot 6.
  Bytes SaveBlob(const SampleDevice& device, std::uint32_t options, RandomGenerator& generator) {
    auto serializer = Create(options);
    insensitive::Device stored;
    EXPECT_EQ(serializer->Save(device.persistent, device.ephemeral, generator, stored), 0);
    ByteVector blob;
    EXPECT_EQ(serializer->Save(stored, blob), 0);
    return ToStd(blob);
  }
  Bytes SaveBlob(const SampleDevice& device, std::uint32_t options = 0) { return SaveBlob(device, options, random); }

  // Slot 4, then slot 3.
  ulo::ResultCode LoadBlob(const Bytes& blob, SampleDevice& device, std::uint32_t options = 0) {
    auto serializer = Create(options);
    insensitive::Device stored;
    if (const ulo::ResultCode rc = serializer->Load(InputOver(blob, options), stored); ulo::Failed(rc)) return rc;
    return serializer->Load(masterKey, stored, device.persistent, device.ephemeral);
  }

  ulo::ResultCode LoadInsensitive(const Bytes& blob, std::uint32_t options = 0) {
    insensitive::Device stored;
    return Create(options)->Load(InputOver(blob, options), stored);
  }

  SampleDevice Sample(bool withOptional = true) { return MakeSampleDevice(kMasterKey, kServiceKey, withOptional); }
};

TEST_F(BlobV50Test, GoldenBlobHasTheLegacyHeaderAndTheVersionWords) {
  // Without the operating system's entropy the generator's IVs and padding repeat.
  ASSERT_EQ(CmSetConfig(crypto_module::idConfigTestDeterministicDrbg, 1), 0);
  // Both generators start from the same seed, so the two saves must produce identical bytes, and
  // the golden file can be compared byte for byte.
  RandomGenerator first;
  RandomGenerator second;
  DrbgContextStruct seed = Sample().ephemeral.drbg;
  ASSERT_EQ(first.Init(seed, nullptr), 0);
  ASSERT_EQ(second.Init(seed, nullptr), 0);
  const Bytes blob = SaveBlob(Sample(), 0, first);
  EXPECT_EQ(SaveBlob(Sample(), 0, second), blob);

  // Setting FDE_WRITE_GOLDEN rewrites the golden file from this run before the comparison below,
  // which then cannot fail.
  if (std::getenv("FDE_WRITE_GOLDEN") != nullptr) {
    std::ofstream(std::string(PROJECT_SOURCE_DIR) +
                      "/component/fde/source/auth/core/serializer/test/golden/blob_v50.bin",
                  std::ios::binary)
        .write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
  }
  EXPECT_EQ(blob, ReadGolden("blob_v50.bin"));
  WriteBlobFuzzSeed("v50_golden", 0, blob);
  WriteBlobFuzzSeed("v50_golden_options_7", 7, blob);
  // The third seed is the blob without its 137-byte header, the root alone.
  WriteBlobFuzzSeed("v50_without_header", 0, Bytes(blob.begin() + kHeaderSize, blob.end()));

  ASSERT_GT(blob.size(), 225u);
  EXPECT_EQ(Bytes(blob.begin(), blob.begin() + kHeaderSize), ExpectedHeader(0x50000));
  // Offset 84 is the header's version: 27 bytes of the outer head, then 25 of the "[collection]"
  // head, then 32 of the version item's head.
  EXPECT_EQ(ReadBe32(blob, 84), 0x50000u);
  EXPECT_EQ(ReadBe32(blob, 194), 0x50000u);
  // Offset 127 is the data length of the "Legacy Data Format Emulation" item, whose data is empty.
  EXPECT_EQ(ReadBe32(blob, 127), 0u);
  // The root begins at 137 with a "[collection]" item whose length is at 158. The version item
  // occupies 162 to 199, with its value at 194, and the "[device]" item's length is at 217.
  const std::uint32_t deviceSize = ReadBe32(blob, 217);
  // The fixed 225 bytes are 221 up to the end of the device length field, then two footers of 2
  // bytes each: the device item's and the root's.
  EXPECT_EQ(blob.size(), 225u + deviceSize);
  // 38 bytes of the version item (14 overhead + 20 name + 4 data), plus the device item's 14
  // overhead and 9-byte name.
  EXPECT_EQ(ReadBe32(blob, 158), 38u + 14u + 9u + deviceSize);

  std::uint32_t version = 0;
  EXPECT_EQ(Serializer::GetDataFormatVersion(InputOver(blob), version), 0);
  EXPECT_EQ(version, 0x50000u);
  SampleDevice loaded;
  ASSERT_EQ(LoadBlob(blob, loaded), 0);
  ExpectSameDevice(loaded, Sample());
}

TEST_F(BlobV50Test, RoundTripsThroughBothPassesUnderEveryOptionUsed) {
  for (const std::uint32_t options : kOptionsUsed) {
    for (const bool withOptional : {true, false}) {
      SCOPED_TRACE(testing::Message() << "options " << options << ", optional data " << withOptional);
      const SampleDevice device = Sample(withOptional);
      const Bytes blob = SaveBlob(device, options);
      std::uint32_t version = 0;
      ASSERT_EQ(Serializer::GetDataFormatVersion(InputOver(blob, options), version), 0);
      EXPECT_EQ(version, 0x50000u);

      auto serializer = Create(options);
      insensitive::Device stored;
      ASSERT_EQ(serializer->Load(InputOver(blob, options), stored), 0);
      ByteVector again;
      ASSERT_EQ(serializer->Save(stored, again), 0);
      EXPECT_EQ(ToStd(again), blob);  // the insensitive pass alone loses nothing

      SampleDevice loaded;
      ASSERT_EQ(serializer->Load(masterKey, stored, loaded.persistent, loaded.ephemeral), 0);
      ExpectSameDevice(loaded, device);
    }
  }
}

// A sensitive save leaves none of a section's plaintext in freed memory: SIDs, logins,
// credential ids and key ids pass through item lists, saved items and collections on their
// way to encryption, and each of those buffers is zeroed before it goes back to the heap.
TEST_F(BlobV50Test, SensitiveSaveLeavesNoPlaintextInFreedMemory) {
  if (!FreedBlockWatchAvailable()) GTEST_SKIP() << "the heap cannot be replaced here";
  SampleDevice device = Sample();
  sensitive::Account& account = device.persistent.accounts[0];
  // Units above 0xFF make the two byte orders differ. For example, U+0151 gives 01 51 high first
  // and 51 01 low first, and both orders are watched.
  const std::u16string_view login = u"\u5a31\u7b9c\u4e2d\u6587\u0151";
  account.loginName = Text16(login);
  Bytes loginHighFirst;
  Bytes loginLowFirst;
  for (const char16_t unit : login) {
    const auto high = static_cast<std::uint8_t>(unit >> 8);
    const auto low = static_cast<std::uint8_t>(unit);
    loginHighFirst.insert(loginHighFirst.end(), {high, low});
    loginLowFirst.insert(loginLowFirst.end(), {low, high});
  }
  const sensitive::Credential& credential = account.authenticationItems[0];
  const std::vector<Bytes> secrets = {ToStd(account.sid),
                                      loginHighFirst,
                                      loginLowFirst,
                                      ToStd(credential.credentialId),
                                      ToStd(credential.encryptedKeys[0].keyId),
                                      ToStd(device.persistent.keyStorage.dataEncryptionKey.id)};
  auto serializer = Create(0);
  insensitive::Device stored;
  // Only the sensitive save runs while freed blocks are watched. The count is of freed blocks that
  // still held any of the secrets.
  WatchFreedBlocks(secrets);
  const ulo::ResultCode rc = serializer->Save(device.persistent, device.ephemeral, random, stored);
  const std::size_t blocksWithPlaintext = StopWatchingFreedBlocks();
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(blocksWithPlaintext, 0u);
  SampleDevice loaded;
  ASSERT_EQ(serializer->Load(masterKey, stored, loaded.persistent, loaded.ephemeral), 0);
  ExpectSameDevice(loaded, device);
}

TEST_F(BlobV50Test, OnlyTheRootVersionCounts) {
  const Bytes blob = SaveBlob(Sample());
  const Bytes root(blob.begin() + kHeaderSize, blob.end());
  Bytes otherHeader = blob;
  // Offset 85 is the second byte of the header's version word at 84, turning 0x00050000 into
  // 0x00040000.
  otherHeader[85] = 0x04;  // the header says 4.0
  Bytes root40 = blob;
  root40[195] = 0x04;
  Bytes root33 = blob;
  // Offsets 195 and 197 are bytes of the root version at 194, giving 00 03 00 03, that is 0x30003.
  root33[195] = 0x03;
  root33[197] = 0x03;

  const struct {
    const char* what;
    const Bytes& blob;
    std::uint32_t detected;
    ulo::ResultCode load;
  } cases[] = {
      {"no header", root, 0x50000, 0},
      {"header version 4.0", otherHeader, 0x50000, 0},
      {"root version 4.0", root40, 0x40000, ulo::result::kInvalidVersion},
      {"root version 3.3", root33, 0x30003, ulo::result::kInvalidVersion},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tracer_.Clear();
    std::uint32_t version = 0;
    EXPECT_EQ(Serializer::GetDataFormatVersion(InputOver(c.blob), version), 0);
    EXPECT_EQ(version, c.detected);
    EXPECT_EQ(LoadInsensitive(c.blob), c.load);
  }
  tracer_.Clear();
  EXPECT_EQ(LoadInsensitive(root40), ulo::result::kInvalidVersion);
  // 262144 is 0x40000 and 327680 is 0x50000, the detected and the current versions in decimal.
  EXPECT_NE(tracer_.Find("Invalid format version! Detected: 262144, Current: 327680"), "");
  EXPECT_NE(tracer_.Find("Invalid loaded format version!"), "");
  tracer_.Clear();
  EXPECT_EQ(LoadInsensitive(root), 0);
  // A blob without a header loads with code 0 but still leaves a "Suppressed error:" line in the
  // trace.
  EXPECT_NE(tracer_.Find("Suppressed error:"), "");
}

TEST_F(BlobV50Test, DamagedHeaderOrRootIsRefused) {
  const Bytes blob = SaveBlob(Sample());
  const Bytes root(blob.begin() + kHeaderSize, blob.end());
  // A "[service-data]" item with empty data, followed by the sound root.
  const Bytes emptyHeader = Concat({Item(Name("[service-data]"), {}), root});
  // The service data holds "[other]" where "[collection]" belongs, so the header's collection
  // cannot be found.
  const Bytes otherInner =
      Concat({Item(Name("[service-data]"), Item(Name("[other]"), Item(Name("Data-Format-Version"), Version(0x50000)))),
              root});
  ItemList withoutDevice = RootItems(blob);
  ItemList device;
  ASSERT_EQ(SerializableItemHelper::SeparateByName_Unsafe(View(Name("Data-Format-Version")), withoutDevice, device), 0);
  ItemList withoutVersion = RootItems(blob);
  ItemList version;
  ASSERT_EQ(SerializableItemHelper::SeparateByName_Unsafe(View(Name("[device]")), withoutVersion, version), 0);
  ItemList withExtra = RootItems(blob);
  ASSERT_EQ(withExtra.append(MakeItem(Name("extra"), {1})), 0);
  Bytes trailing = blob;
  // One zero byte after the root's footer.
  trailing.push_back(0);

  const struct {
    const char* what;
    Bytes blob;
    std::uint32_t options;
    ulo::ResultCode load;
  } cases[] = {
      {"header without items", emptyHeader, 0, ulo::result::kInvalidSize},
      {"header without items, option 4", emptyHeader, 4, 0},
      {"header without collection", otherInner, 0, ulo::result::kInvalidType},
      {"header without collection, option 4", otherInner, 4, 0},
      {"trailing byte", trailing, 0, ulo::result::kMoreThan},
      {"trailing byte, option 2", trailing, 2, 0},
      {"root without device", RootOf(withoutDevice), 0, ulo::result::kNotFound},
      {"root without version", RootOf(withoutVersion), 0, ulo::result::kNotFound},
      {"root with a third item", RootOf(withExtra), 0, 0},
      {"header alone", Bytes(blob.begin(), blob.begin() + kHeaderSize), 0, ulo::result::kInvalidSize},
      {"empty input", Bytes{}, 0, ulo::result::kInvalidSize},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LoadInsensitive(c.blob, c.options), c.load);
  }
  tracer_.Clear();
  EXPECT_EQ(LoadInsensitive(emptyHeader), ulo::result::kInvalidSize);
  EXPECT_NE(tracer_.Find("No root item"), "");
  EXPECT_EQ(LoadInsensitive(otherInner), ulo::result::kInvalidType);
  EXPECT_NE(tracer_.Find("Failed find collection item"), "");
}

TEST_F(BlobV50Test, SensitiveSaveChecksItsKeysAndGeneratorFirst) {
  RandomGenerator unseeded;
  const struct {
    const char* what;
    std::size_t masterSize;
    bool masterId;
    bool serviceKey;
    bool generator;
    ulo::ResultCode code;
    const char* text;
  } cases[] = {
      {"master key of 31 bytes", 31, true, true, true, ulo::result::kInvalidState, "Master Key is empty!"},
      {"master key of 33 bytes", 33, true, true, true, ulo::result::kInvalidState, "Master Key is empty!"},
      {"master key without id", 32, false, true, true, ulo::result::kInvalidState, "Master Key is empty!"},
      {"no service data key", 32, true, false, true, ulo::result::kInvalidArgument, "Service Data Key is empty!"},
      {"generator without DRBG", 32, true, true, false, ulo::result::kInvalidArgument, "DRBG is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tracer_.Clear();
    SampleDevice device = Sample();
    // The material is replaced by 31, 32 or 33 bytes. Only 32 bytes with an id pass, and every
    // master key failure reports the same text.
    device.persistent.keyStorage.masterKey.material = Make<SecureByteVector>(Pattern(c.masterSize, 0x40, 3));
    if (!c.masterId) device.persistent.keyStorage.masterKey.id = ByteVector{};
    if (!c.serviceKey) device.ephemeral.serviceDataKey = ServiceDataKey{};
    insensitive::Device stored;
    EXPECT_EQ(Create(0)->Save(device.persistent, device.ephemeral, c.generator ? random : unseeded, stored),
              c.code);
    EXPECT_NE(tracer_.Find(c.text), "");
    // A refused save leaves both encrypted outputs of the record empty.
    EXPECT_TRUE(stored.encryptedSensitiveData.empty() && stored.keys.encryptedServiceDataKey.empty());
  }
  std::shared_ptr<ISerializer> forty;
  ASSERT_EQ(Serializer::Create(serializer::BasicContext{0, 0}, forty), 0);
  // A serializer created with options 0 reports version 0x50000 and accepts writes.
  EXPECT_EQ(forty->GetVersion(), 0x50000u);
  EXPECT_TRUE(forty->IsWriteSupported());
}

// The device collection: all nine items required, nothing unknown unless option 2, the
// optional section items only under option 1.
TEST_F(BlobV50Test, DeviceCollectionItemsAreRequiredAndKnown) {
  const SampleDevice device = Sample(false);
  insensitive::Device stored;
  auto context = Writing(0);
  ASSERT_EQ(DeviceSerializer::SensitiveSerialize(context, device.persistent, device.ephemeral, stored), 0);
  const Bytes collection = Write<DeviceSerializer>(stored);
  ItemList items;
  ASSERT_EQ(SerializableItemHelper::LoadCollection(InputOver(collection), items, nullptr, nullptr), 0);
  std::vector<Bytes> names;
  for (const auto& [name, data] : Pairs(items)) names.push_back(name);
  // All nine items are present even though the sample has no optional data, and they appear in
  // this order.
  EXPECT_EQ(names, (std::vector<Bytes>{Name("accounts"), Name("drbg"), Name("keys"), Name("disk-id"),
                                       Name("recovery-data"), Name("plain-custom-data"), Name("authentication-policy"),
                                       Name("encrypted-sensitive-data"), Name("encrypted-sensitive-data-iv")}));
  ItemList withoutIv = std::move(items);
  ItemList iv;
  ASSERT_EQ(SerializableItemHelper::SeparateByName_Unsafe(View(Name("encrypted-sensitive-data-iv")), iv, withoutIv), 0);
  insensitive::Device read;
  EXPECT_EQ(Read<DeviceSerializer>(RootOf(withoutIv), read), ulo::result::kNotFound);
  const Bytes extra = WithExtraItem(collection);
  // An unknown item in the device collection is refused with kMoreThan, and option 2 lets it
  // through.
  EXPECT_EQ(Read<DeviceSerializer>(extra, read), ulo::result::kMoreThan);
  EXPECT_EQ(Read<DeviceSerializer>(extra, read, 2), 0);

  // The section: with option 1 the empty custom and redeposition data are left out, and
  // their absence keeps what the fields held.
  for (const std::uint32_t options : {0u, 1u}) {
    SCOPED_TRACE(options);
    insensitive::Device saved;
    auto writing = Writing(options);
    ASSERT_EQ(DeviceSerializer::SensitiveSerialize(writing, device.persistent, device.ephemeral, saved), 0);
    const Bytes section = OpenSslSection(saved.encryptedSensitiveDataIv, saved.encryptedSensitiveData);
    ItemList sectionItems;
    ASSERT_EQ(SerializableItemHelper::LoadCollection(InputOver(section), sectionItems, nullptr, nullptr), 0);
    // Option 1 leaves only one section item, omitting the two empty ones that option 0 writes.
    EXPECT_EQ(sectionItems.size(), options == 1 ? 1u : 3u);
    serializer::SensitiveDeserializationContext reading(serializer::BasicContext{options, 0}, masterKey);
    SampleDevice loaded;
    // The preset 0xEE survives under option 1 because its item is absent. Under option 0 the
    // stored empty item replaces it.
    loaded.persistent.customData = Vec(Bytes{0xEE});
    EXPECT_EQ(DeviceSerializer::SensitiveDeserialize(reading, saved, loaded.persistent, loaded.ephemeral), 0);
    EXPECT_EQ(ToStd(loaded.persistent.customData), options == 1 ? Bytes{0xEE} : Bytes{});
  }
}

}  // namespace
}  // namespace fde::auth::core::test

/*
 * Tests RawDataHelper. It covers a key hash derived from a disk identifier and a 64-byte data
 * encryption key, a plain data hash, and building and checking a record that holds a key's
 * identifier and that hash. The fixture fixes one key identifier, 64 bytes of material and a
 * 16-byte disk identifier. The expected hex values in two tests hold only for those inputs.
 * Failure cases check that outputs keep their earlier contents, and which trace line explains the
 * refusal.
 */
#include "auth/facade/raw_data/raw_data_helper.h"

#include "facade_test_support.h"

namespace fde::auth::facade::test {
namespace {

class RawDataHelperTest : public FacadeTest {
 protected:
  void SetUp() override {
    FacadeTest::SetUp();
    // These three fixture values fully determine the expected key hash. Changing any of them
    // breaks the hex expectations in both the hash test and the record test.
    key.id = Make<ByteVector>(Hex("07e800010c0000000011223344556650"));
    key.material = Make<SecureByteVector>(Counting(64, 0x00));
    const Bytes id = Counting(16, 0xa0);
    // DiskId is a fixed-size array, so the 16 bytes are copied into it rather than assigned.
    std::copy(id.begin(), id.end(), diskId.begin());
  }

  DataEncryptionKey key;
  DiskId diskId{};
  RawDataHelper helper;
};

// Judged by Python: hashlib.pbkdf2_hmac('sha256', DEK, diskId, 7000, 32) gives
// ed95bb81...2cc567e4, and 00 01 || sha256(P || dekId)[:16] the hash below.
TEST_F(RawDataHelperTest, DekHashMatchesAnIndependentComputation) {
  ByteVector hash;
  ASSERT_EQ(helper.CalcKeyHash(diskId, key, hash), 0);
  // The result is 18 bytes, or 36 hex digits. The record test expects the same value as its
  // dekHash.
  EXPECT_EQ(ToHex(Std(hash)), "000162a8aa37ca38941db2b1cc90a868e58c");

  // Each input counts.
  ByteVector other;
  DiskId otherDisk = diskId;
  // Flipping the lowest bit of the last disk byte must change the hash.
  otherDisk[15] ^= 1;
  ASSERT_EQ(helper.CalcKeyHash(otherDisk, key, other), 0);
  EXPECT_NE(Std(other), Std(hash));
  DataEncryptionKey otherKey;
  ASSERT_EQ(otherKey.assign_copy(key), 0);
  // The identifier is flipped and then restored, and only after that is the last material byte
  // flipped, so each change is judged on its own.
  otherKey.id[0] ^= 1;
  ASSERT_EQ(helper.CalcKeyHash(diskId, otherKey, other), 0);
  EXPECT_NE(Std(other), Std(hash));
  otherKey.id[0] ^= 1;
  otherKey.material[63] ^= 1;
  ASSERT_EQ(helper.CalcKeyHash(diskId, otherKey, other), 0);
  EXPECT_NE(Std(other), Std(hash));
}

TEST_F(RawDataHelperTest, KeyOfAnyOtherSizeIsRefusedAndOutputKept) {
  // Only 64 bytes of material are accepted. Sizes 0, 32, 63 and 65 are each refused, hash keeps
  // {9}, and the trace names the refused size.
  for (const std::size_t size : {0u, 32u, 63u, 65u}) {
    // The trace is cleared for each size, so a match can only come from this iteration's call.
    tracer_.Clear();
    key.material = Make<SecureByteVector>(Counting(size, 1));
    ByteVector hash = Make<ByteVector>(Bytes{9});
    EXPECT_EQ(helper.CalcKeyHash(diskId, key, hash), ulo::result::kInvalidArgument);
    EXPECT_EQ(Std(hash), Bytes{9});
    EXPECT_NE(tracer_.Find("Invalid key size:" + std::to_string(size)), "");
  }
}

TEST_F(RawDataHelperTest, DataHashIsSha256) {
  ByteVector hash;
  ASSERT_EQ(helper.CalcDataHash(Make<ByteVector>(ToBytes(std::string("abc"))), hash), 0);
  // The standard SHA-256 test vectors for "abc" and for empty input, so an empty ByteVector is
  // hashed rather than refused.
  EXPECT_EQ(ToHex(Std(hash)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  ASSERT_EQ(helper.CalcDataHash(ByteVector{}, hash), 0);
  EXPECT_EQ(ToHex(Std(hash)), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(RawDataHelperTest, DekInfoBuiltThenCheckedInItsOrder) {
  RawAuthenticationData info;
  info.rawData = Make<ByteVector>(Bytes{1, 2, 3});
  ASSERT_EQ(helper.BuildDekInfo(diskId, key, info), 0);
  EXPECT_EQ(Std(info.dekId), Std(key.id));
  EXPECT_EQ(ToHex(Std(info.dekHash)), "000162a8aa37ca38941db2b1cc90a868e58c");
  EXPECT_EQ(Std(info.rawData), (Bytes{1, 2, 3}));
  // The record built from this disk and key checks out against the same disk and key.
  EXPECT_EQ(helper.CheckDekInfo(diskId, key, info), 0);

  DiskId otherDisk = diskId;
  otherDisk[0] ^= 1;
  tracer_.Clear();
  // Changing one disk byte makes the recomputed hash differ from the stored dekHash.
  EXPECT_EQ(helper.CheckDekInfo(otherDisk, key, info), ulo::result::kInvalidArgument);
  EXPECT_NE(tracer_.Find("DEK hash is different"), "");

  // A different identifier is refused before any hashing: even a key too short to hash
  // gives the identifier's refusal.
  DataEncryptionKey otherKey;
  otherKey.id = Make<ByteVector>(Counting(16, 0x30));
  otherKey.material = Make<SecureByteVector>(Counting(32, 0));
  tracer_.Clear();
  EXPECT_EQ(helper.CheckDekInfo(diskId, otherKey, info), ulo::result::kInvalidArgument);
  EXPECT_NE(tracer_.Find("DEK ID is different"), "");
  // The absence of the size trace shows that the identifier comparison comes first. The 32-byte
  // material would otherwise have been refused as an invalid key size.
  EXPECT_EQ(tracer_.Find("Invalid key size"), "");

  // A failed build leaves the record as it was.
  RawAuthenticationData kept;
  kept.dekId = Make<ByteVector>(Bytes{5});
  // Building with the 32-byte key fails at hashing, and kept's dekId and dekHash stay as they
  // were.
  EXPECT_EQ(helper.BuildDekInfo(diskId, otherKey, kept), ulo::result::kInvalidArgument);
  EXPECT_EQ(Std(kept.dekId), Bytes{5});
  EXPECT_TRUE(kept.dekHash.empty());
}

TEST_F(RawDataHelperTest, CreatorReplacesWhatTheOutputHeld) {
  std::shared_ptr<IRawDataHelper> out;
  ASSERT_EQ(DefaultRawDataHelperCreator::Create(out), 0);
  std::weak_ptr<IRawDataHelper> old = out;
  ASSERT_EQ(DefaultRawDataHelperCreator::Create(out), 0);
  // A second Create into an occupied pointer traces a warning but still succeeds and replaces the
  // helper. The expired weak_ptr shows that nothing else held the first helper.
  EXPECT_NE(tracer_.Find("Output pointer is not empty!"), "");
  EXPECT_TRUE(old.expired());
  EXPECT_NE(out, nullptr);
}

}  // namespace
}  // namespace fde::auth::facade::test

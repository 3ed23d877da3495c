/*
 * Tests one metadata instance against its on-disk layout. MetafileComposeEmptyHeader builds a
 * 512-byte header sector, Create seals it at generation 2, and Seal changes only the generation
 * and the signature region. Load runs leniently to read the ValidationSummary flags and strictly
 * to get each damage case's error, and RecognizeHeader maps a header plus a disk offset to an
 * instance index. ReplicateFrom and MoveSectorsRelative are checked for size rules and overlapping
 * copies.
 */
#include "metadata/metafile_instance.h"

#include <array>
#include <functional>

#include <gtest/gtest.h>

#include "metadata/byte_order.h"
#include "metadata/streams_layout.h"
#include "metadata/test/metadata_fixture.h"

namespace fde::metadata {
namespace {

using detail::GetU16;
using detail::GetU32;
using detail::GetU64;
using namespace metafile;
using test::NewDisk;
using test::StreamSet;

struct InstanceFixture : ::testing::Test {
  std::shared_ptr<streams::test::MemorySectorStream> disk = NewDisk();
  MetadataStreamSet set = StreamSet(disk);
  // Points into instance 0 on the memory disk; writes through it change the disk directly, without
  // any seal.
  std::uint8_t* at(std::uint64_t offset) { return disk->bytes().data() + test::TestLocation().offsets[0] + offset; }

  // Composes an empty header for instance 0 and creates the instance from it, which seals it to
  // disk.
  std::unique_ptr<MetafileInstanceAccessorBase> CreateInstance() {
    auto instance = std::make_unique<MetafileInstanceAccessorBase>(0, set.streams[0]);
    std::shared_ptr<streams::AlignedBuffer> holder;
    std::uint8_t* alias = nullptr;
    EXPECT_EQ(MetafileComposeEmptyHeader(test::TestDiskId(), test::TestLocation(), &holder, &alias), 0);
    EXPECT_EQ(instance->Create(*holder, alias), 0);
    return instance;
  }
};

TEST_F(InstanceFixture, ComposedHeaderHasTheFixedLayout) {
  std::shared_ptr<streams::AlignedBuffer> holder;
  std::uint8_t* alias = nullptr;
  ASSERT_EQ(MetafileComposeEmptyHeader(test::TestDiskId(), test::TestLocation(), &holder, &alias), 0);
  const std::uint8_t* b = holder->data();
  EXPECT_EQ(holder->size(), 512u);
  // The alias points at offset 160, the same value that is stored at 252.
  EXPECT_EQ(alias, b + 160);
  EXPECT_EQ(std::memcmp(b, Label().data(), 160), 0);
  EXPECT_EQ(b[0], '4');
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(std::memcmp(b + 160, "QVFDE=3=", 8), 0);
  EXPECT_EQ(GetU16(b + 212), 302);
  EXPECT_TRUE(std::all_of(b + 214, b + 252, [](std::uint8_t v) { return v == 0; }));
  EXPECT_EQ(GetU32(b + 252), 160u);
  EXPECT_EQ(GetU32(b + 256), 352u);
  // Compose leaves generation 1; Create's seal raises it to 2.
  EXPECT_EQ(GetU64(b + 260), 1u);
  EXPECT_EQ(GetU16(b + 268), 0);
  EXPECT_EQ(GetU32(b + 270), 114u);
}

TEST_F(InstanceFixture, CreateSealsGenerationTwoWithSha1OverTheHeaderSector) {
  auto created = CreateInstance();
  MetafileInstanceAccessorBase& instance = *created;
  EXPECT_EQ(instance.GetOccupiedSize(), 512u);
  EXPECT_EQ(instance.GetAllocationSize(), test::kInstanceSize);
  EXPECT_TRUE(instance.IsValid());
  EXPECT_EQ(GetU64(at(260)), 2u);
  // The signature region holds 2 at 214, matching Initialize(2) below, and 20 at 218, the byte
  // length of a SHA-1 digest.
  EXPECT_EQ(GetU32(at(214)), 2u);
  EXPECT_EQ(GetU16(at(218)), 20);
  crypto::DigestContext context{};
  ASSERT_EQ(context.Initialize(2), 0);
  // The digest covers the header sector except the signature region 214..251, which holds the
  // digest itself at 220.
  context.Update(at(0), at(214));
  context.Update(at(252), at(512));
  std::array<std::uint8_t, 32> expected{};
  context.Finalize(expected.data(), expected.data() + 32);
  EXPECT_EQ(std::memcmp(at(220), expected.data(), 32), 0);
  EXPECT_EQ(instance.GetDiskOffset(), test::TestLocation().offsets[0]);

  // Sealing again changes only the generation and the digest.
  std::vector<std::uint8_t> before(at(0), at(512));
  ASSERT_EQ(instance.Seal(), 0);
  std::vector<std::uint8_t> after(at(0), at(512));
  EXPECT_EQ(GetU64(at(260)), 3u);
  for (std::size_t i = 0; i < 512; ++i) {
    // Only the signature region 214..251 and the generation at 260..267 may differ after a reseal.
    const bool may_change = (i >= 214 && i < 252) || (i >= 260 && i < 268);
    if (!may_change) {
      EXPECT_EQ(before[i], after[i]) << i;
    }
  }
}

TEST_F(InstanceFixture, LoadReportsWhatItFound) {
  CreateInstance();
  struct Case {
    const char* name;
    std::function<void(InstanceFixture&)> damage;
    ValidationSummary expected;
    ulo::ResultCode strict;
  };
  // Flags are {tag, version, allocations, signature}; in each listed case a flag is set only when
  // all before it are, and strict Load returns the error of the first that fails.
  const std::vector<Case> cases = {
      {"sound", [](InstanceFixture&) {}, {1, 1, 1, 1}, 0},
      {"version 303", [](InstanceFixture& f) { detail::PutU16(f.at(212), 303); }, {1, 0, 0, 0}, ulo::result::kInvalidVersion},
      {"version 299", [](InstanceFixture& f) { detail::PutU16(f.at(212), 299); }, {1, 0, 0, 0}, ulo::result::kInvalidVersion},
      {"tag moved", [](InstanceFixture& f) { detail::PutU32(f.at(252), 0); }, {0, 0, 0, 0}, ulo::result::kNotFound},
      {"digest byte", [](InstanceFixture& f) { f.at(220)[0] ^= 1; }, {1, 1, 1, 0}, ulo::result::kInvalidSignature},
      {"label byte", [](InstanceFixture& f) { f.at(3)[0] ^= 1; }, {1, 1, 1, 0}, ulo::result::kInvalidSignature},
      {"directory gap", [](InstanceFixture& f) {
         // One directory entry placed at 1024 with length 1 leaves a gap after the 512-byte
         // header, so the allocation check fails.
         detail::PutU16(f.at(268), 1);
         detail::PutU32(f.at(274), 0x4E42);
         detail::PutU32(f.at(278), 1024);
         detail::PutU32(f.at(282), 1);
       }, {1, 1, 0, 0}, ulo::result::kUnspecifiedError},
      {"occupied beyond allocation", [](InstanceFixture& f) {
         // An entry at 512 with length 70000 reaches past the instance allocation.
         detail::PutU16(f.at(268), 1);
         detail::PutU32(f.at(274), 0x4E42);
         detail::PutU32(f.at(278), 512);
         detail::PutU32(f.at(282), 70000);
       }, {1, 1, 0, 0}, ulo::result::kUnspecifiedError},
  };
  // Restored before each case so the damages do not add up.
  const std::vector<std::uint8_t> sound(disk->bytes());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    disk->bytes() = sound;
    c.damage(*this);
    MetafileInstanceAccessorBase lenient(0, set.streams[0]);
    // With no checks required, Load succeeds and only records the flags.
    ASSERT_EQ(lenient.Load(ValidationSummary::None()), 0);
    const ValidationSummary& s = lenient.GetValidationSummary();
    EXPECT_EQ(s.validHeaderTag, c.expected.validHeaderTag);
    EXPECT_EQ(s.validVersion, c.expected.validVersion);
    EXPECT_EQ(s.validAllocations, c.expected.validAllocations);
    EXPECT_EQ(s.validSignature, c.expected.validSignature);
    MetafileInstanceAccessorBase strict(0, set.streams[0]);
    EXPECT_EQ(strict.Load(ValidationSummary::All()), c.strict);
  }
}

TEST_F(InstanceFixture, ShorterStreamThanAllocationFailsLoad) {
  CreateInstance();
  std::shared_ptr<streams::IByteStream> shorter;
  // A window 512 bytes shorter than the allocation fails Load even with no checks required.
  ASSERT_EQ(CreateDiskByteWindow(disk, Extent{test::TestLocation().offsets[0], test::kInstanceSize - 512}, &shorter), 0);
  MetafileInstanceAccessorBase instance(0, shorter);
  EXPECT_EQ(instance.Load(ValidationSummary::None()), ulo::result::kInvalidSize);
}

TEST_F(InstanceFixture, RecognizeHeaderIdentifiesTheInstance) {
  CreateInstance();
  ValidationSummary flags{};
  std::uint32_t index = 9;
  std::uint64_t size = 0;
  const std::uint8_t* header = nullptr;
  const std::span<const std::uint8_t> sector(at(0), 512);
  // Instance 0's sector given with instance 1's offset reports index 1, so the index comes from
  // the disk offset, not the header.
  ASSERT_EQ(RecognizeHeader(ValidationSummary::All(), sector, test::TestLocation().offsets[1], &flags, &index, &size, &header),
            0);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(size, test::kInstanceSize);
  // 12345 is no instance's offset, so the header is not recognized.
  EXPECT_EQ(RecognizeHeader(ValidationSummary::All(), sector, 12345, &flags, &index, &size, &header),
            ulo::result::kNotFound);
  // A tag too close to the end of the buffer is not found.
  EXPECT_EQ(RecognizeHeader(ValidationSummary::All(), std::span<const std::uint8_t>(at(0), 160 + 113), 0x10000, &flags,
                            &index, &size, &header),
            ulo::result::kNotFound);
}

TEST_F(InstanceFixture, ReplicateFromRefusesCapacityMismatchAndCopiesOtherwise) {
  auto created = CreateInstance();
  MetafileInstanceAccessorBase& master = *created;
  std::shared_ptr<streams::IByteStream> shorter;
  ASSERT_EQ(CreateDiskByteWindow(disk, Extent{test::TestLocation().offsets[1], test::kInstanceSize - 1}, &shorter), 0);
  // One byte short of the allocation, so ReplicateFrom refuses it.
  MetafileInstanceAccessorBase small(1, shorter);
  EXPECT_EQ(small.ReplicateFrom(master), ulo::result::kUnexpected);
  // A stray byte past the occupied size; the whole-instance comparison below shows ReplicateFrom
  // overwrites it too.
  disk->bytes()[test::TestLocation().offsets[1] + 40000] = 0xAA;
  MetafileInstanceAccessorBase copy(1, set.streams[1]);
  ASSERT_EQ(copy.ReplicateFrom(master), 0);
  EXPECT_TRUE(copy.IsValid());
  EXPECT_EQ(test::InstanceBytes(*disk, 0), test::InstanceBytes(*disk, 1));
}

TEST(MoveSectorsRelativeTest, BehavesLikeMemmoveInBothDirections) {
  auto disk = NewDisk();
  MetadataStreamSet set = StreamSet(disk);
  // Overlapping 4096-byte moves, 1024 bytes up and then 1024 down, each compared with memmove on a
  // copy of the image.
  for (const auto& [dst, src] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1024, 0}, {0, 1024}}) {
    std::vector<std::uint8_t> image = test::Pattern(8192, 3);
    ASSERT_EQ(set.streams[0]->Write(0, 8192, image.data()), 0);
    ASSERT_EQ(MoveSectorsRelative(*set.streams[0], dst, src, 4096), 0);
    std::memmove(image.data() + dst, image.data() + src, 4096);
    std::vector<std::uint8_t> got(8192);
    ASSERT_EQ(set.streams[0]->Read(0, 8192, got.data()), 0);
    EXPECT_EQ(got, image);
  }
  // An offset or a length of 100, not a whole sector, is refused.
  EXPECT_EQ(MoveSectorsRelative(*set.streams[0], 100, 0, 512), ulo::result::kUnexpected);
  EXPECT_EQ(MoveSectorsRelative(*set.streams[0], 512, 0, 100), ulo::result::kUnexpected);
  EXPECT_EQ(streams::FillWithValue(*set.streams[0], 0, 0), ulo::result::kInvalidArgument);
}

}  // namespace
}  // namespace fde::metadata

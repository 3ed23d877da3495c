/*
 * Exercises the unencrypted-areas value: the validity rule that Initialize and Deserialize apply,
 * the packed round trip and its refusals, the lookups by type, the splitter that yields the parts
 * of an extent outside two area lists, and the version 300/301 decoding of service areas and
 * custom-area data. Failures are checked both by result code and by the text a CapturingTracer
 * saw.
 */
#include "metadata/unencrypted_areas.h"

#include <gtest/gtest.h>

#include "metadata/byte_order.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::metadata {
namespace {

namespace result = ulo::result;

// Appends every area in order; a failed append is reported but is not fatal.
UnencryptedAreasList List(std::initializer_list<UnencryptedArea> areas) {
  UnencryptedAreasList list;
  for (const auto& a : areas) EXPECT_EQ(list.append(a), 0);
  return list;
}

// The smallest valid list has one nonempty area of each of types 0, 1, 2, 3, 5, 6 and 7, exactly
// the bits the validity mask demands. The three-argument constructor gives the MBR flags 0 and the
// rest flags 1.
UnencryptedAreasList Required() {
  return List({UnencryptedArea(0, 512, 0), UnencryptedArea(0x10000, 0x10000, 1), UnencryptedArea(0x30000, 0x10000, 2),
               UnencryptedArea(0x50000, 0x10000, 3), UnencryptedArea(0x60000, 0x1000, 5),
               UnencryptedArea(0x61000, 0x1000, 6), UnencryptedArea(0x62000, 0x1000, 7)});
}

TEST(UnencryptedAreasTest, ValidityRule) {
  const auto valid = Required();
  EXPECT_TRUE(AreUnencryptedAreasValid(valid.begin(), valid.end()));
  // An empty range is never valid.
  EXPECT_FALSE(AreUnencryptedAreasValid(nullptr, nullptr));
  auto zero_journal = Required();
  // Index 4 is the type-5 journal; with zero length it no longer counts toward the mask.
  zero_journal.data()[4].location.length = 0;
  EXPECT_FALSE(AreUnencryptedAreasValid(zero_journal.begin(), zero_journal.end()));
  auto wraps = Required();
  // Offset 2^64-512 plus length 1024 runs past the end of the 64-bit range, so the extent fails
  // IsValid.
  wraps.data()[2].location = Extent{~0ull - 511, 1024};
  EXPECT_FALSE(AreUnencryptedAreasValid(wraps.begin(), wraps.end()));
  UnencryptedAreas value;
  // Initialize refuses an invalid list and leaves the value uninitialized.
  EXPECT_EQ(value.Initialize(zero_journal), result::kInvalidArgument);
  EXPECT_FALSE(value.IsInitialized());
}

TEST(UnencryptedAreasTest, SerializeRoundTripAndRefusals) {
  UnencryptedAreas value;
  ASSERT_EQ(value.Initialize(Required()), 0);
  std::vector<std::uint8_t> bytes;
  ASSERT_EQ(value.Serialize(&bytes), 0);
  // Seven areas of 22 packed bytes each make 154 bytes.
  EXPECT_EQ(bytes.size(), 7u * 22);
  UnencryptedAreas back;
  ASSERT_EQ(back.Deserialize(bytes), 0);
  ASSERT_EQ(back.list()->size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(back.list()->data()[i], value.list()->data()[i]);

  streams::test::CapturingTracer tracer;
  // Neither 21 nor 23 is a multiple of 22, so decoding stops before any area is read.
  for (std::size_t size : {21u, 23u}) {
    EXPECT_EQ(back.Deserialize(std::span<const std::uint8_t>(bytes.data(), size)), result::kInvalidArgument);
    EXPECT_TRUE(tracer.Contains("incorrect buffer size: " + std::to_string(size)));
  }
  // Zero bytes decode to zero areas, which the validity rule then refuses, printing the empty
  // list.
  EXPECT_EQ(back.Deserialize({}), result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("unencrypted areas are invalid: UnencryptedAreasList{size:0,}"));
  EXPECT_EQ(back.list()->size(), 7u);  // a failed call keeps the list
  UnencryptedAreas empty;
  // Serialize before any Initialize returns kNotInitialized.
  EXPECT_EQ(empty.Serialize(&bytes), result::kNotInitialized);
}

TEST(UnencryptedAreasTest, QueriesOfTheList) {
  auto list = Required();
  // A type-9 area of zero length, which TryGetArea treats as absent.
  ASSERT_EQ(list.append(UnencryptedArea(Extent{0x70000, 0}, 9, 1, 1)), 0);
  // A second type-1 area. GetMetafileLocation keeps this later one and casts its length
  // 0x100000200 to 32 bits, leaving 0x200 = 512.
  ASSERT_EQ(list.append(UnencryptedArea(Extent{0x90000, 0x100000200ull}, 1, 1, 1)), 0);
  ASSERT_EQ(list.append(UnencryptedArea(Extent{0x80000, 0x200}, kCustomAreaType, 0, 0)), 0);
  UnencryptedAreas value;
  ASSERT_EQ(value.Initialize(list), 0);
  EXPECT_FALSE(value.TryGetArea(9, nullptr));
  UnencryptedArea found;
  EXPECT_TRUE(value.TryGetArea(5, &found));
  EXPECT_EQ(found.location.offset, 0x60000u);
  // With no type-4 area, GetArea returns an empty extent with both flags 1.
  EXPECT_EQ(value.GetArea(4), UnencryptedArea(Extent{0, 0}, 4, 1, 1));
  // The custom type always yields the synthetic empty area, even though the list holds a custom
  // area at 0x80000.
  EXPECT_EQ(value.GetArea(kCustomAreaType), UnencryptedArea(Extent{0, 0}, kCustomAreaType, 1, 1));
  UnencryptedAreas no_mbr;
  // Uninitialized, type 0 still gets the fallback, with flags 0 as for the MBR.
  EXPECT_EQ(no_mbr.GetArea(0), UnencryptedArea(Extent{0, 0}, 0, 0, 0));
  const mbr::MetafileLocation location = value.GetMetafileLocation();
  EXPECT_EQ(location.offsets[0], 0x90000u);  // the later type-1 area wins
  EXPECT_EQ(location.size, 512u);
  EXPECT_EQ(location.offsets[2], 0x50000u);
  UnencryptedAreasList custom;
  ASSERT_EQ(value.GetCustomAreas(&custom), 0);
  ASSERT_EQ(custom.size(), 1u);
  EXPECT_EQ(custom.data()[0].location.offset, 0x80000u);
}

// Runs a splitter over extent until Next returns false. InitializeForRecovery skips the validity
// rule, so custom-only and empty lists are accepted. Only the first list gets the remapped view.
std::vector<Extent> Split(const Extent& extent, const UnencryptedAreasList& a, const UnencryptedAreasList& b,
                          bool remapped = false) {
  UnencryptedAreas va;
  UnencryptedAreas vb;
  EXPECT_EQ(va.InitializeForRecovery(a), 0);
  EXPECT_EQ(vb.InitializeForRecovery(b), 0);
  va.remappedView = remapped;
  UnencryptedAreasExtentSplitter splitter(extent, va, vb);
  std::vector<Extent> pieces;
  while (splitter.Next()) pieces.push_back(splitter.chunk);
  // Once exhausted, Next keeps returning false.
  EXPECT_FALSE(splitter.Next());
  return pieces;
}

TEST(UnencryptedAreasExtentSplitterTest, YieldsThePartsOutsideBothLists) {
  const auto custom = [](std::uint64_t o, std::uint64_t l) { return UnencryptedArea(Extent{o, l}, kCustomAreaType, 1, 0); };
  // The two areas overlap, so their union 10..30 is skipped, giving pieces 0..10 and 30..100.
  EXPECT_EQ(Split({0, 100}, List({custom(10, 10)}), List({custom(15, 15)})), (std::vector<Extent>{{0, 10}, {30, 70}}));
  // 10..20 and 20..30 only touch, so each is skipped in turn and the result matches the
  // overlapping case.
  EXPECT_EQ(Split({0, 100}, List({custom(10, 10)}), List({custom(20, 10)})), (std::vector<Extent>{{0, 10}, {30, 70}}));
  // An extent wholly inside one area yields nothing.
  EXPECT_TRUE(Split({20, 10}, List({custom(0, 100)}), List({})).empty());
  // An extent clear of every area comes back whole.
  EXPECT_EQ(Split({200, 10}, List({custom(0, 100)}), List({})), (std::vector<Extent>{{200, 10}}));
  // Remapped view: the MBR area is ignored and the remapped area covers from offset 0.
  const auto remapped =
      List({UnencryptedArea(Extent{0, 512}, 0, 0, 0), UnencryptedArea(Extent{8192, 4096}, 11, 1, 1)});
  // With the remapped area moved to offset 0 it covers 0..4096, so only 4096..8192 remains.
  EXPECT_EQ(Split({0, 8192}, remapped, List({}), true), (std::vector<Extent>{{4096, 4096}}));
}

// Builds the version 0301 inputs by hand: seven 16-byte offset/length pairs, and custom-area data
// holding one record.
TEST(UnencryptedAreasVersion0301Test, PredefinedThenCustomAreas) {
  mbr::MetafileLocation location;
  location.offsets = {0x10000, 0x30000, 0x50000};
  location.size = 0x10000;
  version_0301::DiskServiceAreas sa;
  for (int i = 0; i < 7; ++i) {
    // Pair i at byte 16*i gets offset 0x100000*(i+1) and length 0x1000*(i+1), so each decoded area
    // shows which pair it came from.
    detail::PutU64(sa.bytes.data() + 16 * i, 0x100000u * (i + 1));
    detail::PutU64(sa.bytes.data() + 16 * i + 8, 0x1000u * (i + 1));
  }
  // A count field plus one 24-byte record gives 4 + 24 = 28 bytes. The third word, 5, is nonzero,
  // so the area becomes read-only.
  std::vector<std::uint8_t> gpa(28);
  detail::PutU32(gpa.data(), 1);
  detail::PutU64(gpa.data() + 4, 0xA000);
  detail::PutU64(gpa.data() + 12, 0x200);
  detail::PutU64(gpa.data() + 20, 5);
  UnencryptedAreasList list;
  ASSERT_EQ(version_0301::DeserializeUnencryptedAreas(location, sa, 512, gpa, &list), 0);
  ASSERT_EQ(list.size(), 12u);
  // Predefined areas come in type order with no type 4, followed by the custom area.
  const std::uint32_t types[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, kCustomAreaType};
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(list.data()[i].type, types[i]) << i;
  EXPECT_EQ(list.data()[0], UnencryptedArea(Extent{0, 512}, 0, 0, 0));
  EXPECT_EQ(list.data()[4].location.offset, 0x400000u);   // bytes 48-63
  EXPECT_EQ(list.data()[10].location.offset, 0x100000u);  // bytes 0-15
  EXPECT_EQ(list.data()[11], UnencryptedArea(Extent{0xA000, 0x200}, kCustomAreaType, 1, 0));

  streams::test::CapturingTracer tracer;
  UnencryptedAreasList custom;
  // One byte short of 4 + 24 * count.
  EXPECT_EQ(version_0301::DeserializeCustomAreas(&custom, std::span(gpa).first(27)), result::kUnexpected);
  EXPECT_TRUE(tracer.Contains("expected buffer size: 28, actual buffer size: 27, areas count: 1"));
  // Too short even for the 4-byte count.
  EXPECT_EQ(version_0301::DeserializeCustomAreas(&custom, std::span(gpa).first(3)), result::kUnexpected);
  // Empty data succeeds and adds nothing.
  EXPECT_EQ(version_0301::DeserializeCustomAreas(&custom, {}), 0);
  EXPECT_TRUE(custom.empty());
  // A count that would overflow a 32-bit size computation is refused, not allocated.
  detail::PutU32(gpa.data(), 0xFFFFFFFF);
  // 4 + 24 * 0xFFFFFFFF is computed in 64 bits, so it cannot equal the 28 bytes given.
  EXPECT_EQ(version_0301::DeserializeCustomAreas(&custom, gpa), result::kUnexpected);
}

}  // namespace
}  // namespace fde::metadata

/*
 * Checks the 22-byte packed form of one area against hand-written bytes, the flag defaults of the
 * type-only constructor, and the exact text the list printer writes, including for an empty list.
 */
#include "metadata/unencrypted_area/unencrypted_area.h"

#include <array>

#include <gtest/gtest.h>

#include "component/ulo/util/trace/operation.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::metadata {
namespace {

TEST(UnencryptedAreaTest, PackedFormIsTwentyTwoLittleEndianBytes) {
  // Every byte of the offset and length is distinct, so a swapped or misplaced byte shows in the
  // comparison.
  const UnencryptedArea area(Extent{0x0102030405060708ull, 0x1112131415161718ull}, 0x7FFFFFFF, 1, 0);
  std::array<std::uint8_t, 22> bytes{};
  area.Encode(bytes.data());
  // Offset and length appear low byte first, then the type 0x7FFFFFFF as FF FF FF 7F, then the two
  // flag bytes.
  const std::array<std::uint8_t, 22> expected = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x18, 0x17, 0x16,
                                                 0x15, 0x14, 0x13, 0x12, 0x11, 0xFF, 0xFF, 0xFF, 0x7F, 1,    0};
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(UnencryptedArea::Decode(bytes.data()), area);
}

TEST(UnencryptedAreaTest, TypeConstructorSetsFlagsFromType) {
  // Only the MBR type gets both flags 0.
  const UnencryptedArea mbr(0, 512, predefined_area::MBR);
  EXPECT_EQ(mbr.isReadOnly, 0);
  EXPECT_EQ(mbr.shouldZeroOutOnRecovery, 0);
  const UnencryptedArea log(4096, 512, predefined_area::AuditLog);
  EXPECT_EQ(log.isReadOnly, 1);
  EXPECT_EQ(log.shouldZeroOutOnRecovery, 1);
}

TEST(UnencryptedAreaTest, PrintersWriteEveryAreaFollowedByComma) {
  streams::test::CapturingTracer tracer;
  UnencryptedAreasList list;
  ASSERT_EQ(list.append(UnencryptedArea(0, 512, predefined_area::MBR)), 0);
  ASSERT_EQ(list.append(UnencryptedArea(0x10000, 0x200, predefined_area::Metadata1)), 0);
  {
    const ulo::trace::Function fn("Test");
    auto line = fn.Note();
    PrintUnencryptedAreasList(line.record(), list);
  }
  {
    const ulo::trace::Function fn("Empty");
    auto line = fn.Note();
    PrintUnencryptedAreasList(line.record(), UnencryptedAreasList{});
  }
  // A comma follows the size and every area, the last one included.
  EXPECT_TRUE(tracer.Contains(
      "UnencryptedAreasList{size:2,UnencryptedArea{location:{0x0000000000000000:0x0000000000000200},type:0,"
      "isReadOnly:0,shouldZeroOutOnRecovery:0},UnencryptedArea{location:{0x0000000000010000:0x0000000000000200},"
      "type:2,isReadOnly:1,shouldZeroOutOnRecovery:1},}"));
  EXPECT_TRUE(tracer.Contains("UnencryptedAreasList{size:0,}"));
}

}  // namespace
}  // namespace fde::metadata

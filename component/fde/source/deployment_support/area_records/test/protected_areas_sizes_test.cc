/*
 * Checks which ProtectedAreasSizes fields IsValid requires, the exact text the size printer
 * produces, the covering-unit arithmetic of AlignUpAndDivideU64, and that copying an AreaInfoList
 * keeps each area and file name.
 */
#include "deployment_support/area_records/protected_areas_sizes.h"

#include <gtest/gtest.h>

#include "component/ulo/util/trace/operation.h"
#include "deployment_support/area_records/area_info.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::deployment_support {
namespace {

// Sets exactly the seven fields IsValid requires and leaves the five optional ones at zero, so
// each test can remove or add one field from a known valid base.
ProtectedAreasSizes Required() {
  ProtectedAreasSizes sizes;
  sizes.mbr = 512;
  sizes.metadata0 = sizes.metadata1 = sizes.metadata2 = 1 << 20;
  sizes.brickMapJournal1 = sizes.brickMapJournal2 = 2 << 20;
  sizes.userDataJournal = 4 << 20;
  return sizes;
}

TEST(ProtectedAreasSizesTest, ValidOnlyWithEveryRequiredArea) {
  EXPECT_TRUE(Required().IsValid());
  EXPECT_FALSE(ProtectedAreasSizes{}.IsValid());
  // Member pointers let one loop clear each required field in turn on a fresh valid copy; any
  // single zero must make the sizes invalid.
  std::uint64_t ProtectedAreasSizes::*const required[] = {
      &ProtectedAreasSizes::mbr,           &ProtectedAreasSizes::metadata0,        &ProtectedAreasSizes::metadata1,
      &ProtectedAreasSizes::metadata2,     &ProtectedAreasSizes::brickMapJournal1, &ProtectedAreasSizes::brickMapJournal2,
      &ProtectedAreasSizes::userDataJournal};
  for (auto field : required) {
    ProtectedAreasSizes sizes = Required();
    sizes.*field = 0;
    EXPECT_FALSE(sizes.IsValid());
  }
  ProtectedAreasSizes optional_set = Required();
  // Giving the five optional areas a size must keep the set valid, since IsValid never reads them.
  optional_set.auditLog = optional_set.dumpSectorsJournalHiber = optional_set.prebootImage = 7;
  optional_set.prebootLog = optional_set.remappedArea = 7;
  EXPECT_TRUE(optional_set.IsValid());
}

TEST(ProtectedAreasSizesTest, PrinterNamesEveryFieldAndEndsWithComma) {
  streams::test::CapturingTracer tracer;
  ProtectedAreasSizes sizes = Required();
  sizes.prebootImage = 1234;
  sizes.remappedArea = 9;
  {
    const ulo::trace::Function fn("Test");
    auto line = fn.Note();
    PrintProtectedAreasSizes(line.record(), sizes);
  }
  // 1 << 20 prints as 1048576, 2 << 20 as 2097152 and 4 << 20 as 4194304. The unset optional
  // fields still appear, as 0 bytes, in table order.
  EXPECT_TRUE(tracer.Contains(
      "): {mbr:512 bytes,metadata0:1048576 bytes,metadata1:1048576 bytes,metadata2:1048576 bytes,auditLog:0 bytes,"
      "brickMapJournal1:2097152 bytes,brickMapJournal2:2097152 bytes,userDataJournal:4194304 bytes,"
      "dumpSectorsJournalHiber:0 bytes,prebootImage:1234 bytes,prebootLog:0 bytes,remappedArea:9 bytes,}"));
}

// For 4097 bytes in 4096-byte units, (4097 + 4095) & ~4095 is 8192, and 8192 / 4096 gives 2.
// Likewise 2^40 + 1 in 2^20 units needs 2^20 + 1.
TEST(AlignUpAndDivideTest, CountsCoveringUnits) {
  const struct {
    std::uint64_t value, unit, expected;
  } cases[] = {{0, 4096, 0}, {1, 4096, 1}, {4096, 4096, 1}, {4097, 4096, 2}, {1ull << 40, 1, 1ull << 40},
               {(1ull << 40) + 1, 1ull << 20, (1ull << 20) + 1}};
  for (const auto& c : cases) EXPECT_EQ(AlignUpAndDivideU64(c.value, c.unit), c.expected) << c.value << "/" << c.unit;
}

TEST(AreaInfoTest, ListCopiesAreaAndFileName) {
  drivers::AreaInfoList list;
  list.push_back(drivers::AreaInfo{metadata::UnencryptedArea(4096, 512, metadata::predefined_area::AuditLog),
                                   ulo::types::wstring_t(u"C:\\ProgramData\\x\\audit.bin")});
  drivers::AreaInfoList copy = list;
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_EQ(copy[0].area, list[0].area);
  EXPECT_EQ(copy[0].filename, list[0].filename);
}

}  // namespace
}  // namespace fde::deployment_support

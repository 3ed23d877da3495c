// The headers as written by the code against the golden files that golden/headers.py
// builds with struct alone.

#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "audit/data_helper.h"
#include "audit/ft/container.h"
#include "audit_log_fixture.h"
#include "streams/test_support/memory_sector_stream.h"

namespace fde::audit::test {
namespace {

TEST(AuditGoldenHeaders, ContainerHeaderOfThe0x200A00ByteArea) {
  // 0x200A00 is 2,099,712 bytes, so the stream is built with 2,099,712 / 512 = 4101 sectors of 512
  // bytes each.
  auto area = std::make_shared<streams::test::MemorySectorStream>(0x200A00 / 512);
  ft::v10::WriteableContainer container;
  ASSERT_EQ(container.Create(area), 0);
  // The bytes are compared only after Close has returned, so the test checks the header as it
  // stands once the container is closed.
  ASSERT_EQ(container.Close(), 0);
  const std::vector<std::uint8_t> golden = ReadGolden("container_header_512.bin");
  ASSERT_EQ(golden.size(), 159u);
  // Only the first 159 bytes of the area are compared with the golden file, and the rest of the
  // area is not checked.
  EXPECT_EQ(std::vector<std::uint8_t>(area->bytes().begin(), area->bytes().begin() + 159), golden);
}

TEST(AuditGoldenHeaders, EventLogHeaderOfANewLog) {
  auto data = std::make_shared<MemoryByteStream>(0x200A00, 0);
  ASSERT_EQ(DataHelper::CreateStorage(SampleDiskId(), 1, data), 0);
  const std::vector<std::uint8_t> golden = ReadGolden("event_log_header.bin");
  ASSERT_EQ(golden.size(), 1265u);
  // Only the first 1265 bytes of the 0x200A00-byte stream are compared with the golden event log
  // header.
  EXPECT_EQ(std::vector<std::uint8_t>(data->bytes.begin(), data->bytes.begin() + 1265), golden);
}

}  // namespace
}  // namespace fde::audit::test

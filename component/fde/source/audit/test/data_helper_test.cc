// Laying out, recognising and opening an event log inside a data stream.

#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "audit/data_helper.h"
#include "audit_log_fixture.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::audit::test {
namespace {

using streams::test::CapturingTracer;

// Each case sizes the whole data stream, and the ring gets what is left after the 1265-byte
// header, rounded down to whole 1024-byte slots. For example, 0x200A00 is 2099712 bytes; minus
// 1265 that leaves 2098447, which rounds down to 2049 slots, or 2098176 bytes. 1265 + 2047 rounds
// down to 1024, which is below the 2048 minimum. A stream of 1265 bytes leaves no room for a ring
// at all.
TEST(AuditDataHelper, CreateStorageSizesTheRing) {
  struct Case {
    // Total length of the in-memory data stream, header included.
    std::size_t data_bytes;
    ulo::ResultCode code;
    // Ring size the stored header must report, in bytes; only checked when code is 0.
    std::uint32_t ring_size;
    const char* text;
  };
  const Case cases[] = {
      {1264, ulo::result::kInvalidArgument, 0, "Invalid storage size! At least expected:1265, Provided:1264"},
      {1265, ulo::result::kInvalidArgument, 0, "Failed to create buffer"},
      {1265 + 2047, ulo::result::kInvalidArgument, 0, "Size is too short! Size:1024, Min:2048"},
      {1265 + 2048, 0, 2048, "buffer size:2048"},
      {0x200A00, 0, 2049 * 1024, "buffer size:2098176"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data_bytes);
    auto data = std::make_shared<MemoryByteStream>(c.data_bytes, 0);
    // A fresh tracer on each pass, so Contains sees only the lines of this case.
    CapturingTracer tracer;
    EXPECT_EQ(DataHelper::CreateStorage(SampleDiskId(), 1, data), c.code);
    EXPECT_TRUE(tracer.Contains(c.text));
    // A refused size must leave the stream unwritten: no header is stored ahead of the failing
    // ring check.
    if (c.code != 0) {
      EXPECT_EQ(data->writes, 0);
      continue;
    }
    EXPECT_EQ(data->writes, 1);  // the header, nothing in the ring
    std::shared_ptr<v10::IHeader> header;
    std::shared_ptr<IBuffer> ring;
    // Reloading through LoadForWrite reads back what CreateStorage stored, not the objects it
    // used.
    ASSERT_EQ(DataHelper::LoadForWrite(data, &header, &ring), 0);
    BufferState state;
    header->GetBufferState(&state);
    // Head and tail both at 0 mark the new ring as empty.
    EXPECT_EQ(state, (BufferState{c.ring_size, 0, 0}));
    EXPECT_EQ(header->GetEventId(), 1u);  // the last id handed out: the first event gets 2
    platform::GUID disk_id{};
    header->GetDiskId(&disk_id);
    EXPECT_EQ(disk_id, SampleDiskId());
    EXPECT_FALSE(ring->HasItems());
    // The creation trace gives the version, the starting id and the disk id formatted as a GUID.
    EXPECT_TRUE(tracer.Contains("Created audit log. Version:0x00010000"));
    EXPECT_TRUE(tracer.Contains("First event id:1"));
    EXPECT_TRUE(tracer.Contains("Disk id:00112233-4455-6677-8899-AABBCCDDEEFF"));
  }
}

// One creation is read back by each loader in turn, and a push made through LoadForWrite is then
// seen by LoadForEnumerate.
TEST(AuditDataHelper, LoadersReadWhatCreateStorageWrote) {
  // The extra 100 bytes are less than a slot, so the ring is 4 slots (4096 bytes).
  auto data = std::make_shared<MemoryByteStream>(1265 + 4 * 1024 + 100, 0);
  ASSERT_EQ(DataHelper::CreateStorage(SampleDiskId(), 41, data), 0);

  std::uint32_t versions[4] = {0, 0, 0, 0};
  ASSERT_EQ(DataHelper::LoadVersions(*data, &versions[0], &versions[1], &versions[2], &versions[3]), 0);
  // All four versions of a new log come back as 0x10000.
  EXPECT_EQ(std::vector<std::uint32_t>(versions, versions + 4), std::vector<std::uint32_t>(4, 0x10000));

  std::shared_ptr<v10::IHeader> header;
  std::shared_ptr<IBufferEnumerator> walker;
  ASSERT_EQ(DataHelper::LoadForEnumerate(data, &header, &walker), 0);
  // A new ring has nothing to enumerate.
  EXPECT_FALSE(walker->HasCurrent());

  std::shared_ptr<IBuffer> ring;
  ASSERT_EQ(DataHelper::LoadForWrite(data, &header, &ring), 0);
  ASSERT_EQ(ring->PushItem(Bytes({1, 2, 3})), 0);
  BufferState state;
  // The ring's head and tail live in the header. Unless the state is copied there and saved, the
  // pushed item is not seen by the next load.
  ring->GetState(&state);
  header->SetBufferState(state);
  ASSERT_EQ(header->SaveHeader(*data), 0);
  EXPECT_EQ(data->bytes[1265 + 3], 3);  // the first slot right behind the header
  // The writing ring is dropped before the stream is opened again for enumeration.
  ring.reset();
  ASSERT_EQ(DataHelper::LoadForEnumerate(data, &header, &walker), 0);
  ByteVector item;
  ASSERT_EQ(walker->GetCurrent(&item), 0);
  EXPECT_EQ(ToStd(item), (std::vector<std::uint8_t>{1, 2, 3}));
}

// A valid log is created, and its saved header is then rewritten with one bad field. Both loaders
// must refuse it with the same code and trace. Here the ring has room for 4096 bytes.
TEST(AuditDataHelper, LoadersRefuseAStateTheStreamCannotHold) {
  struct Case {
    const char* name;
    BufferState state;
    std::uint32_t buffer_version;
    ulo::ResultCode code;
    const char* text;
  };
  const Case cases[] = {
      {"ring beyond the stream", {5 * 1024, 0, 0}, 0x10000, ulo::result::kInvalidArgument,
       "Failed to set relative stream"},
      {"size beyond 32-bit offsets", {0xFFFFFC00u, 0, 0}, 0x10000, ulo::result::kInvalidArgument,
       "Failed to set relative stream"},
      {"head not in a slot", {4 * 1024, 100, 0}, 0x10000, ulo::result::kInvalidArgument, "Head is not aligned!"},
      {"tail beyond the ring", {4 * 1024, 0, 4 * 1024}, 0x10000, ulo::result::kInvalidArgument,
       "Invalid tail position! Size:4096, Tail:4096"},
      {"buffer version", {4 * 1024, 0, 0}, 0x20000, ulo::result::kInvalidVersion, "Invalid version:131072"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto data = std::make_shared<MemoryByteStream>(1265 + 4 * 1024 + 100, 0);
    ASSERT_EQ(DataHelper::CreateStorage(SampleDiskId(), 1, data), 0);
    // The header is edited directly through v10::Header, bypassing the checks of the loaders.
    v10::Header header;
    ASSERT_EQ(header.Load(*data), 0);
    header.SetBufferState(c.state);
    header.SetBufferVersion(c.buffer_version);
    ASSERT_EQ(header.SaveHeader(*data), 0);

    CapturingTracer tracer;
    std::shared_ptr<v10::IHeader> out_header;
    std::shared_ptr<IBuffer> ring;
    EXPECT_EQ(DataHelper::LoadForWrite(data, &out_header, &ring), c.code);
    std::shared_ptr<IBufferEnumerator> walker;
    EXPECT_EQ(DataHelper::LoadForEnumerate(data, &out_header, &walker), c.code);
    // Each loader writes the line once, so a count of 2 shows that both reached the same check.
    EXPECT_EQ(tracer.Count(c.text), 2u);
    // A refused load sets no output.
    EXPECT_EQ(out_header, nullptr);
    EXPECT_EQ(ring, nullptr);
    EXPECT_EQ(walker, nullptr);
  }
}

// A zeroed stream has no signature. LoadVersions must fail before writing any output, so all four
// keep their 7.
TEST(AuditDataHelper, NoHeaderLeavesTheOutputs) {
  const MemoryByteStream data(4096, 0);
  CapturingTracer tracer;
  std::uint32_t versions[4] = {7, 7, 7, 7};
  EXPECT_EQ(DataHelper::LoadVersions(data, &versions[0], &versions[1], &versions[2], &versions[3]),
            ulo::result::kInvalidSignature);
  EXPECT_TRUE(tracer.Contains("Failed to load header"));
  EXPECT_EQ(std::vector<std::uint32_t>(versions, versions + 4), std::vector<std::uint32_t>(4, 7));
}

}  // namespace
}  // namespace fde::audit::test

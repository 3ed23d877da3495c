// The event-log header: its saved bytes, the checks of a load, the held event and the
// stored form of the disk id.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "audit/v10/event_log_header.h"
#include "sample_events.h"
#include "streams/sector_based_byte_stream.h"
#include "streams/test_support/capturing_tracer.h"
#include "streams/test_support/memory_sector_stream.h"

namespace fde::audit::test {
namespace {

using streams::test::CapturingTracer;
using streams::test::MemorySectorStream;

// An in-memory sector disk seen as a byte stream. at() points straight into the sector bytes, so a
// test can read or damage saved fields beneath the byte stream.
struct ByteDisk {
  explicit ByteDisk(std::uint64_t sectors = 4)
      : memory(std::make_shared<MemorySectorStream>(sectors)),
        bytes(std::make_shared<streams::SectorBasedByteStream<ulo_px::composition::shared_ptr>>(memory)) {}
  std::shared_ptr<MemorySectorStream> memory;
  std::shared_ptr<streams::IByteStream> bytes;
  std::uint8_t* at(std::size_t offset) { return memory->bytes().data() + offset; }
};

// A byte stream of an exact length, for the size checks.
class SizedStream final : public streams::IByteStream {
 public:
  explicit SizedStream(std::uint64_t size) : size_(size) {}
  // Every read fails and is counted, so a test can prove that a size check came before any read.
  ulo::ResultCode Read(std::uint64_t, std::uint32_t, void*) const noexcept override {
    ++reads;
    return ulo::result::kUnexpected;
  }
  // Writing and resizing are refused; only GetSize answers truthfully.
  ulo::ResultCode Write(std::uint64_t, std::uint32_t, const void*) noexcept override { return ulo::result::kUnexpected; }
  std::uint64_t GetSize() const noexcept override { return size_; }
  ulo::ResultCode SetSize(std::uint64_t) noexcept override { return ulo::result::kNotSupported; }
  mutable int reads = 0;

 private:
  std::uint64_t size_;
};

// The object's image keeps 0 in its size field, and SaveHeader writes the size only into the saved
// bytes. The bytes 0,0,4,0xF1 are 1265 big-endian, at offsets 58 to 61.
TEST(EventLogHeader, SavedHeaderCarriesItsSizeWhileTheObjectDoesNot) {
  std::shared_ptr<v10::IHeader> header;
  ASSERT_EQ(HeaderCreator::CreateHeader(&header), 0);
  EXPECT_EQ(header->GetHeaderSize(), 1265u);
  EXPECT_EQ(header->GetHeaderVersion(), 0x10000u);
  const auto& image = static_cast<const v10::Header&>(*header).image();
  EXPECT_EQ(image.GetU32(v10::impl::offset::kHeaderSize), 0u);

  ByteDisk disk;
  ASSERT_EQ(header->SaveHeader(*disk.bytes), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(disk.at(58), disk.at(62)), (std::vector<std::uint8_t>{0, 0, 4, 0xF1}));
  // Saving must not change the object's own image.
  EXPECT_EQ(image.GetU32(v10::impl::offset::kHeaderSize), 0u);
  std::shared_ptr<v10::IHeader> loaded;
  ASSERT_EQ(HeaderCreator::LoadHeader(*disk.bytes, &loaded), 0);
  EXPECT_EQ(std::memcmp(disk.at(0), "*QVFDE-EVENT-LOG@LOG-VER:", 25), 0);
}

// Each case damages one field of a saved header. The load must fail with its code and trace and
// leave the target as it was: the object keeps event id 5, and LoadHeader keeps the earlier
// pointer in out.
TEST(EventLogHeader, LoadRefusesDamageAndKeepsTheObject) {
  struct Case {
    const char* name;
    std::uint32_t offset;
    std::vector<std::uint8_t> bytes;
    ulo::ResultCode code;
    const char* text;
  };
  const Case cases[] = {
      {"signature", 15, {'g'}, ulo::result::kInvalidSignature,
       "Invalid header signature! Provided:{0x2A, 0x51, 0x56, 0x46, 0x44, 0x45, 0x2D, 0x45, 0x56, 0x45, 0x4E, 0x54, "
       "0x2D, 0x4C, 0x4F, 0x67}, Expected:{0x2A"},
      {"header size", 58, {0, 0, 4, 0xF0}, ulo::result::kInvalidSize, "Invalid header size! Required: 1265, Provided:1264"},
      {"header version", 41, {0, 2, 0, 0}, ulo::result::kInvalidVersion,
       "Invalid header version! Required: 0x00010000, Provided: 0x00020000"},
      {"event size", 94, {0, 0, 4, 1}, ulo::result::kInvalidSize, "Invalid header event size! Expected:1024, Provided:1025"},
  };
  ByteDisk pristine;
  std::shared_ptr<v10::IHeader> header;
  ASSERT_EQ(HeaderCreator::CreateHeader(&header), 0);
  header->SetEventId(77);
  ASSERT_EQ(header->SaveHeader(*pristine.bytes), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteDisk disk;
    // Every case starts from the undamaged copy, so only one field is wrong at a time.
    disk.memory->bytes() = pristine.memory->bytes();
    std::memcpy(disk.at(c.offset), c.bytes.data(), c.bytes.size());
    CapturingTracer tracer;
    v10::Header object;
    object.SetEventId(5);
    EXPECT_EQ(object.Load(*disk.bytes), c.code);
    EXPECT_TRUE(tracer.Contains(c.text));
    EXPECT_EQ(object.GetEventId(), 5u);
    std::shared_ptr<v10::IHeader> out = header;
    EXPECT_EQ(HeaderCreator::LoadHeader(*disk.bytes, &out), c.code);
    EXPECT_EQ(out, header);
  }
  // A held event of exactly 1024 bytes loads.
  ByteDisk disk;
  disk.memory->bytes() = pristine.memory->bytes();
  // 0,0,4,0 is exactly 1024, the largest held event that loads; the id 77 saved earlier comes
  // back.
  std::memcpy(disk.at(94), "\0\0\4\0", 4);
  v10::Header object;
  ASSERT_EQ(object.Load(*disk.bytes), 0);
  EXPECT_EQ(object.GetEventId(), 77u);

  CapturingTracer tracer;
  // At 1264 bytes the stream is one byte short, so the load refuses it before reading anything.
  const SizedStream short_stream(1264);
  EXPECT_EQ(object.Load(short_stream), ulo::result::kInvalidSize);
  EXPECT_EQ(short_stream.reads, 0);
  EXPECT_TRUE(tracer.Contains("Stream size is not valid! Required: 1265, Provided:1264"));
}

// An empty event still counts as held, and GetEvent then clears out. Removing clears only the
// state field, so the stored length stays behind.
TEST(EventLogHeader, HeldEventLifecycle) {
  v10::Header header;
  EXPECT_FALSE(header.HasEvent());
  ASSERT_EQ(header.SetEvent(ByteVector{}), 0);
  EXPECT_TRUE(header.HasEvent());
  ByteVector out = Bytes({9});
  ASSERT_EQ(header.GetEvent(&out), 0);
  EXPECT_TRUE(out.empty());

  ASSERT_EQ(header.SetEvent(Bytes({1, 2, 3})), 0);
  ASSERT_EQ(header.GetEvent(&out), 0);
  EXPECT_EQ(ToStd(out), (std::vector<std::uint8_t>{1, 2, 3}));
  ASSERT_EQ(header.SetEvent(Bytes({4})), 0);  // replaces, and the body behind it is zeroed
  // After {1,2,3} was replaced by {4}, the byte that held 2 reads 0.
  EXPECT_EQ(header.image().data()[v10::impl::offset::kEventBody + 1], 0);

  ASSERT_EQ(header.RemoveEvent(), 0);
  EXPECT_FALSE(header.HasEvent());
  EXPECT_EQ(header.image().GetU32(v10::impl::offset::kEventSize), 1u);  // the length stays
  EXPECT_EQ(header.image().GetU32(v10::impl::offset::kEventState), 0u);

  // More than the body holds would overrun the fields behind it.
  const ByteVector too_long = Bytes(std::vector<std::uint8_t>(1025, 0xEE));
  // 1025 bytes exceed the 1024-byte body, so nothing is stored and the state stays cleared.
  EXPECT_EQ(header.SetEvent(too_long), ulo::result::kInvalidArgument);
  EXPECT_FALSE(header.HasEvent());
  EXPECT_EQ(header.image().GetU32(v10::impl::offset::kEventState + 4), 0x40455645u);  // "@EVE" of the next label
}

// Every number field is stored most significant byte first. In the GUID, Data1 1 is stored as
// 0,0,0,1, and Data2 and Data3 as 0,2 and 0,3. The eight Data4 bytes are copied as they are.
TEST(EventLogHeader, DiskIdAndNumbersAreStoredBigEndian) {
  v10::Header header;
  const platform::GUID disk_id{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  header.SetDiskId(disk_id);
  const std::uint8_t* stored = header.image().data() + v10::impl::offset::kDiskId;
  EXPECT_EQ(std::vector<std::uint8_t>(stored, stored + 16),
            (std::vector<std::uint8_t>{0, 0, 0, 1, 0, 2, 0, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  platform::GUID back{};
  header.GetDiskId(&back);
  EXPECT_EQ(back, disk_id);

  header.SetEventId(0x0102030405060708);
  header.SetBufferState({0x11223344, 0x400, 0x800});
  const std::uint8_t* id = header.image().data() + v10::impl::offset::kEventId;
  EXPECT_EQ(std::vector<std::uint8_t>(id, id + 8), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // The first stored byte of the storage size 0x11223344 is 0x11.
  EXPECT_EQ(header.image().data()[v10::impl::offset::kStorageSize], 0x11);
  BufferState state;
  header.GetBufferState(&state);
  EXPECT_EQ(state, (BufferState{0x11223344, 0x400, 0x800}));
}

}  // namespace
}  // namespace fde::audit::test

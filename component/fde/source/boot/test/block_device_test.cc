/*
 * Checks MakeBlockDeviceTable, which exposes a sector stream to the FAT kit as a table of read,
 * write, ioctl, initialize and status callbacks, each taking the table as its first argument. The
 * tests cover zero-length and out-of-range requests, and a one-call transfer for a plain buffer
 * with an alignment of 0. They also cover chunked transfers of at most 0x40000 bytes through a
 * misaligned buffer, how stream failures are reported, and the answers to ioctl queries.
 */
#include "boot/vfs/block_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "streams/test_support/fault_injecting_sector_stream.h"
#include "streams/test_support/memory_sector_stream.h"

namespace fde::boot::vfs {
namespace {

namespace fs = platform::fatfs;
using streams::test::FaultInjectingSectorStream;
using streams::test::MemorySectorStream;

// A kit buffer that starts one byte past a 4096-byte boundary: never aligned for a stream
// that asks for alignment.
class MisalignedBuffer {
 public:
  explicit MisalignedBuffer(std::size_t bytes) : storage_(bytes + 8192) {
    auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
    // The pointer is moved to the first 4096-byte boundary at or after the start, plus one byte.
    // An address 100 past a boundary moves 3,997 bytes; an aligned one moves 1. The extra 8,192
    // bytes of storage cover the largest move of 4,097.
    data_ = storage_.data() + ((4096 - address % 4096) % 4096) + 1;
  }
  std::uint8_t* data() { return data_; }

 private:
  std::vector<std::uint8_t> storage_;
  std::uint8_t* data_;
};

void FillPattern(std::vector<std::uint8_t>& bytes) {
  // The i × 7 part repeats every 256 bytes, so i / 512 is added to make each sector different.
  // Byte 0 of sector 0 is 0 and byte 0 of sector 1 is 1.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 512);
}

TEST(BlockDeviceTest, ZeroSectorsSucceedEvenWithoutBuffer) {
  MemorySectorStream stream(16);
  const fs::BlockDeviceTable device = MakeBlockDeviceTable(&stream);
  // A count of 0 succeeds before the buffer or the sector number is checked, even for sector 100
  // of a 16-sector stream, and the stream is never called.
  EXPECT_EQ(device.read(&device, nullptr, 100, 0), fs::RES_OK);
  EXPECT_EQ(device.write(&device, nullptr, 100, 0), fs::RES_OK);
  EXPECT_EQ(stream.read_calls() + stream.write_calls(), 0u);
}

TEST(BlockDeviceTest, RefusesNullBufferAndSectorsBeyondTheEnd) {
  MemorySectorStream stream(16);
  const fs::BlockDeviceTable device = MakeBlockDeviceTable(&stream);
  std::vector<std::uint8_t> buffer(512 * 2);
  EXPECT_EQ(device.read(&device, nullptr, 0, 1), fs::RES_PARERR);
  EXPECT_EQ(device.read(&device, buffer.data(), 15, 1), fs::RES_OK);
  // 15 + 2 = 17 sectors runs past a 16-sector stream, so the request is refused even though its
  // first sector exists.
  EXPECT_EQ(device.read(&device, buffer.data(), 15, 2), fs::RES_PARERR);   // last sector == size
  EXPECT_EQ(device.write(&device, buffer.data(), 16, 1), fs::RES_PARERR);
  // 32-bit sector numbers near the top do not wrap.
  EXPECT_EQ(device.read(&device, buffer.data(), 0xFFFFFFFFu, 2), fs::RES_PARERR);
  // Only the single valid request reached the stream; the refused ones were stopped before any
  // stream call.
  EXPECT_EQ(stream.read_calls(), 1u);
}

TEST(BlockDeviceTest, AlignedBufferGoesStraightToTheStream) {
  // With an alignment argument of 0, a vector's buffer goes to the stream unchanged, so 600
  // sectors take a single call.
  MemorySectorStream stream(1024, 512, 0);
  FillPattern(stream.bytes());
  const fs::BlockDeviceTable device = MakeBlockDeviceTable(&stream);
  std::vector<std::uint8_t> buffer(600 * 512);
  ASSERT_EQ(device.read(&device, buffer.data(), 10, 600), fs::RES_OK);
  EXPECT_EQ(stream.read_calls(), 1u);
  EXPECT_EQ(std::memcmp(buffer.data(), stream.bytes().data() + 10 * 512, buffer.size()), 0);
}

TEST(BlockDeviceTest, MisalignedTransfersMoveInChunksOf256KiB) {
  struct Case {
    std::uint16_t sector_size;
    std::uint32_t sectors;
    std::uint64_t expected_calls;  // 0x40000 bytes per call
  };
  // 512 × 600 = 307,200 and 4096 × 70 = 286,720 bytes each exceed 262,144 and need two calls. 512
  // × 512 is exactly 262,144 and 4096 × 3 = 12,288, so each of those needs only one.
  for (const Case c : {Case{512, 600, 2}, Case{4096, 70, 2}, Case{512, 512, 1}, Case{4096, 3, 1}}) {
    MemorySectorStream stream(1024, c.sector_size, 12);
    FillPattern(stream.bytes());
    const fs::BlockDeviceTable device = MakeBlockDeviceTable(&stream);
    const std::size_t bytes = std::size_t{c.sectors} * c.sector_size;
    MisalignedBuffer buffer(bytes);

    ASSERT_EQ(device.read(&device, buffer.data(), 5, c.sectors), fs::RES_OK);
    EXPECT_EQ(stream.read_calls(), c.expected_calls) << c.sector_size << " x " << c.sectors;
    EXPECT_EQ(std::memcmp(buffer.data(), stream.bytes().data() + 5 * c.sector_size, bytes), 0);

    // The bytes are inverted so the write carries data that differs from the stream's contents,
    // then it is written at sector 7 and compared.
    for (std::size_t i = 0; i < bytes; ++i) buffer.data()[i] = static_cast<std::uint8_t>(~buffer.data()[i]);
    ASSERT_EQ(device.write(&device, buffer.data(), 7, c.sectors), fs::RES_OK);
    EXPECT_EQ(stream.write_calls(), c.expected_calls);
    EXPECT_EQ(std::memcmp(buffer.data(), stream.bytes().data() + 7 * c.sector_size, bytes), 0);
  }
}

TEST(BlockDeviceTest, StreamFailuresAnswerError) {
  auto memory = std::make_shared<MemorySectorStream>(2048, 512, 12);
  FaultInjectingSectorStream faulty(memory);
  const fs::BlockDeviceTable device = MakeBlockDeviceTable(&faulty);
  MisalignedBuffer buffer(1000 * 512);
  std::memset(buffer.data(), 0xAB, 1000 * 512);

  // The second chunk fails; the first stays written.
  faulty.FailWrite(1);
  // The first chunk is 262,144 bytes, or 512 sectors, so sectors 0 to 511 land before the second
  // write fails.
  EXPECT_EQ(device.write(&device, buffer.data(), 0, 1000), fs::RES_ERROR);
  // Byte 512 × 511 is the first byte of sector 511, the last sector of the first chunk, so it
  // holds 0xAB. Byte 512 × 512 opens sector 512 and is still zero.
  EXPECT_EQ(memory->bytes()[512 * 511], 0xAB);
  EXPECT_EQ(memory->bytes()[512 * 512], 0x00);

  faulty.FailRead(0);
  EXPECT_EQ(device.read(&device, buffer.data(), 0, 1), fs::RES_ERROR);

  // Direct transfers fail the same way.
  auto aligned = std::make_shared<MemorySectorStream>(16, 512, 0);
  FaultInjectingSectorStream faulty_aligned(aligned);
  const fs::BlockDeviceTable direct = MakeBlockDeviceTable(&faulty_aligned);
  std::vector<std::uint8_t> plain(512);
  // The failures are armed on the stream that this stream wraps, which has an alignment of 0, so a
  // one-sector transfer goes through the direct path and its failure must still come back as
  // RES_ERROR.
  faulty_aligned.FailRead(0);
  faulty_aligned.FailWrite(0);
  EXPECT_EQ(direct.read(&direct, plain.data(), 0, 1), fs::RES_ERROR);
  EXPECT_EQ(direct.write(&direct, plain.data(), 0, 1), fs::RES_ERROR);
}

// Geometry only: a stream larger than 32 bits of sectors.
class HugeStream final : public streams::ISectorStream {
 public:
  // Only the stream's geometry matters here; every read or write fails with kMediaError.
  ulo::ResultCode Read(std::uint64_t, std::uint64_t, void*) const noexcept override { return ulo::result::kMediaError; }
  ulo::ResultCode Write(std::uint64_t, std::uint64_t, const void*) noexcept override { return ulo::result::kMediaError; }
  // 0x100000005 sectors does not fit in 32 bits. GET_SECTOR_COUNT reports only the low 32 bits, so
  // the count is 5.
  std::uint64_t GetStreamSize() const noexcept override { return 0x100000005ull; }
  ulo::ResultCode SetStreamSize(std::uint64_t) noexcept override { return ulo::result::kNotSupported; }
  std::uint16_t GetSectorSize() const noexcept override { return 4096; }
  std::uint8_t GetIoAlignment() const noexcept override { return 0; }
};

TEST(BlockDeviceTest, IoctlAnswers) {
  HugeStream stream;
  const fs::BlockDeviceTable device = MakeBlockDeviceTable(&stream);
  EXPECT_EQ(device.ioctl(&device, fs::CTRL_SYNC, nullptr), fs::RES_OK);
  std::uint32_t count = 0;
  EXPECT_EQ(device.ioctl(&device, fs::GET_SECTOR_COUNT, &count), fs::RES_OK);
  EXPECT_EQ(count, 5u);  // the low half
  std::uint16_t sector_size = 0;
  EXPECT_EQ(device.ioctl(&device, fs::GET_SECTOR_SIZE, &sector_size), fs::RES_OK);
  EXPECT_EQ(sector_size, 4096);
  std::uint32_t block = 0;
  EXPECT_EQ(device.ioctl(&device, fs::GET_BLOCK_SIZE, &block), fs::RES_OK);
  EXPECT_EQ(block, 4096u);  // the sector size's value, taken by the kit as sectors
  // Ioctl codes other than the ones handled above are answered with RES_PARERR.
  EXPECT_EQ(device.ioctl(&device, 4, &block), fs::RES_PARERR);
  EXPECT_EQ(device.ioctl(&device, 0xFF, &block), fs::RES_PARERR);
  // initialize and status both answer 0 for this stream.
  EXPECT_EQ(device.initialize(&device), 0);
  EXPECT_EQ(device.status(&device), 0);
}

}  // namespace
}  // namespace fde::boot::vfs

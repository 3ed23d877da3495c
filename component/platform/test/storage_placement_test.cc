// Where files lie on the simulated volumes: retrieval pointers against the raw image,
// the allocation bitmap, first-fit fragmentation and cluster moves.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/file_placement.h"
#include "storage_fixture.h"

namespace platform {
namespace {

using storage_testing::Handle;
using storage_testing::StorageMachine;

// Little-endian 64-bit store and load, used for the input and output buffers of the FSCTLs below.
void Put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t Get64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// vcn is the run's first cluster in the file, lcn its first cluster on the volume, and count its
// length in clusters.
struct ClusterRun {
  std::uint64_t vcn, lcn, count;
  bool operator==(const ClusterRun&) const = default;
};

// The file's runs one at a time with a 32-byte answer, as the extent walk asks for them.
std::vector<ClusterRun> Runs(HANDLE file, int* more_data = nullptr) {
  // Each call asks from vcn and gets back a header of count (4 bytes) and padding, the starting
  // VCN at 8, then one extent: next VCN at 16 and LCN at 24.
  std::vector<ClusterRun> runs;
  std::uint64_t vcn = 0;
  for (;;) {
    std::uint8_t in[8], out[32] = {};
    Put64(in, vcn);
    std::uint32_t returned = 0;
    const bool ok = DeviceIoControl(file, FSCTL_GET_RETRIEVAL_POINTERS, in, 8, out, 32, &returned, nullptr);
    const Win32Error error = ok ? ERROR_SUCCESS : GetLastError();
    // ERROR_HANDLE_EOF arrives when the start is at or past the file's last cluster, including on
    // the very first call for an empty file.
    if (error == ERROR_HANDLE_EOF) break;
    EXPECT_TRUE(error == ERROR_SUCCESS || error == ERROR_MORE_DATA) << error;
    // more_data counts the answers that held back further runs, so a file in two runs gives 1.
    if (error == ERROR_MORE_DATA && more_data) ++*more_data;
    EXPECT_EQ(out[0], 1);
    // count = next − start; for d below, the second call asks from VCN 8, gets NextVcn 12 and so a
    // 4-cluster run.
    const std::uint64_t start = Get64(out + 8), next = Get64(out + 16);
    runs.push_back({start, Get64(out + 24), next - start});
    vcn = next;
    // ERROR_SUCCESS means the run just read was the last; ERROR_MORE_DATA goes on from its next
    // VCN.
    if (error == ERROR_SUCCESS) break;
  }
  return runs;
}

HANDLE CreateSized(const char16_t* path, std::uint64_t size) {
  // Opened without sharing, so the file must be closed before another open or DeleteFileW can
  // reach it.
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  // Moving the pointer and setting end of file allocates the clusters without writing data; the
  // pointer stays at the end, which is why the tests seek back to 0 before writing.
  EXPECT_TRUE(SetFilePointerEx(file, static_cast<std::int64_t>(size), nullptr, FILE_BEGIN));
  EXPECT_TRUE(SetEndOfFile(file));
  return file;
}

class StoragePlacementTest : public ::testing::Test {
 protected:
  // machine_ is a member and so is built and loaded before SetUp runs, which is what lets C: be
  // opened here.
  void SetUp() override {
    volume_.reset(CreateFileW(u"\\\\.\\C:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(volume_.valid());
    std::uint8_t base[8];
    std::uint32_t returned = 0;
    ASSERT_TRUE(DeviceIoControl(volume_.get(), FSCTL_GET_RETRIEVAL_POINTER_BASE, nullptr, 0, base, 8, &returned, nullptr));
    // file_area_ is in sectors; with a value of 100, LCN 5 lies at 1048576 + 51200 + 2560 =
    // 1102336 bytes into disk 0, since C: starts at 1 MiB and clusters are one 512-byte sector.
    file_area_ = Get64(base);
  }
  // The volume handle is closed first; then disk 0 partition 0 (C:) is checked with fsck.fat, so
  // every test must leave a consistent FAT behind.
  void TearDown() override {
    volume_.reset();
    const auto check = machine_.CheckVolume(0, 0);
    EXPECT_EQ(check.status, 0) << check.output;
  }
  // Disk offset of a cluster: volume offset + file area offset x sector + LCN x cluster.
  std::uint64_t DiskOffset(std::uint64_t lcn) const { return (1ull << 20) + file_area_ * 512 + lcn * 512; }

  // The answer has the starting LCN at 0, the cluster count at 8 and the bits from 16; it is
  // trimmed to the bytes actually returned, and *error receives the call's result.
  std::vector<std::uint8_t> Bitmap(std::uint64_t start, std::uint32_t out_size, Win32Error* error) {
    std::vector<std::uint8_t> out(out_size);
    std::uint8_t in[8];
    Put64(in, start);
    std::uint32_t returned = 0;
    *error = DeviceIoControl(volume_.get(), FSCTL_GET_VOLUME_BITMAP, in, 8, out.data(), out_size, &returned, nullptr)
                 ? ERROR_SUCCESS
                 : GetLastError();
    out.resize(returned);
    return out;
  }

  // The input packs the file handle as an integer at 0, the file VCN at 8, the target LCN at 16
  // and the 32-bit cluster count at 24.
  Win32Error Move(HANDLE file, std::uint64_t vcn, std::uint64_t lcn, std::uint32_t count) {
    std::uint8_t in[32] = {};
    Put64(in, reinterpret_cast<std::uintptr_t>(file));
    Put64(in + 8, vcn);
    Put64(in + 16, lcn);
    for (int i = 0; i < 4; ++i) in[24 + i] = static_cast<std::uint8_t>(count >> (8 * i));
    std::uint32_t returned = 0;
    return DeviceIoControl(volume_.get(), FSCTL_MOVE_FILE, in, 32, nullptr, 0, &returned, nullptr) ? ERROR_SUCCESS
                                                                                                 : GetLastError();
  }

  StorageMachine machine_{storage_testing::StandardDisks()};
  Handle volume_;
  std::uint64_t file_area_ = 0;
};

TEST_F(StoragePlacementTest, RunsMapToTheBytesOnDisk) {
  // 64 KiB at 512 bytes per cluster is 128 clusters, which the freshly formatted C: gives as one
  // run.
  Handle file(CreateSized(u"C:\\contiguous.bin", 64 * 1024));
  std::vector<std::uint8_t> data(64 * 1024);
  // i * 7 + 3 gives a pattern that does not repeat every 256 bytes, so data read from a wrong
  // offset does not match by chance.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  std::uint32_t done = 0;
  ASSERT_TRUE(SetFilePointerEx(file.get(), 0, nullptr, FILE_BEGIN));
  ASSERT_TRUE(WriteFile(file.get(), data.data(), static_cast<std::uint32_t>(data.size()), &done, nullptr));
  const auto runs = Runs(file.get());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].count, 128u);
  EXPECT_EQ(machine_.ReadImage(0, DiskOffset(runs[0].lcn), data.size()), data);

  // An empty file has no runs.
  Handle empty(CreateSized(u"C:\\empty.bin", 0));
  std::uint8_t in[8] = {}, out[32];
  std::uint32_t returned = 0;
  EXPECT_FALSE(DeviceIoControl(empty.get(), FSCTL_GET_RETRIEVAL_POINTERS, in, 8, out, 32, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
  // A 16-byte answer cannot hold even one extent, so a file that has runs gets
  // ERROR_INSUFFICIENT_BUFFER instead.
  EXPECT_FALSE(DeviceIoControl(file.get(), FSCTL_GET_RETRIEVAL_POINTERS, in, 8, out, 16, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(StoragePlacementTest, FragmentedFreeSpaceFragmentsFilesAndMovesMendThem) {
  // Three 8-cluster files; b's clusters become the hole that d falls into.
  Handle a(CreateSized(u"C:\\a.bin", 8 * 512));
  Handle b(CreateSized(u"C:\\b.bin", 8 * 512));
  Handle c(CreateSized(u"C:\\c.bin", 8 * 512));
  const std::uint64_t hole = Runs(b.get())[0].lcn;
  // b was created without sharing, so its handle has to go before the delete.
  b.reset();
  ASSERT_TRUE(DeleteFileW(u"C:\\b.bin"));

  // First fit: twelve clusters take the eight-cluster hole, then continue after c.
  Handle d(CreateSized(u"C:\\d.bin", 12 * 512));
  int more = 0;
  const auto runs = Runs(d.get(), &more);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(more, 1);
  EXPECT_EQ(runs[0], (ClusterRun{0, hole, 8}));
  EXPECT_EQ(runs[1].vcn, 8u);
  EXPECT_EQ(runs[1].count, 4u);

  std::vector<std::uint8_t> data(12 * 512);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i / 3);
  std::uint32_t done = 0;
  ASSERT_TRUE(SetFilePointerEx(d.get(), 0, nullptr, FILE_BEGIN));
  ASSERT_TRUE(WriteFile(d.get(), data.data(), static_cast<std::uint32_t>(data.size()), &done, nullptr));

  // The bitmap shows the hole's clusters in use now; a small answer gives ERROR_MORE_DATA.
  Win32Error error = ERROR_SUCCESS;
  const auto bitmap = Bitmap(0, 64 * 1024, &error);
  ASSERT_EQ(error, ERROR_SUCCESS);
  const std::uint64_t total = Get64(bitmap.data() + 8);
  // Bit lcn % 8 of byte 16 + lcn / 8; cluster 13 is bit 5 of byte 17.
  auto in_use = [&](std::uint64_t lcn) { return (bitmap[16 + lcn / 8] >> (lcn % 8)) & 1; };
  EXPECT_TRUE(in_use(hole));
  // Asking from cluster 9 gives an answer starting at 8, the byte boundary below; 20 bytes leave
  // room for 4 bitmap bytes, 32 clusters, so the rest is held back.
  const auto partial = Bitmap(9, 20, &error);
  EXPECT_EQ(error, ERROR_MORE_DATA);
  EXPECT_EQ(Get64(partial.data()), 8u);
  EXPECT_EQ(Get64(partial.data() + 8), total - 8);
  EXPECT_EQ(partial.size(), 20u);
  // A start past the volume's last cluster is refused outright.
  Bitmap(total + 8, 64, &error);
  EXPECT_EQ(error, ERROR_INVALID_PARAMETER);

  // A free run large enough for the whole file, as the defragmentation looks for one.
  std::uint64_t target = 0;
  // run counts consecutive free clusters and resets on a used one; at the twelfth, lcn − 11 is the
  // first of them, so free clusters 100..111 give target 100.
  for (std::uint64_t lcn = 0, run = 0; lcn < total; ++lcn) {
    run = in_use(lcn) ? 0 : run + 1;
    if (run == 12) {
      target = lcn - 11;
      break;
    }
  }
  // A target of 0 stands for none found, so the test stops here.
  ASSERT_NE(target, 0u);
  // The hole is held by d itself, and the move is still refused because those clusters are in use.
  EXPECT_EQ(Move(d.get(), 0, hole, 12), ERROR_ACCESS_DENIED);  // onto clusters in use
  // VCN 4 + 12 clusters would reach VCN 16, past the file's 12 clusters.
  EXPECT_EQ(Move(d.get(), 4, target, 12), ERROR_INVALID_PARAMETER);  // past the file's end
  EXPECT_EQ(Move(reinterpret_cast<HANDLE>(std::uintptr_t{0x7777770}), 0, target, 12), ERROR_INVALID_HANDLE);
  ASSERT_EQ(Move(d.get(), 0, target, 12), ERROR_SUCCESS);
  EXPECT_EQ(Runs(d.get()), (std::vector<ClusterRun>{{0, target, 12}}));
  EXPECT_EQ(machine_.ReadImage(0, DiskOffset(target), data.size()), data);
  std::vector<std::uint8_t> back(data.size());
  ASSERT_TRUE(SetFilePointerEx(d.get(), 0, nullptr, FILE_BEGIN));
  ASSERT_TRUE(ReadFile(d.get(), back.data(), static_cast<std::uint32_t>(back.size()), &done, nullptr));
  EXPECT_EQ(back, data);
  // d is closed before the bitmap is read again and before the files are deleted.
  d.reset();

  // After the move the old clusters are free again.
  const auto after = Bitmap(0, 64 * 1024, &error);
  EXPECT_FALSE((after[16 + hole / 8] >> (hole % 8)) & 1);
  // a and c were also opened without sharing and must be closed before DeleteFileW.
  a.reset();
  c.reset();
  EXPECT_TRUE(DeleteFileW(u"C:\\a.bin"));
  EXPECT_TRUE(DeleteFileW(u"C:\\c.bin"));
  EXPECT_TRUE(DeleteFileW(u"C:\\d.bin"));
}

}  // namespace
}  // namespace platform

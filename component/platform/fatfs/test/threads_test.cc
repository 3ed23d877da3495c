// One mutex per volume: threads working on one volume, and on two volumes, at once.

#include <thread>

#include "image_fixture.h"
#include "platform/fatfs/memory_device.h"

namespace platform::fatfs {
namespace {

using namespace testing;

TEST(Threads, ConcurrentFilesOnOneVolumeAndOnTwo) {
  std::vector<std::uint8_t> bytesA(16u << 20), bytesB(16u << 20);
  MemoryDevice devA(bytesA, 512), devB(bytesB, 512);
  ASSERT_EQ(FormatVolume(devA.table(), FormatOptions{}), FR_OK);
  ASSERT_EQ(FormatVolume(devB.table(), FormatOptions{}), FR_OK);
  Kit kit(16);  // four writers at a time on two volumes
  FATFS a, b;
  ASSERT_EQ(f_mount(&a, devA.table(), MountOptions{true, &kit}), FR_OK);
  ASSERT_EQ(f_mount(&b, devB.table(), MountOptions{true, &kit}), FR_OK);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Odd threads work on a, even ones on b, so each volume has two writers at once; t and the
    // volume pointer are captured by value.
    threads.emplace_back([t, fs = t % 2 ? &a : &b] {
      const std::string dir = "Thread " + std::to_string(t);
      // The result is not checked; a failure here shows up as failed writes below.
      f_mkdir(fs, dir.c_str());
      for (int i = 0; i < 40; ++i) {
        const std::string path = dir + "/file " + std::to_string(i) + ".bin";
        // The pattern seed t * 100 + i is distinct for every thread and file, so data landing in
        // another thread's file shows as a content mismatch.
        EXPECT_EQ(WriteWholeFile(fs, path.c_str(), Pattern(3000 + i * 97, unsigned(t * 100 + i))), FR_OK);
        // Files 0, 3, ..., 39 are removed right after being written, so creates and deletes from
        // different threads interleave on each volume.
        if (i % 3 == 0) {
          EXPECT_EQ(f_unlink(fs, path.c_str()), FR_OK);
        }
      }
    });
  }
  // All checks wait until every thread has joined.
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    FATFS* fs = t % 2 ? &a : &b;
    for (int i = 0; i < 40; ++i) {
      const std::string path = "Thread " + std::to_string(t) + "/file " + std::to_string(i) + ".bin";
      FRESULT r;
      const std::string got = ReadWholeFile(fs, path.c_str(), &r);
      if (i % 3 == 0) {
        EXPECT_EQ(r, FR_NO_FILE);
      } else {
        EXPECT_EQ(got, Pattern(3000 + i * 97, unsigned(t * 100 + i))) << path;
      }
    }
  }
  EXPECT_EQ(f_umount(&a), FR_OK);
  EXPECT_EQ(f_umount(&b), FR_OK);
}

}  // namespace
}  // namespace platform::fatfs

/*
 * Tests File against a temporary machine root, where backslash paths such as "\data\x" name files
 * under root_. The tests cover what each creation disposition does, how sharing flags are
 * enforced, appending, reading at end of file, and closing twice. A second Create on the same
 * object replaces its handle. MinUint64 is tested at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "component/ulo/io/file.h"
#include "platform/path_resolver.h"
#include "trace_capture.h"

namespace ulo {
namespace {

class FileTest : public testing::TempMachineTest {
 protected:
  // Every test gets an existing data folder under the temporary root.
  void SetUp() override {
    TempMachineTest::SetUp();
    std::filesystem::create_directories(root_ / "data");
  }
  // Reads the file's raw bytes back, for comparison with what File wrote.
  std::string Read(const char* name) {
    std::ifstream in(root_ / "data" / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(FileTest, OpenAlwaysCreatesAndOpenExistingRequiresTheFile) {
  File file;
  // A missing file in an existing folder and a missing folder give different codes, and a failed
  // Create leaves the object closed.
  EXPECT_EQ(static_cast<std::uint32_t>(file.Create(u"\\data\\missing.bin", File::kRead, File::kOpenExisting)),
            0x80010102u);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(static_cast<std::uint32_t>(file.Create(u"\\nowhere\\x.bin", File::kRead, File::kOpenExisting)),
            0x80010103u);
  ASSERT_EQ(file.Create(u"\\data\\new.bin", File::kWrite | File::kShareRead, File::kOpenAlways), 0);
  EXPECT_TRUE(std::filesystem::exists(root_ / "data" / "new.bin"));
}

TEST_F(FileTest, WriteShareReadOpenAlwaysAppendsWithoutTruncating) {
  std::ofstream(root_ / "data" / "log.txt", std::ios::binary) << "old";
  File file;
  // Flags and disposition are passed as raw numbers; the existing "old" must survive the open.
  ASSERT_EQ(file.Create(u"\\data\\log.txt", 0x10002, 3), 0);
  // Seeking to the end makes the write follow "old" instead of overwriting it.
  ASSERT_EQ(file.Seek(0, platform::FILE_END), 0);
  std::uint32_t written = 0;
  ASSERT_EQ(file.Write("new", 3, &written), 0);
  EXPECT_EQ(written, 3u);
  std::uint64_t size = 0;
  ASSERT_EQ(file.GetSize(&size), 0);
  // 3 old bytes plus 3 new ones gives 6.
  EXPECT_EQ(size, 6u);
  ASSERT_EQ(file.Close(), 0);
  EXPECT_EQ(Read("log.txt"), "oldnew");
}

TEST_F(FileTest, ReadAtTheEndGivesZeroBytes) {
  std::ofstream(root_ / "data" / "two.bin", std::ios::binary) << "ab";
  File file;
  ASSERT_EQ(file.Create(u"\\data\\two.bin", File::kRead | File::kShareRead, File::kOpenExisting), 0);
  char buffer[8];
  std::uint32_t count = 99;
  // The first read returns only the 2 bytes present, though the buffer holds 8.
  ASSERT_EQ(file.Read(buffer, sizeof(buffer), &count), 0);
  EXPECT_EQ(count, 2u);
  // At end of file the read still succeeds and sets the count to 0.
  ASSERT_EQ(file.Read(buffer, sizeof(buffer), &count), 0);
  EXPECT_EQ(count, 0u);
}

TEST_F(FileTest, CreateAlwaysTruncatesAndCreateNewRefusesAnExistingFile) {
  std::ofstream(root_ / "data" / "f.bin", std::ios::binary) << "content";
  File file;
  // CreateNew refuses a file that exists; CreateAlways then empties it.
  EXPECT_EQ(static_cast<std::uint32_t>(file.Create(u"\\data\\f.bin", File::kWrite, File::kCreateNew)), 0x80010105u);
  ASSERT_EQ(file.Create(u"\\data\\f.bin", File::kWrite, File::kCreateAlways), 0);
  file.Close();
  EXPECT_EQ(Read("f.bin"), "");
}

TEST_F(FileTest, CloseTwiceAndCloseNoThrow) {
  File file;
  ASSERT_EQ(file.Create(u"\\data\\c.bin", File::kWrite, File::kOpenAlways), 0);
  EXPECT_EQ(file.Close(), 0);
  // Closing an already closed file still returns 0.
  EXPECT_EQ(file.Close(), 0);
  ASSERT_EQ(file.Create(u"\\data\\c.bin", File::kWrite, File::kOpenAlways), 0);
  // CloseNoThrow returns a positive value when it closed a handle and 0 when none was open.
  EXPECT_GT(file.CloseNoThrow(), 0);
  EXPECT_EQ(file.CloseNoThrow(), 0);  // already closed: no second CloseHandle
}

TEST_F(FileTest, SharingIsEnforcedAndCreatingAgainReplacesTheHandle) {
  File writer;
  ASSERT_EQ(writer.Create(u"\\data\\s.bin", File::kWrite | File::kShareRead, File::kOpenAlways), 0);
  File second;
  // The open writer shares reading only, so a second writer is refused.
  EXPECT_EQ(static_cast<std::uint32_t>(second.Create(u"\\data\\s.bin", File::kWrite, File::kOpenExisting)),
            0x80010104u);  // sharing violation
  // Creating again on the same object releases its earlier handle on s.bin.
  ASSERT_EQ(writer.Create(u"\\data\\t.bin", File::kWrite, File::kOpenAlways), 0);
  // The first file's handle is gone, so it can be opened for writing again.
  EXPECT_EQ(second.Create(u"\\data\\s.bin", File::kWrite, File::kOpenExisting), 0);
}

TEST(MinUint64Test, PicksTheSmaller) {
  // Equal arguments are covered as well as both orders.
  EXPECT_EQ(detail::MinUint64(3, 5), 3u);
  EXPECT_EQ(detail::MinUint64(5, 3), 3u);
  EXPECT_EQ(detail::MinUint64(4, 4), 4u);
}

}  // namespace
}  // namespace ulo

/*
 * Exercises FileByteStream against real files in a fresh temporary folder. It covers Create
 * truncating the file, reads and writes bounded by the size the stream records, and refusal once
 * the file's length changes outside the stream. It also covers refusal before Open, a second Open
 * of the same file, and the mapping of NT status codes to result codes by NtStatusToResult.
 */
#include "streams/file_byte_stream.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "streams/nt_status.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::streams {
namespace {

using test::CapturingTracer;

// A host folder reached through the seam's host root ("\tmp\..." is "/tmp/...").
class FileByteStreamTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the name of the created
    // folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "fbs_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path HostPath(const char* name) const { return folder_ / name; }
  ulo::types::wstring_t SeamPath(const char* name) const {
    std::u16string text;
    // Widens each char on its own and turns each '/' into '\\', giving the host-root form
    // described above the fixture.
    for (char c : HostPath(name).string()) text.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
    return ulo::types::wstring_t(text.c_str());
  }
  void WriteHostFile(const char* name, std::size_t size) const {
    std::ofstream out(HostPath(name), std::ios::binary);
    // Byte i of the file is 'a' + i, so bytes 8 and 9 read back as "ij".
    for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>('a' + i));
  }

  std::filesystem::path folder_;
};

TEST_F(FileByteStreamTest, CreateTruncatesAndWritesNeedSetSize) {
  CapturingTracer tracer;
  WriteHostFile("f.bin", 100);
  FileByteStream stream;
  // Create truncates the existing 100-byte file to 0, both in the stream's recorded size and on
  // the host.
  ASSERT_EQ(stream.Create(SeamPath("f.bin")), 0);
  EXPECT_EQ(stream.GetSize(), 0u);
  EXPECT_EQ(std::filesystem::file_size(HostPath("f.bin")), 0u);
  const char data[] = "xyz";
  // Writes do not grow the file: a 1-byte write at offset 0 exceeds the recorded size 0 until
  // SetSize raises it.
  EXPECT_EQ(stream.Write(0, 1, data), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("offset(0 bytes) + bytes(1) too big, file size: 0 bytes"));
  ASSERT_EQ(stream.SetSize(3), 0);
  ASSERT_EQ(stream.Write(0, 3, data), 0);
  char back[3] = {};
  ASSERT_EQ(stream.Read(0, 3, back), 0);
  EXPECT_EQ(std::string(back, 3), "xyz");
  // Shrinking through SetSize reaches the host file, which becomes 1 byte long.
  ASSERT_EQ(stream.SetSize(1), 0);
  EXPECT_EQ(std::filesystem::file_size(HostPath("f.bin")), 1u);
}

TEST_F(FileByteStreamTest, ReadsInsideTheRecordedSizeOnly) {
  CapturingTracer tracer;
  WriteHostFile("ten.bin", 10);
  FileByteStream stream;
  ASSERT_EQ(stream.Open(SeamPath("ten.bin")), 0);
  EXPECT_EQ(stream.GetSize(), 10u);
  char buffer[3] = {};
  // A zero-length read exactly at the end is accepted. Offset 11 is past a 10-byte size, so it
  // fails even with no bytes.
  EXPECT_EQ(stream.Read(10, 0, buffer), 0);
  EXPECT_EQ(stream.Read(11, 0, buffer), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("offset is too big: 11 bytes, file size: 10 bytes"));
  // 8 + 3 = 11 exceeds the size 10, so this read is refused and traced.
  EXPECT_EQ(stream.Read(8, 3, buffer), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("offset(8 bytes) + bytes(3) too big, file size: 10 bytes"));
  EXPECT_TRUE(tracer.Contains("validation failed"));
  ASSERT_EQ(stream.Read(8, 2, buffer), 0);
  EXPECT_EQ(std::string(buffer, 2), "ij");
  EXPECT_EQ(stream.Read(0, 1, nullptr), ulo::result::kInvalidArgument);
  // Opened for reading only.
  EXPECT_LT(stream.Write(0, 1, buffer), 0);
}

TEST_F(FileByteStreamTest, ALengthChangedBehindItsBackStopsTheStream) {
  CapturingTracer tracer;
  WriteHostFile("m.bin", 10);
  FileByteStream stream;
  ASSERT_EQ(stream.Open(SeamPath("m.bin")), 0);
  // The host file grows from 10 to 20 bytes without the stream knowing.
  std::filesystem::resize_file(HostPath("m.bin"), 20);
  char buffer[1] = {};
  // Read and SetSize both notice the changed length and refuse with kNotInitialized. SetSize
  // leaves the file alone, as its 20 bytes show.
  EXPECT_EQ(stream.Read(0, 1, buffer), ulo::result::kNotInitialized);
  EXPECT_EQ(stream.SetSize(5), ulo::result::kNotInitialized);
  EXPECT_TRUE(tracer.Contains("file modification detected"));
  EXPECT_EQ(std::filesystem::file_size(HostPath("m.bin")), 20u);
}

TEST_F(FileByteStreamTest, UnopenedAndExclusive) {
  FileByteStream never;
  char buffer[1] = {};
  // Even a zero-count read needs an opened stream.
  EXPECT_EQ(never.Read(0, 0, buffer), ulo::result::kNotInitialized);
  EXPECT_EQ(never.SetSize(1), ulo::result::kNotInitialized);
  EXPECT_FALSE(never.IsValid());

  WriteHostFile("x.bin", 4);
  FileByteStream first, second;
  ASSERT_EQ(first.Open(SeamPath("x.bin")), 0);
  // The first stream still holds x.bin open, so opening it a second time is a sharing violation.
  EXPECT_EQ(second.Open(SeamPath("x.bin")), ulo::result::kSharingViolation);
  EXPECT_EQ(second.Open(SeamPath("missing.bin")), ulo::result::kFileNotFound);
}

TEST(NtStatusToResult, MapsTheTable) {
  struct Case {
    std::uint32_t status;
    std::uint32_t result;
  } cases[] = {{0x00000000, 0},          {0x00000103, 0},          {0x00000102, 0x80000221},
               {0xC00000F5, 0x80000046}, {0xC000000D, 0x80000046}, {0xC0000034, 0x80010102},
               {0xC0000022, 0x80000045}, {0x80000005, 0x80000044}, {0xC000CF16, 0x80010114}};
  // The status goes in as int32 because the function takes a signed status. The result is compared
  // as unsigned so that it matches the table.
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<std::uint32_t>(NtStatusToResult(static_cast<std::int32_t>(c.status))), c.result)
        << std::hex << c.status;
  }
  // Other failures: 0x8007xxxx with the Win32 error of the status.
  EXPECT_EQ(static_cast<std::uint32_t>(NtStatusToResult(static_cast<std::int32_t>(0xC0000102u))) & 0xFFFF0000u,
            0x80070000u);
}

}  // namespace
}  // namespace fde::streams

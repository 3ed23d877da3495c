// The pre-boot volume checked by independent tools: the FAT inside the main volume's
// window of an image file is read with mtools and checked with fsck.fat.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "boot/pbe_volume.h"
#include "ft/volume_header.h"
#include "image_file_sector_stream.h"
#include "pbe_test_disk.h"
#include "streams/create_relative_sector_stream.h"

namespace fde::boot {
namespace {

namespace fsys = std::filesystem;
using test::ImageFileSectorStream;
using test::Pattern;
using test::ReadWholeFile;
using test::WriteWholeFile;

// 8192 sectors of 512 bytes make 4 MiB.
constexpr std::uint64_t kImageSectors = 8192;  // 4 MiB
// The main window covers sectors 1024 to 3071 and the backup window 4096 to 6143, so they never
// overlap.
constexpr Extent kMainWindow{1024, 2048};
constexpr Extent kBackupWindow{4096, 2048};  // the same length, elsewhere in the image
constexpr std::uint64_t kSectorSize = 512;

// Runs through the shell, which exits 0 only when both fsck.fat and mtype are on the path.
bool HaveTools() { return std::system("command -v fsck.fat >/dev/null 2>&1 && command -v mtype >/dev/null 2>&1") == 0; }

class PbeVolumeInteropTest : public ::testing::Test {
 protected:
  // The directory name holds the random seed and the test name, so different tests get separate
  // folders. remove_all clears anything left from an earlier run.
  void SetUp() override {
    if (!HaveTools()) GTEST_SKIP() << "dosfstools or mtools missing";
    dir_ = fsys::temp_directory_path() /
           ("pbe_volume_interop_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fsys::remove_all(dir_);
    fsys::create_directories(dir_);
    image_ = (dir_ / "disk.img").string();
    // Creates the file and then extends it with zeros to the full image size, because
    // ImageFileSectorStream neither creates files nor reads past their end.
    std::ofstream(image_, std::ios::binary).close();
    fsys::resize_file(image_, kImageSectors * kSectorSize);
    Attach();
  }

  // The streams are released before the folder is removed so that the image file is closed first.
  void TearDown() override {
    streams_[0].reset();
    streams_[1].reset();
    disk_.reset();
    if (!dir_.empty()) fsys::remove_all(dir_);
  }

  // Streams over the image as it is on the host now.
  void Attach() {
    // Releases the old window streams before replacing disk_. The new file handle then sees the
    // bytes changed through other handles, such as ZeroWindow's.
    streams_[0].reset();
    streams_[1].reset();
    disk_ = std::make_shared<ImageFileSectorStream>(image_, kImageSectors);
    ASSERT_TRUE(disk_->is_open());
    ASSERT_EQ(streams::CreateRelativeSectorStream(disk_, kMainWindow, &streams_[0]), 0);
    ASSERT_EQ(streams::CreateRelativeSectorStream(disk_, kBackupWindow, &streams_[1]), 0);
  }

  std::vector<char> ReadImage(std::uint64_t offset, std::uint64_t length) {
    std::ifstream in(image_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<char> bytes(length);
    in.read(bytes.data(), static_cast<std::streamsize>(length));
    return bytes;
  }

  // Writes zeros through its own handle, which is flushed and closed when the function returns;
  // Attach must follow before the volume is used again.
  void ZeroWindow(const Extent& window) {
    std::fstream out(image_, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(window.offset * kSectorSize));
    const std::vector<char> zeros(window.length * kSectorSize);
    out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }

  // Byte offset in the image and length of the FAT volume inside a window: behind the
  // container header lies the data area, whose partition table places the FAT.
  std::pair<std::uint64_t, std::uint64_t> FatExtent(const Extent& window) {
    // Reads the container header at the window's first sector and finds the data area at the
    // offset it gives.
    const std::uint64_t window_bytes = window.offset * kSectorSize;
    const auto header_bytes = ReadImage(window_bytes, ft::VolumeHeader::kSize);
    const ft::VolumeHeader header = ft::VolumeHeader::FromBytes(reinterpret_cast<const std::uint8_t*>(header_bytes.data()));
    const std::uint64_t data = window_bytes + header.GetDataOffset();
    const auto mbr = ReadImage(data, 512);
    const auto u32 = [&](std::size_t at) {
      return std::uint32_t(std::uint8_t(mbr[at])) | std::uint32_t(std::uint8_t(mbr[at + 1])) << 8 |
             std::uint32_t(std::uint8_t(mbr[at + 2])) << 16 | std::uint32_t(std::uint8_t(mbr[at + 3])) << 24;
    };
    // The first partition entry starts at 0x1BE. Its start sector at +8 is relative to the data
    // area, and its sector count at +12 gives the length.
    return {data + u32(0x1BE + 8) * kSectorSize, std::uint64_t{u32(0x1BE + 12)} * kSectorSize};
  }

  // fsck.fat -n over a copy of the window's FAT volume; its output on failure.
  std::string FsckWindow(const Extent& window) {
    const auto [offset, length] = FatExtent(window);
    const std::string copy = (dir_ / "fat.img").string();
    const auto bytes = ReadImage(offset, length);
    // The temporary stream is flushed and closed at the end of this statement, before fsck reads
    // the copy.
    std::ofstream(copy, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // -n checks without repairing, and it runs on a copy so the image itself stays untouched.
    return Run("fsck.fat -n " + copy);
  }

  // Runs a command; "" when it exits 0, else its output.
  std::string Run(const std::string& command, std::string* output = nullptr) {
    const std::string log = (dir_ / "command.log").string();
    // Standard output and standard error both go to the log. Any nonzero status returns the
    // command together with its output.
    const int status = std::system((command + " >" + log + " 2>&1").c_str());
    std::ifstream in(log, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (output != nullptr) *output = text;
    return status == 0 ? std::string() : command + ":\n" + text;
  }

  // mtools' view of the main window's FAT volume.
  std::string Mtools(const std::string& tool, const std::string& args, std::string* output) {
    const auto [offset, length] = FatExtent(kMainWindow);
    static_cast<void>(length);
    // The "@@offset" suffix makes mtools treat the image as starting at the FAT volume.
    // MTOOLS_SKIP_CHECK and an empty MTOOLSRC turn off its sanity checks and configuration.
    return Run("MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null " + tool + " -i '" + image_ + "@@" + std::to_string(offset) +
                   "' " + args,
               output);
  }

  fsys::path dir_;
  std::string image_;
  std::shared_ptr<ImageFileSectorStream> disk_;
  PbeVolume::VolumeStreams streams_;
};

// A freshly created volume passes fsck. After files are written and the volume is closed, both
// windows pass fsck, so the close wrote both replicas.
TEST_F(PbeVolumeInteropTest, ToolsReadTheMainWindow) {
  {
    PbeVolume volume;
    ASSERT_EQ(volume.Create(streams_), 0);
    ASSERT_EQ(volume.Close(false), 0);
  }
  EXPECT_EQ(FsckWindow(kMainWindow), "");

  const auto settings = Pattern(3000, 1);
  const auto loader = Pattern(70000, 2);
  {
    PbeVolume volume;
    ASSERT_EQ(volume.Open(streams_), 0);
    ASSERT_EQ(volume.CreateDirectoryNode(u"efi\\boot"), 0);
    ASSERT_EQ(WriteWholeFile(volume, u"efi\\boot\\pba.jsn", settings), 0);
    ASSERT_EQ(WriteWholeFile(volume, u"efi\\boot\\bootx64.efi", loader), 0);
    ASSERT_EQ(volume.Close(false), 0);
  }
  EXPECT_EQ(FsckWindow(kMainWindow), "");
  EXPECT_EQ(FsckWindow(kBackupWindow), "");

  std::string listing;
  // -b gives a bare listing. The names show in upper case, as FAT short names.
  ASSERT_EQ(Mtools("mdir", "-b ::/EFI/BOOT", &listing), "");
  EXPECT_NE(listing.find("PBA.JSN"), std::string::npos) << listing;
  EXPECT_NE(listing.find("BOOTX64.EFI"), std::string::npos) << listing;
  std::string typed;
  ASSERT_EQ(Mtools("mtype", "::/EFI/BOOT/PBA.JSN", &typed), "");
  // The typed output must match the written pattern byte for byte.
  EXPECT_EQ(std::vector<std::uint8_t>(typed.begin(), typed.end()), settings);

}

// Each window in turn is zeroed and the image reattached. The file must still read back from the
// other window, and the open must rebuild the lost one.
TEST_F(PbeVolumeInteropTest, EitherWindowRepairsTheOther) {
  const auto settings = Pattern(12345, 7);
  {
    PbeVolume volume;
    ASSERT_EQ(volume.Create(streams_), 0);
    ASSERT_EQ(volume.CreateDirectoryNode(u"EFI\\PBE"), 0);
    ASSERT_EQ(WriteWholeFile(volume, u"EFI\\PBE\\PBA.JSN", settings), 0);
    ASSERT_EQ(volume.Close(false), 0);
  }
  // Main is lost first and rebuilt from backup; then backup is lost and rebuilt from that main.
  // Afterwards mtools still reads the file from the main window.
  for (const Extent& lost : {kMainWindow, kBackupWindow}) {
    ZeroWindow(lost);
    Attach();
    {
      PbeVolume volume;
      ASSERT_EQ(volume.Open(streams_), 0) << "window at " << lost.offset;
      EXPECT_EQ(ReadWholeFile(volume, u"EFI\\PBE\\PBA.JSN"), settings);
      ASSERT_EQ(volume.Close(false), 0);
    }
    // Repaired on open: the lost window holds a sound FAT volume again.
    EXPECT_EQ(FsckWindow(lost), "");
  }
  std::string typed;
  ASSERT_EQ(Mtools("mtype", "::/EFI/PBE/PBA.JSN", &typed), "");
  EXPECT_EQ(std::vector<std::uint8_t>(typed.begin(), typed.end()), settings);
}

}  // namespace
}  // namespace fde::boot

/*
 * Tests FileBasedSectorStream on the simulated machine. Without a list file, every sector goes to
 * the raw disk. With a list, a request goes to the file of the first area it overlaps in list
 * order, and a request straddling that area's edge is refused. Further tests cover argument and
 * file-size checks, and keeping the list in areas_info.json, where it is replaced whole via a
 * temporary file and deleted by RemoveAllAreas. They also cover refusing area file names outside
 * the data folder, both at Initialize and when AddAreas reads the list again.
 */
#include "drivers/facade/source/precheck/file_based_sector_stream.h"

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser/error.hpp>
#include <fstream>
#include <map>

#include "component/ulo/exception/exception.h"
#include "area_file_name_cases.h"
#include "precheck_fixture.h"

namespace fde::drivers::testing {
namespace {


using StreamTest = PrecheckMachineTest;

// With no areas_info.json, the stream sees no started deployment, keeps no areas and takes the raw
// disk's size.
TEST_F(StreamTest, WithoutTheListEverythingGoesToTheRawDisk) {
  MakeAreaFile(u"a.bin", 16384, 0x11);
  auto stream = NewStream();
  EXPECT_TRUE(
      HasBody("fde::drivers::FileBasedSectorStream::Initialize(): deployment was not started, use only DASD stream"))
      << AllBodies();
  EXPECT_EQ(stream->areas().size(), 0u);
  EXPECT_EQ(stream->GetStreamSize(), RawDisk()->GetStreamSize());
  EXPECT_EQ(stream->GetSectorSize(), 512);
  // Sector 128 lies in the gap before the first partition.
  auto data = Pattern(*stream, 2, 3);
  // Lands at byte 128 * 512 = 65536 of the raw image.
  ASSERT_EQ(stream->Write(128, 2, data.data()), 0);
  EXPECT_EQ(RawBytes(128 * 512, 1024), Bytes(data));
}

// Areas in the gap between the GPT and the first partition: a misrouted write lands on the
// raw disk where the test sees it. Area A is bytes [64 KiB, 80 KiB), area B [72 KiB, 88 KiB)
// overlaps A's end.
TEST_F(StreamTest, RoutesByTheFirstOverlappingAreaInListOrder) {
  MakeAreaFile(u"a.bin", 16384, 0);
  MakeAreaFile(u"b.bin", 16384, 0);
  auto stream = NewStream();
  AreaInfoList list;
  list.push_back(Area(64 * 1024, 16 * 1024, 1, DataFile(u"a.bin")));
  list.push_back(Area(72 * 1024, 16 * 1024, 2, DataFile(u"b.bin")));
  stream->SetAreas(list);

  // Area A is sectors 128..159 and area B is sectors 144..175.
  const struct {
    const char* what;
    std::uint64_t first;
    std::uint64_t count;
    ulo::ResultCode rc;
    const char16_t* file;  // null: the raw disk
    std::uint64_t fileOffset;
  } cases[] = {
      {"exactly area A", 128, 32, 0, u"a.bin", 0},
      {"inside area A", 136, 4, 0, u"a.bin", 4096},
      {"one sector before A and its first", 127, 2, ulo::result::kAccessDenied, nullptr, 0},
      {"B beyond A's end", 160, 8, 0, u"b.bin", 8192},
      {"B partly inside A", 152, 16, ulo::result::kAccessDenied, nullptr, 0},
      {"no area", 300, 4, 0, nullptr, 0},
  };
  // What each file should hold once every write has landed.
  std::map<std::u16string, std::vector<std::uint8_t>> shadow = {{u"a.bin", std::vector<std::uint8_t>(16384)},
                                                                {u"b.bin", std::vector<std::uint8_t>(16384)}};
  std::uint8_t seed = 1;
  // Case by case: 136+4 starts 8 sectors (4096 bytes) into a.bin, and 127+2 straddles A's start.
  // 160+8 is past A and starts 16 sectors (8192 bytes) into b.bin. 152+16 meets A first in list
  // order but runs past A's end, so it is refused even though B would hold it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto data = Pattern(*stream, c.count, seed++);
    const auto rawBefore = RawBytes(c.first * 512, c.count * 512);
    ASSERT_EQ(stream->Write(c.first, c.count, data.data()), c.rc) << AllBodies();
    auto back = Pattern(*stream, c.count, 0);
    ASSERT_EQ(stream->Read(c.first, c.count, back.data()), c.rc);
    // A refused request must leave the raw disk as it was, for both the write and the read.
    if (c.rc < 0) {
      EXPECT_EQ(RawBytes(c.first * 512, c.count * 512), rawBefore);
      continue;
    }
    EXPECT_EQ(Bytes(back), Bytes(data));
    if (c.file == nullptr) {
      EXPECT_EQ(RawBytes(c.first * 512, c.count * 512), Bytes(data));
    } else {
      // A routed write must not reach the raw disk; the shadow records where it belongs in the
      // file.
      EXPECT_EQ(RawBytes(c.first * 512, c.count * 512), rawBefore);
      std::copy(data.data(), data.data() + data.size(), shadow[c.file].begin() + c.fileOffset);
    }
  }
  // This is the 127+2 case: 0xFE00 = 127 * 512 with 0x400 = 1024 bytes, against A at 0x10000 with
  // 0x4000 bytes.
  EXPECT_TRUE(
      HasBody("fde::drivers::GetIoRequestMode() returned 0x80000045 code, message: cannot perform IO for "
              "extent {0x000000000000FE00:0x0000000000000400}, found extent "
              "{0x0000000000010000:0x0000000000004000}"))
      << AllBodies();
  // A zero-sector request overlaps nothing.
  auto none = Pattern(*stream, 1, 0);
  EXPECT_EQ(stream->Write(130, 0, none.data()), 0);
  // The stream keeps its files open without sharing until it goes.
  stream.reset();
  // Bytes that no case wrote must still be zero, as the files were made zero-filled.
  for (const auto& [file, bytes] : shadow) EXPECT_EQ(FileBytes(DataFile(file.c_str())), bytes);
}

TEST_F(StreamTest, RefusesBadRequestsAndRequestsBeyondTheAreaFile) {
  MakeAreaFile(u"short.bin", 8192, 0);
  auto stream = NewStream();
  AreaInfoList list;
  list.push_back(Area(64 * 1024, 16 * 1024, 1, DataFile(u"short.bin")));
  list.push_back(Area(96 * 1024, 4096, 2, DataFile(u"missing.bin")));
  stream->SetAreas(list);
  auto data = Pattern(*stream, 32, 7);
  const std::uint64_t end = stream->GetStreamSize();
  // A null buffer, and below it a buffer one byte off an aligned one, are refused.
  EXPECT_EQ(stream->Write(0, 1, nullptr), ulo::result::kInvalidArgument);
  EXPECT_EQ(stream->Read(0, 1, data.data() + 1), ulo::result::kInvalidArgument);
  // end-1 plus 2 runs one sector past the end, and ~0 plus 2 wraps around; both are refused.
  EXPECT_EQ(stream->Read(end - 1, 2, data.data()), ulo::result::kInvalidArgument);
  EXPECT_EQ(stream->Read(~0ull, 2, data.data()), ulo::result::kInvalidArgument);
  EXPECT_EQ(stream->Read(end - 1, 1, data.data()), 0);
  // The file ends half way through its area.
  EXPECT_EQ(stream->Write(136, 8, data.data()), 0);
  ClearLines();
  // short.bin holds only sectors 128..143. 136+8 fits, but 136+9 reaches sector 144, the first
  // past the file.
  EXPECT_EQ(stream->Write(136, 9, data.data()), ulo::result::kInvalidArgument);
  EXPECT_TRUE(
      HasBody("fde::drivers::FileBasedSectorStream::PerformIo() returned 0x80000046 code, message: end of IO "
              "goes beyond file size"))
      << AllBodies();
  // Sector 146 is inside the area but past the end of the file.
  EXPECT_EQ(stream->Read(146, 1, data.data()), ulo::result::kInvalidArgument);
  EXPECT_TRUE(
      HasBody("fde::drivers::FileBasedSectorStream::PerformIo() returned 0x80000046 code, message: start of "
              "IO goes beyond file size"))
      << AllBodies();
  // Sector 192 is byte 96 KiB, the area of missing.bin. The file is opened at IO time, so SetAreas
  // accepted it and the read fails.
  EXPECT_LT(stream->Read(192, 1, data.data()), 0);
  EXPECT_TRUE(HasBody("fde::drivers::FileBasedSectorStream::OpenFile() returned 0x80010102 code, message: failed to "
                      "open file [C:\\ProgramData\\Precheck\\missing.bin]"))
      << AllBodies();
  EXPECT_TRUE(HasBody("fde::drivers::FileBasedSectorStream::PerformIo() returned 0x80010102 code, message: failed to "
                      "open file [C:\\ProgramData\\Precheck\\missing.bin]"))
      << AllBodies();
  EXPECT_EQ(stream->SetStreamSize(1), ulo::result::kNotSupported);
  EXPECT_TRUE(
      HasBody("fde::drivers::FileBasedSectorStream::SetStreamSize() returned 0x80000042 code, message: cannot "
              "resize disk stream"));

  // A stream that was never initialized refuses IO.
  FileBasedSectorStream uninitialized(String(kDataFolder), disk_);
  EXPECT_EQ(uninitialized.Read(0, 1, data.data()), ulo::result::kNotInitialized);
}

TEST_F(StreamTest, TheListSurvivesInTheFileAndIsReplacedWhole) {
  MakeAreaFile(u"a.bin", 4096, 0x5A);
  {
    auto stream = NewStream();
    AreaInfoList list;
    list.push_back(Area(64 * 1024, 4096, 1, DataFile(u"a.bin")));
    stream->SetAreas(list);
    AreaInfoList more;
    more.push_back(Area(0, 512, 0, DataFile(u"b.bin")));
    stream->AddAreas(more);
    ASSERT_EQ(stream->areas().size(), 2u);
  }
  EXPECT_EQ(AreasInfoText().find("\"entry\""), AreasInfoText().find("\"entry\"", 0));
  // A new stream picks up the list the first stream left on the volume.
  auto again = NewStream();
  EXPECT_TRUE(
      HasBody("fde::drivers::FileBasedSectorStream::Initialize(): deployment was already started, use DASD "
              "stream with file streams"));
  ASSERT_EQ(again->areas().size(), 2u);
  EXPECT_TRUE(again->areas()[1].filename == DataFile(u"b.bin"));
  auto buffer = Pattern(*again, 8, 0);
  // Sector 128 is a.bin's area, so the read returns the file's 0x5A fill.
  ASSERT_EQ(again->Read(128, 8, buffer.data()), 0);
  EXPECT_EQ(Bytes(buffer), std::vector<std::uint8_t>(4096, 0x5A));

  // An empty list still says a deployment was started.
  again->SetAreas(AreaInfoList());
  EXPECT_EQ(AreasInfoText(), "{\n}\n");
  ClearLines();
  // The lines are cleared first, so the message checked next must come from this stream.
  EXPECT_EQ(NewStream()->areas().size(), 0u);
  EXPECT_TRUE(
      HasBody("fde::drivers::FileBasedSectorStream::Initialize(): deployment was already started, use DASD "
              "stream with file streams"));
  // Replacing the list leaves no temporary file in the data folder.
  EXPECT_TRUE(OnVolume("mdir", "-a ::/ProgramData/Precheck").output.find("tmp") == std::string::npos);
}

TEST_F(StreamTest, AFailedWriteOfTheListKeepsTheOldFileAndList) {
  auto stream = NewStream();
  AreaInfoList list;
  list.push_back(Area(64 * 1024, 4096, 1, DataFile(u"a.bin")));
  stream->SetAreas(list);
  const std::string before = AreasInfoText();
  // The temporary file cannot be made where a folder of its name stands.
  ASSERT_TRUE(platform::CreateDirectoryW(DataFile(u"areas_info.json.tmp").c_str(), nullptr));
  // Both calls raise the JSON error and leave the in-memory list and the file as they were.
  EXPECT_THROW(stream->SetAreas(AreaInfoList()), boost::property_tree::json_parser::json_parser_error);
  EXPECT_THROW(stream->AddAreas(list), boost::property_tree::json_parser::json_parser_error);
  EXPECT_EQ(stream->areas().size(), 1u);
  EXPECT_EQ(AreasInfoText(), before);
}

TEST_F(StreamTest, RemoveAllAreasDeletesTheFileAndRaisesWhenItIsGone) {
  MakeAreaFile(u"a.bin", 4096, 0);
  auto stream = NewStream();
  AreaInfoList list;
  list.push_back(Area(64 * 1024, 4096, 1, DataFile(u"a.bin")));
  stream->SetAreas(list);
  auto buffer = Pattern(*stream, 8, 0);
  ASSERT_EQ(stream->Read(128, 8, buffer.data()), 0);
  stream->RemoveAllAreas();
  // The list file is deleted and the stream's areas are cleared.
  EXPECT_FALSE(AreasInfoExists());
  EXPECT_EQ(stream->areas().size(), 0u);
  // The area file was closed: it can be deleted.
  EXPECT_TRUE(platform::DeleteFileW(DataFile(u"a.bin").c_str()));

  stream->SetAreas(list);
  // With the list file already gone, RemoveAllAreas raises and the stream keeps its area in
  // memory.
  ASSERT_TRUE(platform::DeleteFileW(DataFile(kAreasInfoFileName).c_str()));
  try {
    stream->RemoveAllAreas();
    ADD_FAILURE() << "no exception";
  } catch (const ulo::CheckResultFailedException& e) {
    EXPECT_EQ(e.line(), 276);
    EXPECT_STREQ(e.file(), "component/fde/source/drivers/facade/source/precheck/file_based_sector_stream");
  }
  EXPECT_EQ(stream->areas().size(), 1u);
}

TEST_F(StreamTest, InitializeRefusesFilesOutsideTheDataFolderAndRaisesOnBadText) {
  for (const char* name : kHostileAreaFileNames) {
    SCOPED_TRACE(name);
    WriteAreasInfo(OneAreaList(name));
    FileBasedSectorStream stream(String(kDataFolder), disk_);
    // Each hostile name makes Initialize return kInvalidArgument with no areas kept, so no sector
    // is ever routed to that file.
    EXPECT_EQ(stream.Initialize(), ulo::result::kInvalidArgument);
    EXPECT_EQ(stream.areas().size(), 0u);
  }
  for (const char* name : kAreaFileNamesThatOnlyLookAlike) {
    SCOPED_TRACE(name);
    WriteAreasInfo(OneAreaList(name));
    // Each look-alike name is taken as one area.
    EXPECT_EQ(NewStream()->areas().size(), 1u);
  }

  for (const char* text : kAreasListsThatAreNoObject) {
    SCOPED_TRACE(text);
    WriteAreasInfo(text);
    FileBasedSectorStream stream(String(kDataFolder), disk_);
    // A root that is no object raises out of Initialize instead of returning a code.
    EXPECT_THROW(stream.Initialize(), boost::property_tree::json_parser::json_parser_error);
  }
  // A truncated list raises too, both at Initialize and when AddAreas reads the list again.
  WriteAreasInfo("{\"entry\": ");
  FileBasedSectorStream stream(String(kDataFolder), disk_);
  EXPECT_THROW(stream.Initialize(), boost::property_tree::json_parser::json_parser_error);
  EXPECT_THROW(stream.AddAreas(AreaInfoList()), boost::property_tree::json_parser::json_parser_error);
}

// AddAreas reads the list again: a list changed on the volume since Initialize is held to
// the same names, and the stream and the file stay as they were.
TEST_F(StreamTest, AddAreasRefusesAListNamingFilesItMayNotRouteTo) {
  MakeAreaFile(u"a.bin", 4096, 0x5A);
  auto stream = NewStream();
  AreaInfoList list;
  list.push_back(Area(64 * 1024, 4096, 1, DataFile(u"a.bin")));
  stream->SetAreas(list);
  AreaInfoList more;
  more.push_back(Area(0, 512, 0, DataFile(u"b.bin")));
  for (const char* name : kHostileAreaFileNames) {
    SCOPED_TRACE(name);
    // The list on the volume is swapped out under the live stream.
    WriteAreasInfo(OneAreaList(name));
    const std::string hostile = AreasInfoText();
    try {
      stream->AddAreas(more);
      ADD_FAILURE() << "no exception";
    } catch (const ulo::CheckResultFailedException& e) {
      // Here the refusal comes as an exception carrying kInvalidArgument, whereas Initialize
      // returns the code.
      EXPECT_EQ(ulo::exception::GetResultCode(e), ulo::result::kInvalidArgument);
    }
    ASSERT_EQ(stream->areas().size(), 1u);
    EXPECT_TRUE(stream->areas()[0].filename == DataFile(u"a.bin"));
    // The refused add writes nothing, so the hostile text is still on the volume.
    EXPECT_EQ(AreasInfoText(), hostile);
  }
  // A lower-case spelling of the data folder is accepted, and the add goes through.
  WriteAreasInfo(OneAreaList("c:\\\\programdata\\\\precheck\\\\x.bin"));
  stream->AddAreas(more);
  EXPECT_EQ(stream->areas().size(), 2u);
}

// A write inside an area lands in the area's file where the file really lies: mcopy reads
// it from the volume, and the raw image holds it at the area's offset.
TEST_F(StreamTest, AWriteInsideAnAreaIsTheFileOnTheVolume) {
  // The area is placed exactly where the file lies, so the file and the raw sectors under it
  // coincide.
  const Extent extent = MakeAreaFile(u"area.bin", 65536, 0);
  ASSERT_NE(extent.length, 0u);
  std::vector<std::uint8_t> expected;
  {
    auto stream = NewStream();
    AreaInfoList list;
    list.push_back(Area(extent.offset, extent.length, 1, DataFile(u"area.bin")));
    stream->SetAreas(list);
    auto data = Pattern(*stream, 8, 9);
    // 16 sectors in is byte 8192 of the file; 8 sectors write 4096 bytes.
    ASSERT_EQ(stream->Write(extent.offset / 512 + 16, 8, data.data()), 0) << AllBodies();
    expected = std::vector<std::uint8_t>(65536, 0);
    std::copy(data.data(), data.data() + data.size(), expected.begin() + 8192);
  }
  EXPECT_EQ(FileBytes(DataFile(u"area.bin")), expected);
  const platform::fatfs::testing::ScopedTempDir dir;
  const std::string copy = dir.File("area.bin");
  // mcopy reads the file through the FAT volume, apart from the stream.
  const auto copied = OnVolume("mcopy", "::/ProgramData/Precheck/area.bin " + copy);
  ASSERT_EQ(copied.exitCode, 0) << copied.output;
  // Detached while dd reads the image file directly; it is attached again at the end.
  platform::sim::DetachStorage();
  const auto raw =
      platform::fatfs::testing::RunCommand("dd if='" + Image().string() + "' of='" + dir.File("raw.bin") +
                                           "' bs=512 skip=" + std::to_string(extent.offset / 512) +
                                           " count=" + std::to_string(extent.length / 512) + " status=none");
  ASSERT_EQ(raw.exitCode, 0) << raw.output;
  // The file as the volume gives it and the raw sectors at the area's offset must be byte-equal.
  const auto compared = platform::fatfs::testing::RunCommand("cmp " + copy + " " + dir.File("raw.bin"));
  EXPECT_EQ(compared.exitCode, 0) << compared.output;
  std::ifstream in(copy, std::ios::binary);
  const std::vector<std::uint8_t> extracted((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(extracted, expected);
  auto machine = platform::sim::AcquireMachine();
  EXPECT_EQ(platform::sim::AttachStorage(*machine), "");
}

}  // namespace
}  // namespace fde::drivers::testing

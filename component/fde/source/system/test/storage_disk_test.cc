// Disks of the machine maker's profiles: enumeration, opening, the system and boot disks,
// properties and the raw sector stream.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "endpoint/common/aligned_buffer.h"
#include "platform/error.h"
#include "storage_machine_fixture.h"
#include "system/com_initialization_guard.h"
#include "system/partitions/gpt_parser.h"
#include "system/partitions/mbr_parser.h"
#include "system/storage/dasd_sector_stream.h"
#include "system/storage/disk_object.h"
#include "system/storage/disk_properties.h"
#include "system/storage/esp_location.h"

namespace fde::system::testing {
namespace {

using storage::DiskObject;
using storage::String;

// Copies the String's data and size into a std::u16string so EXPECT_EQ can compare it with
// literals and print it.
std::u16string Text(const String& s) { return std::u16string(s.data(), s.size()); }

void MakeEmptyImage(const std::filesystem::path& path) {
  { std::ofstream create(path, std::ios::binary | std::ios::trunc); }
  // 8 << 20 = 8388608 zero bytes with no partition table, so the disk has neither a partitioning
  // style nor volumes.
  std::filesystem::resize_file(path, 8ull << 20);
}

TEST_F(StorageMachineTest, EnumeratesTheBootDiskWithItsVolumes) {
  ulo::types::vector_t<std::shared_ptr<DiskObject>> disks;
  ASSERT_EQ(storage::helpers::Enumerate(tracer(), disks), 0) << AllBodies();
  // The profile has exactly one disk, numbered 0.
  ASSERT_EQ(disks.size(), 1u);
  EXPECT_EQ(disks[0]->GetDiskNumber(), 0u);
  EXPECT_EQ(Text(disks[0]->GetName()), u"\\\\.\\PhysicalDrive0");
  // The EFI system partition and C:; the reserved partition is no volume.
  ASSERT_EQ(disks[0]->GetVolumes().size(), 2u);
  std::shared_ptr<storage::VolumeObject> mounted;
  // FindMountedVolume picks C:, whose single extent is checked next.
  ASSERT_TRUE(disks[0]->FindMountedVolume(mounted));
  storage::ExtentList extents;
  ASSERT_EQ(disks[0]->GetExtents(mounted->GetName(), extents), 0);
  ASSERT_EQ(extents.size(), 1u);
  // Worked number: 2048 alignment sectors + 204800 sectors of the 100 MiB ESP + 32768 sectors of
  // the 16 MiB reserved partition = 239616 sectors, × 512 = 122683392 bytes.
  EXPECT_EQ(extents[0].offset, (2048ull + 2 * 1024 * 100 + 2 * 1024 * 16) * 512);
  // A volume name that belongs to no volume on the disk yields kNotFound rather than an empty
  // list.
  EXPECT_EQ(disks[0]->GetExtents(u"\\\\?\\VOLUME{nothing}", extents), ulo::result::kNotFound);

  // A number no disk has still opens, without volumes; its properties do not.
  std::shared_ptr<DiskObject> missing;
  // Disk number 7 is not in the profile, yet OpenDisk succeeds; the failure only shows once
  // properties are asked for.
  ASSERT_EQ(storage::helpers::OpenDisk(tracer(), 7u, missing), 0);
  EXPECT_TRUE(missing->GetVolumes().empty());
  std::shared_ptr<storage::DiskProperties> properties;
  EXPECT_LT(missing->GetDiskProperties(properties), 0);
  // On failure the out pointer stays null, so callers cannot use a half-built object.
  EXPECT_EQ(properties, nullptr);
}

TEST_F(StorageMachineTest, SystemDiskAndBootDisk) {
  String systemDisk;
  ASSERT_EQ(storage::GetSystemDiskName(tracer(), systemDisk), 0) << AllBodies();
  EXPECT_EQ(Text(systemDisk), u"\\\\.\\PhysicalDrive0");

  // GetBootDiskName takes the COM guard, so COM must be initialised first; GetSystemDiskName does
  // not need it.
  ComGuardPtr com;
  ASSERT_EQ(InitializeCom(tracer(), com), 0);
  String bootDisk;
  ASSERT_EQ(storage::GetBootDiskName(tracer(), *com, bootDisk), 0) << AllBodies();
  EXPECT_EQ(Text(bootDisk), u"\\\\.\\PhysicalDrive0");
  EXPECT_TRUE(HasBody("fde::system::storage::GetBootDiskName(): Boot volume name: \\\\.\\HarddiskVolume1"));
}

TEST_F(StorageMachineTest, DiskProperties) {
  std::shared_ptr<DiskObject> disk;
  // A lower-case device name opens the same disk, so the name match ignores case.
  ASSERT_EQ(storage::helpers::OpenDisk(tracer(), String(u"\\\\.\\physicaldrive0"), disk), 0);
  std::shared_ptr<storage::DiskProperties> p;
  ASSERT_EQ(disk->GetDiskProperties(p), 0);
  std::uint32_t bus = 0;
  EXPECT_EQ(p->GetBusType(bus), 0);
  EXPECT_EQ(bus, 11u);  // SATA
  std::uint16_t sectorSize = 0;
  EXPECT_EQ(p->GetSectorSize(sectorSize), 0);
  EXPECT_EQ(sectorSize, 512);
  std::uint64_t size = 0;
  EXPECT_EQ(p->GetDiskSize(size), 0);
  // 200 << 20 = 209715200 bytes, the same size RawStreamChecksItsArguments sees as 409600 sectors.
  EXPECT_EQ(size, 200ull << 20);
  storage::PartitioningStyle style{};
  EXPECT_EQ(p->GetPartitioningStyle(style), 0);
  EXPECT_EQ(style, storage::PartitioningStyle::Gpt);
  bool answer = true;
  EXPECT_EQ(p->IsWriteProtected(answer), 0);
  EXPECT_FALSE(answer);
  EXPECT_TRUE(HasBody("fde::system::storage::DiskProperties::IsWriteProtected() returned 0x00000000 code, message: "
                      "disk is writable"));
  EXPECT_EQ(p->HasPartitions(answer), 0);
  EXPECT_TRUE(answer);
  EXPECT_EQ(p->HasExtendedPartition(answer), 0);
  EXPECT_FALSE(answer);
  storage::KnownPartitionType esp;
  esp.gptType = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11, 0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
  EXPECT_EQ(p->HasPartitionsOfType(esp, answer), 0);
  EXPECT_TRUE(answer);
  // A type carrying only an MBR byte is refused with kInvalidArgument on this GPT disk instead of
  // being answered false.
  EXPECT_EQ(p->HasPartitionsOfType(storage::KnownPartitionType{0x07, {}}, answer),
            ulo::result::kInvalidArgument);
  EXPECT_EQ(p->IsSystemDisk(answer), 0);
  EXPECT_TRUE(answer);
  EXPECT_EQ(p->IsTrimSupported(answer), 0);
  EXPECT_TRUE(answer);
  String serial;
  EXPECT_EQ(p->GetDiskSerialNumber(serial), 0);
  EXPECT_EQ(Text(serial), u"SIM0000000000001");
  EXPECT_FALSE(p->IsRemovable());
  EXPECT_EQ(p->NotifyKernelAboutDiskLayoutChanges(), 0);
}

TEST(DiskNames, NumberFromNameRoundTrips) {
  struct Case {
    const char16_t* name;
    ulo::ResultCode result;
    std::uint32_t number;
  };
  // Every malformed name yields kUnexpected.
  const ulo::ResultCode bad = ulo::result::kUnexpected;
  // Rules the cases pin down: decimal digits only, no leading zero, no sign, no trailing
  // characters, the full prefix required, and a value that fits 32 bits, so 4294967295 is accepted
  // and 4294967296 refused.
  const Case cases[] = {
      {u"\\\\.\\physicaldrive12", 0, 12},     {u"\\\\.\\PhysicalDrive0", 0, 0},
      {u"\\\\.\\PhysicalDrive4294967295", 0, 4294967295u},
      {u"\\\\.\\PhysicalDrive012", bad, 0},   {u"\\\\.\\PhysicalDrive-1", bad, 0},
      {u"\\\\.\\PhysicalDrive+3", bad, 0},    {u"\\\\.\\PhysicalDrive4294967296", bad, 0},
      {u"PhysicalDrive3", bad, 0},            {u"\\\\.\\PhysicalDrive", bad, 0},
      {u"\\\\.\\PhysicalDrive3x", bad, 0},
  };
  for (const Case& c : cases) {
    // Seeded with 77 and checked only on success, so failing cases set no rule on whether the
    // output is written.
    std::uint32_t number = 77;
    EXPECT_EQ(storage::helpers::GetDiskNumberFromName(String(c.name), nullptr, number), c.result)
        << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    if (c.result == 0) {
      EXPECT_EQ(number, c.number);
    }
  }
}

TEST_F(StorageMachineTest, RawStreamChecksItsArguments) {
  std::shared_ptr<DiskObject> disk;
  ASSERT_EQ(storage::helpers::OpenDisk(tracer(), 0u, disk), 0);
  std::shared_ptr<fde::streams::ISectorStream> stream;
  ASSERT_EQ(disk->OpenStream(stream, storage::StreamAccess::ReadOnly), 0);
  const std::uint64_t sectors = stream->GetStreamSize();
  // 209715200 / 512 = 409600 sectors.
  EXPECT_EQ(sectors, (200ull << 20) / 512);
  EXPECT_EQ(stream->GetSectorSize(), 512);
  EXPECT_EQ(stream->GetIoAlignment(), 12);
  fde::streams::AlignedBuffer buffer;
  // 8 × 512 + 4096 = 8192 bytes, room for the 8-sector reads and for the shifted pointer below.
  ASSERT_EQ(buffer.Allocate(12, 8 * 512 + 4096), 0);
  const ulo::ResultCode refused = ulo::result::kInvalidArgument;
  // 409592 + 8 ends exactly at 409600, the last sector, and is accepted; one sector later, 409601
  // is past the end.
  EXPECT_EQ(stream->Read(sectors - 8, 8, buffer.data()), 0);
  EXPECT_EQ(stream->Read(sectors - 7, 8, buffer.data()), refused);
  // first + count wraps past 2^64, so the stream must check for overflow and not only compare the
  // end with the size.
  EXPECT_EQ(stream->Read(~0ull - 2, 8, buffer.data()), refused);
  // Shifting the buffer by 512 bytes breaks the stream's required alignment.
  EXPECT_EQ(stream->Read(0, 1, buffer.data() + 512), refused);
  EXPECT_EQ(stream->Read(0, 1, nullptr), refused);
  EXPECT_EQ(stream->SetStreamSize(1), ulo::result::kNotSupported);
  // The protective MBR's signature comes through.
  ASSERT_EQ(stream->Read(0, 1, buffer.data()), 0);
  EXPECT_EQ(buffer.data()[510], 0x55);
  EXPECT_EQ(buffer.data()[511], 0xAA);
  // A read-only stream's device refuses writes.
  EXPECT_LT(stream->Write(0, 1, buffer.data()), 0);
  EXPECT_TRUE(HasBody("fde::system::storage::DasdSectorStream::WriteDirect() returned " +
                      std::string("0x80000045 code, message: failed to write")))
      << AllBodies();

  // A read-write stream writes through to the image.
  std::shared_ptr<fde::streams::ISectorStream> writable;
  ASSERT_EQ(disk->OpenStream(writable, storage::StreamAccess::ReadWrite), 0);
  std::memset(buffer.data(), 0x5A, 512);
  const std::uint64_t last = sectors - 1;  // inside the backup GPT's free tail? the last sector is its header
  // Sector 409599 − 100 = 409499 is saved first and restored at the end, so the shared image is
  // unchanged for later tests.
  ASSERT_EQ(writable->Read(last - 100, 1, buffer.data()), 0);
  std::vector<std::uint8_t> saved(buffer.data(), buffer.data() + 512);
  std::memset(buffer.data(), 0x5A, 512);
  ASSERT_EQ(writable->Write(last - 100, 1, buffer.data()), 0);
  std::memset(buffer.data(), 0, 512);
  // Read back through the read-only stream: a write on one stream of the disk shows in another.
  ASSERT_EQ(stream->Read(last - 100, 1, buffer.data()), 0);
  EXPECT_EQ(buffer.data()[0], 0x5A);
  std::memcpy(buffer.data(), saved.data(), 512);
  ASSERT_EQ(writable->Write(last - 100, 1, buffer.data()), 0);
}

TEST_F(StorageMachineTest, PartitionTablesOfTheDisk) {
  std::shared_ptr<DiskObject> disk;
  ASSERT_EQ(storage::helpers::OpenDisk(tracer(), 0u, disk), 0);
  bool isGpt = false;
  ASSERT_EQ(storage::gpt::GptRecognize(tracer(), *disk, isGpt), 0);
  EXPECT_TRUE(isGpt);
  storage::gpt::PartitionList partitions;
  ASSERT_EQ(storage::gpt::ParseGptPartitions(tracer(), *disk, partitions), 0) << AllBodies();
  // At least the ESP, the reserved partition and C:, which is index 2.
  ASSERT_GE(partitions.size(), 3u);
  // Starts at 2048 × 512 = 1048576 bytes and is 100 << 20 = 104857600 bytes long.
  EXPECT_EQ(partitions[0].extent, (fde::Extent{2048 * 512, 100ull << 20}));
  EXPECT_GT(partitions[0].volumeDataOffset, 0u);  // the FAT32 ESP
  EXPECT_GT(partitions[2].volumeDataOffset, 0u);  // C:

  String path;
  ASSERT_EQ(storage::GetEspPartitionSystemPathOnDisk(tracer(), 0, path), 0) << AllBodies();
  EXPECT_EQ(Text(path), u"\\\\.\\Harddisk0Partition1");
  EXPECT_TRUE(HasBody("fde::system::storage::GetEspPartitionInfoOnDisk(): Found ESP partition on disk "
                      "\\\\.\\PhysicalDrive0, number: 1, name: 'EFI system partition'"));
  // Disk 5 does not exist, so no ESP path is produced.
  EXPECT_LT(storage::GetEspPartitionSystemPathOnDisk(tracer(), 5, path), 0);

  // The protective MBR is refused by the MBR parser.
  storage::mbr::EbrList ebrs;
  storage::mbr::PartitionList mbrPartitions;
  // The GPT disk's protective MBR is refused with kUnspecifiedError instead of being parsed into
  // partitions.
  EXPECT_EQ(storage::mbr::ParseMbrPartitionsAndEbrList(tracer(), *disk, ebrs, mbrPartitions, false),
            ulo::result::kUnspecifiedError);
}

TEST_F(BiosStorageMachineTest, MbrDisk) {
  std::shared_ptr<DiskObject> disk;
  ASSERT_EQ(storage::helpers::OpenDisk(tracer(), 0u, disk), 0);
  ASSERT_EQ(disk->GetVolumes().size(), 1u);
  storage::mbr::EbrList ebrs;
  storage::mbr::PartitionList partitions;
  ASSERT_EQ(storage::mbr::ParseMbrPartitionsAndEbrList(tracer(), *disk, ebrs, partitions, false), 0) << AllBodies();
  ASSERT_EQ(partitions.size(), 1u);
  EXPECT_TRUE(partitions[0].isActive);
  EXPECT_EQ(partitions[0].type, 0x0C);
  // Starts at 1 MiB and ends at 64 MiB: 67108864 − 1048576 = 66060288 bytes.
  EXPECT_EQ(partitions[0].extent, (fde::Extent{2048 * 512, (64ull << 20) - 2048 * 512}));
  EXPECT_GT(partitions[0].volumeDataOffset, 0u);
  EXPECT_TRUE(ebrs.empty());

  std::shared_ptr<storage::DiskProperties> p;
  ASSERT_EQ(disk->GetDiskProperties(p), 0);
  storage::PartitioningStyle style{};
  EXPECT_EQ(p->GetPartitioningStyle(style), 0);
  EXPECT_EQ(style, storage::PartitioningStyle::Mbr);
  bool found = false;
  EXPECT_EQ(p->HasPartitionsOfType(storage::KnownPartitionType{0x0C, {}}, found), 0);
  EXPECT_TRUE(found);
  EXPECT_EQ(p->HasExtendedPartition(found), 0);
  EXPECT_FALSE(found);
  EXPECT_TRUE(HasBody("fde::system::storage::DiskProperties::HasExtendedPartition() returned 0x00000000 code, "
                      "message: no extended partitions found"));

  String path;
  // The ESP lookup needs a GPT disk; LocateSystemPartition refuses this MBR disk and traces the
  // style value it found against the one it wants.
  EXPECT_EQ(storage::GetEspPartitionSystemPathOnDisk(tracer(), 0, path), ulo::result::kInvalidArgument);
  EXPECT_TRUE(HasBody("fde::system::storage::helpers::LocateSystemPartition() returned 0x80000046 code, message: "
                      "Partition style is not GPT: 0, but should be 1"));
  // Preset to true so the test proves GptRecognize writes false rather than leaving the value.
  bool isGpt = true;
  EXPECT_EQ(storage::gpt::GptRecognize(tracer(), *disk, isGpt), 0);
  EXPECT_FALSE(isGpt);
}


// A second, uninitialised disk holds no volume: only the device-interface pass finds it.
TEST_F(BiosStorageMachineTest, DiskWithoutVolumesIsEnumerated) {
  {
    // Scoped so the machine handle lives only during setup and is gone before enumeration runs.
    auto machine = platform::sim::AcquireMachine();
    ASSERT_TRUE(machine);
    MakeEmptyImage(machine->Folder() / "disks" / "disk1.img");
    platform::sim::Description disk;
    disk.put("image", "disks/disk1.img");
    // Appends an unnamed entry to the disks section; AttachStorage signals success with an empty
    // string.
    machine->Tree().get_child(platform::sim::kDisksSection).push_back({"", disk});
    ASSERT_EQ(platform::sim::AttachStorage(*machine), "");
  }
  ulo::types::vector_t<std::shared_ptr<storage::DiskObject>> disks;
  ASSERT_EQ(storage::helpers::Enumerate(tracer(), disks), 0) << AllBodies();
  ASSERT_EQ(disks.size(), 2u);
  EXPECT_EQ(disks[1]->GetDiskNumber(), 1u);
  EXPECT_TRUE(disks[1]->GetVolumes().empty());
  std::shared_ptr<storage::DiskProperties> properties;
  ASSERT_EQ(disks[1]->GetDiskProperties(properties), 0);
  // Preset to Mbr so Unknown proves the call wrote the value; found is preset to true for the same
  // reason.
  storage::PartitioningStyle style = storage::PartitioningStyle::Mbr;
  EXPECT_EQ(properties->GetPartitioningStyle(style), 0);
  EXPECT_EQ(style, storage::PartitioningStyle::Unknown);
  bool found = true;
  EXPECT_EQ(properties->HasPartitionsOfType(storage::KnownPartitionType{0x07, {}}, found), 0);
  EXPECT_FALSE(found);
  EXPECT_EQ(properties->IsSystemDisk(found), 0);
  EXPECT_FALSE(found);
}

}  // namespace
}  // namespace fde::system::testing

namespace fde::system::testing {
namespace {

// Sets the value of Win32_OperatingSystem's BootDevice in the machine's WMI answers.
void SetBootDevice(platform::sim::Description& tree, const std::string& value) {
  // Visits every namespace and skips any without classes; every BootDevice property of every
  // Win32_OperatingSystem instance is set, and if none exists the tree is left unchanged without
  // error.
  for (auto& [unused, space] : tree.get_child("wmi.namespaces")) {
    auto classes = space.get_child_optional("classes");
    if (!classes) continue;
    for (auto& [unused2, cls] : *classes) {
      if (cls.get<std::string>("name", "") != "Win32_OperatingSystem") continue;
      for (auto& [unused3, instance] : cls.get_child("instances"))
        for (auto& [unused4, property] : instance.get_child("properties"))
          if (property.get<std::string>("name", "") == "BootDevice") property.put("value", value);
    }
  }
}

TEST_F(BiosStorageMachineTest, BootDeviceForms) {
  ComGuardPtr com;
  ASSERT_EQ(InitializeCom(tracer(), com), 0);
  struct Case {
    const char* bootDevice;
    std::uint32_t result;
    const char* line;
  };
  // The uppercase "\DEVICE\" form is accepted although the traced rule names "\device\", so the
  // prefix check ignores case; "\Device" is refused as too short.
  const Case cases[] = {
      {"\\DEVICE\\HarddiskVolume1", 0, "fde::system::storage::GetBootDiskName(): Boot volume name: \\\\.\\HarddiskVolume1"},
      {"\\??\\HarddiskVolume1", 0x80000040,
       "fde::system::storage::GetBootDiskName() returned 0x80000040 code, message: BootDevice doesn't start with "
       "\\device\\"},
      {"\\Device", 0x80000040, "fde::system::storage::GetBootDiskName() returned 0x80000040 code, message: BootDevice too short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bootDevice);
    // The tree is changed before each call; ClearLines keeps HasBody to this case's trace.
    SetBootDevice(Tree(), c.bootDevice);
    ClearLines();
    String name;
    // Codes are kept as std::uint32_t in the table and cast back to ResultCode for the comparison.
    EXPECT_EQ(storage::GetBootDiskName(tracer(), *com, name), static_cast<ulo::ResultCode>(c.result));
    EXPECT_TRUE(HasBody(c.line)) << AllBodies();
  }
}

}  // namespace
}  // namespace fde::system::testing

// The description's view of Windows where a disk image cannot show it (a volume's file
// system, retrieval-pointer base, device type and extents; a disk's drive type and extended
// partition), and superfloppy disks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/ioctl.h"
#include "platform/volume.h"
#include "storage_fixture.h"

namespace platform {
namespace {

using storage_testing::DiskPlan;
using storage_testing::Handle;
using storage_testing::StorageMachine;

// Little-endian read; the top byte is widened to 32 bits before the 24-bit shift so it does not
// land in the sign bit of an int.
std::uint32_t Le32(const std::uint8_t* b) {
  return b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t(b[3]) << 24);
}
// Low word first, then the high word shifted up by 32.
std::uint64_t Le64(const std::uint8_t* b) { return Le32(b) | (std::uint64_t(Le32(b + 4)) << 32); }

// Read-only access with read and write sharing, so it also opens volumes and disks that other
// handles hold open.
HANDLE OpenDevice(const std::u16string& name) {
  return CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                     nullptr);
}

// One MBR disk: C: (FAT16) and an unformatted second partition named V:.
DiskPlan TwoVolumes(std::function<void(boost::property_tree::ptree&)> adjust) {
  // A 48 MiB disk with partitions at 1–17 MiB and 17–33 MiB; V: has no file system, so what it
  // reports can only come from the overrides.
  DiskPlan plan;
  plan.size_mib = 48;
  plan.partitions = {{1, 16, "6", "16", "C:\\"}, {17, 16, "7", "", "V:\\"}};
  plan.adjust = std::move(adjust);
  return plan;
}

// Puts `json` (an object's fields) into the disk entry's second volume.
void SecondVolume(boost::property_tree::ptree& disk, const std::string& field, const std::string& json) {
  // The JSON value is wrapped in a one-field object so read_json can parse it; field "virtual"
  // with json "true" parses {"virtual": true}.
  std::istringstream in("{\"" + field + "\": " + json + "}");
  boost::property_tree::ptree parsed;
  boost::property_tree::read_json(in, parsed);
  auto& volumes = disk.get_child("volumes");
  // The second entry of volumes; the disk entry must already hold at least two volumes, as
  // TwoVolumes guarantees.
  auto second = std::next(volumes.begin());
  second->second.put_child(field, parsed.get_child(field));
}

TEST(StorageOverridesTest, VolumeAnswersFollowTheDescription) {
  // drive_type is set on the disk entry, and all the other overrides go only to V:, so C: serves
  // as the unchanged comparison.
  StorageMachine machine({TwoVolumes([](boost::property_tree::ptree& disk) {
    disk.put("drive_type", 5);
    SecondVolume(disk, "file_system", "\"NTFS\"");
    SecondVolume(disk, "virtual", "true");
    SecondVolume(disk, "retrieval_pointer_base", "false");
    SecondVolume(disk, "extents",
                 "[{\"disk\": 0, \"offset\": 1048576, \"length\": 512}, {\"disk\": 3, \"offset\": 0, \"length\": 0}]");
  })});
  // The disk's drive_type override comes back unchanged from GetDriveTypeW on the physical drive.
  EXPECT_EQ(GetDriveTypeW(u"\\\\.\\PhysicalDrive0\\"), 5u);

  char16_t name[32] = {};
  ASSERT_TRUE(GetVolumeInformationW(u"V:\\", nullptr, 0, nullptr, nullptr, nullptr, name, 32));
  EXPECT_EQ(std::u16string(name), u"NTFS");

  Handle volume(OpenDevice(u"\\\\.\\V:"));
  ASSERT_TRUE(volume.valid());
  std::uint8_t number[12] = {};
  std::uint32_t returned = 0;
  ASSERT_TRUE(DeviceIoControl(volume.get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, number, 12, &returned, nullptr));
  // The first four bytes of the device-number answer are the device type, which virtual = true
  // changes.
  EXPECT_EQ(Le32(number), 0x24u);  // FILE_DEVICE_VIRTUAL_DISK
  std::uint8_t base[8] = {};
  // retrieval_pointer_base = false makes the call fail even though V: exists and opened.
  EXPECT_FALSE(DeviceIoControl(volume.get(), FSCTL_GET_RETRIEVAL_POINTER_BASE, nullptr, 0, base, 8, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);

  // Two extents: a one-extent buffer gets the count and ERROR_MORE_DATA, as Windows does.
  std::vector<std::uint8_t> extents(32);
  // 32 bytes hold the 8-byte header and exactly one 24-byte extent, one short of the two extents
  // described.
  EXPECT_FALSE(DeviceIoControl(volume.get(), IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, extents.data(), 32,
                               &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(Le32(extents.data()), 2u);
  // 8 + 2 × 24 = 56 bytes fits both extents, and the call reports all 56 as returned.
  extents.assign(8 + 2 * 24, 0);
  ASSERT_TRUE(DeviceIoControl(volume.get(), IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, extents.data(),
                              static_cast<std::uint32_t>(extents.size()), &returned, nullptr));
  EXPECT_EQ(returned, 56u);
  // The first extent starts at byte 8: disk number at 8, offset at 16, length at 24; the second
  // starts at 32 with its disk number.
  EXPECT_EQ(Le64(extents.data() + 16), 1048576u);
  EXPECT_EQ(Le64(extents.data() + 24), 512u);
  // The second extent names disk 3 with zero length and is reported as given, although the machine
  // has only disk 0.
  EXPECT_EQ(Le32(extents.data() + 32), 3u);

  // The volume without overrides keeps the image's answers.
  Handle system(OpenDevice(u"\\\\.\\C:"));
  ASSERT_TRUE(system.valid());
  // The same buffers are reused for C:, whose answers come from the image as usual.
  ASSERT_TRUE(DeviceIoControl(system.get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, number, 12, &returned, nullptr));
  EXPECT_EQ(Le32(number), FILE_DEVICE_DISK);
  EXPECT_TRUE(DeviceIoControl(system.get(), FSCTL_GET_RETRIEVAL_POINTER_BASE, nullptr, 0, base, 8, &returned, nullptr));
}

// Whether the drive layout lists an extended partition, whatever the table holds.
bool LayoutHasExtendedPartition() {
  Handle disk(OpenDevice(u"\\\\.\\PhysicalDrive0"));
  // A 48-byte layout header plus room for 64 partition entries of 144 bytes each.
  std::vector<std::uint8_t> layout(48 + 144 * 64);
  std::uint32_t returned = 0;
  EXPECT_TRUE(DeviceIoControl(disk.get(), IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, layout.data(),
                              static_cast<std::uint32_t>(layout.size()), &returned, nullptr));
  // The entry count sits at offset 4 of the header, after the partition style.
  const std::uint32_t count = Le32(layout.data() + 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Byte 32 of an MBR entry is its partition type; 0x05 and 0x0F are the two values this check
    // treats as extended.
    const std::uint8_t type = layout[48 + 144 * i + 32];
    if (type == 0x05 || type == 0x0F) return true;
  }
  return false;
}

TEST(StorageOverridesTest, TheExtendedPartitionWindowsSeesCanDisagreeWithTheTable) {
  {
    StorageMachine plain({TwoVolumes(nullptr)});
    EXPECT_FALSE(LayoutHasExtendedPartition());
  }
  {
    StorageMachine seen({TwoVolumes([](auto& disk) { disk.put("windows_extended_partition", true); })});
    EXPECT_TRUE(LayoutHasExtendedPartition());
  }
  // The table here really holds a type-5 partition from 17 MiB over 30 MiB, and the override hides
  // it from the layout.
  DiskPlan chain;
  chain.size_mib = 48;
  chain.partitions = {{1, 16, "6", "16", "C:\\"}, {17, 30, "5", "", ""}};
  chain.adjust = [](auto& disk) { disk.put("windows_extended_partition", false); };
  StorageMachine hidden({chain});
  EXPECT_FALSE(LayoutHasExtendedPartition());
}

TEST(StorageOverridesTest, MalformedOverridesAreRefusedNamingTheField) {
  struct Case {
    std::function<void(boost::property_tree::ptree&)> adjust;
    std::string message;
  };
  // Each message names the field by its path in the description, with zero-based indices, so
  // volumes[1] is V:, the second volume.
  const std::vector<Case> cases = {
      {[](auto& d) { d.put("drive_type", 7); }, "disks[0].drive_type: 7 is too large"},
      // A number one past a field's limit was once let through by the digit-wise check.
      {[](auto& d) { d.put("bus", 256); }, "disks[0].bus: unknown bus type '256'"},
      {[](auto& d) { d.put("windows_extended_partition", "maybe"); },
       "disks[0].windows_extended_partition: expected true or false, got 'maybe'"},
      {[](auto& d) { SecondVolume(d, "virtual", "1"); }, "disks[0].volumes[1].virtual: expected true or false, got '1'"},
      {[](auto& d) { SecondVolume(d, "extents", "[{\"disk\": 0, \"offset\": 1}]"); },
       "disks[0].volumes[1].extents[0].length: missing"},
      {[](auto& d) { SecondVolume(d, "extents", "[{\"disk\": 0, \"offset\": 1, \"length\": 18446744073709551615}]"); },
       "disks[0].volumes[1].extents[0].length: 18446744073709551615 is too large"},
      {[](auto& d) { SecondVolume(d, "file_system", "{\"a\": 1}"); },
       "disks[0].volumes[1].file_system: expected a name of at most 32 characters"},
  };
  for (const Case& c : cases) {
    // Built unattached so the constructor does not assert on the load; the test calls LoadMachine
    // itself and compares its message.
    StorageMachine machine({TwoVolumes(c.adjust)}, false);
    EXPECT_EQ(sim::LoadMachine(machine.Folder()), c.message);
  }
}

TEST(StorageOverridesTest, ASuperfloppyIsOneWholeDiskPartitionFromTheFirstByte) {
  DiskPlan plan;
  plan.size_mib = 16;
  // With no partitions, sfdisk writes only an empty MBR, and the machine stays unloaded so the
  // image can still change.
  StorageMachine machine({plan}, false);
  // mkfs.fat without an offset writes its boot sector over sector 0, replacing the MBR, so the
  // whole disk becomes one file system.
  auto mkfs = storage_testing::Run({"mkfs.fat", machine.ImagePath(0)});
  ASSERT_EQ(mkfs.status, 0) << mkfs.output;
  machine.Load();
  Handle disk(OpenDevice(u"\\\\.\\PhysicalDrive0"));
  // Room for the header and four entries, more than the single entry expected.
  std::vector<std::uint8_t> layout(48 + 144 * 4);
  std::uint32_t returned = 0;
  ASSERT_TRUE(DeviceIoControl(disk.get(), IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, layout.data(),
                              static_cast<std::uint32_t>(layout.size()), &returned, nullptr));
  EXPECT_EQ(Le32(layout.data()), PARTITION_STYLE_MBR);
  ASSERT_EQ(Le32(layout.data() + 4), 1u);
  // The entry starts at 48; its starting offset is at +8 and its length at +16, and it spans the
  // whole 16 MiB image, 16777216 bytes.
  EXPECT_EQ(Le64(layout.data() + 48 + 8), 0u);
  EXPECT_EQ(Le64(layout.data() + 48 + 16), 16u << 20);

  // Its volume is the FAT file system mkfs.fat wrote.
  char16_t volume[64] = {};
  // Only the first volume is looked at; this machine has no other disk.
  HANDLE search = FindFirstVolumeW(volume, 64);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  FindVolumeClose(search);
  char16_t name[16] = {};
  ASSERT_TRUE(GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, nullptr, name, 16));
  // The name matches what FAT16 D: reports in the volume tests; this check does not pin the FAT
  // width mkfs.fat chose.
  EXPECT_EQ(std::u16string(name), u"FAT");
}

}  // namespace
}  // namespace platform

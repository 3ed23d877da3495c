// Disks of the simulated machine: the layouts the disk controls return, raw access and its
// protection, disk interface enumeration and the checks of the "disks" description.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/property_tree/json_parser.hpp>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/ioctl.h"
#include "platform/setupdi.h"
#include "platform/volume.h"
#include "storage_fixture.h"

namespace platform {
namespace {

using storage_testing::DiskPlan;
using storage_testing::Handle;
using storage_testing::StorageMachine;
using storage_testing::U;

// Assembles a little-endian 32-bit value from four bytes at offset at, so bytes 01 02 03 04 give
// 0x04030201; the top byte is widened to uint32 before its shift by 24 so that a byte of 0x80 or
// more does not overflow int. The caller must keep at+3 inside the vector, because operator[] does
// no bounds check.
std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}
// Two little-endian 32-bit halves, the low one first: bytes 00 00 10 00 00 00 00 00 give 0x100000,
// which is 1 MiB.
std::uint64_t Le64(const std::vector<std::uint8_t>& b, std::size_t at) {
  return Le32(b, at) | (std::uint64_t(Le32(b, at + 4)) << 32);
}

// Opens an existing device or path, sharing read and write with other handles. An access of 0 is
// enough for the query controls used below; raw writes need GENERIC_WRITE.
HANDLE OpenDevice(const std::u16string& name, std::uint32_t access) {
  return CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// The drive layout in the way the disk properties read it: doubling from 256 bytes.
std::vector<std::uint8_t> DriveLayout(HANDLE disk) {
  // A call that fails for any reason other than ERROR_INSUFFICIENT_BUFFER ends the loop with an
  // empty vector. Sizes run 256, 512 and so on up to 1 MiB. After a failure at 1 MiB the size
  // doubles once more, so 2 MiB is the last size tried before the empty vector that callers test
  // with ASSERT_FALSE(layout.empty()).
  for (std::uint32_t size = 256;; size *= 2) {
    std::vector<std::uint8_t> buffer(size);
    std::uint32_t returned = 0;
    if (DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buffer.data(), size, &returned, nullptr))
      return buffer;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size > (1u << 20)) return {};
  }
}

// Each test gets its own machine built from the standard disks, so what one test writes to an
// image does not carry over to the next.
class StorageDiskTest : public ::testing::Test {
 protected:
  StorageMachine machine_{storage_testing::StandardDisks()};
};

TEST_F(StorageDiskTest, LayoutAgreesWithSfdisk) {
  // Compares the two standard disks, PhysicalDrive0 and PhysicalDrive1, with sfdisk's reading of
  // the same image files.
  for (int disk = 0; disk < 2; ++disk) {
    Handle handle(OpenDevice(u"\\\\.\\PhysicalDrive" + U(std::to_string(disk)), 0));
    ASSERT_TRUE(handle.valid());
    const std::vector<std::uint8_t> layout = DriveLayout(handle.get());
    ASSERT_FALSE(layout.empty());

    auto json = storage_testing::Run({"sfdisk", "--json", machine_.ImagePath(disk)});
    ASSERT_EQ(json.status, 0) << json.output;
    std::istringstream in(json.output);
    boost::property_tree::ptree tree;
    boost::property_tree::read_json(in, tree);
    const auto& table = tree.get_child("partitiontable");
    std::vector<std::pair<std::uint64_t, std::uint64_t>> expected;
    for (const auto& [key, partition] : table.get_child("partitions"))
      expected.emplace_back(partition.get<std::uint64_t>("start") * 512, partition.get<std::uint64_t>("size") * 512);

    // The layout header holds the partition style at offset 0 and the entry count at 4. Entries of
    // 144 bytes begin at offset 48, so entry i begins at 48 + 144 * i.
    const std::uint32_t style = Le32(layout, 0);
    const std::uint32_t count = Le32(layout, 4);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reported;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::size_t entry = 48 + 144 * i;
      // Inside an entry the style is at 0, the starting offset at 8, the length at 16 and the
      // partition number at 24. An MBR slot with number 0 has no partition, and sfdisk does not
      // list it.
      if (Le32(layout, entry + 24) == 0) continue;  // unused MBR slot
      EXPECT_EQ(Le32(layout, entry), style);
      reported.emplace_back(Le64(layout, entry + 8), Le64(layout, entry + 16));
    }
    // The order matters as well as the values: the vector comparison needs the controls and sfdisk
    // to list partitions in the same order.
    EXPECT_EQ(reported, expected) << "disk " << disk;
    if (table.get<std::string>("label") == "gpt") {
      EXPECT_EQ(style, PARTITION_STYLE_GPT);
      // The EFI system partition's type GUID in storage order at offset 32 of its record.
      const std::uint8_t esp[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                    0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
      // On GPT the union at offset 32 of the first entry holds the 16-byte type GUID. Number 1 is
      // expected for it.
      EXPECT_EQ(std::memcmp(&layout[48 + 32], esp, 16), 0);
      EXPECT_EQ(Le32(layout, 48 + 24), 1u);
    } else {
      EXPECT_EQ(style, PARTITION_STYLE_MBR);
      // MBR layouts come in whole tables of four slots, unused ones included. Offset 8 of the
      // header holds the MBR disk signature, and offset 32 of an entry holds its type byte.
      EXPECT_EQ(count % 4, 0u);
      EXPECT_EQ(Le32(layout, 8), 0x3f1a9c52u);
      EXPECT_EQ(layout[48 + 32], 0x0C);  // MBR type byte of the first slot
    }
  }
}

TEST_F(StorageDiskTest, PropertiesGeometryAndNumbers) {
  Handle disk(OpenDevice(u"\\\\.\\PhysicalDrive1", 0));
  ASSERT_TRUE(disk.valid());
  std::vector<std::uint8_t> geometry(40);
  std::uint32_t returned = 0;
  // The geometry block is 24 bytes, with bytes per sector at offset 20, followed by the disk size
  // at 24. That makes 40 bytes, and the size expected here is 96 MiB.
  ASSERT_TRUE(DeviceIoControl(disk.get(), IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, geometry.data(), 40,
                              &returned, nullptr));
  EXPECT_EQ(Le32(geometry, 20), 512u);
  EXPECT_EQ(Le64(geometry, 24), 96ull << 20);

  // The serial number through the two-call protocol of the device descriptor.
  std::uint8_t query[12] = {};
  std::vector<std::uint8_t> header(8);
  // The first call fetches only the 8-byte header, whose second field gives the full descriptor
  // size. The second call uses that size to fetch the whole descriptor.
  ASSERT_TRUE(DeviceIoControl(disk.get(), IOCTL_STORAGE_QUERY_PROPERTY, query, 12, header.data(), 8, &returned, nullptr));
  std::vector<std::uint8_t> descriptor(Le32(header, 4));
  ASSERT_TRUE(DeviceIoControl(disk.get(), IOCTL_STORAGE_QUERY_PROPERTY, query, 12, descriptor.data(),
                              static_cast<std::uint32_t>(descriptor.size()), &returned, nullptr));
  // The descriptor holds offsets into itself: product id at 16, serial number at 24, bus type at
  // 28. The strings they point to are NUL-terminated.
  EXPECT_EQ(Le32(descriptor, 28), BusTypeSata);
  EXPECT_EQ(descriptor[10], 0);  // not removable
  EXPECT_STREQ(reinterpret_cast<const char*>(&descriptor[Le32(descriptor, 24)]), "SN0001");
  EXPECT_STREQ(reinterpret_cast<const char*>(&descriptor[Le32(descriptor, 16)]), "SSD 1");

  // The first field of the query picks the property. The reply is 12 bytes long, and its byte 8 is
  // the flag checked here.
  std::uint8_t trim_query[12] = {8};
  std::vector<std::uint8_t> trim(12);
  ASSERT_TRUE(DeviceIoControl(disk.get(), IOCTL_STORAGE_QUERY_PROPERTY, trim_query, 12, trim.data(), 12, &returned, nullptr));
  EXPECT_EQ(returned, 12u);
  EXPECT_EQ(trim[8], 1);

  std::vector<std::uint8_t> number(12);
  // The device number block holds the device type at 0, the disk number at 4 and the partition
  // number at 8. PhysicalDrive1 must report disk number 1.
  ASSERT_TRUE(DeviceIoControl(disk.get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, number.data(), 12, &returned, nullptr));
  EXPECT_EQ(Le32(number, 0), FILE_DEVICE_DISK);
  EXPECT_EQ(Le32(number, 4), 1u);
  EXPECT_TRUE(DeviceIoControl(disk.get(), IOCTL_DISK_IS_WRITABLE, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_TRUE(DeviceIoControl(disk.get(), IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetDriveTypeW(u"\\\\.\\PhysicalDrive1\\"), DRIVE_FIXED);

  // A layout that does not fit is refused as a whole.
  std::vector<std::uint8_t> small(100);
  // A 100-byte buffer cannot hold even the 48-byte header plus one 144-byte entry. The call fails
  // with ERROR_INSUFFICIENT_BUFFER rather than filling part of the buffer, and DriveLayout relies
  // on exactly that signal to grow its buffer.
  EXPECT_FALSE(DeviceIoControl(disk.get(), IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, small.data(), 100, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(StorageDiskTest, InterfacesEnumerateDisksInOrder) {
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_DISK, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  std::vector<std::uint32_t> numbers;
  // Enumeration ends at the first failure, which must be ERROR_NO_MORE_ITEMS and not some other
  // error.
  for (std::uint32_t index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA data;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_DISK, index, &data)) {
      EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
      break;
    }
    // The detail record starts with its cbSize field, set to 6, and holds the path as UTF-16 from
    // offset 4. A size of 526 leaves room for 261 characters.
    std::vector<std::uint8_t> detail(526);
    detail[0] = 6;
    std::uint32_t required = 0;
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail.data(), 526, &required, nullptr));
    // required counts the 4-byte header, the path and its 2-byte terminator. A 40-character path
    // gives required 86, and (86 - 6) / 2 = 40 characters.
    std::u16string path((required - 6) / 2, u'\0');
    std::memcpy(path.data(), &detail[4], path.size() * 2);
    std::uint8_t tiny[8] = {6};
    // An 8-byte buffer is too small for any path, so the call must fail and report the size
    // problem.
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, tiny, 8, &required, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    Handle disk(OpenDevice(path, 0));
    ASSERT_TRUE(disk.valid()) << std::string(path.begin(), path.end());
    std::vector<std::uint8_t> number(12);
    std::uint32_t returned = 0;
    ASSERT_TRUE(DeviceIoControl(disk.get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, number.data(), 12, &returned, nullptr));
    numbers.push_back(Le32(number, 4));
  }
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  // The interfaces must come out in disk-number order, 0 and then 1, and no others.
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{0, 1}));
}

TEST_F(StorageDiskTest, RawWritesIntoMountedVolumesAreRefused) {
  // With FILE_FLAG_NO_BUFFERING, transfers must be whole sectors from aligned memory. The static
  // 4096-aligned buffer meets that for both 512- and 4096-byte transfers.
  Handle disk(CreateFileW(u"\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING, nullptr));
  ASSERT_TRUE(disk.valid());
  alignas(4096) static std::uint8_t sector[4096];
  std::uint32_t done = 0;

  // Sector 0 (outside every volume) is writable: rewrite it with what it holds.
  ASSERT_TRUE(ReadFile(disk.get(), sector, 512, &done, nullptr));
  // ReadFile advanced the position by 512, so the pointer goes back to 0 before sector 0 is
  // rewritten in place.
  ASSERT_TRUE(SetFilePointerEx(disk.get(), 0, nullptr, FILE_BEGIN));
  EXPECT_TRUE(WriteFile(disk.get(), sector, 512, &done, nullptr));
  // Space after the last volume is writable too.
  ASSERT_TRUE(SetFilePointerEx(disk.get(), 60ll << 20, nullptr, FILE_BEGIN));
  EXPECT_TRUE(WriteFile(disk.get(), sector, 4096, &done, nullptr));

  // The first sector of C: is not, and reading it still works.
  ASSERT_TRUE(SetFilePointerEx(disk.get(), 1 << 20, nullptr, FILE_BEGIN));
  // Offset 1 MiB is the first sector of C:. While the volume is mounted, a raw write there fails
  // with ERROR_ACCESS_DENIED, but reads of the same sector still succeed.
  EXPECT_FALSE(WriteFile(disk.get(), sector, 512, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(SetFilePointerEx(disk.get(), 1 << 20, nullptr, FILE_BEGIN));
  EXPECT_TRUE(ReadFile(disk.get(), sector, 512, &done, nullptr));
  EXPECT_EQ(done, 512u);

  // Whole sectors only, from aligned memory.
  EXPECT_FALSE(ReadFile(disk.get(), sector, 100, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(ReadFile(disk.get(), sector + 8, 512, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // Once the volume is locked and dismounted its sectors are writable.
  Handle volume(OpenDevice(u"\\\\.\\C:", GENERIC_READ | GENERIC_WRITE));
  ASSERT_TRUE(volume.valid());
  std::uint32_t returned = 0;
  // The lock must come before the dismount. Only after both does the raw write to C:'s first
  // sector succeed.
  ASSERT_TRUE(DeviceIoControl(volume.get(), FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
  ASSERT_TRUE(DeviceIoControl(volume.get(), FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
  ASSERT_TRUE(SetFilePointerEx(disk.get(), 1 << 20, nullptr, FILE_BEGIN));
  // Writes back the bytes read from that sector. Releasing the volume handle ends the lock, and
  // the file system check on disk 0, volume 0 must still pass afterwards.
  EXPECT_TRUE(WriteFile(disk.get(), sector, 512, &done, nullptr));
  volume.reset();
  EXPECT_EQ(machine_.CheckVolume(0, 0).status, 0);
}

// Zeros written over a hole of the image are not stored (the hole reads as zeros), through a
// disk handle and through a file of a volume alike; zeros over stored bytes are.
TEST_F(StorageDiskTest, ZerosOverHolesLeaveTheImageSparse) {
  // st_blocks counts 512-byte units, so this returns the bytes the host file system has actually
  // allocated for image 0.
  const auto stored = [&] {
    struct stat status {};
    EXPECT_EQ(::stat(machine_.ImagePath(0).c_str(), &status), 0);
    return std::uint64_t(status.st_blocks) * 512;
  };
  Handle disk(OpenDevice(u"\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE));
  ASSERT_TRUE(disk.valid());
  std::vector<std::uint8_t> zeros(1 << 20), pattern(4096, 0xA5);
  std::uint32_t done = 0;
  // ASSERT inside this lambda only returns from the lambda itself; the test goes on after a failed
  // write.
  const auto write_at = [&](std::int64_t offset, const std::vector<std::uint8_t>& bytes) {
    ASSERT_TRUE(SetFilePointerEx(disk.get(), offset, nullptr, FILE_BEGIN));
    ASSERT_TRUE(WriteFile(disk.get(), bytes.data(), static_cast<std::uint32_t>(bytes.size()), &done, nullptr));
    EXPECT_EQ(done, bytes.size());
  };
  // After the last volume (57 MiB on) the image is a hole.
  const std::uint64_t before = stored();
  // A whole MiB of zeros at 60 MiB lands in the hole. The allocated size must not change.
  write_at(60ll << 20, zeros);
  EXPECT_EQ(stored(), before);
  write_at(70ll << 20, pattern);
  // Zeros over the pattern just written are stored, so reading the image back yields zeros and not
  // 0xA5.
  write_at(70ll << 20, std::vector<std::uint8_t>(pattern.size()));
  EXPECT_EQ(machine_.ReadImage(0, 70ull << 20, pattern.size()), std::vector<std::uint8_t>(pattern.size()));

  // A file of C: whose clusters are fresh: its zeros cost no more than the FAT and the entry.
  Handle file(CreateFileW(u"C:\\zeros.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  ASSERT_TRUE(file.valid());
  const std::uint64_t before_file = stored();
  ASSERT_TRUE(WriteFile(file.get(), zeros.data(), static_cast<std::uint32_t>(zeros.size()), &done, nullptr));
  ASSERT_TRUE(FlushFileBuffers(file.get()));
  // A 1 MiB zero write into fresh clusters must cost less than a quarter of its size, 262144
  // bytes, in allocated image space.
  EXPECT_LT(stored() - before_file, zeros.size() / 4);
  // Bytes written there, then zeros over them: the zeros are what reads back.
  ASSERT_TRUE(SetFilePointerEx(file.get(), 0, nullptr, FILE_BEGIN));
  ASSERT_TRUE(WriteFile(file.get(), pattern.data(), 4096, &done, nullptr));
  ASSERT_TRUE(FlushFileBuffers(file.get()));
  ASSERT_TRUE(SetFilePointerEx(file.get(), 0, nullptr, FILE_BEGIN));
  ASSERT_TRUE(WriteFile(file.get(), zeros.data(), 4096, &done, nullptr));
  ASSERT_TRUE(FlushFileBuffers(file.get()));
  std::vector<std::uint8_t> back(zeros.size(), 0xFF);
  ASSERT_TRUE(SetFilePointerEx(file.get(), 0, nullptr, FILE_BEGIN));
  ASSERT_TRUE(ReadFile(file.get(), back.data(), static_cast<std::uint32_t>(back.size()), &done, nullptr));
  EXPECT_EQ(back, zeros);
  file.reset();
  // The machine is unloaded before mtype runs, so the image is read only after the simulator is
  // done with it. @@1M points mtools at C:, which starts at 1 MiB into the image.
  machine_.Unload();
  const auto typed = storage_testing::Run({"mtype", "-i", machine_.ImagePath(0) + "@@1M", "::/zeros.bin"});
  EXPECT_EQ(typed.output, std::string(zeros.size(), '\0'));
  EXPECT_EQ(machine_.CheckVolume(0, 0).status, 0);
}

TEST_F(StorageDiskTest, UpdatePropertiesFollowsTheNewTable) {
  Handle disk(CreateFileW(u"\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(disk.valid());
  std::vector<std::uint8_t> mbr(512);
  std::uint32_t done = 0;
  ASSERT_TRUE(ReadFile(disk.get(), mbr.data(), 512, &done, nullptr));
  // A third primary partition in the free space after D: (type 0x0C, 60 MiB, 8 MiB).
  std::uint8_t* entry = &mbr[446 + 2 * 16];
  entry[4] = 0x0C;
  // With 512-byte sectors, 60 * 2048 = 122880 sectors is 60 MiB, and 8 * 2048 = 16384 sectors is 8
  // MiB.
  const std::uint32_t start = 60 * 2048, count = 8 * 2048;
  for (int i = 0; i < 4; ++i) {
    entry[8 + i] = static_cast<std::uint8_t>(start >> (8 * i));
    entry[12 + i] = static_cast<std::uint8_t>(count >> (8 * i));
  }
  ASSERT_TRUE(SetFilePointerEx(disk.get(), 0, nullptr, FILE_BEGIN));
  ASSERT_TRUE(WriteFile(disk.get(), mbr.data(), 512, &done, nullptr));
  // Counts every volume name the volume search returns: one for a successful first call, plus one
  // for each successful next call.
  auto volume_count = [] {
    char16_t name[64];
    HANDLE search = FindFirstVolumeW(name, 64);
    int count = search == INVALID_HANDLE_VALUE ? 0 : 1;
    while (search != INVALID_HANDLE_VALUE && FindNextVolumeW(search, name, 64)) ++count;
    if (search != INVALID_HANDLE_VALUE) FindVolumeClose(search);
    return count;
  };
  // Writing the table by itself leaves the volume count unchanged. Only
  // IOCTL_DISK_UPDATE_PROPERTIES makes the simulator read the table again and add the fifth
  // volume.
  EXPECT_EQ(volume_count(), 4);
  std::uint32_t returned = 0;
  ASSERT_TRUE(DeviceIoControl(disk.get(), IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(volume_count(), 5);
  // The new volume has no file system yet; C: still has its files.
  EXPECT_EQ(GetFileAttributesW(u"\\\\.\\Harddisk0Partition3\\"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_UNRECOGNIZED_VOLUME);
  EXPECT_EQ(GetFileAttributesW(u"C:\\"), FILE_ATTRIBUTE_DIRECTORY);
}

TEST(StorageDiskSwitchTest, ProtectionCanBeTurnedOff) {
  DiskPlan plan;
  plan.partitions = {{1, 40, "c", "32", "C:\\"}};
  // The adjust hook edits this disk's entry in the description before the machine is built;
  // raw_write_protection false turns off the refusal of raw writes into mounted volumes.
  plan.adjust = [](boost::property_tree::ptree& disk) { disk.put("raw_write_protection", false); };
  StorageMachine machine({plan});
  Handle disk(CreateFileW(u"\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, 0, nullptr));
  std::vector<std::uint8_t> boot(512);
  std::uint32_t done = 0;
  ASSERT_TRUE(SetFilePointerEx(disk.get(), 1 << 20, nullptr, FILE_BEGIN));
  ASSERT_TRUE(ReadFile(disk.get(), boot.data(), 512, &done, nullptr));
  ASSERT_TRUE(SetFilePointerEx(disk.get(), 1 << 20, nullptr, FILE_BEGIN));
  // Writes back the bytes just read from C:'s first sector at 1 MiB. With protection off, this raw
  // write succeeds even though C: is mounted.
  EXPECT_TRUE(WriteFile(disk.get(), boot.data(), 512, &done, nullptr));
}

TEST(StorageDamagedTest, BrokenTablesGiveRawDisksAndNoVolumes) {
  DiskPlan gpt;
  gpt.gpt = true;
  gpt.size_mib = 64;
  gpt.partitions = {{1, 40, "C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "32", ""}};
  // Passing false builds the images without loading the machine, so they can be damaged before
  // Load is called.
  StorageMachine machine({gpt}, false);
  // Spoil both GPT headers; the protective MBR stays.
  {
    std::fstream image(machine.ImagePath(0), std::ios::in | std::ios::out | std::ios::binary);
    const char junk[8] = {'J', 'U', 'N', 'K', 'J', 'U', 'N', 'K'};
    // The primary GPT header is at byte 512 and the backup header is in the last sector, at 64 MiB
    // minus 512. Eight bytes of junk over the start of each spoils both.
    image.seekp(512);
    image.write(junk, 8);
    image.seekp((64ll << 20) - 512);
    image.write(junk, 8);
  }
  machine.Load();
  Handle disk(OpenDevice(u"\\\\.\\PhysicalDrive0", 0));
  ASSERT_TRUE(disk.valid());
  const auto layout = DriveLayout(disk.get());
  ASSERT_FALSE(layout.empty());
  // With no header left that can be read, the disk is reported as RAW with zero entries, and not
  // even one volume is enumerated.
  EXPECT_EQ(Le32(layout, 0), PARTITION_STYLE_RAW);
  EXPECT_EQ(Le32(layout, 4), 0u);
  char16_t name[64];
  EXPECT_EQ(FindFirstVolumeW(name, 64), INVALID_HANDLE_VALUE);
}

TEST(StorageDamagedTest, DamagedFileSystemLeavesAVolumeWithoutFiles) {
  DiskPlan mbr;
  mbr.partitions = {{1, 40, "c", "32", "C:\\"}};
  StorageMachine machine({mbr}, false);
  {
    std::fstream image(machine.ImagePath(0), std::ios::in | std::ios::out | std::ios::binary);
    std::vector<char> zeros(512, 0);
    // Zeroing the sector at 1 MiB wipes C:'s boot sector while its partition entry stays in place.
    image.seekp(1 << 20);
    image.write(zeros.data(), 512);
  }
  machine.Load();
  // The volume still exists, but with no recognized file system its root fails with
  // ERROR_UNRECOGNIZED_VOLUME.
  EXPECT_EQ(GetFileAttributesW(u"C:\\"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_UNRECOGNIZED_VOLUME);
  char16_t file_system[16];
  EXPECT_FALSE(GetVolumeInformationW(u"C:\\", nullptr, 0, nullptr, nullptr, nullptr, file_system, 16));
  // With no file system mounted, the volume's sectors are open to raw writes.
  Handle disk(CreateFileW(u"\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, 0, nullptr));
  std::vector<std::uint8_t> sector(512);
  std::uint32_t done = 0;
  ASSERT_TRUE(SetFilePointerEx(disk.get(), 1 << 20, nullptr, FILE_BEGIN));
  EXPECT_TRUE(WriteFile(disk.get(), sector.data(), 512, &done, nullptr));
}

TEST(StorageDescriptionTest, BadDescriptionsAreRefusedNamingTheField) {
  DiskPlan mbr;
  mbr.size_mib = 48;
  mbr.partitions = {{1, 40, "c", "32", "C:\\"}};
  StorageMachine machine({mbr}, false);
  const auto file = machine.Folder() / sim::kDescriptionFileName;
  sim::Description good;
  ASSERT_EQ(sim::ReadDescription(file, good), "");
  struct Case {
    const char* name;
    std::function<void(sim::Description&)> spoil;
    const char* field;
  };
  // Each case spoils one field of disk 0 in a copy of a description that passes validation. The
  // refusal message must contain that field's path.
  const Case cases[] = {
      {"bad bus", [](sim::Description& d) { d.get_child("disks").front().second.put("bus", "Floppy"); }, "disks[0].bus"},
      {"missing image", [](sim::Description& d) { d.get_child("disks").front().second.put("image", "disks/none.img"); },
       "disks[0].image"},
      {"escaping image", [](sim::Description& d) { d.get_child("disks").front().second.put("image", "../x.img"); },
       "disks[0].image"},
      {"letter for a missing partition",
       [](sim::Description& d) {
         d.get_child("disks").front().second.get_child("volumes").front().second.put("partition", 3);
       },
       "disks[0].volumes[0].partition"},
      {"sector size", [](sim::Description& d) { d.get_child("disks").front().second.put("logical_sector_size", 1000); },
       "disks[0].logical_sector_size"},
      {"unknown field", [](sim::Description& d) { d.get_child("disks").front().second.put("colour", "red"); },
       "disks[0].colour"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so every spoil is checked on its own.
    sim::Description spoilt = good;
    c.spoil(spoilt);
    const std::string message = sim::ValidateDisksSection(spoilt, machine.Folder());
    EXPECT_NE(message.find(c.field), std::string::npos) << c.name << ": " << message;
  }
  EXPECT_EQ(sim::ValidateDisksSection(good, machine.Folder()), "");

  // Loading refuses the machine with the same message and writes nothing.
  sim::Description spoilt = good;
  // cases[3] points the first volume at partition 3, which does not exist on this one-partition
  // disk.
  cases[3].spoil(spoilt);
  ASSERT_EQ(sim::WriteDescription(machine.Folder(), spoilt), "");
  // The write time is taken after WriteDescription, so the final comparison checks that the failed
  // load left the file untouched.
  const auto written = std::filesystem::last_write_time(file);
  const std::string message = sim::LoadMachine(machine.Folder());
  EXPECT_NE(message.find("disks[0].volumes[0].partition"), std::string::npos) << message;
  // After the refused load no machine can be acquired, and C: is not visible.
  EXPECT_FALSE(sim::AcquireMachine());
  EXPECT_EQ(GetFileAttributesW(u"C:\\"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(std::filesystem::last_write_time(file), written);
}

TEST(StorageDescriptionTest, TheEnvironmentsMachineAttachesOnFirstUse) {
  DiskPlan mbr;
  mbr.size_mib = 48;
  mbr.partitions = {{1, 40, "c", "32", "C:\\"}};
  StorageMachine machine({mbr}, false);
  ::setenv(sim::kMachineEnvironmentVariable, machine.Folder().c_str(), 1);
  sim::ResetMachineSelection();
  // Bit 2 of the drive mask stands for C:, so 1 << 2 means C: is the only letter.
  EXPECT_EQ(GetLogicalDrives(), 1u << 2);
  EXPECT_EQ(GetFileAttributesW(u"C:\\"), FILE_ATTRIBUTE_DIRECTORY);
  ::unsetenv(sim::kMachineEnvironmentVariable);
  sim::ResetMachineSelection();
  EXPECT_EQ(GetFileAttributesW(u"C:\\"), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(StorageExtendedTest, LogicalPartitionsAndALoopingChain) {
  DiskPlan mbr;
  // Four partitions: C:, an extended container of type 5 starting at 42 MiB, and two logical
  // partitions at 43 and 60 MiB, each inside the container.
  mbr.partitions = {{1, 40, "c", "32", "C:\\"}, {42, 48, "5", "", ""}, {43, 16, "6", "16", ""}, {60, 8, "6", "", ""}};
  StorageMachine machine({mbr});
  {
    Handle disk(OpenDevice(u"\\\\.\\PhysicalDrive0", 0));
    const auto layout = DriveLayout(disk.get());
    // Twelve entries means twelve 144-byte records, so index 4 is the first EBR's first slot and
    // index 8 the second EBR's first slot.
    ASSERT_EQ(Le32(layout, 4), 12u);  // the primary table and two EBRs, four slots each
    EXPECT_EQ(layout[48 + 144 + 32], 0x05);                // the extended container, unnumbered
    EXPECT_EQ(Le32(layout, 48 + 144 + 24), 0u);
    // Logical partitions are numbered after the primary ones, 2 and then 3, while the container
    // slot keeps number 0.
    EXPECT_EQ(Le32(layout, 48 + 144 * 4 + 24), 2u);       // first logical partition
    EXPECT_EQ(Le64(layout, 48 + 144 * 4 + 8), 43ull << 20);
    EXPECT_EQ(Le32(layout, 48 + 144 * 8 + 24), 3u);       // second logical partition
    EXPECT_EQ(Le64(layout, 48 + 144 * 8 + 8), 60ull << 20);
  }
  char16_t file_system[16];
  ASSERT_TRUE(GetVolumeInformationW(u"\\\\.\\Harddisk0Partition2\\", nullptr, 0, nullptr, nullptr, nullptr, file_system, 16));
  EXPECT_EQ(std::u16string(file_system), u"FAT");
  // The image is edited only after the machine is unloaded.
  machine.Unload();

  // The first EBR's link now points back at itself: the walk stops, nothing hangs.
  {
    std::fstream image(machine.ImagePath(0), std::ios::in | std::ios::out | std::ios::binary);
    // An EBR's second slot, at 446 + 16, links to the next EBR. Its start field at +8 is counted
    // from the container's start. A value of 0 points back at the container's start, 42 MiB, where
    // this same EBR sits.
    const std::uint64_t ebr = 42ull << 20;
    const char zero[4] = {};
    image.seekp(static_cast<std::streamoff>(ebr + 446 + 16 + 8));
    image.write(zero, 4);
  }
  machine.Load();
  Handle disk(OpenDevice(u"\\\\.\\PhysicalDrive0", 0));
  const auto layout = DriveLayout(disk.get());
  // Only the primary table and the first EBR survive, eight slots in all. Partition 2 keeps its
  // number, and partition 3 no longer exists.
  EXPECT_EQ(Le32(layout, 4), 8u);
  EXPECT_EQ(Le32(layout, 48 + 144 * 4 + 24), 2u);
  EXPECT_EQ(GetDriveTypeW(u"\\\\.\\Harddisk0Partition3\\"), DRIVE_NO_ROOT_DIR);
  EXPECT_EQ(machine.CheckVolume(0, 2).status, 0);
}

}  // namespace
}  // namespace platform

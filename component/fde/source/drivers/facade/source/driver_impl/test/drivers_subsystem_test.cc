/*
 * Tests the drivers subsystem and the disk helpers under it in two ways. Some tests run on a
 * simulated machine loaded from a JSON description, with or without the encryption driver; others
 * run over a bare device hook whose answers each test scripts. The subsystem starts with no tracer
 * and is rebuilt on the test's tracer once the machine or hook is in place. The tests cover
 * presence and version checks, disk enumeration, the three ways of opening a disk, sector reads
 * and their request layout, the drive-layout walk behind partition table info, and the two-step
 * brick map read.
 */
#include "drivers/facade/source/driver_impl/drivers_subsystem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "component/ulo/result/win32_mapping.h"
#include "disk_access_layer/brick_map_v2.h"
#include "drivers/facade/source/driver_impl/control_channel.h"
#include "drivers/facade/source/driver_impl/disk.h"
#include "drivers/facade/source/driver_impl/ioctl_codes.h"
#include "driver_machine_fixture.h"
#include "drivers/facade/source/interfaces/result_codes.h"
#include "platform/device_hook.h"
#include "platform/ioctl.h"

namespace fde::drivers::impl {
namespace {

using platform::sim::DeviceAnswer;
using platform::sim::DeviceRequest;
using platform::sim::ScopedDeviceHook;

// Describes a version-6 driver that manages disk 0 under runtime id 41 as the boot disk. Its
// disk_id matches kManagedId, so opening by name, by identifier or by runtime id each finds this
// one disk.
constexpr char kDriverV6[] = R"({"version": 6, "boot_disk_id": "000102030405060708090a0b0c0d0e0f",
  "disks": [{"disk": 0, "runtime_id": 41, "disk_id": "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", "boot_disk": true,
             "memory_alignment": 9}]})";
const DiskId kManagedId = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                           0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};

// These little-endian writers fill the hand-built answers below.
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

class DriversSubsystemTest : public testing::DriverMachineTest {
 protected:
  // The subsystem is built with no tracer; UseTracer replaces it, and each test calls UseTracer
  // after loading the machine or installing the hook.
  DriversSubsystem subsystem_{nullptr};
  void UseTracer() { subsystem_ = DriversSubsystem(tracer_.get()); }
};

TEST_F(DriversSubsystemTest, WithoutDriverNothingIsPresentAndNothingOpens) {
  LoadMachine("");
  UseTracer();
  // Both outputs start with values the call must change or keep: without the driver, present
  // becomes false and version keeps 77.
  bool present = true;
  std::uint32_t version = 77;
  EXPECT_EQ(subsystem_.IsDriverPresent(present, version), 0);
  EXPECT_FALSE(present);
  EXPECT_EQ(version, 77u);
  EXPECT_TRUE(Traced("Driver is not present"));

  ulo_px::vector_t<std::uint64_t> ids;
  // Every operation that needs the control device fails with kControlDeviceNotAvailable and leaves
  // `disk` null.
  EXPECT_EQ(subsystem_.EnumerateDisks(ids), kControlDeviceNotAvailable);
  std::shared_ptr<IDisk> disk;
  EXPECT_EQ(subsystem_.OpenDisk(ulo::types::wstring_t(u"\\\\.\\PhysicalDrive0"), disk), kControlDeviceNotAvailable);
  EXPECT_EQ(subsystem_.OpenDisk(kManagedId, disk), kControlDeviceNotAvailable);
  EXPECT_EQ(subsystem_.OpenDisk(std::uint64_t{41}, disk), kControlDeviceNotAvailable);
  EXPECT_EQ(disk, nullptr);
}

TEST_F(DriversSubsystemTest, InvalidOpenArgumentsOpenNothing) {
  ScopedDeviceHook hook(kControlDevicePath);
  UseTracer();
  std::shared_ptr<IDisk> disk;
  // An empty name, an all-zero identifier and the all-ones runtime id are each refused before any
  // request reaches the device, each with its own trace.
  EXPECT_EQ(subsystem_.OpenDisk(ulo::types::wstring_t(), disk), ulo::result::kInvalidArgument);
  EXPECT_EQ(subsystem_.OpenDisk(DiskId{}, disk), ulo::result::kInvalidArgument);
  EXPECT_EQ(subsystem_.OpenDisk(~std::uint64_t{0}, disk), ulo::result::kInvalidArgument);
  EXPECT_TRUE(hook.Requests().empty());
  EXPECT_TRUE(Traced("diskName should not be empty"));
  EXPECT_TRUE(Traced("diskId should not be empty"));
  EXPECT_TRUE(Traced("runtimeDiskId is invalid"));
}

TEST_F(DriversSubsystemTest, FailedVersionAndShortSectorReads) {
  ScopedDeviceHook hook(kControlDevicePath);
  UseTracer();
  // A failed version query maps the Win32 error to a result code, reports the driver absent and
  // leaves version untouched.
  hook.SetAnswer(IOCTL_FDE_GET_VERSION, DeviceAnswer{{}, 0, platform::ERROR_GEN_FAILURE});
  bool present = true;
  std::uint32_t version = 77;
  EXPECT_EQ(subsystem_.IsDriverPresent(present, version), ulo::ResultFromWin32Error(platform::ERROR_GEN_FAILURE));
  EXPECT_FALSE(present);
  EXPECT_EQ(version, 77u);
  EXPECT_TRUE(Traced("Failed to get driver version"));

  // Byte 17 is the high byte of a little-endian 16-bit sector size at offset 16, giving 0x0200 =
  // 512.
  std::vector<std::uint8_t> info(24, 0);
  info[17] = 0x02;  // 512-byte sectors
  hook.SetAnswer(IOCTL_FDE_OPEN_DISK_BY_RUNTIME_ID, DeviceAnswer{});
  hook.SetAnswer(IOCTL_FDE_GET_DISK_BASIC_INFO, DeviceAnswer{info, 24, 0});
  // The device supplies 1024 bytes but reports only 512 returned, which ReadSectors treats as a
  // short answer.
  hook.SetAnswer(IOCTL_FDE_READ_DISK, DeviceAnswer{std::vector<std::uint8_t>(1024, 0x5A), 512, 0});
  std::shared_ptr<IDisk> disk;
  ASSERT_EQ(subsystem_.OpenDisk(std::uint64_t{3}, disk), 0);
  std::vector<std::uint8_t> data(1024);
  // Reading 2 sectors from sector 4 asks for 2 × 512 = 1024 bytes at byte 4 × 512 = 2048.
  EXPECT_EQ(disk->ReadSectors(4, 2, data.data()), kShortAnswer);
  const auto request = hook.Requests().back();
  // The 20-byte input starts with its own size, then a 64-bit byte offset at bytes 4..11 and a
  // 64-bit length at 12..19. The offset 2048 = 0x800 puts 0x08 in byte 5, and the length 1024 =
  // 0x400 puts 0x04 in byte 13.
  ASSERT_EQ(request.input.size(), 20u);
  EXPECT_EQ(request.input[0], 20);
  EXPECT_EQ(request.input[5], 0x08);   // byte offset 2048
  EXPECT_EQ(request.input[13], 0x04);  // byte length 1024
  EXPECT_EQ(request.output_size, 1024u);
}

TEST_F(DriversSubsystemTest, InstalledDriverServesItsDisk) {
  LoadMachine(kDriverV6);
  UseTracer();
  bool present = false;
  std::uint32_t version = 0;
  ASSERT_EQ(subsystem_.IsDriverPresent(present, version), 0);
  EXPECT_TRUE(present);
  EXPECT_EQ(version, 6u);

  ulo_px::vector_t<std::uint64_t> ids;
  ASSERT_EQ(subsystem_.EnumerateDisks(ids), 0);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0], 41u);

  std::shared_ptr<IDisk> byName, byId, byRuntime;
  ASSERT_EQ(subsystem_.OpenDisk(ulo::types::wstring_t(u"\\\\.\\PhysicalDrive0"), byName), 0);
  ASSERT_EQ(subsystem_.OpenDisk(kManagedId, byId), 0);
  ASSERT_EQ(subsystem_.OpenDisk(std::uint64_t{41}, byRuntime), 0);
  std::shared_ptr<IDisk> none;
  // Runtime id 42 is not in the description, so opening fails with kEncryptedDiskNotFound and the
  // parameter appears in the trace.
  EXPECT_EQ(subsystem_.OpenDisk(std::uint64_t{42}, none), kEncryptedDiskNotFound);
  EXPECT_TRUE(Traced("Failed to open disk by parameter [{runtimeId:42}]"));

  DiskGeometry geometry;
  ASSERT_EQ(byName->GetDiskGeometry(geometry), 0);
  // Geometry follows the fixture's 4 MiB image, while the alignment 9 and disk number 0 come from
  // the description.
  EXPECT_EQ(geometry.diskSize, testing::kDiskSize);
  EXPECT_EQ(geometry.sectorSize, 512);
  std::uint8_t alignment = 0;
  ASSERT_EQ(byId->GetMemoryAlignment(alignment), 0);
  EXPECT_EQ(alignment, 9);
  std::uint32_t number = 7;
  ASSERT_EQ(byRuntime->GetDiskNumber(number), 0);
  EXPECT_EQ(number, 0u);

  DiskPassport passport;
  ASSERT_EQ(byName->GetDiskPassport(passport), 0);
  EXPECT_EQ(passport.runtimeId, 41u);
  EXPECT_EQ(passport.bootdisk, 1);
  ASSERT_NE(passport.state, nullptr);

  std::vector<std::uint8_t> sector(512);
  // Sector 2048 is the marked sector at 1 MiB, where byte i holds i modulo 256, so byte 1 is 1 and
  // byte 511 is 255.
  ASSERT_EQ(byName->ReadSectors(2048, 1, sector.data()), 0);
  EXPECT_EQ(sector[1], 1);
  EXPECT_EQ(sector[511], 255);
  // A request of 4 GiB or more is refused instead of being cut to 32 bits.
  EXPECT_EQ(byName->ReadSectors(0, std::uint64_t{1} << 23, sector.data()), ulo::result::kInvalidArgument);

  // The system's drive layout: four MBR slots do not fit the first 256 bytes.
  PartitionTableInfo table;
  ASSERT_EQ(byName->GetDiskPartitionTableInfo(table), 0);
  // Style 1 is MBR. The fixture's entry at sector 2048 for 4096 sectors gives an offset of 2048 ×
  // 512 = 1 MiB and a length of 4096 × 512 = 2 MiB.
  EXPECT_EQ(table.partitionStyle, 1u);
  EXPECT_EQ(table.partitionCount, 4u);
  EXPECT_EQ(table.firstPartitionOffset, 1u << 20);
  EXPECT_EQ(table.firstPartitionLength, 2u << 20);

  // Requests the simulated driver does not know fail with ERROR_INVALID_FUNCTION; a lock
  // that was never taken cannot be given back.
  DiskMasterKeyInfo keyInfo;
  EXPECT_EQ(byName->GetDiskMasterKeyInfo(keyInfo), ulo::ResultFromWin32Error(platform::ERROR_INVALID_FUNCTION));
  EXPECT_EQ(byName->ReleaseOperationLock(), ulo::ResultFromWin32Error(platform::ERROR_NOT_LOCKED));
}

TEST_F(DriversSubsystemTest, IncompatibleDriverVersion) {
  LoadMachine(R"({"version": 5})");
  UseTracer();
  bool present = false;
  std::uint32_t version = 0;
  // Version 5 is still reported as present, and only CheckCurrentVersion rejects it. With no
  // boot_disk_id in this description, the boot disk lookup gets its not-found code.
  ASSERT_EQ(subsystem_.IsDriverPresent(present, version), 0);
  EXPECT_TRUE(present);
  EXPECT_EQ(version, 5u);
  std::shared_ptr<IDriver> driver;
  ASSERT_EQ(subsystem_.OpenDriverGlobalFunctions(driver), 0);
  EXPECT_EQ(driver->CheckCurrentVersion(), ulo::result::kInvalidVersion);
  DiskId id{};
  EXPECT_EQ(driver->GetManagedBootDiskId(id), fde::drivers::kManagedBootDiskNotFound);
}

// The driver's enumeration answer for a buffer of `outputSize` bytes when it manages `total`.
DeviceAnswer Enumeration(std::uint32_t total, std::uint32_t outputSize) {
  // The answer holds as many ids as fit after a 12-byte header of size, total and count. An output
  // size of 92 leaves (92 - 12) / 8 = 10 slots, so a total of 12 returns count 10 while still
  // reporting 12.
  const std::uint32_t count = std::min(total, (outputSize - 12) / 8);
  std::vector<std::uint8_t> answer(12 + 8 * count, 0);
  Put32(&answer[0], static_cast<std::uint32_t>(answer.size()));
  Put32(&answer[4], total);
  Put32(&answer[8], count);
  // The ids run 100, 101 and so on.
  for (std::uint32_t i = 0; i < count; ++i) Put64(&answer[12 + 8 * i], 100 + i);
  return DeviceAnswer{answer, outputSize, 0};  // the requester wants the whole buffer back
}

TEST_F(DriversSubsystemTest, EnumerationAsksAgainOnlyForMoreThanTenDisks) {
  ScopedDeviceHook hook(kControlDevicePath);
  UseTracer();
  // Totals of 3 and 10 fit the first 92-byte buffer; 12 does not, so a second request sized 12 + 8
  // × 12 = 108 bytes must follow.
  for (std::uint32_t total : {3u, 10u, 12u}) {
    hook.SetResponder([&](const DeviceRequest& request) { return Enumeration(total, request.output_size); });
    const std::size_t before = hook.Requests().size();
    ulo_px::vector_t<std::uint64_t> ids;
    ASSERT_EQ(subsystem_.EnumerateDisks(ids), 0);
    EXPECT_EQ(ids.size(), total);
    const auto requests = hook.Requests();
    ASSERT_EQ(requests.size() - before, total > 10 ? 2u : 1u);
    EXPECT_EQ(requests[before].output_size, 92u);
    if (total > 10) {
      EXPECT_EQ(requests.back().output_size, 12u + 8 * total);
    }
  }
}

// A drive layout of `entries` slots whose first entry is `first` and second a 1 MiB
// partition; smaller buffers get ERROR_INSUFFICIENT_BUFFER.
DeviceAnswer Layout(std::uint32_t style, std::uint32_t entries, std::uint8_t firstType, std::uint64_t firstLength,
                    std::uint32_t outputSize) {
  // A layout is a 48-byte header (style at 0, entry count at 4) followed by 144-byte entries, each
  // with its offset at +8, length at +16 and type byte at +32. Eight entries need 48 + 8 × 144 =
  // 1200 bytes.
  const std::uint32_t needed = 48 + 144 * entries;
  if (outputSize < needed) return DeviceAnswer{{}, 0, platform::ERROR_INSUFFICIENT_BUFFER};
  std::vector<std::uint8_t> layout(needed, 0);
  Put32(&layout[0], style);
  Put32(&layout[4], entries);
  // The first entry starts at byte 4096; the second starts at 1 MiB and is 1 MiB long.
  Put64(&layout[48 + 8], 4096);
  Put64(&layout[48 + 16], firstLength);
  layout[48 + 32] = firstType;
  Put64(&layout[48 + 144 + 8], 1 << 20);
  Put64(&layout[48 + 144 + 16], 1 << 20);
  return DeviceAnswer{layout, needed, 0};
}

TEST_F(DriversSubsystemTest, PartitionTableFromTheDriveLayout) {
  ScopedDeviceHook hook(u"\\\\.\\PhysicalDrive0");
  ulo::File disk;
  ASSERT_EQ(OpenDiskDevice(tracer_.get(), u"\\\\.\\PhysicalDrive0", disk), 0);
  struct Case {
    std::uint32_t style;
    std::uint8_t firstType;
    std::uint64_t firstLength;
    std::uint32_t expectedStyle;
    std::uint64_t expectedOffset;
  };
  // The expected styles are 1 for MBR, 2 for GPT and 0 for raw. When the first entry has zero
  // length, the walk moves on to the second entry at 1 MiB.
  const Case cases[] = {
      {platform::PARTITION_STYLE_MBR, 5, 1 << 20, 1, 0},  // an extended partition ends the walk
      {platform::PARTITION_STYLE_MBR, 7, 0, 1, 1 << 20},  // an empty slot is skipped
      {platform::PARTITION_STYLE_GPT, 0, 0, 2, 1 << 20},
      {platform::PARTITION_STYLE_RAW, 0, 0, 0, 1 << 20},
  };
  for (const Case& c : cases) {
    hook.SetResponder([&](const DeviceRequest& request) {
      return Layout(c.style, 8, c.firstType, c.firstLength, request.output_size);
    });
    const std::size_t before = hook.Requests().size();
    PartitionTableInfo info;
    // The preset 99 shows that the offset is reset to 0 in the extended-partition case, where no
    // first partition is found.
    info.firstPartitionOffset = 99;
    ASSERT_EQ(GetPartitionTableInfo(tracer_.get(), disk, info), 0);
    EXPECT_EQ(info.partitionStyle, c.expectedStyle);
    EXPECT_EQ(info.partitionCount, 8u);
    EXPECT_EQ(info.firstPartitionOffset, c.expectedOffset);
    // 1200 bytes are needed: 256, 512, 1024, 2048.
    const auto requests = hook.Requests();
    ASSERT_EQ(requests.size() - before, 4u);
    EXPECT_EQ(requests[before].output_size, 256u);
    EXPECT_EQ(requests.back().output_size, 2048u);
  }
  // The extended-partition case finds no first partition, and that is traced.
  EXPECT_TRUE(Traced("Could not find primary first partition for disk"));

  // A layout that never fits stops at the cap.
  hook.SetResponder([](const DeviceRequest&) { return DeviceAnswer{{}, 0, platform::ERROR_INSUFFICIENT_BUFFER}; });
  PartitionTableInfo info;
  // When every size is too small, the request size stops growing at kMaxDriveLayoutSize and the
  // call returns kBufferTooSmall.
  EXPECT_EQ(GetPartitionTableInfo(tracer_.get(), disk, info), ulo::result::kBufferTooSmall);
  EXPECT_LE(hook.Requests().back().output_size, kMaxDriveLayoutSize);

  ulo::File closed;
  // A File that was never opened is refused as an invalid argument.
  EXPECT_EQ(GetPartitionTableInfo(tracer_.get(), closed, info), ulo::result::kInvalidArgument);
}

TEST_F(DriversSubsystemTest, BrickMapIsReadInTwoSteps) {
  ScopedDeviceHook hook(kControlDevicePath);
  // These parameters describe a 64 MiB disk in 1 MiB bricks with 512-byte sectors, so the map
  // covers 64 MiB / 1 MiB = 64 bricks.
  const disk_access_layer::BrickMapParams params{64ull << 20, 1u << 20, 512};
  const std::uint32_t dataSize = disk_access_layer::BrickMapV2::BufferSize(params);
  std::vector<std::uint8_t> full(32 + dataSize, 0);
  // The 32-byte header carries the total size at 0, the brick size at 4, the sector size 0x0200 =
  // 512 in bytes 8..9, the disk size at 16 and the data size at 28.
  Put32(&full[0], 32 + dataSize);
  Put32(&full[4], params.brickSize);
  full[8] = 0x00;
  full[9] = 0x02;
  Put64(&full[16], params.diskSize);
  Put32(&full[28], dataSize);
  hook.SetResponder([&](const DeviceRequest& request) {
    // A 32-byte brick-map request gets only the header and ERROR_MORE_DATA, while a larger one
    // gets the whole map. The last request is checked to ask for 32 + dataSize bytes, the size the
    // header announces.
    if (request.code == IOCTL_FDE_GET_DISK_BRICK_MAP && request.output_size == 32)
      return DeviceAnswer{std::vector<std::uint8_t>(full.begin(), full.begin() + 32), 32, platform::ERROR_MORE_DATA};
    if (request.code == IOCTL_FDE_GET_DISK_BRICK_MAP) return DeviceAnswer{full, request.output_size, 0};
    // Basic info gives 512-byte sectors, as in the read test.
    if (request.code == IOCTL_FDE_GET_DISK_BASIC_INFO) {
      std::vector<std::uint8_t> info(24, 0);
      info[16] = 0x00;
      info[17] = 0x02;
      return DeviceAnswer{info, 24, 0};
    }
    return DeviceAnswer{};
  });
  Disk disk(tracer_.get());
  ASSERT_EQ(disk.OpenPrivate(std::uint64_t{5}), 0);
  // A second OpenPrivate on an already opened Disk fails with kInvalidState.
  EXPECT_EQ(disk.OpenPrivate(std::uint64_t{5}), ulo::result::kInvalidState);
  std::shared_ptr<disk_access_layer::IBrickMap> map;
  ASSERT_EQ(disk.GetDiskBrickMap(map), 0);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->GetParams().diskSize, params.diskSize);
  EXPECT_EQ(map->GetBrickCount(), 64u);
  const auto requests = hook.Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests.back().output_size, 32 + dataSize);
}

}  // namespace
}  // namespace fde::drivers::impl

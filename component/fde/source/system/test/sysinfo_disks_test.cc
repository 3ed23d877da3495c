// The storage sections of the system-information block on a machine made by the machine
// maker: a GPT boot disk with the EFI system partition, the reserved partition and C:.

#include <gtest/gtest.h>

#include <string>

#include "platform/disk.h"
#include "platform/machine.h"
#include "system/com_initialization_guard.h"
#include "system/storage/disk_object.h"
#include "system/storage/volume_object.h"
#include "system/sysinfo/disks_and_volumes.h"
#include "system/sysinfo/physical_drives.h"
#include "system/system.h"
#include "system/wmi/connection.h"
#include "system/wmi/helpers.h"
#include "system_test_fixture.h"
#if __has_include("tools/machine_maker/maker.h")
#include "tools/machine_maker/maker.h"
// Defined only when the maker's header is available. Everything below compiles only then.
#define SYSTEM_TEST_HAS_MACHINE_MAKER 1
#endif

#ifdef SYSTEM_TEST_HAS_MACHINE_MAKER

namespace fde::system::storage {
namespace {

// Keeps the low byte of each UTF-16 code unit. That is enough for the ASCII text these sections
// write.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(static_cast<char>(c));
  return out;
}

class DisksSectionTest : public fde::system::testing::SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    // The default machine loaded by the base SetUp is unloaded, so the made machine replaces it.
    platform::sim::UnloadMachine();
    const auto folder = root_ / "made";
    // 256ull << 20 = 268435456 bytes, the size the disk and drive sections must report.
    ASSERT_EQ(tools::machine_maker::MakeMachine({tools::machine_maker::Profile::kUefiGpt, folder, 256ull << 20}), "");
    ASSERT_EQ(platform::sim::LoadMachine(folder), "");
    ASSERT_EQ(platform::sim::AttachStorage(*platform::sim::AcquireMachine()), "");
    // COM is set up last, after storage is attached. The section loggers take *com_.
    ASSERT_EQ(InitializeCom(tracer(), com_), 0);
  }
  void TearDown() override {
    // Teardown runs in reverse: the COM guard goes first, then storage, then the base fixture's
    // root.
    com_.reset();
    platform::sim::DetachStorage();
    SystemTest::TearDown();
  }

  // The guard returned by InitializeCom. It stays held for the whole test.
  ComGuardPtr com_;
};

TEST_F(DisksSectionTest, BootDiskWithItsVolumes) {
  WideTextStream stream;
  LogDisksAndVolumes(tracer(), *com_, stream);
  const std::string text = Narrow(stream.str());
  // rfind(prefix, 0) == 0 is a starts-with check. The text must open with the section header and
  // disk 0's lines, up to the start of the first volume's name.
  EXPECT_EQ(text.rfind("[Disks and volumes]\r\n\r\n"
                       "Disk 0 \\\\.\\PhysicalDrive0\r\n"
                       "  Removable: 0\r\n"
                       "  Trim supported: 1\r\n"
                       "  Size: 268435456 bytes\r\n"
                       "  Bus type: 11 (Sata)\r\n"
                       "  Partition style: 2 (GPT)\r\n"
                       "  Sector size: 512 bytes/sector\r\n"
                       "  System disk: 1\r\n"
                       "  Write protected: 0\r\n"
                       "  Model: SIM SSD 256GB\r\n"
                       "  Volume \\\\?\\Volume{",
                       0),
            0u)
      << text;
  // Each volume: its lines in order, sizes as exact byte counts, the mount point of a mounted one.
  std::size_t at = text.find("  Volume ");
  for (const char* line : {"    Mounted: 1\r\n", "    File system: FAT32\r\n", "    Size: ", " bytes\r\n",
                           "    Free: ", " bytes\r\n", "    Sector size: 512\r\n", "    Cluster size: ",
                           "    First data sector offset: ", " sectors\r\n", "    MountPoint: "}) {
    // Each search starts where the previous label was found. A missing label, or one out of order,
    // stops the test and prints the label and the text.
    at = text.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << "\n" << text;
  }
  // The section must end with the empty line written after the disk.
  EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");  // the disk's empty line
  EXPECT_TRUE(HasBody("fde::system::storage::LogDisksAndVolumes()\tEND: 0x00000000")) << AllBodies();
}

TEST_F(DisksSectionTest, SubsystemStorageFaceForwards) {
  std::shared_ptr<System> system;
  ASSERT_EQ(CreateSystemSubsystem(tracer(), system), 0);
  std::shared_ptr<IStorage> storage;
  system->GetStorage(storage);
  ASSERT_NE(storage, nullptr);
  ulo::types::vector_t<std::shared_ptr<DiskObject>> disks;
  // Every call here goes through the IStorage face and must reach the one disk of the made
  // machine.
  ASSERT_EQ(storage->EnumerateDisks(disks), 0) << AllBodies();
  ASSERT_EQ(disks.size(), 1u);
  std::shared_ptr<DiskObject> disk;
  ASSERT_EQ(storage->OpenDiskByNumber(0, disk), 0);
  EXPECT_EQ(disk->GetDiskNumber(), 0u);
  // Opening by device name must give the same disk number as opening by number.
  ASSERT_EQ(storage->OpenDiskByName(ulo::types::wstring_t(u"\\\\.\\PhysicalDrive0"), disk), 0);
  EXPECT_EQ(disk->GetDiskNumber(), 0u);
  ulo::types::vector_t<std::shared_ptr<VolumeObject>> volumes;
  ASSERT_EQ(storage->EnumerateVolumes(volumes), 0);
  EXPECT_GE(volumes.size(), 1u);
  std::shared_ptr<VolumeObject> volume;
  // The volume reopened by name is compared with the enumerated one only by the length of its
  // name.
  ASSERT_EQ(storage->OpenVolume(volumes[0]->GetName(), volume), 0);
  EXPECT_EQ(volume->GetName().size(), volumes[0]->GetName().size());
}

// The physical drive of the machine reports what its description and image say: the maker's
// boot disk has 512-byte logical and 4096-byte physical sectors, 256 MiB and the model
// its vendor and product name.
TEST_F(DisksSectionTest, PhysicalDrivesShowTheDescribedDisks) {
  WideTextStream stream;
  LogPhysicalDrives(tracer(), *com_, stream);
  const std::string section = Narrow(stream.str());
  // The drive lines must appear in this order, with 268435456 bytes as the made size.
  EXPECT_NE(section.find("  DeviceId = 0\r\n"), std::string::npos) << section;
  EXPECT_NE(section.find("  PhysicalSectorSize = 4096\r\n"
                         "  LogicalSectorSize = 512\r\n"
                         "  Size = 268435456\r\n"),
            std::string::npos)
      << section;

  wmi::ConnectionPtr connection;
  // A direct WMI query against the storage namespace, independent of the section writer.
  ASSERT_EQ(wmi::ConnectToNamespace(tracer(), ulo::types::wstring_t(u"Root\\Microsoft\\Windows\\Storage"), connection),
            0);
  wmi::ObjectList drives;
  ASSERT_EQ(connection->QueryObjects(ulo::types::wstring_t(u"MSFT_PhysicalDisk"), drives), 0);
  ASSERT_EQ(drives.size(), 1u);
  // The WMI Model property is "SIM SSD", while the section's Model and FriendlyName read "SIM SSD
  // 256GB".
  EXPECT_EQ(Narrow(testing::U16(wmi::helpers::GetPropertyAsString(tracer(), *drives[0], ulo::types::wstring_t(u"Model")))),
            "SIM SSD");
}

}  // namespace
}  // namespace fde::system::storage

#endif  // SYSTEM_TEST_HAS_MACHINE_MAKER

#pragma once
// A simulated machine with small MBR disks that the encryption driver manages (its
// kernel-driver flavour over the simulated control device), the system's storage over them,
// and doubles of the two things the disk enumerator asks besides: whether a disk can be
// encrypted, and the update phase itself.

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "component/ulo/util/trace/global_tracer.h"
#include "drivers/facade/source/driver_impl/drivers_subsystem.h"
#include "endpoint/support/disk_encryption_support.h"
#include "endpoint/update/updater_operation.h"
#include "platform/disk.h"
#include "platform/machine.h"
#include "system/system.h"
#include "system_test_fixture.h"

namespace fde::endpoint::update::testing {

// One disk of the machine and what the driver says of it.
struct ManagedDiskSpec {
  std::uint64_t runtimeId;
  std::uint32_t baseState = 5;
  bool boot = false;
  bool removable = false;
  std::string extra{};  // more fields of the driver's disk entry, JSON
};

// The disk id of the disk with this runtime id, as 32 hex digits.
inline std::string DiskIdHex(std::uint64_t runtimeId) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex(32, '0');
  for (int i = 0; i < 16; ++i) {
    const auto byte = static_cast<std::uint8_t>((runtimeId >> (8 * (i % 8))) + (i < 8 ? 0 : 0x80));
    hex[2 * i] = kDigits[byte >> 4];
    hex[2 * i + 1] = kDigits[byte & 15];
  }
  return hex;
}

class FakeSupport : public IDiskEncryptionSupport {
 public:
  // By disk number: the answer (0 supported, 1 not) and its reason.
  std::map<std::uint32_t, std::pair<ulo::ResultCode, std::uint32_t>> answers;

  ulo::ResultCode IsDiskEncryptionSupported(std::uint32_t, const std::shared_ptr<system::storage::DiskObject>& disk,
                                            const std::shared_ptr<system::storage::IStorage>&, bool allowFileBacked,
                                            std::uint32_t& reason) noexcept override {
    EXPECT_FALSE(allowFileBacked);
    auto it = answers.find(disk->GetDiskNumber());
    reason = it == answers.end() ? 0 : it->second.second;
    return it == answers.end() ? 0 : it->second.first;
  }
};

// A phase that records what the enumerator asks of it and answers as told, by runtime id.
class FakePhase : public IUpdaterOperation {
 public:
  std::uint32_t kind = kUpdaterOperationComplete;
  std::set<std::uint64_t> skip;
  std::map<std::uint64_t, ulo::ResultCode> suitability;
  std::map<std::uint64_t, ulo::ResultCode> applyResults;
  std::function<void(const drivers::helpers::OpenedDisk&)> onApply;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> asked;  // runtime id, disk type
  std::vector<std::uint64_t> applied;

  bool ShouldProcessBootDiskFirst() noexcept override { return kind != kUpdaterOperationInitiate; }
  ulo::ResultCode IsDiskSuitable(std::uint32_t diskType, const drivers::DiskPassport& passport,
                                 bool& skipDisk) noexcept override {
    EXPECT_TRUE(skipDisk);
    asked.emplace_back(passport.runtimeId, diskType);
    skipDisk = skip.count(passport.runtimeId) != 0;
    auto it = suitability.find(passport.runtimeId);
    return it == suitability.end() ? 0 : it->second;
  }
  ulo::ResultCode ApplyToDisk(std::uint32_t, const drivers::helpers::OpenedDisk& disk,
                              const std::shared_ptr<system::storage::DiskObject>& diskObject) noexcept override {
    EXPECT_NE(diskObject, nullptr);
    applied.push_back(disk.basicInfo.runtimeId);
    if (onApply) onApply(disk);
    auto it = applyResults.find(disk.basicInfo.runtimeId);
    return it == applyResults.end() ? 0 : it->second;
  }
  std::uint32_t GetKind() noexcept override { return kind; }
};

class EnumeratorMachineTest : public system::testing::SystemTest {
 protected:
  static constexpr std::uint64_t kDiskBytes = 4u << 20;

  void TearDown() override {
    drivers_.reset();
    storage_.reset();
    system_.reset();
    ulo::test::SetGlobalTracer(nullptr);
    platform::sim::DetachStorage();
    SystemTest::TearDown();
  }

  // A machine with one disk per entry (disk number = place in the list), all managed.
  void MakeMachine(const std::vector<ManagedDiskSpec>& disks) {
    const std::filesystem::path folder = root_ / ("disks" + std::to_string(machines_++));
    std::filesystem::create_directories(folder / "disks");
    platform::sim::Description tree = Tree();
    platform::sim::Description machineDisks, driverDisks;
    std::string bootId = "000102030405060708090a0b0c0d0e0f";
    for (std::size_t i = 0; i < disks.size(); ++i) {
      const ManagedDiskSpec& spec = disks[i];
      const std::string image = "disks/disk" + std::to_string(i) + ".img";
      WriteImage(folder / image, static_cast<std::uint8_t>(i));
      platform::sim::Description disk;
      disk.put("image", image);
      if (spec.removable) disk.put("removable", true);
      machineDisks.push_back({"", disk});
      std::string entry = "{\"disk\": " + std::to_string(i) + ", \"runtime_id\": " + std::to_string(spec.runtimeId) +
                          ", \"disk_id\": \"" + DiskIdHex(spec.runtimeId) + "\", \"base_state\": " +
                          std::to_string(spec.baseState) + ", \"autounlock\": true" +
                          (spec.removable ? ", \"removable\": true" : "") + (spec.extra.empty() ? "" : ", " + spec.extra) +
                          "}";
      std::istringstream in(entry);
      platform::sim::Description parsed;
      boost::property_tree::read_json(in, parsed);
      driverDisks.push_back({"", parsed});
      if (spec.boot) bootId = DiskIdHex(spec.runtimeId);
    }
    tree.put_child("disks", machineDisks);
    platform::sim::Description driver;
    driver.put("version", 6);
    driver.put("boot_disk_id", bootId);
    driver.put_child("disks", driverDisks);
    tree.put_child("encryption_driver", driver);
    ASSERT_EQ(platform::sim::WriteDescription(folder, tree), "");
    drivers_.reset();
    storage_.reset();
    system_.reset();
    ASSERT_EQ(platform::sim::LoadMachine(folder), "");
    {
      auto machine = platform::sim::AcquireMachine();
      ASSERT_EQ(platform::sim::AttachStorage(*machine), "");
    }
    ulo::test::SetGlobalTracer(tracer());
    ASSERT_EQ(system::CreateSystemSubsystem(tracer(), system_), 0);
    system_->GetStorage(storage_);
    ASSERT_NE(storage_, nullptr);
    ASSERT_EQ(drivers::CreateDriversSubsystem(tracer(), drivers_), 0);
  }

  bool Traced(const std::string& text) { return AllBodies().find(text) != std::string::npos; }

  std::shared_ptr<system::System> system_;
  std::shared_ptr<system::storage::IStorage> storage_;
  std::shared_ptr<drivers::IDriversSubsystem> drivers_;
  std::shared_ptr<FakeSupport> support_ = std::make_shared<FakeSupport>();

 private:
  // An MBR disk with one NTFS-typed partition from 1 MiB, its signature told apart by `mark`.
  static void WriteImage(const std::filesystem::path& file, std::uint8_t mark) {
    std::vector<std::uint8_t> image(kDiskBytes, 0);
    image[440] = 0x5E;
    image[441] = mark;
    std::uint8_t* entry = &image[446];
    entry[4] = 0x07;
    entry[8] = 0x00;
    entry[9] = 0x08;  // first sector 2048
    entry[12] = 0x00;
    entry[13] = 0x10;  // 4096 sectors
    image[510] = 0x55;
    image[511] = 0xAA;
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }

  int machines_ = 0;
};

}  // namespace fde::endpoint::update::testing

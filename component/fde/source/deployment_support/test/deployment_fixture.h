#pragma once
// Test support: doubles of the two host objects, and a machine made by the machine maker
// (a GPT boot disk whose C: is a FAT32 volume in the disk image) with the data folder on C:
// and the storage tests' tracer as the global tracer, so that the lines deployment support
// writes can be read back.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "component/ulo/util/trace/global_tracer.h"
#include "deployment_support/host_interfaces.h"
#include "deployment_support/protected_area.h"
#include "platform/fatfs/test_support/fat_tools.h"
#include "platform/file.h"
#include "storage_machine_fixture.h"
#include "system/storage/disk_object.h"
#include "system/storage/volume_object.h"

namespace fde::deployment_support::testing {

using String = ulo::types::wstring_t;

inline std::string Utf8(const String& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) out.push_back(static_cast<char>(text[i]));
  return out;
}

// Counted objects whose count the test owns: references are not tracked.
class MockFdeProtection : public IFdeProtection {
 public:
  MockFdeProtection() {
    ON_CALL(*this, EnableForFile).WillByDefault(::testing::Return(0));
    ON_CALL(*this, DisableForFile).WillByDefault(::testing::Return(0));
  }
  std::uint32_t AddRef() noexcept override { return 2; }
  std::uint32_t Release() noexcept override { return 1; }
  std::int32_t QueryInterface(ulo::InterfaceId, void**) noexcept override {
    return static_cast<std::int32_t>(0x80000043u);
  }
  MOCK_METHOD(ulo::ResultCode, DisableForVolume, (const char16_t*, const char16_t*), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, EnableForVolume, (const char16_t*, const char16_t*), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, DisableForFile, (const char16_t*, const char16_t*), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, EnableForFile, (const char16_t*, const char16_t*), (noexcept, override));
};

// Maps every name to itself unless scripted otherwise.
class MockFileNameMapper : public IFileNameMapper {
 public:
  MockFileNameMapper() {
    ON_CALL(*this, UserFileName2KernelFileName)
        .WillByDefault([](const char16_t* user, String& kernel) -> ulo::ResultCode {
          kernel = String(user);
          return 0;
        });
  }
  std::uint32_t AddRef() noexcept override { return 2; }
  std::uint32_t Release() noexcept override { return 1; }
  std::int32_t QueryInterface(ulo::InterfaceId, void**) noexcept override {
    return static_cast<std::int32_t>(0x80000043u);
  }
  MOCK_METHOD(ulo::ResultCode, KernelFileName2UserFileName, (const char16_t*, String&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, KernelFileName2UserFileNameByEvent, (const void*, String&), (noexcept, override));
  MOCK_METHOD(ulo::ResultCode, UserFileName2KernelFileName, (const char16_t*, String&), (noexcept, override));
};

inline constexpr const char16_t* kDataFolder = u"C:\\ProgramData\\Precheck";
// What the endpoint passes for the boot disk.
inline constexpr std::uint32_t kBootDiskTypeForTests = 2;

class DeploymentMachineTest : public fde::system::testing::StorageMachineTest {
 protected:
  void SetUp() override {
    StorageMachineTest::SetUp();
    if (HasFatalFailure()) return;
    ulo::test::SetGlobalTracer(tracer());
    platform::CreateDirectoryW(u"C:\\ProgramData", nullptr);
    ASSERT_TRUE(platform::CreateDirectoryW(kDataFolder, nullptr));
    ASSERT_EQ(system::storage::DiskObject::Create(tracer(), 0, disk_), 0);
    ASSERT_EQ(disk_->EnumerateVolumes(), 0) << AllBodies();
    ASSERT_TRUE(disk_->FindMountedVolume(volume_));
    ASSERT_EQ(volume_->EnumerateDisks(), 0);
    system::storage::ExtentList extents;
    ASSERT_EQ(disk_->GetExtents(volume_->GetName(), extents), 0);
    ASSERT_EQ(extents.size(), 1u);
    volumeOffset_ = extents[0].offset;
    ClearLines();
  }
  void TearDown() override {
    volume_.reset();
    disk_.reset();
    ulo::test::SetGlobalTracer(nullptr);
    StorageMachineTest::TearDown();
  }

  std::filesystem::path Image() const { return root_ / "made" / "disks" / "disk0.img"; }
  // An mtools command over C: inside the disk image ("mdir -a", "mcopy", ...). The storage
  // is detached around it so that the image holds everything written, then attached again.
  platform::fatfs::testing::CommandResult OnVolume(const std::string& command, const std::string& args) {
    platform::sim::DetachStorage();
    const auto result = platform::fatfs::testing::RunCommand(command + " -i '" + Image().string() + "@@" +
                                                             std::to_string(volumeOffset_) + "' " + args);
    {
      auto machine = platform::sim::AcquireMachine();
      EXPECT_EQ(platform::sim::AttachStorage(*machine), "");
    }
    return result;
  }
  // "mdir -a" of the data folder.
  std::string ListDataFolder() { return OnVolume("mdir", "-a ::/ProgramData/Precheck").output; }
  // fsck.fat -n over a copy of C:.
  platform::fatfs::testing::CommandResult CheckVolume() {
    platform::sim::DetachStorage();
    const platform::fatfs::testing::ScopedTempDir dir;
    const std::string copy = dir.File("c.img");
    const auto extracted = platform::fatfs::testing::RunCommand(
        "dd if='" + Image().string() + "' of='" + copy + "' bs=1M iflag=skip_bytes skip=" +
        std::to_string(volumeOffset_) + " status=none");
    EXPECT_EQ(extracted.exitCode, 0) << extracted.output;
    const auto result = platform::fatfs::testing::RunCommand(platform::fatfs::testing::Tool("fsck.fat") + " -n " + copy);
    {
      auto machine = platform::sim::AcquireMachine();
      EXPECT_EQ(platform::sim::AttachStorage(*machine), "");
    }
    return result;
  }
  // A file of `bytes` bytes on C: (written, so that its clusters are allocated).
  void FillFile(const char16_t* path, std::uint64_t bytes) {
    ulo::File file;
    ASSERT_EQ(file.CreateRaw(path, platform::GENERIC_READ | platform::GENERIC_WRITE, 0, nullptr,
                             platform::CREATE_ALWAYS, 0),
              0);
    std::vector<std::uint8_t> chunk(1 << 20, 0x5A);
    while (bytes > 0) {
      const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, chunk.size()));
      std::uint32_t written = 0;
      ASSERT_EQ(file.Write(chunk.data(), n, &written), 0);
      bytes -= n;
    }
  }
  // Grows the area's open file by one cluster; the new cluster comes from behind whatever
  // was allocated after the file, so the file is in two pieces.
  void Fragment(deployment_support::ProtectedArea& area) {
    std::uint64_t size = 0;
    ASSERT_EQ(area.file().GetAllocatedSize(size), 0);
    ASSERT_TRUE(platform::SetFilePointerEx(area.file().file().handle(), static_cast<std::int64_t>(size + 4096),
                                           nullptr, platform::FILE_BEGIN));
    ASSERT_TRUE(platform::SetEndOfFile(area.file().file().handle()));
  }
  std::uint64_t FreeBytes() {
    system::storage::VolumeInfo info;
    EXPECT_EQ(volume_->GetVolumeInfo(info), 0);
    return info.freeSize;
  }

  std::shared_ptr<system::storage::DiskObject> disk_;
  std::shared_ptr<system::storage::VolumeObject> volume_;
  std::uint64_t volumeOffset_ = 0;
};

}  // namespace fde::deployment_support::testing

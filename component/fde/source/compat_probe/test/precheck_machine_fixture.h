#pragma once
// Test support: a made machine of either profile for pre-check runs in this process (the
// whole host as the machine's root, so that the autostart entry can name this program; the
// program folder as the current directory), what a pre-check changes outside the disk (the
// RunOnce entry, the defragmenter's start type, the firmware's boot device), and the boot
// disk as the disk tools see it, taken before a pre-check and compared after it.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "endpoint_machine_fixture.h"
#include "platform/registry.h"
#include "platform/service.h"

namespace fde::endpoint::testing {

inline std::optional<std::u16string> ReadRunOnce() {
  platform::HKEY key = nullptr;
  if (platform::RegOpenKeyExW(platform::HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                              0, platform::KEY_QUERY_VALUE, &key) != 0) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> data(2048);
  std::uint32_t size = static_cast<std::uint32_t>(data.size());
  std::uint32_t type = 0;
  const auto error = platform::RegQueryValueExW(key, u"Compat_Probe", nullptr, &type, data.data(), &size);
  platform::RegCloseKey(key);
  if (error != 0) return std::nullopt;
  std::u16string value(reinterpret_cast<const char16_t*>(data.data()), size / 2);
  while (!value.empty() && value.back() == u'\0') value.pop_back();
  return value;
}

inline std::uint32_t DefragmenterStartType() {
  platform::SC_HANDLE manager = platform::OpenSCManagerW(nullptr, nullptr, platform::SC_MANAGER_CONNECT);
  platform::SC_HANDLE service = platform::OpenServiceW(manager, u"defragsvc", platform::SERVICE_QUERY_CONFIG);
  std::vector<std::uint64_t> buffer(1024);
  std::uint32_t needed = 0;
  auto* config = reinterpret_cast<platform::QUERY_SERVICE_CONFIGW*>(buffer.data());
  const bool read = service != nullptr && platform::QueryServiceConfigW(service, config, 8192, &needed);
  if (service != nullptr) platform::CloseServiceHandle(service);
  if (manager != nullptr) platform::CloseServiceHandle(manager);
  return read ? config->dwStartType : 0xFFFFFFFFu;
}

// The value of Win32_OperatingSystem's BootDevice in the machine's WMI answers.
inline void SetBootDevice(platform::sim::Description& tree, const std::string& value) {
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

struct BootDiskSnapshot {
  std::vector<std::uint8_t> sector0;
  std::string bootmgfw;  // the ESP's boot files (UEFI)
  std::string bootx64;
  std::string partitions;  // sfdisk --dump
  std::string verdict;     // sgdisk -v or sfdisk --verify
};

class PrecheckMachineTest : public EndpointMachineTest {
 protected:
  void SetUp() override {
    EndpointMachineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(platform::SetHostRoot("/"));
    const auto program = platform::HostPathToWindowsPath((root_ / "prog").string());
    ASSERT_TRUE(program.has_value());
    ASSERT_TRUE(platform::SetCurrentDirectoryW(program->c_str()));
  }

  std::string PartitionDump() { return OnImage({"sfdisk", "--dump", Image().string()}).output; }

  BootDiskSnapshot Snapshot() {
    BootDiskSnapshot snapshot;
    snapshot.sector0 = Sector0();
    if (Uefi()) {
      snapshot.bootmgfw = EspFile("EFI/Microsoft/Boot/bootmgfw.efi");
      snapshot.bootx64 = EspFile("EFI/Boot/bootx64.efi");
      EXPECT_FALSE(snapshot.bootmgfw.empty());
    }
    snapshot.partitions = PartitionDump();
    EXPECT_NE(snapshot.partitions.find(Uefi() ? "label: gpt" : "label: dos"), std::string::npos) << snapshot.partitions;
    snapshot.verdict = PartitionVerdict();
    return snapshot;
  }

  // Byte for byte where the firmware looks, the same partitions, sound file systems and no
  // trace of the pre-boot's loader on the ESP.
  void ExpectAsBefore(const BootDiskSnapshot& before) {
    EXPECT_EQ(Sector0(), before.sector0);
    if (Uefi()) {
      EXPECT_EQ(EspFile("EFI/Microsoft/Boot/bootmgfw.efi"), before.bootmgfw);
      EXPECT_EQ(EspFile("EFI/Boot/bootx64.efi"), before.bootx64);
      EXPECT_FALSE(EspExists("EFI/Quintavel/FDE"));
      const auto esp = CheckFat(kEspOffset);
      EXPECT_EQ(esp.exit_code, 0) << esp.output;
    }
    const auto fsck = CheckFat(VolumeOffset());
    EXPECT_EQ(fsck.exit_code, 0) << fsck.output;
    EXPECT_EQ(PartitionDump(), before.partitions);
    EXPECT_EQ(PartitionVerdict(), before.verdict);
  }
};

}  // namespace fde::endpoint::testing

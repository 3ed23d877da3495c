#pragma once
// Test support: a machine made by machine_maker whose boot disk carries what a pre-boot test
// deployment leaves, laid down with the stack's own pieces: the areas in free space at the
// end of the disk, a composed pre-boot image with its empty boot log, metadata created through
// the metadata subsystem, and a version 5 encryption MBR naming both. On UEFI the Windows
// boot manager's place holds the FDE loader.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "boot/four_string_record.h"
#include "boot/image/binary_files.h"
#include "boot/image/boot_log.h"
#include "boot/image/composition/create_preboot_image.h"
#include "boot/platform.h"
#include "boot/settings/deployed_volume.h"
#include "boot/settings/pba_settings_manager.h"
#include "boot/uefi/loader_deployment.h"
#include "deployment_support/unencrypted_areas_from_sizes.h"
#include "mbr/mbr_constructor.h"
#include "mbr/mbr_subsystem.h"
#include "metadata/metadata_subsystem.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "streams/create_relative_sector_stream.h"
#include "streams/test_support/capturing_tracer.h"
#include "tools/machine_booter/boot_path.h"
#include "tools/machine_booter/host_disk_stream.h"
#include "tools/machine_maker/maker.h"
#include "tools/machine_maker/pba_components.h"
#include "tools/machine_maker/run_tool.h"

namespace tools::machine_booter::testing {

inline constexpr std::uint64_t kDiskBytes = 320ull << 20;
inline constexpr std::uint64_t kEspOffset = 2048ull * 512;  // where the maker puts the ESP
// The areas start here: clusters of C: that a fresh machine never uses.
inline constexpr std::uint64_t kAreasOffset = kDiskBytes - (48ull << 20);

// Both profiles, as the tests of the booter are instantiated over them, with their names.
inline auto BothProfiles() {
  return ::testing::Values(machine_maker::Profile::kUefiGpt, machine_maker::Profile::kBiosMbr);
}
inline std::string ProfileName(const ::testing::TestParamInfo<machine_maker::Profile>& info) {
  return info.param == machine_maker::Profile::kUefiGpt ? "UefiGpt" : "BiosMbr";
}

inline ulo::types::wstring_t HostPath(const std::filesystem::path& host, bool folder = false) {
  const std::string text = host.string() + (folder ? "/" : "");
  return ulo::types::wstring_t(std::u16string(text.begin(), text.end()).c_str());
}

// How the summary of a boot that starts nothing ends.
inline const std::string kNone = "; " + std::string(kNoOperatingSystemFound);

inline constexpr const char16_t* kRunOnce = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
inline constexpr const char16_t* kRunOnceMark = u"Mark";

class BootedMachineTest : public ::testing::TestWithParam<machine_maker::Profile> {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "machine-booter-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    machine_maker::MakerOptions options;
    options.profile = GetParam();
    options.out = root_ / "machine";
    options.disk_size = kDiskBytes;
    ASSERT_EQ(machine_maker::MakeMachine(options), "");
    ASSERT_EQ(machine_maker::MakePbaComponents(root_ / "prog" / "pba"), "");
    ASSERT_EQ(platform::sim::LoadMachine(Folder()), "");
    std::string error;
    disk_ = HostDiskStream::Open(Image(), 512, error);
    ASSERT_TRUE(disk_) << error;
    ASSERT_EQ(fde::mbr::CreateMbrSubsystem(&mbr_), 0);
    ASSERT_EQ(fde::metadata::CreateMetadataSubsystem(*mbr_, &metadata_), 0);
  }
  void TearDown() override {
    platform::sim::UnloadMachine();
    disk_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  bool Uefi() const { return GetParam() == machine_maker::Profile::kUefiGpt; }
  std::filesystem::path Folder() const { return root_ / "machine"; }
  std::string Image() const { return (Folder() / "disks" / "disk0.img").string(); }

  // Lays the deployment down; `tests` goes into the image's "pba.jsn".
  void Deploy(const fde::boot::ExtendedTestBootSettings& tests, bool useBiosUsbLegacySupport = false) {
    fde::deployment_support::ProtectedAreasSizes sizes;
    sizes.mbr = 512;
    sizes.metadata0 = sizes.metadata1 = sizes.metadata2 = 64 * 1024;
    sizes.auditLog = 32 * 1024;
    sizes.brickMapJournal1 = sizes.brickMapJournal2 = 64 * 1024;
    sizes.userDataJournal = 256 * 1024;
    sizes.dumpSectorsJournalHiber = sizes.remappedArea = 8 * 1024;
    sizes.prebootImage = 10 << 20;
    sizes.prebootLog = 8 * 1024;
    fde::metadata::UnencryptedAreasList list;
    ASSERT_EQ(fde::metadata::BuildUnencryptedAreasListFromProtectedAreasSizes(&tracer_, sizes, list), 0);
    std::uint64_t next = kAreasOffset;
    for (std::uint32_t type = 1; type < list.size(); ++type) {
      list[type].location.offset = next;
      next += (list[type].location.length + 4095) / 4096 * 4096;
    }
    ASSERT_EQ(areas_.Initialize(list), 0);
    imageSector_ = list[fde::metadata::predefined_area::PrebootImage].location.offset / 512;
    const fde::Extent log = list[fde::metadata::predefined_area::PrebootLog].location;
    ASSERT_EQ(fde::streams::CreateRelativeSectorStream(disk_, list[fde::metadata::predefined_area::PrebootImage].location,
                                                       fde::streams::kExtentInBytes, &set_.prebootImage),
              0);
    ASSERT_EQ(fde::streams::CreateRelativeSectorStream(disk_, log, fde::streams::kExtentInBytes, &set_.prebootLog), 0);

    ::FourStringRecord modules;
    const std::filesystem::path prog = root_ / "prog";
    modules.userModeModule32 = HostPath(prog / "aes256" / "tesvor.dll");
    modules.userModeModule64 = HostPath(prog / "aes256" / "x64" / "tesvor.dll");
    modules.secondModule32 = HostPath(prog / "aes256" / "mildane.dll");
    modules.secondModule64 = HostPath(prog / "aes256" / "x64" / "mildane.dll");
    const fde::boot::PbeImageSizes imageSizes{4u << 20, 4096};
    const fde::boot::PbeImageParameters parameters{imageSector_, 0, log.offset / 512, log.length / 512, &imageSizes};
    fde::boot::StartupSettings startup;
    startup.flags = 1 | (useBiosUsbLegacySupport ? 0x40u : 0u);
    startup.logLevel = 1;
    ASSERT_EQ(fde::boot::CreatePrebootImage(set_, HostPath(prog / "pba", true), Uefi() ? fde::boot::Efi64 : fde::boot::LegacyBios,
                                            modules, parameters, startup),
              0);
    {
      fde::boot::PbeVolume volume;
      ASSERT_EQ(fde::boot::OpenPbeVolume(set_.prebootImage, volume), 0);
      {
        fde::boot::PbaSettingsManager manager(&volume);
        ASSERT_EQ(manager.Load(), 0);
        ASSERT_EQ(manager.SetExtendedTestBootSettings(tests), 0);
      }
      ASSERT_EQ(volume.Close(false), 0);
    }

    const fde::mbr::DiskId id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(fde::mbr::BuildDiskTag(id, areas_.GetMetafileLocation(), &tag_), 0);
    const std::vector<std::uint8_t> original = Sector0();
    fde::metadata::InitialState state;
    state.diskSizeInfo = fde::metadata::DiskSizeInfo(0, kDiskBytes, 4096, kDiskBytes);
    state.unencryptedAreas = areas_;
    state.diskAccessLayerVersionInfo = 1;
    state.originalMbr = original;
    state.backupMbr = original;
    std::shared_ptr<fde::metadata::IMetadata> created;
    ASSERT_EQ(metadata_->Create(disk_, tag_, state, &created), 0);

    // The encryption MBR as the deployment composes it: the code of the components' "mbr.bin"
    // with this disk's signature and partition table, and the layout header.
    fde::streams::AlignedBuffer mbrTemplate;
    ASSERT_EQ(mbrTemplate.Allocate(12, 512), 0);
    ASSERT_EQ(fde::boot::GetMbrTemplate(HostPath(prog / "pba"), mbrTemplate), 0);
    std::unique_ptr<fde::mbr::IMbrConstructor> constructor;
    ASSERT_EQ(fde::mbr::CreateMbrConstructor(&constructor), 0);
    fde::mbr::ComposedMbr composed;
    const auto stream = [this](std::shared_ptr<fde::streams::ISectorStream>& opened) {
      opened = disk_;
      return ulo::ResultCode{0};
    };
    ASSERT_EQ(constructor->ComposeForBootDisk(stream, tag_, 2, imageSector_, mbrTemplate, &composed), 0);
    ASSERT_EQ(disk_->Write(0, 1, composed.customMbr->data()), 0);
    if (Uefi()) {
      // The FDE folder as the deployment stages it (copies of both boot manager files among
      // it), then the FDE loader in the Windows boot manager's place.
      {
        ulo::File bootmgfw;
        ulo::File bootx64;
        ASSERT_EQ(fde::boot::uefi::StartDeploy(0, HostPath(prog / "pba"),
                                               std::span<const std::uint8_t>(composed.customMbr->data(), 512),
                                               bootmgfw, bootx64, false),
                  0);
      }
      InstallEspFile(prog / "pba" / "efi64" / "fde_boot.efi");
    }
  }

  void InstallEspFile(const std::filesystem::path& file, const std::string& target = "EFI/Microsoft/Boot/bootmgfw.efi") {
    OnEsp({"mcopy", "-o", "-i", Image() + "@@" + std::to_string(kEspOffset), file.string(), "::/" + target});
  }
  void DeleteEspFile(const std::string& target) {
    OnEsp({"mdel", "-i", Image() + "@@" + std::to_string(kEspOffset), "::/" + target});
  }
  // An mtools command over the ESP, with the machine unloaded meanwhile.
  void OnEsp(const std::vector<std::string>& command) {
    platform::sim::UnloadMachine();
    const auto done = machine_maker::RunTool(command);
    ASSERT_EQ(done.exit_code, 0) << done.output;
    ASSERT_EQ(platform::sim::LoadMachine(Folder()), "");
  }

  std::vector<std::uint8_t> Sector0() {
    std::vector<std::uint8_t> sector(512);
    EXPECT_EQ(disk_->Read(0, 1, sector.data()), 0);
    return sector;
  }

  std::string BootLog() {
    ulo::types::string_t text;
    EXPECT_EQ(fde::boot::ReadBootLog(set_, &text), 0);
    return std::string(text.data(), text.size());
  }

  std::uint32_t TestBootFlags() {
    std::shared_ptr<fde::metadata::IMetadata> opened;
    EXPECT_EQ(metadata_->OpenReadOnly(disk_, tag_.GetMetafileLocation(), &opened), 0);
    std::uint32_t flags = 0xFFFFFFFFu;
    if (opened) {
      EXPECT_EQ(opened->GetTestBootFlags(flags), 0);
    }
    return flags;
  }

  // Writes the description's "preboot" section.
  void Describe(const std::string& json) {
    auto machine = platform::sim::AcquireMachine();
    ASSERT_TRUE(machine);
    std::istringstream in(json);
    platform::sim::Description section;
    boost::property_tree::read_json(in, section);
    machine->Tree().put_child(platform::sim::Description::path_type("preboot", '\0'), section);
    ASSERT_TRUE(machine->Save());
  }

  // A RunOnce entry that leaves the host file `mark` when Windows runs it at its next start.
  void AddRunOnceMark(const std::filesystem::path& mark) {
    platform::HKEY key = nullptr;
    ASSERT_EQ(platform::RegOpenKeyExW(platform::HKEY_LOCAL_MACHINE, kRunOnce, 0, platform::KEY_SET_VALUE, &key),
              platform::ERROR_SUCCESS);
    const std::string command = "\"/bin/sh\" -c \"echo > '" + mark.string() + "'\"";
    std::vector<std::uint8_t> value;
    for (char c : command) value.insert(value.end(), {static_cast<std::uint8_t>(c), 0});
    value.insert(value.end(), {0, 0});
    ASSERT_EQ(platform::RegSetValueExW(key, kRunOnceMark, 0, platform::REG_SZ, value.data(),
                                       static_cast<std::uint32_t>(value.size())),
              platform::ERROR_SUCCESS);
    platform::RegCloseKey(key);
  }
  // Whether that entry is still there: Windows deletes it when it runs it.
  bool RunOnceMarkKept() {
    platform::HKEY key = nullptr;
    if (platform::RegOpenKeyExW(platform::HKEY_LOCAL_MACHINE, kRunOnce, 0, platform::KEY_QUERY_VALUE, &key) !=
        platform::ERROR_SUCCESS)
      return false;
    std::uint32_t size = 0;
    const bool kept = platform::RegQueryValueExW(key, kRunOnceMark, nullptr, nullptr, nullptr, &size) ==
                      platform::ERROR_SUCCESS;
    platform::RegCloseKey(key);
    return kept;
  }

  std::filesystem::path root_;
  fde::streams::test::CapturingTracer tracer_;
  std::shared_ptr<HostDiskStream> disk_;
  std::shared_ptr<fde::mbr::IMbrSubsystem> mbr_;
  std::shared_ptr<fde::metadata::IMetadataSubsystem> metadata_;
  fde::metadata::UnencryptedAreas areas_;
  fde::metadata::BootStreamSet set_;
  fde::mbr::DiskTag tag_;
  std::uint64_t imageSector_ = 0;
};

}  // namespace tools::machine_booter::testing

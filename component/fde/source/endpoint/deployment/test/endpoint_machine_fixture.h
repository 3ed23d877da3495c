/*
 * Gives each profile's test a simulated Windows 10 machine copied from a once-made image, with the
 * subsystems the deployment needs assembled in dependencies_. Tests open the boot disk through
 * Deployment, drive it with Deploy and Remove, and judge the outcome from the host: every
 * host-side read or tool run first detaches the simulated storage and attaches it again
 * afterwards, so the image file holds everything written. originalSector0_ keeps the maker's
 * sector 0 for later comparisons. Reboot and TearDown drop every subsystem object; Reboot then
 * rebuilds them over the same machine folder.
 */
#pragma once
// A machine of either maker profile with every subsystem the endpoint's deployment uses:
// the precheck drivers over the data folder on C:, the boot subsystem over the stand-in
// pre-boot components, deployment support, metadata, MBR, audit; and the disk tools'
// verdict on the image (sgdisk/sfdisk, fsck.fat, mtools, openssl).

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audit/iaudit_subsystem.h"
#include "boot/subsystem/boot_subsystem.h"
#include "component/ulo/util/trace/global_tracer.h"
#include "deployment_fixture.h"
#include "deployment_support/deployment_support_subsystem.h"
#include "disk_access_layer/disk_access_layer_subsystem.h"
#include "drivers/facade/source/interfaces/disk_helpers.h"
#include "drivers/facade/source/precheck/precheck_drivers_subsystem.h"
#include "endpoint/deployment/disk_deployment.h"
#include "endpoint/disk/disk_utils.h"
#include "mbr/mbr_subsystem.h"
#include "metadata/metadata_subsystem.h"
#include "platform/disk.h"
#include "platform/file.h"
#include "platform/machine.h"
#include "platform/path_resolver.h"
#include "system/datetime_provider.h"
#include "system/system.h"
#include "system_test_fixture.h"
#include "tools/machine_maker/made_once.h"
#include "tools/machine_maker/maker.h"
#include "tools/machine_maker/pba_components.h"
#include "tools/machine_maker/run_tool.h"

namespace fde::endpoint::testing {

using String = ulo::types::wstring_t;
using Profile = tools::machine_maker::Profile;
using deployment_support::testing::kDataFolder;

// The name Deployment opens the boot disk by when byId is false, before the pre-check id exists.
inline constexpr const char16_t* kBootDiskName = u"\\\\.\\PhysicalDrive0";
// Byte offset of the ESP in the image, sector 2048 of 512 bytes (1 MiB); EspFile, EspExists and
// CheckFat hand it to the host tools.
inline constexpr std::uint64_t kEspOffset = 2048ull * 512;

// Suffix for instance names, e.g.
// Profiles/DeploymentFailuresTest.SecondDeploymentIsRefusedByTheDiskState/BiosMbr.
inline std::string ProfileName(const ::testing::TestParamInfo<Profile>& info) {
  return info.param == Profile::kUefiGpt ? "UefiGpt" : "BiosMbr";
}

class EndpointMachineTest : public system::testing::SystemTest, public ::testing::WithParamInterface<Profile> {
 protected:
  // Only kBiosMbr selects the BIOS machine; every other value gives the UEFI one.
  platform::sim::Profile MachineProfile() const override {
    return GetParam() == Profile::kBiosMbr ? platform::sim::Profile::Windows10x64Bios
                                           : platform::sim::Profile::Windows10x64Uefi;
  }
  bool Uefi() const { return GetParam() == Profile::kUefiGpt; }

  // The pre-boot image asks for two 50 MiB volumes: C: must hold it with the other areas.
  static std::uint64_t DiskSize(Profile profile) { return (profile == Profile::kUefiGpt ? 384ull : 256ull) << 20; }

  // The made machine is copied under root_ before loading, so each test writes to its own copy.
  // originalSector0_ is read after the machine is attached but before any subsystem exists, so it
  // is the maker's MBR. The input language is added to options_ before BuildSubsystems, and
  // ClearLines empties the setup's trace so tests see only their own lines.
  void SetUp() override {
    SystemTest::SetUp();
    if (HasFatalFailure()) return;
    std::filesystem::path source;
    ASSERT_EQ(tools::machine_maker::MadeOnce(GetParam(), DiskSize(GetParam()), source), "");
    ASSERT_EQ(tools::machine_maker::CopyMachine(source, root_ / "made"), "");
    ASSERT_EQ(platform::sim::LoadMachine(root_ / "made"), "");
    Attach();
    ulo::test::SetGlobalTracer(tracer());
    // Its result is not checked, unlike that of the data folder created next.
    platform::CreateDirectoryW(u"C:\\ProgramData", nullptr);
    ASSERT_TRUE(platform::CreateDirectoryW(kDataFolder, nullptr));
    ASSERT_EQ(tools::machine_maker::MakePbaComponents(root_ / "prog" / "pba"), "");
    ASSERT_TRUE(platform::SetCurrentDirectoryW(u"\\prog"));
    originalSector0_ = Sector0();
    // The settings must name at least one input language, as the machine's do.
    boot::InputLanguage language;
    language.id = 0x0409;
    language.keyboardLayouts.push_back(boot::KeyboardLayout{0x409, u"US", {}});
    options_.inputLocales.inputLanguages.push_back(language);
    BuildSubsystems();
    ClearLines();
  }
  // Subsystem objects are dropped before the storage is detached, and the global tracer is cleared
  // so no later trace reaches this test's tracer.
  void TearDown() override {
    dependencies_ = EndpointSubsystemDependencies{};
    ulo::test::SetGlobalTracer(nullptr);
    platform::sim::DetachStorage();
    SystemTest::TearDown();
  }

  void Attach() {
    auto machine = platform::sim::AcquireMachine();
    ASSERT_TRUE(machine);
    ASSERT_EQ(platform::sim::AttachStorage(*machine), "");
  }

  // Built in order of need: metadata takes the MBR subsystem, the precheck drivers take metadata,
  // system, disk access layer and the MBR accessor over kDataFolder, and deployment support takes
  // the drivers plus the two mocks. Everything goes into a local first, so an ASSERT that returns
  // early leaves dependencies_ as it was.
  void BuildSubsystems() {
    EndpointSubsystemDependencies d;
    ASSERT_EQ(system::CreateSystemSubsystem(tracer(), d.systemSubsystem), 0);
    ASSERT_EQ(mbr::CreateMbrSubsystem(&d.mbrSubsystem), 0);
    std::shared_ptr<mbr::IMbrAccessor> accessor;
    ASSERT_EQ(d.mbrSubsystem->GetMbrAccessor(&accessor), 0);
    ASSERT_EQ(metadata::CreateMetadataSubsystem(*d.mbrSubsystem, &d.metadataSubsystem), 0);
    ASSERT_EQ(disk_access_layer::CreateDiskAccessLayerSubsystem(d.diskAccessLayerSubsystem), 0);
    ASSERT_EQ(drivers::CreateDriversSubsystemForPrecheck(d.metadataSubsystem, d.systemSubsystem,
                                                         d.diskAccessLayerSubsystem, accessor, String(kDataFolder),
                                                         d.driversSubsystem),
              0);
    // Passes 0 as the last argument, where the machine-less disk base test passes 3.
    ASSERT_EQ(boot::CreateBootSubsystemEx(String(u"\\prog\\pba\\"), d.bootSubsystem, 0), 0);
    ASSERT_EQ(deployment_support::CreateDeploymentSupportSubsystemForPrecheck(
                  deployment_support::DeploymentSupportDependencies(
                      d.driversSubsystem, ulo::InterfaceRef<deployment_support::IFdeProtection>(&protection_),
                      ulo::InterfaceRef<deployment_support::IFileNameMapper>(&mapper_)),
                  String(kDataFolder), d.deploymentSupportSubsystem),
              0);
    std::shared_ptr<system::DatetimeProvider> clock;
    ASSERT_EQ(system::CreateDatetimeProvider(clock), 0);
    ASSERT_EQ(audit::CreateAuditSubsystem(clock, &d.auditSubsystem), 0);
    d.cryptoModuleInitializer = std::make_shared<crypto::test::SimpleCryptoModuleInitializer>(
        FourStringRecord{u"aes256\\tesvor.dll", u"aes256\\x64\\tesvor.dll", u"aes256\\mildane.dll",
                         u"aes256\\x64\\mildane.dll"});
    // Every deployment built from these dependencies runs in the pre-check mode.
    d.operationMode = kOperationModePrecheck;
    dependencies_ = d;
  }

  // What a reboot leaves: nothing of this run's objects, the same machine folder.
  void Reboot() {
    // The same order as TearDown: objects go before the storage detaches, then everything is
    // rebuilt on the same machine.
    dependencies_ = EndpointSubsystemDependencies{};
    platform::sim::DetachStorage();
    Attach();
    BuildSubsystems();
  }

  // The boot disk as the application builds it: by name before deployment, by the
  // pre-check's id afterwards.
  std::unique_ptr<DiskDeployment> Deployment(bool byId = false, std::uint32_t type = kDiskTypeBoot) {
    // The identity wrapper: the deployment gets the opened disk itself.
    return Deployment(byId, type, [](std::shared_ptr<drivers::IDisk> disk) { return disk; });
  }
  // wrap replaces the disk only after GetDiskObject has looked up the disk object from the
  // unwrapped disk, so a faulty wrapper never affects that lookup. A failed open yields nullptr;
  // it uses EXPECT because ASSERT cannot return a value from this function.
  template <class WrapDisk>
  std::unique_ptr<DiskDeployment> Deployment(bool byId, std::uint32_t type, WrapDisk&& wrap) {
    drivers::helpers::OpenedDisk opened;
    drivers::DiskPassport passport;
    const ulo::ResultCode rc =
        byId ? drivers::helpers::OpenDisk(drivers::PrecheckBootDiskId, *dependencies_.driversSubsystem, opened, passport)
             : drivers::helpers::OpenDisk(String(kBootDiskName), *dependencies_.driversSubsystem, opened, passport);
    EXPECT_EQ(rc, 0) << AllBodies();
    if (rc < 0) return nullptr;
    std::shared_ptr<system::storage::DiskObject> object;
    EXPECT_EQ(utils::GetDiskObject(dependencies_, *opened.disk, object), 0);
    opened.disk = wrap(opened.disk);
    return std::make_unique<DiskDeployment>(type, object, opened, dependencies_);
  }

  // Each call holds its own lock, which is released on return; the trailing false is the last
  // argument DeployPrebootTest takes.
  ulo::ResultCode Deploy(DiskDeployment& deployment) {
    drivers::DiskOperationAutoLock lock;
    return deployment.DeployPrebootTest(drivers::PrecheckBootDiskId, options_, lock, false);
  }
  ulo::ResultCode Remove(DiskDeployment& deployment) {
    drivers::DiskOperationAutoLock lock;
    return deployment.RemovePrebootTest(drivers::PrecheckBootDiskId, lock);
  }

  std::string AllBodies() {
    std::string all;
    for (const auto& body : Bodies()) all += body + "\n";
    return all;
  }
  // Searches the joined bodies, so text that spans two trace lines can match across the newline.
  bool TraceHas(const std::string& text) { return AllBodies().find(text) != std::string::npos; }

  std::filesystem::path Image() const { return root_ / "made" / "disks" / "disk0.img"; }

  // A host command over the image, with the storage detached so that the image holds
  // everything written.
  tools::machine_maker::ToolResult OnImage(const std::vector<std::string>& arguments) {
    platform::sim::DetachStorage();
    auto result = tools::machine_maker::RunTool(arguments);
    Attach();
    return result;
  }
  // The vector starts zeroed and the read is not checked, so bytes past the end of the image come
  // back as zeros.
  std::vector<std::uint8_t> ImageBytes(std::uint64_t offset, std::size_t length) {
    platform::sim::DetachStorage();
    std::vector<std::uint8_t> bytes(length);
    std::ifstream in(Image(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
    Attach();
    return bytes;
  }
  std::vector<std::uint8_t> Sector0() { return ImageBytes(0, 512); }

  // Sector 0 written through the raw disk, past the drivers.
  void WriteSector0(const std::vector<std::uint8_t>& bytes) {
    std::shared_ptr<system::storage::DiskObject> disk;
    ASSERT_EQ(system::storage::DiskObject::Create(tracer(), 0, disk), 0);
    std::shared_ptr<streams::ISectorStream> raw;
    ASSERT_EQ(disk->OpenStream(raw, system::storage::StreamAccess::ReadWrite), 0);
    streams::AlignedBuffer buffer;
    ASSERT_EQ(streams::ISectorStream::AllocateAlignedBuffer(*raw, buffer, 1), 0);
    std::copy(bytes.begin(), bytes.end(), buffer.data());
    ASSERT_EQ(raw->Write(0, 1, buffer.data()), 0);
  }

  // The offset of C: (the last partition) in the image.
  std::uint64_t VolumeOffset() {
    auto disk = std::shared_ptr<system::storage::DiskObject>();
    EXPECT_EQ(system::storage::DiskObject::Create(tracer(), 0, disk), 0);
    EXPECT_EQ(disk->EnumerateVolumes(), 0);
    std::shared_ptr<system::storage::VolumeObject> volume;
    EXPECT_TRUE(disk->FindMountedVolume(volume));
    system::storage::ExtentList extents;
    EXPECT_EQ(disk->GetExtents(volume->GetName(), extents), 0);
    return extents.empty() ? 0 : extents[0].offset;
  }
  // The image@@offset form makes mtools treat the bytes at that offset as the volume. Only the
  // output is returned; the exit code is dropped.
  std::string Mtools(const std::string& tool, std::uint64_t offset, const std::vector<std::string>& args) {
    std::vector<std::string> command{tool, "-i", Image().string() + "@@" + std::to_string(offset)};
    command.insert(command.end(), args.begin(), args.end());
    const auto result = OnImage(command);
    return result.output;
  }
  std::string DataFolderListing() { return Mtools("mdir", VolumeOffset(), {"-a", "::/ProgramData/Precheck"}); }
  // A file of the ESP copied out to the host.
  std::string EspFile(const std::string& path) {
    const std::filesystem::path out = root_ / ("esp_" + std::to_string(espCopies_++));
    Mtools("mcopy", kEspOffset, {"-n", "::/" + path, out.string()});
    std::ifstream in(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // A path counts as present only when mdir prints something and that output does not say "not
  // found".
  bool EspExists(const std::string& path) {
    const auto listing = Mtools("mdir", kEspOffset, {"-b", "::/" + path});
    return listing.find("not found") == std::string::npos && !listing.empty();
  }
  std::string Component(const std::string& relative) {
    std::ifstream in(root_ / "prog" / "pba" / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // fsck.fat -n of a volume copied out of the image.
  tools::machine_maker::ToolResult CheckFat(std::uint64_t offset) {
    const std::string copy = (root_ / "volume.img").string();
    platform::sim::DetachStorage();
    const auto extracted = tools::machine_maker::RunTool(
        {"dd", "if=" + Image().string(), "of=" + copy, "bs=1M", "iflag=skip_bytes", "skip=" + std::to_string(offset),
         "status=none"});
    EXPECT_EQ(extracted.exit_code, 0) << extracted.output;
    auto result = tools::machine_maker::RunTool({"fsck.fat", "-n", copy});
    std::filesystem::remove(copy);
    Attach();
    return result;
  }
  // The GPT check for UEFI, the MBR table check for BIOS.
  std::string PartitionVerdict() {
    return Uefi() ? OnImage({"sgdisk", "-v", Image().string()}).output
                  : OnImage({"sfdisk", "--verify", Image().string()}).output;
  }

  // The precheck disk's own view of its metadata (its stream routes areas to their files).
  std::shared_ptr<metadata::IMetadata> OpenMetadata(const std::shared_ptr<drivers::IDisk>& disk) {
    std::shared_ptr<metadata::IMetadata> opened;
    EXPECT_EQ(utils::OpenMetadataImpl(dependencies_, disk, opened), 0) << AllBodies();
    return opened;
  }
  // Opens the disk by the pre-check id, so it only works after a deployment.
  void SetTestBootFlags(std::uint32_t flags) {
    std::shared_ptr<drivers::IDisk> disk;
    ASSERT_EQ(dependencies_.driversSubsystem->OpenDisk(drivers::PrecheckBootDiskId, disk), 0) << AllBodies();
    auto opened = OpenMetadata(disk);
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->SetTestBootFlags(flags), 0);
  }
  // Returns 0xFFFFFFFF when the passport has no state or no implementation, so no missing state
  // can be mistaken for a real state 0.
  std::uint32_t BaseState(const drivers::DiskPassport& passport) {
    return passport.state && passport.state->impl() ? passport.state->impl()->GetBaseState() : 0xFFFFFFFFu;
  }

  // Adds a variable to the simulated firmware tree, creating the variables node when it is absent.
  // Each call appends another variable, even when one with this name already exists.
  void SetBootDiskData() {
    platform::sim::Description variable;
    variable.put("name", "PbeBootDiskData");
    variable.put("guid", "{8665AD1F-2142-4688-8D51-C5E48CB1D3FA}");
    variable.put("data", std::string(16, '7'));
    auto machine = platform::sim::AcquireMachine();
    auto& firmware = machine->Tree().get_child("firmware");
    if (!firmware.get_child_optional("variables")) firmware.add_child("variables", platform::sim::Description());
    firmware.get_child("variables").push_back({"", variable});
  }
  // Looks for the variable by name only; its GUID and data are not checked.
  bool HasBootDiskData() {
    auto machine = platform::sim::AcquireMachine();
    const auto variables = machine->Tree().get_child_optional("firmware.variables");
    if (!variables) return false;
    for (const auto& [unused, v] : *variables)
      if (v.get<std::string>("name", "") == "PbeBootDiskData") return true;
    return false;
  }

  ::testing::NiceMock<deployment_support::testing::MockFdeProtection> protection_;
  ::testing::NiceMock<deployment_support::testing::MockFileNameMapper> mapper_;
  // Replaced whole by BuildSubsystems and Reboot and emptied by TearDown; tests may swap single
  // subsystems before calling Deployment.
  EndpointSubsystemDependencies dependencies_;
  // Holds the input language SetUp adds; every Deploy call passes it.
  PrebootTestOptions options_;
  // Sector 0 as the maker left it; the check that a step wrote nothing compares against it.
  std::vector<std::uint8_t> originalSector0_;
  // The counter that names EspFile's copies.
  int espCopies_ = 0;
};

}  // namespace fde::endpoint::testing

#pragma once
// A deployed pre-boot test damaged after run 1: all three metadata replicas (the removal needs
// them, so run 2's cleanup must fail and keep what a later cleanup needs), or the pre-boot
// image's first 4 KiB (which the removal can do without). Damaged before the test boot, either
// may leave the loader nothing to chain to: on BIOS the encryption MBR's code cannot load the
// pre-boot without the image header, and the pre-boot cannot find the original sector 0
// without the metadata. These are the damages, their repair and what a failed cleanup leaves.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "mbr/mbr_layout.h"
#include "program_machine.h"

namespace compat_probe::e2e {

inline constexpr const char* kDataFolder = "ProgramData/compat_probe";
inline constexpr const char* kFailedCleanup = "Cleanup after preboot tests was failed.";
inline constexpr const char* kCleanupCompleted = "Compat Probe cleanup completed";
// The copies of the Windows boot managers that the deployment stages on the ESP.
inline constexpr const char* kBootmgfwCopy = "EFI/Quintavel/FDE/winboot/bootmgfw.efi";
inline constexpr const char* kBootx64Copy = "EFI/Quintavel/FDE/winboot/bootx64.efi";

// A stretch of the image overwritten, with the bytes it held.
struct Damage {
  std::uint64_t offset = 0;
  std::string original;
};

enum class DamageKind {
  kMetadata,      // all three metadata replicas: the drivers cannot open the disk by its id
  kPrebootImage,  // the image's first 4 KiB: its version cannot be told
};

inline const char* DamageName(DamageKind kind) {
  return kind == DamageKind::kMetadata ? "metadata replicas" : "preboot image";
}

class DamagedDeploymentTest : public ProgramMachineTest {
 protected:
  bool DataFolderPresent() const {
    return !VolumeFile(Image(), Layout().system().first, std::string(kDataFolder) + "/areas_info.json", Scratch())
                .empty();
  }

  // One file of the EFI system partition ("" when it is not there), deleted, or written whole.
  std::string EspFile(const std::string& path) const {
    return VolumeFile(Image(), Layout().esp().first, path, Scratch());
  }
  void DeleteFromEsp(const std::string& path) const { OnEsp({"mdel", "-i", EspImage(), "::/" + path}); }
  void PutOnEsp(const std::string& path, const std::string& bytes) const {
    std::filesystem::create_directories(Scratch());
    const std::filesystem::path file = Scratch() / "put.bin";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    OnEsp({"mcopy", "-o", "-i", EspImage(), file.string(), "::/" + path});
  }

  bool StateKeepsDefragmenterSetting() const {
    std::ifstream in(ProgramFolder() / "compat_probe.state");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find("defragStartType") != std::string::npos;
  }

  // The encryption MBR run 1 wrote: where its pre-boot image and metadata replicas lie.
  std::unique_ptr<fde::mbr::IMbrRecognitionResult> DeployedMbr() const {
    const std::string sector = ReadImageBytes(Image(), 0, 512);
    std::unique_ptr<fde::mbr::IMbrRecognitionResult> mbr;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(sector.data());
    EXPECT_EQ(fde::mbr::RecognizeMbr(bytes, bytes + sector.size(), &mbr), 0);
    EXPECT_TRUE(mbr && mbr->GetValidity() == fde::mbr::Valid);
    return mbr;
  }

  Damage Overwrite(std::uint64_t offset, std::size_t length) const {
    Damage damage{offset, ReadImageBytes(Image(), offset, length)};
    Write(offset, std::string(length, '\xA5'));
    return damage;
  }
  void Repair(const Damage& damage) const { Write(damage.offset, damage.original); }
  void Repair(const std::vector<Damage>& damages) const {
    for (const Damage& damage : damages) Repair(damage);
  }

  void Write(std::uint64_t offset, const std::string& bytes) const {
    std::fstream image(Image(), std::ios::in | std::ios::out | std::ios::binary);
    image.seekp(static_cast<std::streamoff>(offset));
    image.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(image.good());
  }

  // Damages the deployment on the disk as `kind` says; what it overwrote, for the repair.
  std::vector<Damage> DamageDeployment(DamageKind kind) const {
    std::vector<Damage> damages;
    const auto mbr = DeployedMbr();
    if (!mbr) return damages;
    if (kind == DamageKind::kPrebootImage) {
      damages.push_back(Overwrite(mbr->GetPbeImageLocation() * 512, 4096));
      return damages;
    }
    const fde::mbr::MetafileLocation location = mbr->GetHeader().GetMetafileLocation();
    for (const std::uint64_t offset : location.offsets) damages.push_back(Overwrite(offset, location.size));
    return damages;
  }

  // After a test that came off the disk: what the program sees from then on is the same
  // machine with its disk as before run 1, the defragmenter's own setting and nothing of the run.
  void ExpectMachineAsBefore(const DiskSnapshot& before, const std::string& defragmenter) {
    EXPECT_FALSE(RunOnceValue().has_value());
    EXPECT_FALSE(RebootRequested());
    EXPECT_EQ(PrebootTestsState(), 0);
    EXPECT_EQ(DefragmenterStartType(), defragmenter);
    EXPECT_FALSE(DataFolderPresent());
    EXPECT_FALSE(FirmwareVariablePresent("PbeBootDiskData"));
    ExpectDiskAsBefore(before);
  }

  // The administrator's "--cleanup" on a machine that starts nothing: the machine is as before
  // run 1 and starts Windows again, with nothing of the run left to start.
  void ExpectCleanupGivesTheMachineBack(const DiskSnapshot& before, const std::string& defragmenter) {
    const ProgramRun cleanup = RunProgram({"--cleanup"});
    EXPECT_EQ(cleanup.exitCode, 0) << cleanup.output;
    EXPECT_NE(cleanup.output.find(kCleanupCompleted), std::string::npos) << cleanup.output;
    ExpectMachineAsBefore(before, defragmenter);
    const BootResult boot = Boot();
    EXPECT_NE(boot.output.find("Windows started"), std::string::npos) << boot.output;
    EXPECT_FALSE(boot.run.has_value()) << boot.output;
  }

  // Run 2 after the test boot; it must report the failed cleanup and keep what a later
  // cleanup needs, and on UEFI give back the Windows boot managers.
  void ExpectFailedCleanupKeptEverything(const ProgramRun& second, const DiskSnapshot& before) {
    EXPECT_NE(second.report.find(kFailedCleanup), std::string::npos) << second.report;
    EXPECT_TRUE(DataFolderPresent());
    EXPECT_EQ(DefragmenterStartType(), "4");
    EXPECT_TRUE(StateKeepsDefragmenterSetting());
    EXPECT_FALSE(RunOnceValue().has_value());
    if (Uefi()) {
      const std::uint64_t esp = Layout().esp().first;
      EXPECT_TRUE(VolumeFile(Image(), esp, "EFI/Microsoft/Boot/bootmgfw.efi", Scratch()) == before.bootmgfw);
      EXPECT_TRUE(VolumeFile(Image(), esp, "EFI/Boot/bootx64.efi", Scratch()) == before.bootx64);
    }
    ExpectToolsClean(Image(), Layout(), Scratch());
  }

  // Run 1, which deploys the test and asks for the test boot.
  void DeployTest() {
    AnswerQuestion(true);
    const ProgramRun first = RunProgram();
    EXPECT_EQ(first.exitCode, 0) << first.output;
    EXPECT_EQ(PrebootTestsState(), 2);
  }

  // Run 1 and the test boot that starts run 2, with `damage` done in between.
  template <class Damaging>
  ProgramRun DeployDamageAndBoot(const Damaging& damage) {
    DeployTest();
    damage();
    BootResult boot = Boot();
    EXPECT_TRUE(boot.run.has_value()) << boot.output;
    return boot.run ? *boot.run : ProgramRun{};
  }

  // Run 1, the test boot, and `damage` done while Windows runs, before the entry's run 2
  // starts: run 2.
  template <class Damaging>
  ProgramRun DeployBootAndDamage(const Damaging& damage) {
    DeployTest();
    const std::string boot = BootWithoutEntry();
    EXPECT_NE(boot.find("pre-boot: outcome passed"), std::string::npos) << boot;
    damage();
    return RunProgram();
  }

 private:
  std::string EspImage() const { return Image().string() + "@@" + std::to_string(Layout().esp().first * 512); }
  void OnEsp(const std::vector<std::string>& command) const {
    const auto done = tools::machine_maker::RunTool(command);
    ASSERT_EQ(done.exit_code, 0) << command.back() << ": " << done.output;
  }

 protected:
  // An empty folder of the EFI system partition made, or taken away.
  void MakeFolderOnEsp(const std::string& path) const { OnEsp({"mmd", "-i", EspImage(), "::/" + path}); }
  void DeleteFolderFromEsp(const std::string& path) const { OnEsp({"mrd", "-i", EspImage(), "::/" + path}); }
};

}  // namespace compat_probe::e2e

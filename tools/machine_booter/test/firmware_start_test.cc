// What the firmware starts on a machine as made and after its boot path was damaged: Windows
// only from what the machine maker wrote. A boot manager file that is missing or damaged, or a
// torn sector 0, starts nothing, and the booter then runs nothing after the firmware.
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <fstream>
#include <functional>

#include "booted_machine.h"
#include "component/ulo/util/little_endian.h"
#include "tools/machine_booter/preboot_stand_in.h"

namespace tools::machine_booter::testing {
namespace {

constexpr const char* kBootmgfw = "EFI/Microsoft/Boot/bootmgfw.efi";
constexpr const char* kBootx64 = "EFI/Boot/bootx64.efi";

void WriteHostFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> ReadHostFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The first partition table entry of sector 0, and its first sector and sector count.
constexpr std::size_t kEntry0 = 446;
constexpr std::uint32_t kDiskSectors = kDiskBytes / 512;

std::uint32_t First(const std::vector<std::uint8_t>& sector) { return ulo::le::Read32(&sector[kEntry0 + 8]); }
std::uint32_t Count(const std::vector<std::uint8_t>& sector) { return ulo::le::Read32(&sector[kEntry0 + 12]); }
void SetEntry0(std::vector<std::uint8_t>& sector, std::uint32_t first, std::uint32_t count) {
  ulo::le::Write32(&sector[kEntry0 + 8], first);
  ulo::le::Write32(&sector[kEntry0 + 12], count);
}

class FirmwareStartTest : public BootedMachineTest {
 protected:
  // Copies an ESP file of the machine as made out to the host.
  std::filesystem::path SaveEspFile(const std::string& file) {
    const std::filesystem::path saved = root_ / std::filesystem::path(file).filename();
    OnEsp({"mcopy", "-i", Image() + "@@" + std::to_string(kEspOffset), "::/" + file, saved.string()});
    return saved;
  }

  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string summary;  // what the firmware reports
    bool windows;         // else nothing starts
  };

  // Each case from the machine as made: `restore` puts it back.
  void Play(const std::vector<Case>& cases, const std::function<void()>& restore) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      restore();
      c.damage();
      ASSERT_FALSE(HasFatalFailure());
      const PreBootResult result = RunPreBootStandIn(Folder());
      EXPECT_EQ(result.summary, c.summary);
      EXPECT_FALSE(result.ranPreBoot);
      EXPECT_EQ(result.nothingToStart, !c.windows);
      EXPECT_EQ(result.error, "");
    }
  }

  void SetSector0(const std::vector<std::uint8_t>& sector) { ASSERT_EQ(disk_->Write(0, 1, sector.data()), 0); }

  // UEFI: the file the firmware chose must be a boot manager the maker wrote.
  void PlayUefi();
  // Legacy BIOS: sector 0 must carry the maker's boot code, the signature and one active
  // partition that lies on the disk.
  void PlayBios();
};

TEST_P(FirmwareStartTest, WindowsStartsOnlyFromWhatTheMachineWasMadeWith) {
  if (Uefi()) {
    PlayUefi();
  } else {
    PlayBios();
  }
}

void FirmwareStartTest::PlayUefi() {
  const std::filesystem::path bootmgfw = SaveEspFile(kBootmgfw);
  const std::filesystem::path bootx64 = SaveEspFile(kBootx64);
  ASSERT_FALSE(HasFatalFailure());
  const std::filesystem::path garbage = root_ / "garbage.efi";
  WriteHostFile(garbage, std::vector<std::uint8_t>(4096, 0xA5));
  // A copy that stopped half way.
  const std::filesystem::path cutShort = root_ / "cut-short.efi";
  std::vector<std::uint8_t> made = ReadHostFile(bootmgfw);
  made.resize(made.size() / 2);
  WriteHostFile(cutShort, made);

  Play({{"as made", [] {}, "UEFI: bootmgfw.efi is the Windows boot manager; Windows started", true},
        {"without bootmgfw.efi", [&] { DeleteEspFile(kBootmgfw); },
         "UEFI: bootx64.efi is the Windows boot manager; Windows started", true},
        {"the boot manager in the fallback's place",
         [&] {
           DeleteEspFile(kBootmgfw);
           InstallEspFile(bootmgfw, kBootx64);
         },
         "UEFI: bootx64.efi is the Windows boot manager; Windows started", true},
        {"without either file",
         [&] {
           DeleteEspFile(kBootmgfw);
           DeleteEspFile(kBootx64);
         },
         "UEFI: neither bootmgfw.efi nor bootx64.efi is there" + kNone, false},
        // The firmware takes bootmgfw.efi when it is there: the sound fallback does not help.
        {"garbage in bootmgfw.efi", [&] { InstallEspFile(garbage, kBootmgfw); },
         "UEFI: bootmgfw.efi is neither the FDE loader nor the Windows boot manager" + kNone, false},
        {"bootmgfw.efi cut short", [&] { InstallEspFile(cutShort, kBootmgfw); },
         "UEFI: bootmgfw.efi is neither the FDE loader nor the Windows boot manager" + kNone, false},
        {"garbage in bootx64.efi without bootmgfw.efi",
         [&] {
           DeleteEspFile(kBootmgfw);
           InstallEspFile(garbage, kBootx64);
         },
         "UEFI: bootx64.efi is neither the FDE loader nor the Windows boot manager" + kNone, false}},
       [&] {
         InstallEspFile(bootmgfw, kBootmgfw);
         InstallEspFile(bootx64, kBootx64);
       });
}

void FirmwareStartTest::PlayBios() {
  const std::vector<std::uint8_t> made = Sector0();
  // The encryption MBR the deployment writes over it (its boot code and header in front of
  // the disk's own partition table).
  std::vector<std::uint8_t> encryption = ReadHostFile(root_ / "prog" / "pba" / "bios" / "mbr.bin");
  ASSERT_EQ(encryption.size(), 512u);
  std::copy(made.begin() + 440, made.end(), encryption.begin() + 440);
  const auto changed = [&](const std::function<void(std::vector<std::uint8_t>&)>& change) {
    return [this, made, change] {
      std::vector<std::uint8_t> sector = made;
      change(sector);
      SetSector0(sector);
    };
  };
  Play({{"as made", [] {}, "BIOS: the MBR starts the active partition; Windows started", true},
        // The first half of the encryption MBR landed before the power went.
        {"torn sector 0",
         changed([&](auto& sector) { std::copy(encryption.begin(), encryption.begin() + 256, sector.begin()); }),
         "BIOS: sector 0 holds a boot code the machine was not made with" + kNone, false},
        {"zeroed sector 0", changed([](auto& sector) { std::fill(sector.begin(), sector.end(), 0); }),
         "BIOS: sector 0 has no 0x55AA signature" + kNone, false},
        {"no 0x55", changed([](auto& sector) { sector[510] = 0; }), "BIOS: sector 0 has no 0x55AA signature" + kNone,
         false},
        {"no 0xAA", changed([](auto& sector) { sector[511] = 0; }), "BIOS: sector 0 has no 0x55AA signature" + kNone,
         false},
        {"no active partition", changed([](auto& sector) { sector[kEntry0] = 0; }),
         "BIOS: no partition is active" + kNone, false},
        {"a bad boot indicator", changed([](auto& sector) { sector[kEntry0 + 16] = 0x81; }),
         "BIOS: the partition table is invalid" + kNone, false},
        {"two active entries",
         changed([](auto& sector) {
           std::copy(sector.begin() + kEntry0, sector.begin() + kEntry0 + 16, sector.begin() + kEntry0 + 16);
         }),
         "BIOS: the partition table is invalid" + kNone, false},
        {"an active entry without a partition",
         changed([](auto& sector) {
           sector[kEntry0] = 0;
           sector[kEntry0 + 16] = 0x80;
         }),
         "BIOS: the active partition entry is empty" + kNone, false},
        {"an active entry of no type", changed([](auto& sector) { sector[kEntry0 + 4] = 0; }),
         "BIOS: the active partition entry is empty" + kNone, false},
        {"an active entry of zero sectors", changed([](auto& sector) { SetEntry0(sector, First(sector), 0); }),
         "BIOS: the active partition entry is empty" + kNone, false},
        {"an active partition at sector 0", changed([](auto& sector) { SetEntry0(sector, 0, Count(sector)); }),
         "BIOS: the active partition starts at sector 0" + kNone, false},
        {"an active partition starting past the disk's end",
         changed([](auto& sector) { SetEntry0(sector, kDiskSectors + 1, 1); }),
         "BIOS: the active partition lies past the disk's end" + kNone, false},
        {"an active partition ending one sector past the disk's end",
         changed([](auto& sector) { SetEntry0(sector, First(sector), kDiskSectors - First(sector) + 1); }),
         "BIOS: the active partition lies past the disk's end" + kNone, false},
        {"an active partition ending at the disk's end",
         changed([](auto& sector) { SetEntry0(sector, First(sector), kDiskSectors - First(sector)); }),
         "BIOS: the MBR starts the active partition; Windows started", true},
        {"an active partition whose sector count wraps past 2^32",
         changed([](auto& sector) { SetEntry0(sector, kDiskSectors - 1, 0xFFFFFFFFu); }),
         "BIOS: the active partition lies past the disk's end" + kNone, false}},
       [&] { SetSector0(made); });
}

// The booter plays the firmware the machine has: the description's type, in any case, and
// BIOS when it names none. A GPT disk with the Windows boot manager on its ESP starts nothing
// on a BIOS machine: its protective MBR has no active partition.
TEST_P(FirmwareStartTest, TheFirmwareIsTheOneTheMachineHas) {
  if (!Uefi()) GTEST_SKIP() << "a GPT disk on either firmware";
  const struct {
    const char* name;
    std::function<void(platform::sim::Description&)> change;
    std::string summary;
  } cases[] = {
      {"UEFI written in capitals",
       [](auto& description) { description.put(platform::sim::Description::path_type("firmware/type", '/'), "UEFI"); },
       "UEFI: bootmgfw.efi is the Windows boot manager; Windows started"},
      {"no firmware named", [](auto& description) { description.erase("firmware"); },
       "BIOS: no partition is active" + kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto machine = platform::sim::AcquireMachine();
      ASSERT_TRUE(machine);
      c.change(machine->Tree());
      ASSERT_TRUE(machine->Save());
    }
    ASSERT_EQ(platform::sim::LoadMachine(Folder()), "");
    EXPECT_EQ(RunPreBootStandIn(Folder()).summary, c.summary);
  }
}

// The booter as a program: the firmware found nothing, so Windows never ran its RunOnce entry.
TEST_P(FirmwareStartTest, TheBooterRunsNothingWhenTheFirmwareFindsNoOperatingSystem) {
  const std::filesystem::path mark = root_ / "entry-ran";
  AddRunOnceMark(mark);
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<std::uint8_t> made = Sector0();
  const std::filesystem::path bootmgfw = Uefi() ? SaveEspFile(kBootmgfw) : std::filesystem::path();
  const std::filesystem::path bootx64 = Uefi() ? SaveEspFile(kBootx64) : std::filesystem::path();
  if (Uefi()) {
    DeleteEspFile(kBootmgfw);
    DeleteEspFile(kBootx64);
  } else {
    std::vector<std::uint8_t> torn = made;
    std::fill(torn.begin(), torn.begin() + 256, 0x5A);
    ASSERT_EQ(disk_->Write(0, 1, torn.data()), 0);
  }
  ASSERT_FALSE(HasFatalFailure());
  platform::sim::UnloadMachine();
  machine_maker::ToolResult booted = machine_maker::RunTool({MACHINE_BOOTER, Folder().string()});
  EXPECT_EQ(booted.exit_code, 3) << booted.output;
  EXPECT_NE(booted.output.find(kNoOperatingSystemFound), std::string::npos) << booted.output;
  EXPECT_FALSE(std::filesystem::exists(mark));

  // The machine as made boots Windows, which runs the entry it kept.
  ASSERT_EQ(platform::sim::LoadMachine(Folder()), "");
  if (Uefi()) {
    InstallEspFile(bootmgfw, kBootmgfw);
    InstallEspFile(bootx64, kBootx64);
  } else {
    ASSERT_EQ(disk_->Write(0, 1, made.data()), 0);
  }
  ASSERT_FALSE(HasFatalFailure());
  platform::sim::UnloadMachine();
  booted = machine_maker::RunTool({MACHINE_BOOTER, Folder().string()});
  EXPECT_EQ(booted.exit_code, 0) << booted.output;
  EXPECT_TRUE(std::filesystem::exists(mark)) << booted.output;
  ASSERT_EQ(platform::sim::LoadMachine(Folder()), "");
}

INSTANTIATE_TEST_SUITE_P(Profiles, FirmwareStartTest, BothProfiles(), ProfileName);

}  // namespace
}  // namespace tools::machine_booter::testing

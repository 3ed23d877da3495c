// The pre-boot test deployed on the boot disk, its status read after a reboot for every
// outcome the pre-boot test can leave, and its removal, on both machine profiles; judged by
// the disk tools.
#include <gtest/gtest.h>

#include <regex>

#include "drivers/facade/source/state_machine/driver_states.h"
#include "endpoint_machine_fixture.h"
#include "endpoint/disk/aligned_disk_stream.h"
#include "endpoint/stream_sets/stream_sets.h"
#include "mbr/mbr_layout.h"

namespace fde::endpoint::testing {
namespace {

namespace base_state = drivers::state_machine::base_state;

using DeploymentCycleTest = EndpointMachineTest;

// Lower-case hex, two digits per byte, in the form openssl prints digests, so the sealed prefix
// can be compared as text; for example {0xAB, 0x01} gives "ab01".
std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

TEST_P(DeploymentCycleTest, DeployReadEveryOutcomeAndRemove) {
  // The ESP's boot files are captured before deployment so they can be found moved into the
  // winboot folder and later put back; on the BIOS profile they stay empty.
  const std::string bootmgfw = Uefi() ? EspFile("EFI/Microsoft/Boot/bootmgfw.efi") : "";
  const std::string bootx64 = Uefi() ? EspFile("EFI/Boot/bootx64.efi") : "";
  if (Uefi()) SetBootDiskData();
  {
    auto deployment = Deployment();
    ASSERT_TRUE(deployment);
    ASSERT_EQ(Deploy(*deployment), 0) << AllBodies();
  }
  EXPECT_TRUE(TraceHas("Unencrypted areas prepared and protected"));
  EXPECT_TRUE(TraceHas("PBE image created and loader files deployed"));
  EXPECT_TRUE(TraceHas("PBE asks for "));

  // Ten contiguous area files (no remap area), and their list.
  const std::string listing = DataFolderListing();
  const std::regex areaFile("QVFDE\\.[^ ]*\\.bin");
  const auto areaFiles =
      std::distance(std::sregex_iterator(listing.begin(), listing.end(), areaFile), std::sregex_iterator());
  EXPECT_EQ(areaFiles, 10) << listing;
  EXPECT_EQ(listing.find("REMAP"), std::string::npos) << listing;
  EXPECT_NE(listing.find("areas_info.json"), std::string::npos) << listing;

  // Sector 0: the version 5 header sealed by the first bytes of the tag's SHA-1, the disk's
  // own signature and partition table.
  const std::vector<std::uint8_t> sector0 = Sector0();
  // From byte 440 to the end, the deployed sector must equal the one captured before deployment;
  // only the boot code before byte 440 may change.
  EXPECT_EQ(std::vector<std::uint8_t>(sector0.begin() + 440, sector0.end()),
            std::vector<std::uint8_t>(originalSector0_.begin() + 440, originalSector0_.end()));
  EXPECT_EQ(sector0[mbr::kLayoutOffset + mbr::kVersionOffset], mbr::kCurrentLayoutVersion);
  {
    const std::filesystem::path tagFile = root_ / "tag.bin";
    std::ofstream(tagFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(sector0.data() + mbr::kLayoutOffset), mbr::DiskTag::kSize);
    const auto sha = tools::machine_maker::RunTool({"openssl", "dgst", "-sha1", "-r", tagFile.string()});
    ASSERT_EQ(sha.exit_code, 0) << sha.output;
    const std::vector<std::uint8_t> digest(sector0.begin() + mbr::kLayoutOffset + mbr::kDigestOffset,
                                           sector0.begin() + mbr::kLayoutOffset + mbr::kDigestOffset + 4);
    // openssl's -r output starts with the hex digest, so its first 8 characters must equal the 4
    // digest bytes stored after the tag.
    EXPECT_EQ(sha.output.substr(0, 8), Hex(digest)) << sha.output;
  }

  if (Uefi()) {
    // On UEFI the Windows boot manager path now holds the FDE loader, while the originals sit byte
    // for byte under the FDE winboot folder.
    EXPECT_EQ(EspFile("EFI/Microsoft/Boot/bootmgfw.efi"), Component("efi64/fde_boot.efi"));
    EXPECT_EQ(EspFile("EFI/Quintavel/FDE/winboot/bootmgfw.efi"), bootmgfw);
    EXPECT_EQ(EspFile("EFI/Quintavel/FDE/winboot/bootx64.efi"), bootx64);
    EXPECT_EQ(CheckFat(kEspOffset).exit_code, 0);
  }
  EXPECT_EQ(CheckFat(VolumeOffset()).exit_code, 0) << CheckFat(VolumeOffset()).output;
  // The verdict is kept so that, after removal, the partition table can be shown unchanged; only
  // on UEFI must it report no problems.
  const std::string verdict = PartitionVerdict();
  if (Uefi()) EXPECT_NE(verdict.find("No problems found"), std::string::npos) << verdict;

  Reboot();
  ASSERT_FALSE(HasFatalFailure());
  {
    // Three sealed replicas open as one metadata, with the audit log of one event.
    std::shared_ptr<drivers::IDisk> disk;
    ASSERT_EQ(dependencies_.driversSubsystem->OpenDisk(drivers::PrecheckBootDiskId, disk), 0) << AllBodies();
    auto metadata = OpenMetadata(disk);
    ASSERT_TRUE(metadata);
    std::shared_ptr<streams::ISectorStream> stream;
    ASSERT_EQ(drivers::helpers::CreateAlignedDiskStream(disk, tracer(), stream), 0);
    std::shared_ptr<streams::ISectorStream> auditStream;
    ASSERT_EQ(metadata::OpenAuditlogStreamSet(stream, *metadata, auditStream), 0);
    std::shared_ptr<audit::IEventFetcher> fetcher;
    ASSERT_EQ(dependencies_.auditSubsystem->GetAuditEventFetcher(auditStream, &fetcher), 0);
    audit::SerializedEvent event;
    EXPECT_EQ(fetcher->GetFrontEvent(event), 0);
    EXPECT_EQ(fetcher->PopFrontEvent(), 0);
    // Popping the single event must leave the fetcher empty, so a second GetFrontEvent returns a
    // negative code.
    EXPECT_LT(fetcher->GetFrontEvent(event), 0) << "one event only";
  }

  // Each flags value the pre-boot test can leave maps to the base state the status read must
  // report; flags 1 and 3 both count as passed.
  const struct {
    std::uint32_t flags;
    std::uint32_t base;
  } outcomes[] = {
      {0, base_state::TestBootDeployed},
      {1, base_state::TestBootSuccesfullyPassed},
      {2, base_state::TestBootFailed},
      {3, base_state::TestBootSuccesfullyPassed},
  };
  for (const auto& outcome : outcomes) {
    SCOPED_TRACE(outcome.flags);
    SetTestBootFlags(outcome.flags);
    // Opening the disk settles the outcome (the drivers' part); the status read after it
    // writes nothing. Disk objects do not outlive a detach of the storage.
    ASSERT_TRUE(Deployment(true));
    // The image's SHA-1 is taken after the settling open and before the status read, so any write
    // made by GetPrebootTestStatus would change the digest.
    const auto before = OnImage({"sha1sum", Image().string()}).output;
    {
      auto deployment = Deployment(true);
      ASSERT_TRUE(deployment);
      drivers::DiskPassport passport;
      ulo::types::string_t log;
      drivers::DiskOperationAutoLock lock;
      ASSERT_EQ(deployment->GetPrebootTestStatus(passport, log, lock), 0) << AllBodies();
      EXPECT_EQ(BaseState(passport), outcome.base);
    }
    EXPECT_EQ(OnImage({"sha1sum", Image().string()}).output, before) << "reading the status writes nothing";
  }

  Reboot();
  ASSERT_FALSE(HasFatalFailure());
  {
    auto deployment = Deployment(true);
    ASSERT_TRUE(deployment);
    ASSERT_EQ(Remove(*deployment), 0) << AllBodies();
  }
  // Removal must put sector 0 back byte for byte and delete every area file along with their list.
  EXPECT_EQ(Sector0(), originalSector0_);
  const std::string after = DataFolderListing();
  EXPECT_EQ(after.find("QVFDE"), std::string::npos) << after;
  EXPECT_EQ(after.find("areas_info.json"), std::string::npos) << after;
  if (Uefi()) {
    EXPECT_EQ(EspFile("EFI/Microsoft/Boot/bootmgfw.efi"), bootmgfw);
    EXPECT_EQ(EspFile("EFI/Boot/bootx64.efi"), bootx64);
    // The ESP gets its original loaders back and loses the FDE folder, and the boot disk data set
    // at the start is gone too.
    EXPECT_FALSE(EspExists("EFI/Quintavel/FDE"));
    EXPECT_FALSE(HasBootDiskData());
    EXPECT_EQ(CheckFat(kEspOffset).exit_code, 0);
  }
  const auto fsck = CheckFat(VolumeOffset());
  EXPECT_EQ(fsck.exit_code, 0) << fsck.output;
  // The verdict after removal must equal the one taken while the test was deployed.
  EXPECT_EQ(PartitionVerdict(), verdict);
}

// Both profiles run the whole cycle: UEFI on a GPT disk with an ESP, and BIOS on an MBR disk,
// where every ESP check is skipped.
INSTANTIATE_TEST_SUITE_P(Profiles, DeploymentCycleTest, ::testing::Values(Profile::kUefiGpt, Profile::kBiosMbr),
                         ProfileName);

}  // namespace
}  // namespace fde::endpoint::testing

// The disk-encryption support question over small disk images made by sgdisk, sfdisk and
// mkfs.fat, with the description overrides for what an image cannot show: one row per
// reason, the answer and the trace line that names it.

#include "endpoint/support/disk_encryption_support.h"

#include <cstdio>

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/property_tree/json_parser.hpp>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "component/ulo/util/trace/global_tracer.h"
#include "endpoint/support/partition_layout_checks.h"
#include "fake_boot_subsystem.h"
#include "platform/disk.h"
#include "platform/machine.h"
#include "system/system.h"
#include "system_test_fixture.h"
#include "tools/machine_maker/run_tool.h"

namespace fde::endpoint {
namespace {

using tools::machine_maker::RunTool;

// Trace names the implementation reports, used to build expected lines. They carry the same fixed
// prefix the layout checks use, followed by ().
constexpr const char* kImpl = "fde::endpoint::`anonymous-namespace'::IsDiskEncryptionSupportedImpl()";
constexpr const char* kPartitioning = "fde::endpoint::`anonymous-namespace'::IsSupportedPartitioning()";
constexpr const char* kMbrLayout = "fde::endpoint::`anonymous-namespace'::IsSupportedMbrLayout()";
constexpr const char* kNondegenerate = "fde::endpoint::`anonymous-namespace'::IsSupportedNondegenerateMbrLayout()";
constexpr const char* kGptLayout = "fde::endpoint::`anonymous-namespace'::IsSupportedGptLayout()";
constexpr const char* kValidate = "fde::endpoint::`anonymous-namespace'::ValidatePartitionsAgainstVolumes()";
constexpr const char* kIncompatible =
    "fde::endpoint::`anonymous-namespace'::HasNoIncompatiblePartitionsOnAllFixedDisks()";
constexpr const char* kBus = "fde::endpoint::`anonymous-namespace'::IsSupportedBusType()";

// Builds the body of a rejection's error line. Example: Rejected(kGptLayout, "Unsupported ESP
// number: 2") gives the GPT function name followed by " returned 0x00000001 code, message:
// Unsupported ESP number: 2".
std::string Rejected(const char* function, const std::string& text) {
  return std::string(function) + " returned 0x00000001 code, message: " + text;
}

// A folder for the images made once per test program, removed when it ends.
struct TemplateFolder {
  // The process id keeps concurrent test programs from sharing a folder.
  TemplateFolder() : path(std::filesystem::temp_directory_path() / ("fde_support_images_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path);
  }
  ~TemplateFolder() {
    // The error_code overload reports instead of throwing, so a failed removal cannot escape this
    // destructor. For the static instance the destructor runs at program exit.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

// Makes the small disk images of the rows inside the machine folder.
class ImageMaker {
 public:
  explicit ImageMaker(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path Folder() const { return folder_; }


  // A sparse image of `mib` MiB in the machine folder.
  std::string Image(const std::string& name, std::uint64_t mib) {
    // truncate keeps existing content, so the old file is removed first. A row reusing a name then
    // starts from an empty sparse file.
    const auto path = Folder() / name;
    std::filesystem::remove(path);
    EXPECT_EQ(RunTool({"truncate", "-s", std::to_string(mib) + "M", path.string()}).exit_code, 0);
    return path.string();
  }
  // Void so that ASSERT_EQ can be used. A failing tool stops this call with a fatal failure, which
  // RunRows checks after the row's machine function.
  void Tool(const std::vector<std::string>& arguments, const std::string& input = "") {
    const auto result = RunTool(arguments, input);
    ASSERT_EQ(result.exit_code, 0) << arguments[0] << ": " << result.output;
  }
  // A FAT volume inside the image: `sectors` 512-byte sectors from sector `start`.
  void Fat(const std::string& image, std::uint64_t start, std::uint64_t sectors) {
    // mkfs.fat takes --offset in sectors and its block count in 1 KiB blocks, hence sectors / 2.
    // Example: Fat(image, 4096, 16384) formats 8 MiB starting at 2 MiB.
    Tool({"mkfs.fat", "--offset", std::to_string(start), image, std::to_string(sectors / 2)});
  }

  // The good GPT boot disk: an ESP and a FAT system volume (partition 2). sgdisk takes its
  // time (it waits for the kernel after writing), so each layout is made once per program.
  std::string GptBootDisk(const std::string& name, const std::vector<std::string>& extra = {}) {
    // The extra arguments joined with spaces form the cache key. An empty list gives the empty
    // key, shared by every plain boot disk.
    std::string key;
    for (const std::string& argument : extra) key += argument + " ";
    // Both are static for the whole program, so the cached templates and their folder outlive each
    // test. Each test gets a sparse copy in its own machine folder.
    static std::map<std::string, std::filesystem::path> made;
    static const TemplateFolder templates;
    auto found = made.find(key);
    if (found == made.end()) {
      // Templates are numbered by how many already exist, so each new key gets a fresh file name.
      const auto path = templates.path / ("gpt" + std::to_string(made.size()) + ".img");
      EXPECT_EQ(RunTool({"truncate", "-s", "16M", path.string()}).exit_code, 0);
      // Partition 1 is 1 MiB at sector 2048 and partition 2 is 8 MiB at sector 4096. The rows'
      // extra arguments start partition 3 at 0, leaving sgdisk to place it.
      std::vector<std::string> args = {"sgdisk", "-n1:2048:+1M", "-t1:EF00", "-n2:4096:+8M", "-t2:0700"};
      args.insert(args.end(), extra.begin(), extra.end());
      args.push_back(path.string());
      Tool(args);
      // The FAT volume fills partition 2 exactly: 16384 sectors from sector 4096.
      Fat(path.string(), 4096, 16384);
      found = made.emplace(key, path).first;
    }
    const auto image = folder_ / name;
    std::filesystem::remove(image);
    Tool({"cp", "--sparse=always", found->second.string(), image.string()});
    return image.string();
  }
  // An MBR disk: sfdisk's script after "label: dos".
  std::string MbrDisk(const std::string& name, const std::string& script, std::uint64_t mib = 16) {
    const std::string image = Image(name, mib);
    // The script is fed on standard input. sfdisk writes the table to the image file without
    // asking the kernel to reread it or telling it of the change. Example: MbrDisk("ldm.img",
    // "start=2048, size=4096, type=42\n") writes one 2 MiB partition at 1 MiB.
    Tool({"sfdisk", "--no-reread", "--no-tell-kernel", image}, "label: dos\n" + script);
    return image;
  }

 private:
  std::filesystem::path folder_;
};

class DiskEncryptionSupportTest : public system::testing::SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    // A fatal failure in the base SetUp leaves nothing to build on, so the rest is skipped.
    if (HasFatalFailure()) return;
    ulo::test::SetGlobalTracer(tracer());
    // A fresh fake for each test; rows set its answer before each check.
    boot_ = std::make_shared<testing::FakeBootSubsystem>();
    ASSERT_EQ(CreateDiskEncryptionSupport(boot_, support_), 0);
  }
  void TearDown() override {
    // Storage is detached before the tracer is cleared, reversing the order in which SetUp and
    // Attach set them up.
    platform::sim::DetachStorage();
    ulo::test::SetGlobalTracer(nullptr);
    SystemTest::TearDown();
  }

  std::filesystem::path Folder() const { return root_ / "machine"; }

  // Installs the "disks" section (JSON array text) and attaches the storage.
  void Attach(const std::string& disks) {
    // property_tree reads a whole JSON object, so the array is wrapped as its "disks" member and
    // taken out again.
    std::istringstream in("{\"disks\": " + disks + "}");
    platform::sim::Description parsed;
    boost::property_tree::read_json(in, parsed);
    // Only "disks" is replaced; the rest of the fixture's description is kept.
    platform::sim::Description description = Tree();
    description.put_child("disks", parsed.get_child("disks"));
    // These helpers return an error text, empty on success.
    ASSERT_EQ(platform::sim::WriteDescription(Folder(), description), "");
    ASSERT_EQ(platform::sim::LoadMachine(Folder()), "");
    auto machine = platform::sim::AcquireMachine();
    ASSERT_TRUE(machine);
    ASSERT_EQ(platform::sim::AttachStorage(*machine), "");
  }

  ulo::ResultCode Check(std::uint32_t diskNumber, std::uint32_t diskType, std::uint32_t& reason,
                        bool allowFileBackedVirtualDisk = false) {
    std::shared_ptr<system::System> system;
    // A new system object for each call, so each check opens the disk as the current description
    // has it.
    EXPECT_EQ(system::CreateSystemSubsystem(tracer(), system), 0);
    std::shared_ptr<system::storage::DiskObject> disk;
    EXPECT_EQ(system->OpenDiskByNumber(diskNumber, disk), 0);
    // Lines from setup are cleared so that HasBody sees only this call's trace.
    ClearLines();
    // A preset the implementation must overwrite: the tests expect reason 0 both on success and
    // after a failed query.
    reason = 0xDEADu;
    return support_->IsDiskEncryptionSupported(diskType, disk, system, allowFileBackedVirtualDisk, reason);
  }

  std::shared_ptr<testing::FakeBootSubsystem> boot_;
  std::shared_ptr<IDiskEncryptionSupport> support_;
};

// The description holds only the file name; ImageMaker writes every image into the machine folder.
std::string FileName(const std::string& image) { return std::filesystem::path(image).filename().string(); }

// The system volume C: on partition `partition` of the boot disk.
std::string BootDisk(const std::string& image, const std::string& more = "", int partition = 2,
                     const std::string& otherVolumes = "") {
  // Example: BootDisk("/m/boot.img", ", \"drive_type\": 5") gives {"image": "boot.img", "volumes":
  // [{"partition": 2, "mount_points": ["C:\\"]}], "drive_type": 5}. `more` lands at disk level;
  // `otherVolumes` goes inside the volume array and must begin with a comma.
  return "{\"image\": \"" + FileName(image) + "\", \"volumes\": [{\"partition\": " + std::to_string(partition) +
         ", \"mount_points\": [\"C:\\\\\"]}" + otherVolumes + "]" + more + "}";
}
// The ESP of the GPT boot disk as Windows is told to see it (1 MiB at 1 MiB on the image).
constexpr const char* kEspName = "\\\\?\\Volume{00000000-0000-0000-0000-0000000000e5}";
std::string Esp(const std::string& more) {
  // Starts with a comma so it can be passed as BootDisk's otherVolumes. `more` adds fields to the
  // ESP volume, usually its extents.
  return ", {\"partition\": 1, \"guid\": \"{00000000-0000-0000-0000-0000000000e5}\"" + more + "}";
}
std::string DataDisk(const std::string& image, const std::string& more = "") {
  // Any disk-level fields go in `more`; volumes are declared only when `more` lists them.
  return "{\"image\": \"" + FileName(image) + "\"" + more + "}";
}

struct Row {
  const char* name;
  // Builds the images and answers the "disks" section.
  std::function<std::string(ImageMaker&)> machine;
  // Passed unchanged as diskType; 2 is the only value that reaches the fake boot subsystem.
  std::uint32_t diskType;
  ulo::ResultCode result;
  // Rows expecting a negative result expect reason 0.
  std::uint32_t reason;
  std::string line;  // a trace body the answer must leave
  // Index into the "disks" array, so 1 selects the second disk.
  std::uint32_t disk = 0;  // the disk under test
  // Loaded into the fake before the check; a negative value makes the deployment check fail with
  // that code.
  ulo::ResultCode bootAnswer = 0;
  std::uint32_t bootReason = 0;
  bool allowFileBackedVirtualDisk = false;
};

// An MBR boot disk: a FAT system partition, then an extended partition of `logicals`.
std::string EbrChain(ImageMaker& t, const std::string& name, int logicals) {
  // A 4 MiB FAT partition at 1 MiB, then an extended partition from 5 MiB to the end holding
  // `logicals` partitions of 256 sectors each.
  std::string script = "start=2048, size=8192, type=c\nstart=10240, type=5\n";
  for (int i = 0; i < logicals; ++i) script += "size=256, type=83\n";
  // sfdisk aligns every logical partition to 1 MiB.
  const std::string image = t.MbrDisk(name, script, 32);
  // Partition 1 carries the file system the rows mount as C:.
  t.Fat(image, 2048, 8192);
  return image;
}

std::vector<Row> Rows() {
  // Rows are aggregates in Row's field order: name, machine, diskType, result, reason and line,
  // then optionally disk, bootAnswer, bootReason and the file-backed flag. Each reason 0 to 15 has
  // at least one row. The last row shows a negative deployment-check code passed through with
  // reason 0.
  return {
      {"supported boot disk", [](auto& t) { return "[" + BootDisk(t.GptBootDisk("boot.img")) + "]"; }, 2, 0, 0,
       std::string(kImpl) + "\tEND: 0x00000000"},
      {"cd-rom drive type",
       [](auto& t) { return "[" + BootDisk(t.GptBootDisk("boot.img"), ", \"drive_type\": 5") + "]"; }, 2, 1, 1,
       "fde::endpoint::`anonymous-namespace'::IsSupportedDriveType(): Windows drive type:0x00000005"},
      {"iSCSI bus",
       [](auto& t) { return "[" + BootDisk(t.GptBootDisk("boot.img"), ", \"bus\": \"iscsi\"") + "]"; }, 2, 1, 2,
       std::string(kBus) + ": Unsupported bus type: 9"},
      {"removable SD card",
       [](auto& t) {
         // Removable alone is not enough. The SD bus with removable gives reason 3, while the
         // fixed SD reader in LayoutRows passes.
         return "[" + BootDisk(t.GptBootDisk("boot.img"), ", \"bus\": \"sd\", \"removable\": true") + "]";
       },
       4, 1, 3, std::string(kBus) + ": Multimedia device with SD/MMC card. Won't encrypt."},
      {"4096-byte sectors",
       [](auto& t) {
         // The 4096-byte disk is second in the array, and the row's trailing 1 selects it.
         return "[" + BootDisk(t.GptBootDisk("boot.img")) + "," +
                DataDisk(t.Image("big.img", 8), ", \"logical_sector_size\": 4096") + "]";
       },
       3, 1, 4, "fde::endpoint::`anonymous-namespace'::IsSupportedSectorSize(): Sector size:4096 bytes/sector", 1},
      {"two ESPs on the boot disk",
       [](auto& t) { return "[" + BootDisk(t.GptBootDisk("boot.img", {"-n3:0:+1M", "-t3:EF00"})) + "]"; }, 2, 1, 5,
       Rejected(kGptLayout, "Unsupported ESP number: 2")},
      {"fixed superfloppy",
       [](auto& t) {
         const std::string image = t.Image("floppy.img", 8);
         // mkfs.fat on the whole image leaves no partition table, so the volume starts at byte 0
         // and the VBR path is taken. As a fixed disk it is rejected with reason 6.
         t.Tool({"mkfs.fat", image});
         return "[" + DataDisk(image) + "]";
       },
       3, 1, 6, Rejected(kMbrLayout, "Detected VBR based drive that Windows reports as non-removable")},
      {"blank disk",
       [](auto& t) { return "[" + BootDisk(t.GptBootDisk("boot.img")) + "," + DataDisk(t.Image("blank.img", 8)) + "]"; },
       3, 1, 7, Rejected(kPartitioning, "Disk without partitions unsupported"), 1},
      {"eleven EBRs on the boot disk", [](auto& t) { return "[" + BootDisk(EbrChain(t, "ebr.img", 11), "", 1) + "]"; },
       2, 1, 8, Rejected(kNondegenerate, "EBR list too long: 11 items")},
      {"MBR dynamic disk",
       [](auto& t) { return "[" + DataDisk(t.MbrDisk("ldm.img", "start=2048, size=4096, type=42\n")) + "]"; }, 3, 1,
       9, Rejected(kPartitioning, "Dynamic disks (Windows LDM) unsupported.")},
      {"GPT LDM metadata partition",
       [](auto& t) { return "[" + BootDisk(t.GptBootDisk("boot.img", {"-n3:0:+1M", "-t3:4201"})) + "]"; }, 2, 1, 9,
       Rejected(kPartitioning, "Dynamic disks (Windows LDM) unsupported.")},
      {"Storage Spaces bus",
       [](auto& t) { return "[" + BootDisk(t.GptBootDisk("boot.img"), ", \"bus\": \"spaces\"") + "]"; }, 2, 1, 10,
       std::string(kBus) + ": Detected Windows Storage Spaces"},
      {"GPT Storage Spaces partition",
       [](auto& t) { return "[" + BootDisk(t.GptBootDisk("boot.img", {"-n3:0:+1M", "-t3:4202"})) + "]"; }, 2, 1, 10,
       Rejected(kGptLayout, "Storage Spaces partition suddenly detected.")},
      {"Rapid Start partition on a GPT data disk",
       [](auto& t) {
         const std::string data = t.Image("data.img", 8);
         // The Rapid Start partition is on disk 1, yet checking disk 0 rejects, because every
         // fixed disk is searched.
         t.Tool({"sgdisk", "-n1:2048:+1M", "-t1:8400", data});
         return "[" + BootDisk(t.GptBootDisk("boot.img")) + "," + DataDisk(data) + "]";
       },
       2, 1, 11, Rejected(kIncompatible, "Intel (R) Rapid Start Technology hibernation partition detected.")},
      {"Rapid Start partition on an MBR data disk",
       [](auto& t) {
         // The MBR type byte is found just as the GPT GUID is. diskType 3 on disk 0 shows the
         // search does not depend on the disk type.
         return "[" + BootDisk(t.GptBootDisk("boot.img")) + "," +
                DataDisk(t.MbrDisk("data.img", "start=2048, size=2048, type=84\n")) + "]";
       },
       3, 1, 11, Rejected(kIncompatible, "Intel (R) Rapid Start Technology hibernation partition detected.")},
      {"ExpressCache partition on an MBR data disk",
       [](auto& t) {
         return "[" + BootDisk(t.GptBootDisk("boot.img")) + "," +
                DataDisk(t.MbrDisk("data.img", "start=2048, size=2048, type=73\n")) + "]";
       },
       2, 1, 12, Rejected(kIncompatible, "ExpressCache partition detected.")},
      {"ExpressCache partition on a GPT data disk",
       [](auto& t) {
         const std::string data = t.Image("data.img", 8);
         // Given in text form; PartitionTypeGuids checks that kExpressCacheGuid prints to this
         // same text.
         t.Tool({"sgdisk", "-n1:2048:+1M", "-t1:B8CB5058-C187-4719-BAF0-379CA2D4C97E", data});
         return "[" + BootDisk(t.GptBootDisk("boot.img")) + "," + DataDisk(data) + "]";
       },
       2, 1, 12, Rejected(kIncompatible, "ExpressCache partition detected.")},
      {"write-protected disk",
       [](auto& t) { return "[" + BootDisk(t.GptBootDisk("boot.img"), ", \"write_protected\": true") + "]"; }, 2, 1,
       13, Rejected(kImpl, "write protected disks unsupported")},
      // Partitioning is looked at before write protection.
      {"write-protected disk with two ESPs",
       [](auto& t) {
         return "[" + BootDisk(t.GptBootDisk("boot.img", {"-n3:0:+1M", "-t3:EF00"}), ", \"write_protected\": true") +
                "]";
       },
       2, 1, 5, Rejected(kGptLayout, "Unsupported ESP number: 2")},
      {"incompatible boot loader", [](auto& t) { return "[" + BootDisk(t.GptBootDisk("boot.img")) + "]"; }, 2, 1,
       14, Rejected(kImpl, "CheckIfDeploymentAllowed failed"), 0, 1, 14},
      {"unsupported pre-boot platform", [](auto& t) { return "[" + BootDisk(t.GptBootDisk("boot.img")) + "]"; }, 2, 1,
       15, Rejected(kImpl, "CheckIfDeploymentAllowed failed"), 0, 1, 15},
      {"deployment check failing", [](auto& t) { return "[" + BootDisk(t.GptBootDisk("boot.img")) + "]"; }, 2,
       ulo::result::kAccessDenied, 0,
       std::string(kImpl) + " returned 0x80000045 code, message: CheckIfDeploymentAllowed failed", 0,
       ulo::result::kAccessDenied, 0},
  };
}

// Layouts that pass, and the Windows views that disagree with the table.
std::vector<Row> LayoutRows() {
  // Rows expecting 0 still name a trace line, which checks that the pass went the expected way.
  return {
      {"removable superfloppy",
       [](auto& t) {
         const std::string image = t.Image("floppy.img", 8);
         t.Tool({"mkfs.fat", image});
         // The same superfloppy passes once removable, and the VBR path's note is the evidence.
         return "[" + DataDisk(image, ", \"removable\": true") + "]";
       },
       4, 0, 0, std::string(kMbrLayout) + ": VBR based drive"},
      {"removable superfloppy while Windows sees EBRs",
       [](auto& t) {
         const std::string image = t.Image("floppy.img", 8);
         t.Tool({"mkfs.fat", image});
         // windows_extended_partition overrides what Windows reports, which the image alone could
         // not show.
         return "[" + DataDisk(image, ", \"removable\": true, \"windows_extended_partition\": true") + "]";
       },
       4, 1, 6, Rejected(kMbrLayout, "Detected VBR based drive while Windows sees EBR(s)")},
      {"ten EBRs on the boot disk", [](auto& t) { return "[" + BootDisk(EbrChain(t, "ebr.img", 10), "", 1) + "]"; }, 2,
       0, 0, std::string(kImpl) + "\tEND: 0x00000000"},
      {"eleven EBRs on a data disk",
       [](auto& t) {
         // Eleven EBRs pass on disk 1, which is not the system disk, so the bound is not applied.
         return "[" + BootDisk(t.GptBootDisk("boot.img")) + "," + DataDisk(EbrChain(t, "ebr.img", 11)) + "]";
       },
       3, 0, 0, std::string(kImpl) + "\tEND: 0x00000000", 1},
      {"Windows sees EBRs that are not there",
       [](auto& t) {
         const std::string boot = t.MbrDisk("boot.img", "start=2048, size=8192, type=c\n");
         t.Fat(boot, 2048, 8192);
         // A single primary partition, but Windows is told of an extended one while the parsed EBR
         // list is empty: reason 6.
         return "[" + BootDisk(boot, ", \"windows_extended_partition\": true", 1) + "]";
       },
       2, 1, 6, Rejected(kNondegenerate, "Windows sees EBR(s) while we do not.")},
      {"EBRs Windows does not see",
       [](auto& t) { return "[" + BootDisk(EbrChain(t, "ebr.img", 2), ", \"windows_extended_partition\": false", 1) + "]"; },
       2, 1, 6, Rejected(kNondegenerate, "We see EBR(s) while Windows does not.")},
      {"a volume that matches no partition",
       [](auto& t) {
         // The ESP volume is declared at 1049088, 512 bytes past the partition's start at 1048576,
         // with the right length, so no partition matches.
         return "[" + BootDisk(t.GptBootDisk("boot.img"), "", 2,
                               Esp(", \"extents\": [{\"disk\": 0, \"offset\": 1049088, \"length\": 1048576}]")) +
                "]";
       },
       2, 1, 6,
       Rejected(kValidate, std::string("no partition matches volume \"") + kEspName +
                               "\" volumeExtent:{0x0000000000100200:0x0000000000100000}")},
      {"more volumes than partitions",
       [](auto& t) {
         const std::string boot = t.MbrDisk("boot.img", "start=2048, size=8192, type=c\n");
         t.Fat(boot, 2048, 8192);
         const std::string data = t.Image("data.img", 8);
         t.Tool({"sgdisk", "-n1:2048:+1M", "-t1:0700", data});
         // The data disk's volume names disk 0 in its extent. Disk 0 then has two volumes against
         // one parsed partition, and the count check rejects.
         return "[" + BootDisk(boot, "", 1) + "," +
                DataDisk(data, ", \"volumes\": [{\"partition\": 1, \"extents\": [{\"disk\": 0, \"offset\": 8388608, "
                               "\"length\": 1048576}]}]") +
                "]";
       },
       2, 1, 6,
       Rejected(kValidate, "the count of discovered partitions(1) is less than the count of volumes(2)")},
      {"an empty volume without a retrieval-pointer base is skipped",
       [](auto& t) {
         // Zero length, and the file system refuses the retrieval-pointer query. Both conditions
         // for skipping hold, so the disk passes and the trace marks the volume.
         return "[" + BootDisk(t.GptBootDisk("boot.img"), "", 2,
                               Esp(", \"file_system\": \"NTFS\", \"retrieval_pointer_base\": false, "
                                   "\"extents\": [{\"disk\": 0, \"offset\": 1048576, \"length\": 0}]")) +
                "]";
       },
       3, 0, 0,
       std::string(kPartitioning) + ": volume: \"" + kEspName +
           "\" offset:0x0000000000100000, length:0x0000000000000000, file system: \"NTFS\", ***TO BE SKIPPED***"},
      {"an empty virtual volume is skipped",
       [](auto& t) {
         // Here the query is answered but the volume is virtual, so the ShouldVolumeBeSkipped note
         // shows all three flags at 1.
         return "[" + BootDisk(t.GptBootDisk("boot.img"), "", 2,
                               Esp(", \"file_system\": \"NTFS\", \"virtual\": true, "
                                   "\"extents\": [{\"disk\": 0, \"offset\": 1048576, \"length\": 0}]")) +
                "]";
       },
       3, 0, 0,
       std::string("fde::endpoint::`anonymous-namespace'::ShouldVolumeBeSkipped(): Volume: \"") + kEspName +
           "\", isEmptyVolumeExtent: 1, isFsctlGetRetrievalPointerBaseSupported: 1, "
           "isVolumeStorageDeviceTypeVirtual: 1"},
      {"an empty volume with a file system stays and matches nothing",
       [](auto& t) {
         // With neither condition, the empty volume stays in the list and fails to match: reason
         // 6.
         return "[" + BootDisk(t.GptBootDisk("boot.img"), "", 2,
                               Esp(", \"file_system\": \"NTFS\", "
                                   "\"extents\": [{\"disk\": 0, \"offset\": 1048576, \"length\": 0}]")) +
                "]";
       },
       3, 1, 6,
       Rejected(kValidate, std::string("no partition matches volume \"") + kEspName +
                               "\" volumeExtent:{0x0000000000100000:0x0000000000000000}")},
      {"a volume over two extents is passed over",
       [](auto& t) {
         // Two extents make the single-extent query fail. The volume is kept but passed over in
         // matching, so the disk passes.
         return "[" + BootDisk(t.GptBootDisk("boot.img"), "", 2,
                               Esp(", \"extents\": [{\"disk\": 0, \"offset\": 1048576, \"length\": 524288}, "
                                   "{\"disk\": 0, \"offset\": 1572864, \"length\": 524288}]")) +
                "]";
       },
       2, 0, 0,
       std::string(kPartitioning) + ", result code is 0x8000004B VolumeObject::GetExtent(\"" + kEspName +
           "\") failed"},
      {"fixed SD card reader",
       [](auto& t) { return "[" + BootDisk(t.GptBootDisk("boot.img"), ", \"bus\": \"sd\"") + "]"; }, 3, 0, 0,
       std::string(kImpl) + "\tEND: 0x00000000"},
      {"file-backed virtual disk refused",
       [](auto& t) { return "[" + BootDisk(t.GptBootDisk("boot.img"), ", \"bus\": 15") + "]"; }, 3, 1, 2,
       std::string(kBus) + ": Unsupported bus type: 15"},
      {"file-backed virtual disk allowed",
       [](auto& t) { return "[" + BootDisk(t.GptBootDisk("boot.img"), ", \"bus\": 15") + "]"; }, 3, 0, 0,
       std::string(kImpl) + "\tEND: 0x00000000", 0, 0, 0, true},
      {"two ESPs on a data disk",
       [](auto& t) {
         // Two ESPs on disk 1 pass because the ESP count is enforced only on the system disk.
         const std::string data = t.Image("data.img", 8);
         t.Tool({"sgdisk", "-n1:2048:+1M", "-t1:EF00", "-n2:0:+1M", "-t2:EF00", data});
         return "[" + BootDisk(t.GptBootDisk("boot.img")) + "," + DataDisk(data) + "]";
       },
       3, 0, 0, std::string(kImpl) + "\tEND: 0x00000000", 1},
      {"ExpressCache partition on a removable disk",
       [](auto& t) {
         // The same partition as the rejecting ExpressCache row, but on a removable disk, which
         // the search skips.
         return "[" + BootDisk(t.GptBootDisk("boot.img")) + "," +
                DataDisk(t.MbrDisk("data.img", "start=2048, size=2048, type=73\n"), ", \"removable\": true") + "]";
       },
       2, 0, 0, std::string(kIncompatible) + ": Skipping removable disk"},
  };
}

class DiskEncryptionSupportRows : public DiskEncryptionSupportTest {
 protected:
  void RunRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row attaches its own storage, so the previous row's is detached first. Images are
    // rebuilt by name in the same folder.
    platform::sim::DetachStorage();
    ImageMaker maker(Folder());
    const std::string disks = row.machine(maker);
    // A fatal failure from ImageMaker::Tool or Attach ends the whole run here, since ASSERT
    // returns from RunRows.
    ASSERT_FALSE(HasFatalFailure());
    Attach(disks);
    ASSERT_FALSE(HasFatalFailure());
    std::uint32_t reason = 0;
    // The fake is shared by all rows, so its answer is reset for each one.
    boot_->answer = row.bootAnswer;
    boot_->answerReason = row.bootReason;
    EXPECT_EQ(Check(row.disk, row.diskType, reason, row.allowFileBackedVirtualDisk), row.result);
    EXPECT_EQ(reason, row.reason);
    // On failure every trace body is printed, to show what was traced instead.
    EXPECT_TRUE(HasBody(row.line)) << AllBodies();
  }
  }
};

TEST_F(DiskEncryptionSupportRows, EachReasonHasItsImageAndItsLine) { RunRows(Rows()); }

TEST_F(DiskEncryptionSupportRows, LayoutsThatPassAndWindowsViewsThatDisagree) { RunRows(LayoutRows()); }

TEST_F(DiskEncryptionSupportTest, OnlyTheBootDiskReachesTheBootSubsystem) {
  ImageMaker maker(Folder());
  Attach("[" + BootDisk(maker.GptBootDisk("boot.img")) + "]");
  std::uint32_t reason = 0;
  boot_->answer = 1;
  boot_->answerReason = reject_reason::kUnsupportedPlatform;
  // The fake is set to reject, yet types 1, 3 and 4 pass without a single boot call. Type 2 then
  // calls it once, for disk 0 with ignoreOwnLoaders set, and returns its reason 15.
  for (std::uint32_t type : {1u, 3u, 4u}) {
    EXPECT_EQ(Check(0, type, reason), 0) << type;
    EXPECT_EQ(reason, 0u);
  }
  EXPECT_EQ(boot_->calls, 0);
  EXPECT_EQ(Check(0, kBootDiskType, reason), 1);
  EXPECT_EQ(reason, reject_reason::kUnsupportedPlatform);
  EXPECT_EQ(boot_->calls, 1);
  EXPECT_EQ(boot_->lastDiskNumber, 0u);
  EXPECT_TRUE(boot_->lastIgnoreOwnLoaders);
  // The BEGIN line records the disk type the call received.
  EXPECT_TRUE(HasBody(std::string(kImpl) + "\tBEGIN diskType: 2")) << AllBodies();
}

TEST_F(DiskEncryptionSupportTest, LargeSectorsAreRefusedBeforeTheBusIsRead) {
  ImageMaker maker(Folder());
  Attach("[" + BootDisk(maker.GptBootDisk("boot.img")) + "," +
         DataDisk(maker.Image("big.img", 8), ", \"logical_sector_size\": 4096, \"bus\": \"spaces\"") + "]");
  std::uint32_t reason = 0;
  // Disk 1 has both 4096-byte sectors and a Storage Spaces bus. Reason 4 and the absence of any
  // bus trace line show that the sector size is checked first and the bus is never read.
  EXPECT_EQ(Check(1, 3, reason), 1);
  EXPECT_EQ(reason, reject_reason::kSectorSize);
  for (const std::string& body : Bodies()) EXPECT_EQ(body.find(kBus), std::string::npos) << body;
  EXPECT_TRUE(HasBody(Rejected(kImpl, "IsSupportedSectorSize() failed (unsupported sector size?)"))) << AllBodies();
}

TEST_F(DiskEncryptionSupportTest, AFailedQueryIsReturnedWithReasonZero) {
  ImageMaker maker(Folder());
  Attach("[" + BootDisk(maker.GptBootDisk("boot.img")) + "]");
  std::shared_ptr<system::System> system;
  ASSERT_EQ(system::CreateSystemSubsystem(tracer(), system), 0);
  // A disk number that names no device: its properties cannot be opened.
  std::shared_ptr<system::storage::DiskObject> missing;
  // Created directly for number 7, which the one-disk description does not contain.
  ASSERT_EQ(system::storage::DiskObject::Create(tracer(), 7, missing), 0);
  ClearLines();
  std::uint32_t reason = 0xDEADu;
  const ulo::ResultCode rc = support_->IsDiskEncryptionSupported(kBootDiskType, missing, system, false, reason);
  // Any negative code is accepted; only its sign, reason 0 and the uncalled fake are checked.
  EXPECT_LT(rc, 0);
  EXPECT_EQ(reason, 0u);
  EXPECT_EQ(boot_->calls, 0);
  bool traced = false;
  for (const std::string& body : Bodies())
    traced = traced || (body.rfind(std::string(kImpl) + " returned ", 0) == 0 &&
                        body.find("code, message: failed to get disk properties") != std::string::npos);
  EXPECT_TRUE(traced) << AllBodies();
}

TEST(DiskEncryptionSupportCreation, ReplacesWhatTheOutPointerHeld) {
  auto boot = std::make_shared<testing::FakeBootSubsystem>();
  std::shared_ptr<IDiskEncryptionSupport> first;
  ASSERT_EQ(CreateDiskEncryptionSupport(boot, first), 0);
  ASSERT_NE(first, nullptr);
  // The weak pointer watches the first object without keeping it alive.
  std::weak_ptr<IDiskEncryptionSupport> old = first;
  std::shared_ptr<IDiskEncryptionSupport> out = std::move(first);
  // The out pointer already holds the first object. Creating into it again must drop that
  // reference, and with no other owner the object is freed.
  ASSERT_EQ(CreateDiskEncryptionSupport(boot, out), 0);
  EXPECT_NE(out, nullptr);
  EXPECT_TRUE(old.expired());
  // The support object holds the boot subsystem until its last release.
  EXPECT_EQ(boot.use_count(), 2);
  out.reset();
  EXPECT_EQ(boot.use_count(), 1);
}

// The type GUIDs the checks compare, as util-linux lists them (ExpressCache has no entry).
TEST(PartitionTypeGuids, MatchTheTypesSfdiskKnows) {
  // Needs sfdisk on the test machine; its GPT type list is searched as text.
  const auto listed = RunTool({"sfdisk", "--label", "gpt", "--list-types"});
  ASSERT_EQ(listed.exit_code, 0) << listed.output;
  auto text = [](const layout_checks::Guid16& g) {
    char out[40];
    // Prints the standard mixed-endian text form: the first three fields byte-reversed from
    // storage order, the last eight bytes as stored.
    std::snprintf(out, sizeof(out), "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", g[3], g[2],
                  g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return std::string(out);
  };
  // Each lookup includes the two spaces sfdisk puts between a GUID and its name, so a GUID listed
  // under a different name would not count.
  EXPECT_NE(listed.output.find(text(layout_checks::kEfiSystemPartitionGuid) + "  EFI System"), std::string::npos);
  EXPECT_NE(listed.output.find(text(layout_checks::kLdmMetadataGuid) + "  Microsoft LDM metadata"), std::string::npos);
  EXPECT_NE(listed.output.find(text(layout_checks::kStorageSpacesGuid) + "  Microsoft Storage Spaces"),
            std::string::npos);
  EXPECT_NE(listed.output.find(text(layout_checks::kRapidStartGuid) + "  Intel Fast Flash"), std::string::npos);
  EXPECT_EQ(text(layout_checks::kExpressCacheGuid), "B8CB5058-C187-4719-BAF0-379CA2D4C97E");
  // The known-type pairs must use these same constants and MBR bytes.
  EXPECT_EQ(layout_checks::kWindowsLdm.gptType, layout_checks::kLdmMetadataGuid);
  EXPECT_EQ(layout_checks::kIntelRapidStart.mbrType, 0x84);
  EXPECT_EQ(layout_checks::kExpressCache.mbrType, 0x73);
}

}  // namespace
}  // namespace fde::endpoint

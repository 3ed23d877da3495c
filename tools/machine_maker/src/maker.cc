#include "tools/machine_maker/maker.h"

#include <boost/property_tree/ptree.hpp>

#include <cctype>
#include <fstream>
#include <functional>
#include <vector>

#include "platform/disk.h"
#include "platform/machine.h"
#include "platform/machine_lock.h"
#include "tools/machine_maker/run_tool.h"
#include "tools/pe_stub/pe_image.h"

namespace tools::machine_maker {
namespace {

using platform::sim::Description;

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kSector = 512;
constexpr const char* kDiskGuid = "3F1A9C52-6B7D-4E21-9A3C-5D8E7F601234";
constexpr const char* kMbrSignature = "0x3f1a9c52";

struct Volume {
  std::uint64_t start;   // sectors
  std::uint64_t sectors;
  std::uint32_t cluster_sectors;
};

// Both the FAT32 boot sector and an MBR partition entry count sectors in 32 bits.
constexpr std::uint64_t kMaxFat32Sectors = 0xFFFFFFFFull;
constexpr std::uint64_t kUefiSystemStart = 2048 + 100 * kMiB / kSector + 16 * kMiB / kSector;

// The largest whole-MiB disk whose system volume a FAT32 file system can hold.
std::uint64_t LargestDiskSize(bool uefi) {
  // The volume ends 1 MiB before the disk's end on GPT (the backup table), at its end on MBR.
  const std::uint64_t sectors = kMaxFat32Sectors + (uefi ? kUefiSystemStart + 2048 : 2048);
  return sectors * kSector / kMiB * kMiB;
}

// The sectors per cluster of a FAT32 system volume of `sectors` 512-byte sectors. Above
// 8 GiB the clusters grow as a formatter's table has them (8 KiB to 16 GiB, 16 KiB to 32 GiB,
// 32 KiB up to 2 TiB), so that every size stays a valid FAT32 volume (fewer than 0x0FFFFFF5
// clusters) and its FAT and allocation bitmap stay in proportion; smaller volumes keep
// one-sector clusters below 1 GiB (FAT32 needs at least 65525 clusters) and 4 KiB above.
std::uint32_t Fat32ClusterSectors(std::uint64_t sectors) {
  constexpr std::uint64_t kGiBSectors = (1ull << 30) / kSector;
  if (sectors < kGiBSectors) return 1;
  if (sectors <= 8 * kGiBSectors) return 8;
  if (sectors <= 16 * kGiBSectors) return 16;
  if (sectors <= 32 * kGiBSectors) return 32;
  return 64;
}

std::string Tool(const std::vector<std::string>& arguments, const std::string& input = "") {
  ToolResult result = RunTool(arguments, input);
  if (result.exit_code == 0) return {};
  return arguments.front() + " failed (" + std::to_string(result.exit_code) + "): " + result.output;
}

std::string Format(const std::string& image, const Volume& volume, const std::string& label) {
  return Tool({"mkfs.fat", "-F", "32", "-s", std::to_string(volume.cluster_sectors), "-S", "512", "-n", label,
               "--offset=" + std::to_string(volume.start), "-h", std::to_string(volume.start), image,
               std::to_string(volume.sectors / 2)});
}

std::string Spec(const std::string& image, const Volume& volume) {
  return image + "@@" + std::to_string(volume.start * kSector);
}

std::string MakeFolders(const std::string& image, const Volume& volume, const std::vector<std::string>& folders) {
  for (const std::string& folder : folders)
    if (std::string error = Tool({"mmd", "-i", Spec(image, volume), "::/" + folder}); !error.empty()) return error;
  return {};
}

std::string CopyIn(const std::string& image, const Volume& volume, const std::filesystem::path& source,
                   const std::string& target) {
  return Tool({"mcopy", "-i", Spec(image, volume), source.string(), "::/" + target});
}

std::string WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return out ? std::string() : "cannot write " + path.string();
}

// The volume GUID path the system defaults already name for the system volume (the WMI
// volumes), so that the C: volume carries the same identity.
std::string DescribedVolumeGuid(const Description& tree) {
  std::string found;
  std::function<void(const Description&)> walk = [&](const Description& node) {
    if (!found.empty()) return;
    const std::string& text = node.data();
    const auto at = text.find("\\\\?\\Volume{");
    if (at != std::string::npos && text.size() >= at + 48) found = text.substr(at + 10, 38);
    for (const auto& [key, child] : node) walk(child);
  };
  walk(tree);
  return found;
}

// Makes the operating system's WMI answers name this disk's volumes: the Windows
// partition in its Name and, when the defaults give none, the boot device (the first
// volume of the boot disk: the EFI system partition, or the active partition).
void AlignOperatingSystem(Description& tree, std::uint32_t system_partition) {
  auto namespaces = tree.get_child_optional("wmi.namespaces");
  if (!namespaces) return;
  for (auto& [unused, space] : *namespaces) {
    auto classes = space.get_child_optional("classes");
    if (!classes) continue;
    for (auto& [unused2, cls] : *classes) {
      if (cls.get<std::string>("name", "") != "Win32_OperatingSystem") continue;
      auto instances = cls.get_child_optional("instances");
      if (!instances) continue;
      for (auto& [unused3, instance] : *instances) {
        auto properties = instance.get_child_optional("properties");
        if (!properties) continue;
        bool has_boot_device = false;
        for (auto& [unused4, property] : *properties) {
          const std::string name = property.get<std::string>("name", "");
          if (name == "BootDevice") has_boot_device = true;
          if (name != "Name") continue;
          std::string value = property.get<std::string>("value", "");
          const std::string marker = "\\Device\\Harddisk0\\Partition";
          if (auto at = value.find(marker); at != std::string::npos)
            property.put("value", value.substr(0, at + marker.size()) + std::to_string(system_partition));
        }
        if (!has_boot_device) {
          Description property;
          property.put("name", "BootDevice");
          property.put("type", "string");
          property.put("value", "\\Device\\HarddiskVolume1");
          properties->push_back({"", property});
        }
      }
    }
  }
}

}  // namespace

std::uint64_t ParseSize(const std::string& text) {
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  std::size_t i = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    if (value > (~0ull) / 10 - 9) return 0;
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  if (i == 0) return 0;
  std::uint64_t unit = 1;
  if (i < text.size()) {
    const char suffix = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    if (suffix == 'K') unit = 1ull << 10;
    else if (suffix == 'M') unit = 1ull << 20;
    else if (suffix == 'G') unit = 1ull << 30;
    else if (suffix == 'T') unit = 1ull << 40;
    else return 0;
    if (i + 1 != text.size()) return 0;
  }
  if (value > (~0ull) / unit) return 0;
  return value * unit;
}

std::string MakeMachine(const MakerOptions& options) {
  const bool uefi = options.profile == Profile::kUefiGpt;
  const std::uint64_t minimum = (uefi ? 160 : 48) * kMiB;
  if (options.disk_size % kMiB != 0 || options.disk_size < minimum)
    return "disk size must be whole MiB and at least " + std::to_string(minimum / kMiB) + " MiB";
  if (options.disk_size > LargestDiskSize(uefi))
    return "disk size must be at most " + std::to_string(LargestDiskSize(uefi) / kMiB) +
           " MiB: a FAT32 volume (and an MBR partition) holds at most 2^32 - 1 sectors";
  std::error_code ec;
  if (std::filesystem::exists(options.out, ec) && !std::filesystem::is_empty(options.out, ec))
    return options.out.string() + " exists and is not empty";
  std::filesystem::create_directories(options.out / "disks", ec);
  if (ec) return "cannot create " + (options.out / "disks").string();
  // Nobody loads the machine while it is half made.
  std::string lock_error;
  const auto lock = platform::sim::MachineFolderLock::Acquire(options.out, lock_error);
  if (!lock) return lock_error;

  const std::string image = (options.out / "disks" / "disk0.img").string();
  {
    std::ofstream create(image, std::ios::binary | std::ios::trunc);
    if (!create) return "cannot create " + image;
  }
  std::filesystem::resize_file(image, options.disk_size, ec);  // sparse
  if (ec) return "cannot size " + image;

  const std::uint64_t total = options.disk_size / kSector;
  Volume esp{2048, 100 * kMiB / kSector, 1};
  Volume system{};
  std::uint32_t system_partition = 1;
  if (uefi) {
    const std::uint64_t msr_start = esp.start + esp.sectors;
    const std::uint64_t msr_sectors = 16 * kMiB / kSector;
    system.start = msr_start + msr_sectors;  // kUefiSystemStart
    system.sectors = total - 2048 - system.start;  // 1 MiB stays free at the end for the backup GPT
    system_partition = 3;
    if (std::string error = Tool({"sgdisk", "--clear", "--disk-guid=" + std::string(kDiskGuid),
                                  "--new=1:" + std::to_string(esp.start) + ":" + std::to_string(esp.start + esp.sectors - 1),
                                  "--typecode=1:EF00", "--change-name=1:EFI system partition",
                                  "--new=2:" + std::to_string(msr_start) + ":" + std::to_string(msr_start + msr_sectors - 1),
                                  "--typecode=2:0C01", "--change-name=2:Microsoft reserved partition",
                                  "--new=3:" + std::to_string(system.start) + ":" +
                                      std::to_string(system.start + system.sectors - 1),
                                  "--typecode=3:0700", "--change-name=3:Basic data partition", image});
        !error.empty())
      return error;
  } else {
    system.start = 2048;
    system.sectors = total - 2048;
    const std::string script = "label: dos\nlabel-id: " + std::string(kMbrSignature) + "\nstart=" +
                               std::to_string(system.start) + ", size=" + std::to_string(system.sectors) +
                               ", type=c, bootable\n";
    if (std::string error = Tool({"sfdisk", "--no-reread", "--no-tell-kernel", image}, script); !error.empty())
      return error;
  }
  system.cluster_sectors = Fat32ClusterSectors(system.sectors);

  const std::filesystem::path staging = options.out / ".staging";
  std::filesystem::create_directories(staging, ec);
  tools::pe_stub::PeImageOptions efi;  // the boot manager's own strings
  const std::filesystem::path bootmgfw = staging / "bootmgfw.efi";
  if (std::string error = WriteFile(bootmgfw, tools::pe_stub::BuildPeImage(efi)); !error.empty()) return error;

  if (std::string error = Format(image, system, "WINDOWS"); !error.empty()) return error;
  if (std::string error = MakeFolders(image, system, {"ProgramData", "Windows", "Windows/System32", "Windows/Boot",
                                                      "Windows/Boot/EFI"});
      !error.empty())
    return error;
  if (std::string error = CopyIn(image, system, bootmgfw, "Windows/Boot/EFI/bootmgfw.efi"); !error.empty())
    return error;
  // Every Windows system volume has this hidden system folder.
  if (std::string error = MakeFolders(image, system, {"System Volume Information"}); !error.empty()) return error;
  if (std::string error = Tool({"mattrib", "-i", Spec(image, system), "+h", "+s", "::/System Volume Information"});
      !error.empty())
    return error;
  if (uefi) {
    if (std::string error = Format(image, esp, "SYSTEM"); !error.empty()) return error;
    if (std::string error = MakeFolders(image, esp, {"EFI", "EFI/Microsoft", "EFI/Microsoft/Boot", "EFI/Boot"});
        !error.empty())
      return error;
    if (std::string error = CopyIn(image, esp, bootmgfw, "EFI/Microsoft/Boot/bootmgfw.efi"); !error.empty())
      return error;
    tools::pe_stub::PeImageOptions fallback;
    fallback.version.originalFilename = u"bootx64.efi";
    const std::filesystem::path bootx64 = staging / "bootx64.efi";
    if (std::string error = WriteFile(bootx64, tools::pe_stub::BuildPeImage(fallback)); !error.empty()) return error;
    if (std::string error = CopyIn(image, esp, bootx64, "EFI/Boot/bootx64.efi"); !error.empty()) return error;
  } else {
    tools::pe_stub::PeImageOptions bootmgr;
    bootmgr.machine = tools::pe_stub::Machine::kI386;
    bootmgr.subsystem = tools::pe_stub::Subsystem::kWindowsConsole;
    bootmgr.version.originalFilename = u"bootmgr.exe";
    const std::filesystem::path path = staging / "bootmgr";
    if (std::string error = WriteFile(path, tools::pe_stub::BuildPeImage(bootmgr)); !error.empty()) return error;
    if (std::string error = CopyIn(image, system, path, "bootmgr"); !error.empty()) return error;
  }
  std::filesystem::remove_all(staging, ec);

  Description description;
  platform::sim::WriteDefaultSystemDescription(
      description, uefi ? platform::sim::Profile::Windows10x64Uefi : platform::sim::Profile::Windows10x64Bios);
  AlignOperatingSystem(description, system_partition);
  Description disk;
  disk.put("image", "disks/disk0.img");
  disk.put("bus", "SATA");
  disk.put("vendor", "SIM");
  disk.put("product", "SSD");
  disk.put("revision", "1.0");
  disk.put("serial", "SIM0000000000001");
  disk.put("interface_id", "4&2b3a4c5d&0&000000");
  disk.put("logical_sector_size", 512);
  disk.put("physical_sector_size", 4096);
  disk.put("trim", true);
  Description volume, points, point;
  volume.put("partition", system_partition);
  point.put_value("C:\\");
  points.push_back({"", point});
  volume.add_child("mount_points", points);
  if (std::string guid = DescribedVolumeGuid(description); !guid.empty()) volume.put("guid", guid);
  Description volumes, disks;
  volumes.push_back({"", volume});
  if (uefi) {
    // The EFI system partition sits where the defaults' system volume identity would be
    // derived from (1 MiB into the disk), so it gets an identity of its own: two volumes
    // must never share a volume name.
    Description esp_volume;
    esp_volume.put("partition", 1);
    esp_volume.put("guid", "{5C1E7A90-0000-0000-0010-000000000000}");
    volumes.push_back({"", esp_volume});
  }
  disk.add_child("volumes", volumes);
  disks.push_back({"", disk});
  description.add_child(platform::sim::kDisksSection, disks);
  if (options.encryption_driver_version) {
    // The driver as an installed product leaves it: the control device, managing the boot
    // disk as an unencrypted disk.
    Description driver, managed, boot_disk;
    driver.put("version", *options.encryption_driver_version);
    boot_disk.put("disk", 0);
    boot_disk.put("runtime_id", 1);
    boot_disk.put("boot_disk", true);
    managed.push_back({"", boot_disk});
    driver.add_child("disks", managed);
    description.add_child("encryption_driver", driver);
  }
  if (std::string error = platform::sim::ValidateDisksSection(description, options.out); !error.empty())
    return "the made description does not check: " + error;
  return platform::sim::WriteDescription(options.out, description);
}

}  // namespace tools::machine_maker

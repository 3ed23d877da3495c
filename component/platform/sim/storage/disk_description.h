#pragma once
// One disk of the description's "disks" section, decoded and checked.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace platform::sim::storage {

enum class TrimSupport { kEnabled, kDisabled, kUnsupported };

// Where Windows says a volume lies, when the description overrides the partition table.
struct VolumeExtentSpec {
  std::uint32_t disk = 0;
  std::uint64_t offset = 0;  // bytes
  std::uint64_t length = 0;
};

struct VolumeSpec {
  std::uint32_t partition = 0;
  std::vector<char16_t> drive_letters;  // upper case
  std::optional<std::string> guid;      // "{...}" when given
  // What the image cannot show (decoded in volume_overrides.cc).
  std::optional<std::string> file_system;                // GetVolumeInformationW's name
  bool retrieval_pointer_base = true;                    // false: the FSCTL is refused
  bool virtual_device = false;                           // FILE_DEVICE_VIRTUAL_DISK
  std::optional<std::vector<VolumeExtentSpec>> extents;  // Windows' view of the volume
};

struct DiskSpec {
  std::filesystem::path image;  // absolute
  std::string image_field;      // as written
  std::uint32_t bus_type = 11;  // SATA
  std::string vendor = "SIM";
  std::string product = "Virtual Disk";
  std::string revision = "1.0";
  std::string serial;
  std::string interface_id;
  bool removable = false;
  bool write_protected = false;
  std::uint32_t logical_sector_size = 512;
  std::uint32_t physical_sector_size = 4096;
  TrimSupport trim = TrimSupport::kEnabled;
  std::uint32_t alignment_offset = 0;
  bool raw_write_protection = true;
  std::vector<VolumeSpec> volumes;
  // Windows' view where it disagrees with the image (decoded in volume_overrides.cc).
  std::optional<std::uint32_t> drive_type;          // GetDriveTypeW of the disk
  std::optional<bool> windows_extended_partition;  // an extended partition in the drive layout
};

// Decodes the section (absent: no disks). Returns the message naming the field on failure.
std::string DecodeDisks(const Description& description, const std::filesystem::path& folder,
                        std::vector<DiskSpec>& disks);

// The description's scalar readers: "" or the message naming the field.
std::string ReadDescriptionBool(const Description& node, const std::string& field, bool& out);
std::string ReadDescriptionUint(const Description& node, const std::string& field, std::uint64_t limit,
                                std::uint64_t& out);

// Parses "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (braces optional) into the GUID fields.
bool ParseGuidText(const std::string& text, std::uint32_t& data1, std::uint16_t& data2,
                   std::uint16_t& data3, std::uint8_t (&data4)[8]);

}  // namespace platform::sim::storage

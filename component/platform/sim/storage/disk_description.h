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

struct VolumeSpec {
  std::uint32_t partition = 0;
  std::vector<char16_t> drive_letters;  // upper case
  std::optional<std::string> guid;      // "{...}" when given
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
};

// Decodes the section (absent: no disks). Returns the message naming the field on failure.
std::string DecodeDisks(const Description& description, const std::filesystem::path& folder,
                        std::vector<DiskSpec>& disks);

// Parses "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (braces optional) into the GUID fields.
bool ParseGuidText(const std::string& text, std::uint32_t& data1, std::uint16_t& data2,
                   std::uint16_t& data3, std::uint8_t (&data4)[8]);

}  // namespace platform::sim::storage

/*
 * Validates the disks section of a property_tree machine description and decodes it into DiskSpec
 * and VolumeSpec values. DecodeDisks walks the array, DecodeDisk checks each disk's fields and
 * image path, and DecodeVolume checks each volume's partition, drive letters and GUID, while the
 * override helpers add further field names and values. Every reader returns an empty string on
 * success, or a message prefixed with a path of the form section[i].volumes[j].field for the first
 * error, and decoding stops there. Drive letters and GUIDs must be unique across all disks.
 */
#include "sim/storage/disk_description.h"

#include "platform/disk.h"
#include "sim/storage/volume_overrides.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

namespace platform::sim::storage {
namespace {

using Tree = Description;

// Names accepted in place of a numeric bus value. The keys are lower case and the input passes
// through Lower first, so "NVMe" matches nvme.
const std::map<std::string, std::uint32_t>& BusNames() {
  static const std::map<std::string, std::uint32_t> names = {
      {"unknown", 0}, {"scsi", 1},  {"atapi", 2}, {"ata", 3},      {"1394", 4},
      {"ssa", 5},     {"fibre", 6}, {"usb", 7},   {"raid", 8},     {"iscsi", 9},
      {"sas", 10},    {"sata", 11}, {"sd", 12},   {"mmc", 13},     {"virtual", 14},
      {"filebackedvirtual", 15},    {"spaces", 16}, {"nvme", 17},  {"scm", 18},
      {"ufs", 19}};
  return names;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A JSON scalar as property_tree keeps it: the text of a leaf without children.
bool Leaf(const Tree& node) { return node.empty(); }

// Only the exact lower-case texts true and false are accepted, so "True" or "1" fail. On failure
// out is left unchanged.
std::string ReadBool(const Tree& node, const std::string& field, bool& out) {
  if (!Leaf(node)) return field + ": expected true or false";
  const std::string text = node.data();
  if (text == "true") out = true;
  else if (text == "false") out = false;
  else return field + ": expected true or false, got '" + text + "'";
  return {};
}

// Accepts a leaf of 1 to 20 decimal digits, with no sign or spaces, whose value is at most limit;
// the bound is inclusive.
std::string ReadUint(const Tree& node, const std::string& field, std::uint64_t limit,
                     std::uint64_t& out) {
  const std::string text = node.data();
  if (!Leaf(node) || text.empty() || text.size() > 20 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return field + ": expected an unsigned number";
  // With limit 255, "255" passes because at the last digit 25 > (255 - 5) / 10 = 25 is false,
  // while "256" fails because (255 - 6) / 10 = 24 is below 25.
  std::uint64_t value = 0;
  for (char c : text) {
    // value * 10 + digit <= limit, without wrapping when the digit alone passes the limit.
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (digit > limit || value > (limit - digit) / 10)
      return field + ": " + text + " is too large";
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  out = value;
  return {};
}

// An empty leaf is accepted. Any byte below space or above tilde, including every UTF-8 multibyte
// character, is rejected. out is assigned before the check, so on failure it still holds the
// rejected text.
std::string ReadText(const Tree& node, const std::string& field, std::string& out) {
  if (!Leaf(node)) return field + ": expected a string";
  out = node.data();
  for (unsigned char c : out)
    if (c < 0x20 || c > 0x7E) return field + ": only printable ASCII is allowed";
  return {};
}

// Accepts "X:" or "X:\" in either case and yields the upper-case letter, so "d:\" gives D. Longer
// paths fail, and A and B are rejected after upper-casing.
std::string ReadDriveLetter(const std::string& text, const std::string& field, char16_t& letter) {
  const bool shape = (text.size() == 2 || (text.size() == 3 && text[2] == '\\')) && text[1] == ':' &&
                     std::isalpha(static_cast<unsigned char>(text[0]));
  if (!shape)
    return field + ": '" + text + "' is not a drive letter (\"X:\\\"); FAT volumes have no folder mount points";
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  if (upper < 'C') return field + ": drive letters A: and B: are not used for disks";
  letter = static_cast<char16_t>(upper);
  return {};
}

// Unknown keys are rejected before anything is decoded. After that come the overrides, the
// required partition (1 to 0xFFFFFFFF), the mount points and the GUID.
std::string DecodeVolume(const Tree& node, const std::string& field, VolumeSpec& volume) {
  static const std::set<std::string> known = {"partition", "mount_points", "guid"};
  for (const auto& [key, child] : node)
    if (!known.count(key) && !IsVolumeOverrideField(key)) return field + "." + key + ": unknown field";
  if (auto e = DecodeVolumeOverrides(node, field, volume); !e.empty()) return e;
  auto partition = node.get_child_optional("partition");
  if (!partition) return field + ".partition: missing";
  std::uint64_t number = 0;
  if (auto e = ReadUint(*partition, field + ".partition", 0xFFFFFFFFu, number); !e.empty()) return e;
  if (number == 0) return field + ".partition: partitions are numbered from 1";
  volume.partition = static_cast<std::uint32_t>(number);
  if (auto points = node.get_child_optional("mount_points")) {
    std::size_t index = 0;
    for (const auto& [key, child] : *points) {
      const std::string where = field + ".mount_points[" + std::to_string(index++) + "]";
      // property_tree stores array elements under empty keys, so a non-empty key means an object
      // was given.
      if (!key.empty()) return field + ".mount_points: expected an array";
      std::string text;
      if (auto e = ReadText(child, where, text); !e.empty()) return e;
      char16_t letter = 0;
      if (auto e = ReadDriveLetter(text, where, letter); !e.empty()) return e;
      volume.drive_letters.push_back(letter);
    }
  }
  if (auto guid = node.get_child_optional("guid")) {
    std::string text;
    if (auto e = ReadText(*guid, field + ".guid", text); !e.empty()) return e;
    std::uint32_t d1;
    std::uint16_t d2, d3;
    std::uint8_t d4[8];
    if (!ParseGuidText(text, d1, d2, d3, d4)) return field + ".guid: '" + text + "' is not a GUID";
    // The caller's spelling is kept, with braces added only when they were missing.
    volume.guid = text.front() == '{' ? text : "{" + text + "}";
  }
  return {};
}

// Same order as a volume: unknown-key check, overrides, the required image, then the optional
// fields. Any field left out keeps the value the DiskSpec already held.
std::string DecodeDisk(const Tree& node, const std::string& field,
                       const std::filesystem::path& folder, DiskSpec& disk) {
  static const std::set<std::string> known = {
      "image", "bus", "vendor", "product", "revision", "serial", "model", "removable",
      "write_protected", "logical_sector_size", "physical_sector_size", "trim",
      "alignment_offset", "raw_write_protection", "interface_id", "volumes"};
  for (const auto& [key, child] : node)
    if (!known.count(key) && !IsDiskOverrideField(key)) return field + "." + key + ": unknown field";
  if (auto e = DecodeDiskOverrides(node, field, disk); !e.empty()) return e;
  auto image = node.get_child_optional("image");
  if (!image) return field + ".image: missing";
  if (auto e = ReadText(*image, field + ".image", disk.image_field); !e.empty()) return e;
  const std::filesystem::path relative(disk.image_field);
  // image must be relative and have no .. component, so by its text it names a path under folder.
  // "disks/a.img" passes, while "../a.img" and "/a.img" fail.
  if (disk.image_field.empty() || relative.is_absolute()) return field + ".image: must be a path inside the machine folder";
  for (const auto& part : relative)
    if (part == "..") return field + ".image: must be a path inside the machine folder";
  disk.image = folder / relative;

  // The name lookup runs only when the numeric read fails, so "7", "usb" and "USB" give the same
  // value, and numbers above 255 are looked up as names and fail.
  if (auto bus = node.get_child_optional("bus")) {
    std::uint64_t number = 0;
    if (ReadUint(*bus, field + ".bus", 0xFF, number).empty()) {
      disk.bus_type = static_cast<std::uint32_t>(number);
    } else {
      auto it = BusNames().find(Lower(bus->data()));
      if (!Leaf(*bus) || it == BusNames().end()) return field + ".bus: unknown bus type '" + bus->data() + "'";
      disk.bus_type = it->second;
    }
  }
  struct TextField {
    const char* name;
    std::string* target;
  };
  for (const TextField& text : {TextField{"vendor", &disk.vendor}, TextField{"product", &disk.product},
                                TextField{"revision", &disk.revision}, TextField{"serial", &disk.serial},
                                TextField{"interface_id", &disk.interface_id}}) {
    if (auto child = node.get_child_optional(text.name))
      if (auto e = ReadText(*child, field + "." + text.name, *text.target); !e.empty()) return e;
  }
  // model is checked as printable text but never stored.
  if (auto model = node.get_child_optional("model")) {
    std::string ignored;
    if (auto e = ReadText(*model, field + ".model", ignored); !e.empty()) return e;
  }
  struct BoolField {
    const char* name;
    bool* target;
  };
  for (const BoolField& flag : {BoolField{"removable", &disk.removable},
                                BoolField{"write_protected", &disk.write_protected},
                                BoolField{"raw_write_protection", &disk.raw_write_protection}}) {
    if (auto child = node.get_child_optional(flag.name))
      if (auto e = ReadBool(*child, field + "." + flag.name, *flag.target); !e.empty()) return e;
  }
  // An absent field keeps the current value. That is why the comparison below can involve a value
  // the description never set.
  auto sector_size = [&](const char* name, std::uint32_t& out) -> std::string {
    auto child = node.get_child_optional(name);
    if (!child) return {};
    std::uint64_t value = 0;
    if (auto e = ReadUint(*child, field + "." + name, 0xFFFFFFFFu, value); !e.empty()) return e;
    if (value != 512 && value != 4096) return field + "." + name + ": must be 512 or 4096";
    out = static_cast<std::uint32_t>(value);
    return {};
  };
  if (auto e = sector_size("logical_sector_size", disk.logical_sector_size); !e.empty()) return e;
  if (auto e = sector_size("physical_sector_size", disk.physical_sector_size); !e.empty()) return e;
  // Checked after both reads: logical 4096 with physical 512 fails, while 512 with 4096 passes.
  if (disk.physical_sector_size < disk.logical_sector_size)
    return field + ".physical_sector_size: smaller than logical_sector_size";
  // trim accepts the leaf text unsupported, true or false. Any other value gets one combined
  // message instead of ReadBool's.
  if (auto trim = node.get_child_optional("trim")) {
    if (trim->data() == "unsupported" && Leaf(*trim)) {
      disk.trim = TrimSupport::kUnsupported;
    } else {
      bool enabled = false;
      if (auto e = ReadBool(*trim, field + ".trim", enabled); !e.empty())
        return field + ".trim: expected true, false or \"unsupported\"";
      disk.trim = enabled ? TrimSupport::kEnabled : TrimSupport::kDisabled;
    }
  }
  // The bound is the final physical_sector_size, so this read must come after the sector sizes.
  // With 4096, offsets from 0 to 4096 inclusive are accepted.
  if (auto alignment = node.get_child_optional("alignment_offset")) {
    std::uint64_t value = 0;
    if (auto e = ReadUint(*alignment, field + ".alignment_offset", disk.physical_sector_size, value); !e.empty())
      return e;
    disk.alignment_offset = static_cast<std::uint32_t>(value);
  }
  if (auto volumes = node.get_child_optional("volumes")) {
    std::size_t index = 0;
    for (const auto& [key, child] : *volumes) {
      if (!key.empty()) return field + ".volumes: expected an array";
      VolumeSpec volume;
      if (auto e = DecodeVolume(child, field + ".volumes[" + std::to_string(index++) + "]", volume); !e.empty())
        return e;
      disk.volumes.push_back(std::move(volume));
    }
  }
  return {};
}

}  // namespace

// Give other description decoders the same boolean and number rules used here.
std::string ReadDescriptionBool(const Description& node, const std::string& field, bool& out) {
  return ReadBool(node, field, out);
}
std::string ReadDescriptionUint(const Description& node, const std::string& field, std::uint64_t limit,
                                std::uint64_t& out) {
  return ReadUint(node, field, limit, out);
}

// Takes 36 characters with dashes at 8, 13, 18 and 23, optionally wrapped in braces, and hex
// digits everywhere else. The 32 digits are split 8, 4, 4, then eight pairs, so
// "00112233-4455-6677-8899-aabbccddeeff" gives data1 0x00112233, data2 0x4455, data3 0x6677 and
// data4 88 99 aa bb cc dd ee ff.
bool ParseGuidText(const std::string& text, std::uint32_t& data1, std::uint16_t& data2,
                   std::uint16_t& data3, std::uint8_t (&data4)[8]) {
  std::string body = text;
  if (body.size() == 38 && body.front() == '{' && body.back() == '}') body = body.substr(1, 36);
  if (body.size() != 36) return false;
  std::string hex;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (body[i] != '-') return false;
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(body[i]))) return false;
    hex.push_back(body[i]);
  }
  auto value = [&](std::size_t at, std::size_t digits) {
    return std::stoull(hex.substr(at, digits), nullptr, 16);
  };
  data1 = static_cast<std::uint32_t>(value(0, 8));
  data2 = static_cast<std::uint16_t>(value(8, 4));
  data3 = static_cast<std::uint16_t>(value(12, 4));
  for (int i = 0; i < 8; ++i) data4[i] = static_cast<std::uint8_t>(value(16 + 2 * i, 2));
  return true;
}

// disks is cleared first. On error it holds the disks decoded before the failing one, because each
// disk is appended only after it passes. A missing section is not an error and gives no disks.
std::string DecodeDisks(const Description& description, const std::filesystem::path& folder,
                        std::vector<DiskSpec>& disks) {
  disks.clear();
  auto section = description.get_child_optional(kDisksSection);
  if (!section) return {};
  // A section that has text but no children is a scalar, not an array.
  if (!section->data().empty() && section->empty()) return std::string(kDisksSection) + ": expected an array";
  std::size_t index = 0;
  // These sets span all disks, so a letter or GUID repeated on a different disk is caught. GUIDs
  // are compared lower-cased, so spellings that differ only in case count as duplicates.
  std::set<char16_t> letters;
  std::set<std::string> guids;
  for (const auto& [key, child] : *section) {
    const std::string field = std::string(kDisksSection) + "[" + std::to_string(index++) + "]";
    if (!key.empty()) return std::string(kDisksSection) + ": expected an array";
    DiskSpec disk;
    if (auto e = DecodeDisk(child, field, folder, disk); !e.empty()) return e;
    std::size_t v = 0;
    for (const VolumeSpec& volume : disk.volumes) {
      const std::string where = field + ".volumes[" + std::to_string(v++) + "]";
      for (char16_t letter : volume.drive_letters)
        if (!letters.insert(letter).second)
          return where + ".mount_points: drive letter " + std::string(1, static_cast<char>(letter)) +
                 ": is given twice";
      if (volume.guid && !guids.insert(Lower(*volume.guid)).second) return where + ".guid: given twice";
    }
    disks.push_back(std::move(disk));
  }
  return {};
}

}  // namespace platform::sim::storage

#pragma once

// An independent reader for the images under test: it walks the PE headers,
// the resource tree and the version blocks from the raw bytes, the way a
// Windows loader and the version API would, and checks every length it meets
// against its container. It shares no code with the builder.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace pe_test {

using Bytes = std::vector<std::uint8_t>;

// A path in a folder of this test process, so parallel test runs never share files.
inline std::filesystem::path TempDirectory() {
  return std::filesystem::temp_directory_path() / ("pe_stub_test_" + std::to_string(::getpid()));
}

inline std::filesystem::path TempPath(const std::string& name) {
  std::filesystem::create_directories(TempDirectory());
  return TempDirectory() / name;
}

inline Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::uint32_t Le(const Bytes& b, std::size_t offset, int width) {
  if (offset + width > b.size()) throw std::out_of_range("read beyond end at " + std::to_string(offset));
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[offset + i];
  return v;
}
inline std::uint16_t U16(const Bytes& b, std::size_t o) { return static_cast<std::uint16_t>(Le(b, o, 2)); }
inline std::uint32_t U32(const Bytes& b, std::size_t o) { return Le(b, o, 4); }

struct Section {
  std::string name;
  std::uint32_t virtualSize, rva, rawSize, rawOffset, characteristics;
};

struct PeInfo {
  std::uint16_t machine = 0;
  std::uint16_t characteristics = 0;
  std::uint16_t magic = 0;
  std::uint32_t entryPoint = 0;
  std::uint32_t sectionAlignment = 0, fileAlignment = 0;
  std::uint32_t sizeOfImage = 0, sizeOfHeaders = 0;
  std::uint32_t checksum = 0;
  std::size_t checksumOffset = 0;
  std::uint16_t subsystem = 0;
  std::uint32_t resourceRva = 0, resourceSize = 0;
  std::vector<Section> sections;
  Bytes versionInfo;  // the RT_VERSION/1/0x0409 resource's data
};

inline std::size_t RvaToOffset(const PeInfo& pe, std::uint32_t rva, std::uint32_t size) {
  for (const auto& s : pe.sections) {
    if (rva >= s.rva && rva + size <= s.rva + s.rawSize) return s.rawOffset + (rva - s.rva);
  }
  throw std::runtime_error("rva outside sections");
}

// Finds the single id entry `id` in the resource directory at `dirOffset`
// (offset within .rsrc) and returns its raw target.
inline std::uint32_t ResourceEntry(const Bytes& b, std::size_t rsrcStart, std::uint32_t dirOffset,
                                   std::uint32_t id) {
  const std::size_t dir = rsrcStart + dirOffset;
  const unsigned named = U16(b, dir + 12), ids = U16(b, dir + 14);
  for (unsigned i = named; i < named + ids; ++i) {
    const std::size_t entry = dir + 16 + 8 * i;
    if (U32(b, entry) == id) return U32(b, entry + 4);
  }
  throw std::runtime_error("resource id " + std::to_string(id) + " not found");
}

inline PeInfo ParsePe(const Bytes& b) {
  PeInfo pe;
  if (b.size() < 64 || b[0] != 'M' || b[1] != 'Z') throw std::runtime_error("no MZ");
  const std::uint32_t nt = U32(b, 0x3C);
  if (U32(b, nt) != 0x00004550) throw std::runtime_error("no PE signature");
  pe.machine = U16(b, nt + 4);
  const unsigned sectionCount = U16(b, nt + 6);
  const unsigned optionalSize = U16(b, nt + 20);
  pe.characteristics = U16(b, nt + 22);
  const std::size_t opt = nt + 24;
  pe.magic = U16(b, opt);
  const bool plus = pe.magic == 0x20B;
  pe.entryPoint = U32(b, opt + 16);
  pe.sectionAlignment = U32(b, opt + 32);
  pe.fileAlignment = U32(b, opt + 36);
  pe.sizeOfImage = U32(b, opt + 56);
  pe.sizeOfHeaders = U32(b, opt + 60);
  pe.checksumOffset = opt + 64;
  pe.checksum = U32(b, opt + 64);
  pe.subsystem = U16(b, opt + 68);
  const std::size_t dirs = opt + (plus ? 112 : 96);
  if (U32(b, dirs - 4) < 3) throw std::runtime_error("no resource directory slot");
  pe.resourceRva = U32(b, dirs + 2 * 8);
  pe.resourceSize = U32(b, dirs + 2 * 8 + 4);
  const std::size_t table = opt + optionalSize;
  for (unsigned i = 0; i < sectionCount; ++i) {
    const std::size_t s = table + 40 * i;
    std::string name(reinterpret_cast<const char*>(&b.at(s)), 8);
    name.resize(name.find('\0') == std::string::npos ? 8 : name.find('\0'));
    pe.sections.push_back({name, U32(b, s + 8), U32(b, s + 12), U32(b, s + 16), U32(b, s + 20),
                           U32(b, s + 36)});
  }
  const std::size_t rsrc = RvaToOffset(pe, pe.resourceRva, pe.resourceSize);
  const std::uint32_t names = ResourceEntry(b, rsrc, 0, 16);
  if (!(names & 0x80000000)) throw std::runtime_error("type entry is not a directory");
  const std::uint32_t langs = ResourceEntry(b, rsrc, names & 0x7FFFFFFF, 1);
  if (!(langs & 0x80000000)) throw std::runtime_error("name entry is not a directory");
  const std::uint32_t leaf = ResourceEntry(b, rsrc, langs & 0x7FFFFFFF, 0x0409);
  if (leaf & 0x80000000) throw std::runtime_error("language entry is not a leaf");
  const std::uint32_t dataRva = U32(b, rsrc + leaf), dataSize = U32(b, rsrc + leaf + 4);
  const std::size_t data = RvaToOffset(pe, dataRva, dataSize);
  pe.versionInfo.assign(b.begin() + data, b.begin() + data + dataSize);
  return pe;
}

// The checksum as the image loader recomputes it.
inline std::uint32_t ComputeChecksum(const Bytes& b, std::size_t checksumOffset) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
    if (i == checksumOffset || i == checksumOffset + 2) continue;
    sum += U16(b, i);
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return sum + static_cast<std::uint32_t>(b.size());
}

// One node of the version tree, with its children decoded recursively.
struct VersionNode {
  std::u16string key;
  std::uint16_t type = 0;
  std::uint16_t valueLength = 0;
  Bytes value;
  std::vector<VersionNode> children;
};

inline std::size_t Align4(std::size_t v) { return (v + 3) & ~std::size_t{3}; }

// Decodes the block at `offset`, which must lie within [offset, limit).
inline VersionNode DecodeVersionNode(const Bytes& b, std::size_t offset, std::size_t limit) {
  if (offset % 4 != 0) throw std::runtime_error("block not 32-bit aligned");
  VersionNode node;
  const std::size_t length = U16(b, offset);
  if (length < 6 || offset + length > limit) throw std::runtime_error("block length out of parent");
  const std::size_t end = offset + length;
  node.valueLength = U16(b, offset + 2);
  node.type = U16(b, offset + 4);
  std::size_t p = offset + 6;
  for (;; p += 2) {
    if (p + 2 > end) throw std::runtime_error("unterminated key");
    const std::uint16_t unit = U16(b, p);
    if (unit == 0) break;
    node.key.push_back(static_cast<char16_t>(unit));
  }
  p = Align4(p + 2);
  const std::size_t valueBytes = node.type == 1 ? 2 * std::size_t{node.valueLength} : node.valueLength;
  if (p + valueBytes > end) throw std::runtime_error("value beyond block");
  node.value.assign(b.begin() + p, b.begin() + p + valueBytes);
  p = Align4(p + valueBytes);
  while (p < end) {
    node.children.push_back(DecodeVersionNode(b, p, end));
    p = Align4(p + U16(b, p));
  }
  return node;
}

inline const VersionNode* Child(const VersionNode& node, std::u16string_view key) {
  for (const auto& c : node.children) {
    if (c.key == key) return &c;
  }
  return nullptr;
}

// A text value cut at its first NUL, as the version API hands it out.
inline std::u16string TextValue(const VersionNode& node) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < node.value.size(); i += 2) {
    const auto unit = static_cast<char16_t>(node.value[i] | (node.value[i + 1] << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

// The strings of the table named by the first translation entry.
inline std::map<std::u16string, std::u16string> StringTable(const Bytes& versionInfo) {
  const VersionNode root = DecodeVersionNode(versionInfo, 0, versionInfo.size());
  const VersionNode* vars = Child(root, u"VarFileInfo");
  const VersionNode* translation = vars ? Child(*vars, u"Translation") : nullptr;
  if (!translation || translation->value.size() < 4) throw std::runtime_error("no translation");
  char code[9];
  std::snprintf(code, sizeof code, "%04x%04x", U16(translation->value, 0), U16(translation->value, 2));
  const VersionNode* strings = Child(root, u"StringFileInfo");
  if (!strings) throw std::runtime_error("no StringFileInfo");
  for (const auto& table : strings->children) {
    std::string key(table.key.begin(), table.key.end());
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key != code) continue;
    std::map<std::u16string, std::u16string> out;
    for (const auto& s : table.children) {
      // A text value's length counts its terminating NUL.
      if (s.type != 1 || s.value.size() < 2 || s.value[s.value.size() - 2] != 0 || s.value.back() != 0) {
        throw std::runtime_error("string value not a NUL-terminated text");
      }
      out[s.key] = TextValue(s);
    }
    return out;
  }
  throw std::runtime_error("string table not found");
}

}  // namespace pe_test

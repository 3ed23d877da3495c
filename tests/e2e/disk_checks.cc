/*
 * Captures a disk image's state and later checks it against that capture, using gtest
 * expectations. ReadLayout turns sfdisk's JSON into a DiskLayout. TakeSnapshot uses it to record
 * sector 0, the 33 sectors after it, the last 33 sectors, the sfdisk dump, the two boot manager
 * files on GPT disks, one SHA-1 over every sector outside the volumes, and a path-to-digest tree
 * of each FAT volume, read with mtools. ExpectAsBefore re-snapshots with the same layout, compares
 * the two, and then runs the partition-table verifier and fsck.fat on each volume through
 * ExpectToolsClean.
 */
#include "disk_checks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cerrno>
#include <fstream>
#include <regex>
#include <sstream>

namespace compat_probe::e2e {
namespace {

namespace fs = std::filesystem;
using tools::machine_maker::RunTool;
using tools::machine_maker::ToolResult;

// Every `first` and `count` in a SectorRange is in units of this sector size.
constexpr std::uint64_t kSector = 512;
constexpr const char* kVendorFolder = "/EFI/Quintavel";
// ReadLayout drops partitions of this type from the volumes, so their sectors fall into
// OutsideVolumes and are hashed as raw bytes instead of read as FAT.
constexpr const char* kMicrosoftReservedType = "E3C9E316-0B5C-4DB8-817D-F92DF00215AE";

// mtools' "image@@byte-offset" form makes the volume at sector `first` look like a whole disk;
// first 2048 gives "disk.img@@1048576".
std::string ImageAt(const fs::path& image, std::uint64_t first) {
  return image.string() + "@@" + std::to_string(first * kSector);
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Two lower-case digits per byte, high nibble first: 0xA5 becomes "a5".
std::string Hex(const unsigned char* bytes, unsigned int size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// Copies bytes [offset, offset + length) of `source` into `target`, writing only the parts
// that hold data: a volume of gigabytes is mostly holes in its sparse image.
bool SparseCopy(const fs::path& source, std::uint64_t offset, std::uint64_t length, const fs::path& target) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    return false;
  }
  // Sizing the target to the full length up front means the skipped holes read back as zeros and
  // the copy is exactly the volume's size.
  bool ok = ::ftruncate(out, static_cast<off_t>(length)) == 0;
  std::vector<char> buffer(1 << 20);
  const std::uint64_t end = offset + length;
  std::uint64_t at = offset;
  while (ok && at < end) {
    // SEEK_DATA fails with ENXIO when only holes remain; data found at or past `end` belongs to
    // the next volume, so both cases end the copy.
    const off_t data = ::lseek(in, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0 || static_cast<std::uint64_t>(data) >= end) break;  // ENXIO: holes to the end
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    // If the hole cannot be found, the rest of the range is treated as data.
    if (hole < 0) hole = static_cast<off_t>(end);
    const std::uint64_t stop = std::min<std::uint64_t>(static_cast<std::uint64_t>(hole), end);
    for (std::uint64_t pos = static_cast<std::uint64_t>(data); ok && pos < stop;) {
      const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), stop - pos));
      const ssize_t n = ::pread(in, buffer.data(), chunk, static_cast<off_t>(pos));
      // Writes land at the offset relative to the volume start; a zero-byte read or a short write
      // fails the whole copy.
      ok = n > 0 && ::pwrite(out, buffer.data(), static_cast<std::size_t>(n), static_cast<off_t>(pos - offset)) == n;
      pos += n > 0 ? static_cast<std::uint64_t>(n) : 0;
    }
    at = stop;
  }
  ::close(in);
  return ::close(out) == 0 && ok;
}

// Yields one SHA-1 over all ranges read back to back, so the digest also depends on the order of
// the ranges.
std::string RangesDigest(const fs::path& image, const std::vector<SectorRange>& ranges) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha1(), nullptr);
  std::ifstream in(image, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  for (const SectorRange& range : ranges) {
    // Clears the EOF state a previous range may have left, since the seek below would fail
    // otherwise.
    in.clear();
    in.seekg(static_cast<std::streamoff>(range.first * kSector));
    for (std::uint64_t left = range.count * kSector; left > 0;) {
      const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      in.read(buffer.data(), static_cast<std::streamsize>(chunk));
      EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(in.gcount()));
      // A range that runs past the end of the file adds only the bytes that exist, then moves on
      // to the next range.
      if (static_cast<std::size_t>(in.gcount()) != chunk) break;
      left -= chunk;
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(context, digest, &size);
  EVP_MD_CTX_free(context);
  return Hex(digest, size);
}

// The lines of fsck.fat's report that say more than that clusters were lost.
std::string UnexpectedFsckFindings(const std::string& output) {
  // Lines fsck.fat prints for lost clusters, a wrong free count or differing but intact FATs; the
  // final empty alternative lets blank lines pass.
  static const std::regex kHarmless(
      "fsck\\.fat [0-9.]+ \\(.*\\)|.*: [0-9]+ files, [0-9]+/[0-9]+ clusters|Leaving filesystem unchanged\\.|"
      "Reclaimed [0-9]+ unused clusters? \\([0-9]+ bytes\\)\\.|Free cluster summary wrong \\([0-9]+ vs\\. really "
      "[0-9]+\\)|  Auto-correcting\\.|FATs differ but appear to be intact\\.|  Using first FAT\\.|");
  std::string unexpected;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (!std::regex_match(line, kHarmless)) unexpected += line + "\n";
  }
  return unexpected;
}

// Gaps between volumes in the order listed, with overlaps absorbed by max; for 100 sectors and
// volumes {10,20} and {50,10} this gives {0,10}, {30,20} and {60,40}.
std::vector<SectorRange> OutsideVolumes(const DiskLayout& layout) {
  std::vector<SectorRange> outside;
  std::uint64_t at = 0;
  for (const SectorRange& volume : layout.volumes) {
    if (volume.first > at) outside.push_back({at, volume.first - at});
    at = std::max(at, volume.first + volume.count);
  }
  if (layout.sectors > at) outside.push_back({at, layout.sectors - at});
  return outside;
}

// Reports each path that vanished or changed digest, then each new path, except new folders that
// are empty in the sense of being listed as "<dir>" and named in `newFolders` or equal to the
// vendor folder.
void ExpectSameTree(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& now,
                    std::size_t volume, const std::set<std::string>& newFolders) {
  for (const auto& [path, digest] : before) {
    const auto found = now.find(path);
    if (found == now.end()) {
      ADD_FAILURE() << "volume " << volume << ": " << path << " is gone";
    } else if (found->second != digest) {
      ADD_FAILURE() << "volume " << volume << ": " << path << " changed";
    }
  }
  for (const auto& [path, digest] : now) {
    if (before.count(path) != 0) continue;
    // Removal deletes the FDE folder; the vendor folder that the deployment created around
    // it stays, empty.
    if ((path == kVendorFolder || newFolders.count(path) != 0) && digest == "<dir>") continue;
    ADD_FAILURE() << "volume " << volume << ": " << path << " was left behind";
  }
}

}  // namespace

// Returns an error text, or "" on success; `layout` is reset first, and the sector count is the
// file size rounded down to whole sectors.
std::string ReadLayout(const fs::path& image, DiskLayout& layout) {
  const ToolResult dump = RunTool({"sfdisk", "--json", image.string()});
  if (dump.exit_code != 0) return "sfdisk --json: " + dump.output;
  boost::property_tree::ptree tree;
  try {
    std::istringstream in(dump.output);
    boost::property_tree::read_json(in, tree);
  } catch (const std::exception& error) {
    return std::string("sfdisk --json: ") + error.what();
  }
  layout = DiskLayout{};
  layout.gpt = tree.get<std::string>("partitiontable.label", "") == "gpt";
  std::error_code ec;
  layout.sectors = fs::file_size(image, ec) / kSector;
  for (const auto& [unused, partition] : tree.get_child("partitiontable.partitions")) {
    if (partition.get<std::string>("type", "") == kMicrosoftReservedType) continue;
    layout.volumes.push_back({partition.get<std::uint64_t>("start"), partition.get<std::uint64_t>("size")});
  }
  if (layout.volumes.empty()) return "no volumes on " + image.string();
  return {};
}

// Puts a fixed name in place of the image path, so the text depends only on the table and not on
// where the image lies.
std::string PartitionDump(const fs::path& image) {
  std::string dump = RunTool({"sfdisk", "--dump", image.string()}).output;
  const std::string path = image.string();
  for (std::size_t at = dump.find(path); at != std::string::npos; at = dump.find(path, at))
    dump.replace(at, path.size(), "disk0.img");
  return dump;
}

// A read past the end returns only the bytes that exist, and an offset beyond the file returns "".
std::string ReadImageBytes(const fs::path& image, std::uint64_t offset, std::size_t length) {
  std::ifstream in(image, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(length, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(length));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

std::string Sha1Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha1(), nullptr);
  return Hex(digest, size);
}

// Wipes `scratch` before and after, so it must be a folder the caller can lose. Copies the whole
// volume out recursively and maps each "/path" to "<dir>" or the SHA-1 of the file; if the copy
// fails, it records a failure and returns an empty map.
std::map<std::string, std::string> VolumeTree(const fs::path& image, std::uint64_t first, const fs::path& scratch) {
  std::error_code ec;
  fs::remove_all(scratch, ec);
  fs::create_directories(scratch, ec);
  std::map<std::string, std::string> tree;
  const ToolResult copied = RunTool({"mcopy", "-s", "-n", "-p", "-i", ImageAt(image, first), "::/", scratch.string()});
  if (copied.exit_code != 0) {
    ADD_FAILURE() << "mcopy -s: " << copied.output;
    return tree;
  }
  for (auto it = fs::recursive_directory_iterator(scratch); it != fs::recursive_directory_iterator(); ++it) {
    const std::string path = "/" + fs::relative(it->path(), scratch).generic_string();
    tree[path] = it->is_directory() ? "<dir>" : Sha1Hex(ReadFile(it->path()));
  }
  fs::remove_all(scratch, ec);
  return tree;
}

// Returns "" when mcopy fails, so a missing file and an empty file look the same to callers.
std::string VolumeFile(const fs::path& image, std::uint64_t first, const std::string& path, const fs::path& scratch) {
  std::error_code ec;
  fs::create_directories(scratch, ec);
  const fs::path out = scratch / "file.bin";
  fs::remove(out, ec);
  const ToolResult copied = RunTool({"mcopy", "-n", "-i", ImageAt(image, first), "::/" + path, out.string()});
  if (copied.exit_code != 0) return {};
  std::string bytes = ReadFile(out);
  fs::remove(out, ec);
  return bytes;
}

// fsck.fat runs with -n on a sparse copy, leaving the image untouched; a failed copy is reported
// as exit code -1.
ToolResult CheckVolume(const fs::path& image, const SectorRange& volume, const fs::path& scratch) {
  std::error_code ec;
  fs::create_directories(scratch, ec);
  const fs::path copy = scratch / "volume.img";
  if (!SparseCopy(image, volume.first * kSector, volume.count * kSector, copy)) {
    return {-1, "cannot copy the volume out of " + image.string()};
  }
  ToolResult result = RunTool({"fsck.fat", "-n", copy.string()});
  fs::remove(copy, ec);
  return result;
}

// A clean result needs both exit code 0 and the tool's all-clear text; anything else returns the
// tool's output for the failure message.
std::string PartitionTableProblems(const fs::path& image, bool gpt) {
  if (gpt) {
    const ToolResult verified = RunTool({"sgdisk", "-v", image.string()});
    const bool clean = verified.exit_code == 0 && verified.output.find("No problems found") != std::string::npos;
    return clean ? std::string() : "sgdisk -v: " + verified.output;
  }
  const ToolResult verified = RunTool({"sfdisk", "--verify", image.string()});
  const bool clean = verified.exit_code == 0 && verified.output.find("No errors detected") != std::string::npos;
  return clean ? std::string() : "sfdisk --verify: " + verified.output;
}

DiskSnapshot TakeSnapshot(const fs::path& image, const DiskLayout& layout, const fs::path& scratch) {
  DiskSnapshot snapshot;
  snapshot.sector0 = ReadImageBytes(image, 0, kSector);
  // These 33 sectors, and the backup 33 below, are read on MBR disks too, so any change there is
  // caught either way.
  snapshot.gptPrimary = ReadImageBytes(image, kSector, 33 * kSector);
  snapshot.gptBackup = ReadImageBytes(image, (layout.sectors - 33) * kSector, 33 * kSector);
  snapshot.partitionDump = PartitionDump(image);
  if (layout.gpt) {
    snapshot.bootmgfw = VolumeFile(image, layout.esp().first, "EFI/Microsoft/Boot/bootmgfw.efi", scratch);
    snapshot.bootx64 = VolumeFile(image, layout.esp().first, "EFI/Boot/bootx64.efi", scratch);
  }
  snapshot.outsideVolumes = RangesDigest(image, OutsideVolumes(layout));
  for (const SectorRange& volume : layout.volumes)
    snapshot.trees.push_back(VolumeTree(image, volume.first, scratch / "tree"));
  return snapshot;
}

void ExpectAsBefore(const DiskSnapshot& before, const fs::path& image, const DiskLayout& layout,
                    const fs::path& scratch, const std::set<std::string>& newFolders, FsckVerdict accepted) {
  const DiskSnapshot now = TakeSnapshot(image, layout, scratch);
  EXPECT_TRUE(now.sector0 == before.sector0) << "sector 0 differs";
  EXPECT_TRUE(now.gptPrimary == before.gptPrimary) << "LBA 1-33 differ";
  EXPECT_TRUE(now.gptBackup == before.gptBackup) << "the last 33 sectors differ";
  EXPECT_EQ(now.partitionDump, before.partitionDump);
  if (layout.gpt) {
    EXPECT_FALSE(now.bootmgfw.empty());
    EXPECT_TRUE(now.bootmgfw == before.bootmgfw) << "EFI/Microsoft/Boot/bootmgfw.efi differs";
    EXPECT_TRUE(now.bootx64 == before.bootx64) << "EFI/Boot/bootx64.efi differs";
  }
  EXPECT_EQ(now.outsideVolumes, before.outsideVolumes) << "a sector outside the FAT volumes changed";
  // A different volume count stops the check here, before the per-volume trees and tool checks.
  ASSERT_EQ(now.trees.size(), before.trees.size());
  for (std::size_t i = 0; i < now.trees.size(); ++i) ExpectSameTree(before.trees[i], now.trees[i], i, newFolders);
  ExpectToolsClean(image, layout, scratch, accepted);
}

void ExpectToolsClean(const fs::path& image, const DiskLayout& layout, const fs::path& scratch, FsckVerdict accepted) {
  EXPECT_EQ(PartitionTableProblems(image, layout.gpt), "");
  for (const SectorRange& volume : layout.volumes) {
    const ToolResult checked = CheckVolume(image, volume, scratch);
    // Exit 1 with only harmless findings passes only when the caller accepted lost clusters; any
    // other outcome fails with fsck's output.
    if (checked.exit_code == 0) continue;
    const bool onlyLost = checked.exit_code == 1 && UnexpectedFsckFindings(checked.output).empty();
    EXPECT_TRUE(accepted == FsckVerdict::kLostClustersOnly && onlyLost)
        << "fsck.fat -n of the volume at sector " << volume.first << ":\n"
        << checked.output;
  }
}

}  // namespace compat_probe::e2e

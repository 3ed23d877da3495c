#pragma once
// Directory contents: locating entries by index, reading long-name sequences, finding,
// creating and deleting entries, and resolving paths.

#include <cstdint>
#include <string>
#include <vector>

#include "volume.h"

namespace platform::fatfs::detail {

// A directory holds at most 65536 entries.
inline constexpr std::uint32_t kMaxDirEntries = 65536;

// Walks a directory's entries by index; remembers its place in the cluster chain so a
// forward walk costs one FAT look-up per cluster.
class DirCursor {
 public:
  DirCursor(Volume& v, std::uint32_t dirCluster);  // 0: the root directory
  // Starts from a position an earlier cursor of the same directory reached (a
  // directory's chain never shrinks while it exists).
  DirCursor(Volume& v, std::uint32_t dirCluster, std::uint32_t clusterIndex,
            std::uint32_t cluster);
  std::uint32_t cachedIndex() const { return cachedIndex_; }
  std::uint32_t cachedCluster() const { return cachedCluster_; }
  // Device sector and byte offset of entry `index`. FR_NO_FILE past the end, unless
  // extend is set: then the directory grows by a zeroed cluster (FR_DENIED when the
  // volume is full or the directory cannot grow).
  FRESULT Locate(std::uint32_t index, bool extend, std::uint32_t* sector, std::uint32_t* offset);

 private:
  Volume& v_;
  std::uint32_t start_;        // first cluster; 0 for the fixed FAT12/16 root
  std::uint32_t cachedIndex_ = 0;
  std::uint32_t cachedCluster_ = 0;
};

struct Entry {
  std::uint8_t raw[32];
  std::uint32_t index = 0;       // of the short entry
  std::uint32_t firstIndex = 0;  // of the first long-name entry (index when none)
  std::uint32_t sector = 0;      // where the short entry lies
  std::uint32_t offset = 0;
  std::u16string longName;       // empty when none belongs to the entry

  std::uint8_t attr() const { return raw[11]; }
  bool isDir() const { return (raw[11] & AM_DIR) != 0; }
  std::uint32_t size() const { return Load32(raw + 28); }
  bool isDot() const { return raw[0] == '.'; }
};

std::uint32_t EntryCluster(const Volume& v, const std::uint8_t* raw);
void SetEntryCluster(const Volume& v, std::uint8_t* raw, std::uint32_t cluster);

// The next file or directory entry at or after *index ("." and ".." included,
// long-name pieces, deleted entries and the volume label skipped). FR_NO_FILE at the
// end. *index is left behind the entry returned.
FRESULT ReadNextEntry(Volume& v, DirCursor& cursor, std::uint32_t* index, Entry* out);
// The entry named by one path component; FR_NO_FILE when absent.
FRESULT FindEntry(Volume& v, std::uint32_t dirCluster, const std::string& component, Entry* out);
// Creates an entry (with long-name entries when needed) for a name known to be absent.
// `raw` gives the 32 bytes to store (name bytes are replaced).
FRESULT CreateEntry(Volume& v, std::uint32_t dirCluster, const std::string& component,
                    const std::uint8_t raw[32], Entry* out);
// Marks the entry and its long-name entries deleted. `replaced`, when given, receives the
// first byte of each slot as it was, in slot order, for as far as the marking got.
FRESULT DeleteEntry(Volume& v, std::uint32_t dirCluster, const Entry& entry,
                    std::vector<std::uint8_t>* replaced = nullptr);
// Undoes DeleteEntry: the entry's slots get back the first bytes it replaced.
FRESULT RestoreEntry(Volume& v, std::uint32_t dirCluster, const Entry& entry,
                     const std::vector<std::uint8_t>& replaced);
// FR_OK when the directory holds nothing but "." and "..", FR_DENIED otherwise.
FRESULT CheckEmpty(Volume& v, std::uint32_t dirCluster);
// Fills 32 bytes for a new entry with the fixed time stamps.
void InitRawEntry(std::uint8_t raw[32], std::uint8_t attr);

struct Resolved {
  bool hasEntry = false;      // the last component exists: entry is valid
  bool isOrigin = false;      // the path names a directory without an entry of its own
                              // (the root, "", ".", ".."): dirCluster is valid
  std::uint32_t parent = 0;   // directory of the last component
  std::string name;           // last component
  std::uint32_t dirCluster = 0;
  Entry entry;
};
// Walks a path. FR_NO_PATH when a component before the last is missing or a file.
FRESULT ResolvePath(Volume& v, const char* path, Resolved* out);
// Start cluster of a directory entry, checked; a ".." entry's 0 (or root cluster) means
// the root.
FRESULT DirectoryCluster(const Volume& v, const Entry& entry, std::uint32_t* cluster);

}  // namespace platform::fatfs::detail

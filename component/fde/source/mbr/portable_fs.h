#pragma once
// The portable FAT32 image that a removable disk under management begins with: an MBR with
// one FAT32 (LBA) partition at sector 8, a volume labelled "ENCRYPTED  " holding the portable
// reader "FDE_PR.BIN" and hidden, system, read-only filler files over every other cluster, so
// that no file system ever hands out a cluster over the disk's encrypted data. Only the part
// up to the end of the reader is composed; the filler clusters are the disk's own contents.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "endpoint/common/aligned_buffer.h"
#include "platform/time.h"
#include "streams/sector_stream.h"

namespace fde::mbr {

struct PortableFsParameters {
  std::uint16_t sector_size = 512;
  std::uint64_t disk_size = 0;  // bytes
};

struct PortableFsFile {
  std::string name;  // "BASE.EXT"
  std::uint32_t size = 0;
};

struct Fat32Layout {
  std::uint16_t sector_size = 512;
  std::uint64_t hidden_sectors = 0;
  std::uint64_t total_sectors = 0;
  std::vector<PortableFsFile> files;
};

enum PortableFileKind : std::uint32_t { kFile = 0, kFillerFile = 1, kVolumeLabel = 2 };

struct PortableFileEntry {
  std::array<char, 11> name{};
  std::uint32_t size = 0;
  std::uint32_t first_cluster = 0;
  std::uint32_t clusters = 0;
  std::uint32_t kind = kFile;
};

// A FAT boot sector in on-disk form.
struct FatBootSector {
  std::array<std::uint8_t, 512> bytes{};

  // Reserved sectors + FATs x FAT size + root-directory sectors; reads only this sector and
  // serves any FAT boot sector (0 for a zero sector size).
  std::uint32_t GetFirstDataSector() const noexcept;
};

struct Fat32Context {
  FatBootSector boot_sector;
  std::array<std::uint8_t, 512> fs_info{};
  std::uint32_t first_data_sector = 0;
  std::uint32_t root_dir_first_sector = 0;
  std::uint32_t data_sectors = 0;
  std::uint32_t data_clusters = 0;
  std::vector<PortableFileEntry> root_dir;
  std::uint32_t used_clusters = 0;
  std::uint32_t used_end_sector = 0;
};

// The whole image for a disk into `out` (not yet allocated): the MBR, seven zero sectors and
// the volume up to the end of the reader. The reader is `reader_name` in the program's folder
// when it exists (looked up relative to the current directory, the program's folder).
ulo::ResultCode ComposePortableFs(const PortableFsParameters& parameters, const streams::ISectorStream& stream,
                                  const ulo::types::wstring_t& reader_name, streams::AlignedBuffer& out) noexcept;

// First stage: the boot sector, FSInfo and root-directory plan; `bytes` receives the number
// of volume bytes to compose.
ulo::ResultCode PrecomposeFat32(const Fat32Layout& layout, std::unique_ptr<Fat32Context>* context,
                                std::uint32_t* bytes) noexcept;

// Second stage: writes the volume into [begin, end), the contents of the files in plan order.
ulo::ResultCode ComposeFat32(std::unique_ptr<Fat32Context> context,
                             std::vector<std::span<const std::uint8_t>> contents, std::uint8_t* begin,
                             std::uint8_t* end) noexcept;

// Where the composition gets the time and the program's folder. Tests replace them for the
// lifetime of the returned guard; the defaults are the system clock and the folder of the
// running program.
struct PortableFsEnvironment {
  std::function<platform::FILETIME()> now;
  std::function<ulo::ResultCode(std::u16string*)> module_directory;
};

class ScopedPortableFsEnvironment {
 public:
  explicit ScopedPortableFsEnvironment(PortableFsEnvironment environment);
  ~ScopedPortableFsEnvironment();
  ScopedPortableFsEnvironment(const ScopedPortableFsEnvironment&) = delete;
  ScopedPortableFsEnvironment& operator=(const ScopedPortableFsEnvironment&) = delete;

 private:
  PortableFsEnvironment previous_;
};

}  // namespace fde::mbr

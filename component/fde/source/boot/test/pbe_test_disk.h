#pragma once
// One in-memory image cut into a main and a backup volume window for pre-boot volume tests.
// Both windows lie behind one fault-injecting stream, so a single write counter orders every
// write of both volumes and a power cut stops them at the same moment.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "boot/pbe_volume.h"
#include "streams/create_relative_sector_stream.h"
#include "streams/test_support/fault_injecting_sector_stream.h"
#include "streams/test_support/memory_sector_stream.h"

namespace fde::boot::test {

struct PbeTestDisk {
  std::shared_ptr<streams::test::MemorySectorStream> memory;
  std::shared_ptr<streams::test::FaultInjectingSectorStream> faulty;
  PbeVolume::VolumeStreams volumes;
  std::uint64_t sectors_per_volume = 0;

  static PbeTestDisk Make(std::uint64_t sectors_per_volume, std::uint16_t sector_size = 512) {
    PbeTestDisk disk;
    disk.sectors_per_volume = sectors_per_volume;
    disk.memory = std::make_shared<streams::test::MemorySectorStream>(2 * sectors_per_volume, sector_size, 9);
    disk.faulty = std::make_shared<streams::test::FaultInjectingSectorStream>(disk.memory);
    for (std::uint64_t i = 0; i < 2; ++i) {
      streams::CreateRelativeSectorStream(disk.faulty, Extent{i * sectors_per_volume, sectors_per_volume},
                                          &disk.volumes[i]);
    }
    return disk;
  }

  // What the next boot finds: a fresh disk holding this image.
  PbeTestDisk Clone() const {
    PbeTestDisk disk = Make(sectors_per_volume, memory->GetSectorSize());
    disk.memory->bytes() = memory->bytes();
    return disk;
  }

  // The bytes of volume 0 (main) or 1 (backup).
  std::uint8_t* VolumeBytes(std::size_t volume) {
    return memory->bytes().data() + volume * sectors_per_volume * memory->GetSectorSize();
  }
  std::size_t VolumeByteCount() const { return sectors_per_volume * memory->GetSectorSize(); }
};

// The whole content of a file, or nothing when it cannot be opened or read.
inline std::optional<std::vector<std::uint8_t>> ReadWholeFile(vfs::IVolume& volume, const char16_t* path) {
  std::shared_ptr<streams::IByteStream> file;
  if (volume.OpenFileReadOnly(path, file) != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file->GetSize()));
  if (!bytes.empty() && file->Read(0, static_cast<std::uint32_t>(bytes.size()), bytes.data()) != 0) {
    return std::nullopt;
  }
  return bytes;
}

inline ulo::ResultCode WriteWholeFile(vfs::IVolume& volume, const char16_t* path,
                                      const std::vector<std::uint8_t>& content) {
  std::shared_ptr<streams::IByteStream> file;
  if (volume.OpenFile(path, vfs::kOpenReadWrite, file) != 0) {
    if (const ulo::ResultCode rc = volume.CreateFileNode(path, 0); rc != 0) return rc;
    if (const ulo::ResultCode rc = volume.OpenFile(path, vfs::kOpenReadWrite, file); rc != 0) return rc;
  }
  if (const ulo::ResultCode rc = file->SetSize(0); rc != 0) return rc;
  return file->Write(0, static_cast<std::uint32_t>(content.size()), content.data());
}

inline std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed * 31 + i * 7 + i / 1000);
  return bytes;
}

}  // namespace fde::boot::test

#pragma once
// A small disk for container tests: one in-memory image behind a fault-injecting stream,
// cut into equal volume windows, so that one write counter orders every write of every
// volume.

#include <cstdint>
#include <memory>
#include <vector>

#include "streams/create_relative_sector_stream.h"
#include "streams/test_support/fault_injecting_sector_stream.h"
#include "streams/test_support/memory_sector_stream.h"

namespace fde::ft::test {

struct TestDisk {
  std::shared_ptr<streams::test::MemorySectorStream> memory;
  std::shared_ptr<streams::test::FaultInjectingSectorStream> faulty;
  std::vector<std::shared_ptr<streams::ISectorStream>> volumes;
  std::uint64_t sectors_per_volume = 0;

  // Volume i's sector s in the image.
  std::uint8_t* VolumeSector(std::size_t volume, std::uint64_t sector) {
    return memory->sector(volume * sectors_per_volume + sector).data();
  }
  std::vector<std::shared_ptr<const streams::ISectorStream>> ConstVolumes() const {
    return {volumes.begin(), volumes.end()};
  }
};

inline TestDisk MakeTestDisk(std::uint64_t sectors_per_volume, std::size_t volume_count = 2,
                             std::uint16_t sector_size = 512, std::uint8_t io_alignment = 0) {
  TestDisk disk;
  disk.sectors_per_volume = sectors_per_volume;
  disk.memory = std::make_shared<streams::test::MemorySectorStream>(sectors_per_volume * volume_count, sector_size,
                                                                     io_alignment);
  disk.faulty = std::make_shared<streams::test::FaultInjectingSectorStream>(disk.memory);
  for (std::size_t i = 0; i < volume_count; ++i) {
    std::shared_ptr<streams::ISectorStream> window;
    streams::CreateRelativeSectorStream(disk.faulty, Extent{i * sectors_per_volume, sectors_per_volume}, &window);
    disk.volumes.push_back(window);
  }
  return disk;
}

// A disk whose image is a copy of `image`: what the next boot finds after a power cut.
inline TestDisk CloneTestDisk(const TestDisk& from) {
  TestDisk disk = MakeTestDisk(from.sectors_per_volume, from.volumes.size(), from.memory->GetSectorSize(),
                               from.memory->GetIoAlignment());
  disk.memory->bytes() = from.memory->bytes();
  return disk;
}

}  // namespace fde::ft::test

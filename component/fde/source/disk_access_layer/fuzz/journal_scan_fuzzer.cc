// Both journals come back from disk after an interruption: every byte of the two brick-map
// journal areas and of the user-data journal area is the input, and the scans of both
// versions (ordinary, recovery, deprecated) run over it.
//
// Input: the areas back to back, BM1 (4 slots of 1024 bytes), BM2 (the same), then the
// user-data journal (4 slots of 4608 bytes); a shorter input leaves the rest zero. The disk
// is 256 KiB with bricks of 4 KiB and sectors of 512 bytes.
//
// Speed: 230 to 630 inputs a second on one core (about 40 while each input made its disks).
// Each input runs six scans over two versions, and the scans read every slot through an
// aligned buffer allocated per read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "disk_access_layer/disk_access_layer_subsystem.h"
#include "streams/test_support/memory_sector_stream.h"

namespace {

using namespace fde;
using namespace fde::disk_access_layer;

constexpr BrickMapParams kParams{256 * 1024, 4096, 512};
constexpr std::uint64_t kJournal1 = 16 * 1024;
constexpr std::uint64_t kJournal2 = 20 * 1024;
constexpr std::uint64_t kUserData = 24 * 1024;
constexpr std::uint64_t kJournalBytes = 4 * 1024;
constexpr std::uint64_t kUserDataBytes = 4 * 4608;

// Where the newest user data would go back: accepted and forgotten.
class DiscardingStream final : public streams::IByteStream {
 public:
  ulo::ResultCode Read(std::uint64_t, std::uint32_t, void*) const noexcept override { return ulo::result::kNotSupported; }
  ulo::ResultCode Write(std::uint64_t, std::uint32_t, const void*) noexcept override { return 0; }
  std::uint64_t GetSize() const noexcept override { return kParams.diskSize; }
  ulo::ResultCode SetSize(std::uint64_t) noexcept override { return ulo::result::kNotSupported; }
};

metadata::UnencryptedAreas Areas() {
  const metadata::UnencryptedArea list[] = {
      metadata::UnencryptedArea(0, 512, metadata::predefined_area::MBR),
      metadata::UnencryptedArea(4096, 4096, metadata::predefined_area::Metadata0),
      metadata::UnencryptedArea(8192, 4096, metadata::predefined_area::Metadata1),
      metadata::UnencryptedArea(12288, 4096, metadata::predefined_area::Metadata2),
      metadata::UnencryptedArea(kJournal1, kJournalBytes, metadata::predefined_area::BrickMapJournal1),
      metadata::UnencryptedArea(kJournal2, kJournalBytes, metadata::predefined_area::BrickMapJournal2),
      metadata::UnencryptedArea(kUserData, kUserDataBytes, metadata::predefined_area::UserDataJournal),
  };
  metadata::UnencryptedAreasList areasList;
  for (const auto& area : list) (void)areasList.append(area);
  metadata::UnencryptedAreas areas;
  (void)areas.Initialize(areasList);
  return areas;
}

void ScanVersion(IDiskAccessLayerSubsystem& subsystem, std::uint32_t version, const metadata::UnencryptedAreas& areas,
                 const metadata::DiskAccessLayerStreamSet& streams) {
  DiscardingStream data;
  std::unique_ptr<IJournalsScanner> scanner;
  if (subsystem.CreateJournalsScanner(version, kParams, streams, scanner) == 0) {
    std::shared_ptr<IBrickMap> map;
    std::shared_ptr<IJournalsWriter> writer;
    (void)scanner->Scan(1, areas, areas, &data, map, writer);
  }
  std::uint64_t sequence = 1;
  std::unique_ptr<IBrickMapJournalRecoveryScanner> pair;
  std::shared_ptr<IBrickMap> map;
  if (subsystem.CreateBrickMapJournalRecoveryScanner(version, kParams, streams, pair) == 0)
    (void)pair->ScanForRecovery(map, sequence);
  if (!map && subsystem.CreateBrickMap(version, kParams, map) < 0) return;
  std::unique_ptr<IUserDataJournalRecoveryScanner> recovery;
  if (subsystem.CreateUserDataJournalRecoveryScanner(version, kParams, streams, recovery) < 0) return;
  const CancelFlag go{0};
  UserDataRecoveryResult result;
  bool damaged = false;
  (void)recovery->ScanForRecovery(std::max<std::uint64_t>(sequence, 1), go, 1, *map, result, damaged);
  ulo_px::vector_t<std::uint64_t> sequences;
  std::uint32_t badSlots = 0;
  (void)recovery->ScanForRecoveryDeprecated(0, go, sequences, badSlots);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const metadata::UnencryptedAreas areas = Areas();
  std::shared_ptr<IDiskAccessLayerSubsystem> subsystem;
  if (CreateDiskAccessLayerSubsystem(subsystem) < 0) return 0;
  // The same bytes serve both versions; each gets a disk of its own, since a scan writes.
  // The disks are made once and wiped for every input: a fresh 256 KiB buffer is a new
  // mapping under the address sanitizer, and faulting its pages in cost more than the scans.
  static const std::shared_ptr<streams::test::MemorySectorStream> disks[] = {
      std::make_shared<streams::test::MemorySectorStream>(kParams.diskSize / 512),
      std::make_shared<streams::test::MemorySectorStream>(kParams.diskSize / 512)};
  for (std::uint32_t version : {1u, 0u}) {
    const std::shared_ptr<streams::test::MemorySectorStream>& disk = disks[version];
    std::fill(disk->bytes().begin(), disk->bytes().end(), std::uint8_t{0});
    std::uint8_t* image = disk->bytes().data();
    const std::size_t first = std::min<std::size_t>(size, kJournalBytes);
    const std::size_t second = std::min<std::size_t>(size - first, kJournalBytes);
    const std::size_t third = std::min<std::size_t>(size - first - second, kUserDataBytes);
    if (first != 0) std::memcpy(image + kJournal1, data, first);
    if (second != 0) std::memcpy(image + kJournal2, data + first, second);
    if (third != 0) std::memcpy(image + kUserData, data + first + second, third);
    metadata::DiskAccessLayerStreamSet streams;
    if (metadata::OpenDiskAccessLayerStreamSet(disk, areas, streams) < 0) return 0;
    ScanVersion(*subsystem, version, areas, streams);
  }
  return 0;
}

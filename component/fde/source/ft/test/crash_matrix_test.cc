// Power cuts and write failures at every write of the container's work: after each, the
// next open must find the old or the new content whole, and leave every volume repaired.
// The matrix runs over two replicas of 512-byte sectors, three replicas, and 4096-byte
// sectors; the repairing sessions put the cut inside the repair that the open makes.

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "ft/container.h"
#include "ft_test_disk.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::ft {
namespace {

using test::CloneTestDisk;
using test::MakeTestDisk;
using test::TestDisk;

constexpr std::uint64_t kVolumeSectors = 64;
constexpr std::uint64_t kDataSectors = kVolumeSectors - 1;
constexpr std::uint64_t kMaxWrites = 27;

struct Geometry {
  const char* name;
  std::size_t replicas;
  std::uint16_t sectorSize;
};
constexpr Geometry kGeometries[] = {{"Two512", 2, 512}, {"Three512", 3, 512}, {"Two4096", 2, 4096}};

// The geometry of the running case; the sessions below are plain functions.
Geometry g_geometry = kGeometries[0];

using Content = std::vector<std::uint8_t>;

Content Generation(std::uint8_t generation) {
  const std::size_t sector = g_geometry.sectorSize;
  Content bytes(kDataSectors * sector);
  for (std::uint64_t s = 0; s < kDataSectors; ++s) {
    std::memset(bytes.data() + s * sector, static_cast<std::uint8_t>(generation * 37 + s), sector);
  }
  return bytes;
}

// The runs a session changes: overlapping, single-sector and multi-sector writes.
struct Run {
  std::uint64_t first;
  std::uint64_t count;
};
constexpr Run kRuns[] = {{3, 8}, {20, 1}, {40, 6}, {5, 2}, {62, 1}};

Content WithRuns(const Content& base, std::uint8_t generation) {
  Content result = base;
  const Content source = Generation(generation);
  const std::size_t sector = g_geometry.sectorSize;
  for (const Run& run : kRuns) {
    std::memcpy(result.data() + run.first * sector, source.data() + run.first * sector, run.count * sector);
  }
  return result;
}

bool WriteRuns(streams::ISectorStream& data, std::uint8_t generation) {
  const Content source = Generation(generation);
  bool ok = true;
  for (const Run& run : kRuns) {
    ok &= data.Write(run.first, run.count, source.data() + run.first * g_geometry.sectorSize) == 0;
  }
  return ok;
}

// Generation 1 everywhere, flushed and closed: sequence 1 on every volume.
TestDisk MakeBaseline() {
  TestDisk disk = MakeTestDisk(kVolumeSectors, g_geometry.replicas, g_geometry.sectorSize);
  WritableContainerHolder container;
  EXPECT_EQ(CreateContainerImpl(disk.volumes.data(), disk.volumes.size(), nullptr, &container), 0);
  std::shared_ptr<streams::ISectorStream> data;
  EXPECT_EQ(GetContainerDataStream(container, &data), 0);
  const Content content = Generation(1);
  EXPECT_EQ(data->Write(0, kDataSectors, content.data()), 0);
  EXPECT_EQ(CloseContainer(container, false), 0);
  return disk;
}

// The baseline after a power cut in the middle of unflushed writes: the main volume is
// dirty and holds part of generation 9, the backups are clean at sequence 1.
TestDisk MakeInterruptedBaseline() {
  TestDisk disk = MakeBaseline();
  WritableContainerHolder container;
  EXPECT_EQ(OpenContainerImpl(disk.volumes.data(), disk.volumes.size(), &container), 0);
  std::shared_ptr<streams::ISectorStream> data;
  EXPECT_EQ(GetContainerDataStream(container, &data), 0);
  disk.faulty->PowerCutAfterWrites(disk.faulty->write_count() + 3);
  WriteRuns(*data, 9);
  return CloneTestDisk(disk);
}

struct Session {
  const char* name;
  TestDisk (*start)();
  // Runs the work over the disk's volumes; true when every call reported success.
  bool (*run)(TestDisk&);
  // The content the work leaves when it completes.
  Content (*new_content)();
};

bool OpenWriteClose(TestDisk& disk, bool rollback) {
  WritableContainerHolder container;
  if (OpenContainerImpl(disk.volumes.data(), disk.volumes.size(), &container) != 0) return false;
  std::shared_ptr<streams::ISectorStream> data;
  if (GetContainerDataStream(container, &data) != 0) return false;
  // A careful caller: a failed write discards everything since the last flush.
  if (!WriteRuns(*data, 2)) {
    CloseContainer(container, true);
    return false;
  }
  return CloseContainer(container, rollback) == 0;
}

const Session kSessions[] = {
    {"flush", &MakeBaseline, [](TestDisk& d) { return OpenWriteClose(d, false); },
     [] { return WithRuns(Generation(1), 2); }},
    {"rollback", &MakeBaseline, [](TestDisk& d) { return OpenWriteClose(d, true); }, [] { return Generation(1); }},
    // The open repairs the dirty main from the backup, then the master (the backup, second
    // in the list) is written and flushed.
    {"repair_then_flush", &MakeInterruptedBaseline, [](TestDisk& d) { return OpenWriteClose(d, false); },
     [] { return WithRuns(Generation(1), 2); }},
    {"repair_only",
     &MakeInterruptedBaseline,
     [](TestDisk& d) {
       WritableContainerHolder container;
       return OpenContainerImpl(d.volumes.data(), d.volumes.size(), &container) == 0;
     },
     [] { return Generation(1); }},
};

enum class Fault { kPowerCut, kTornWrite, kWriteError };

// The index of the write that seals the master with the next sequence, if the session
// makes one: from that write on, the next open must find the new content.
std::optional<std::uint64_t> SealingWrite(const TestDisk& disk, std::uint64_t sequence_before) {
  const auto& writes = disk.faulty->writes();
  for (std::uint64_t i = 0; i < writes.size(); ++i) {
    const auto& w = writes[i];
    if (w.first_sector % kVolumeSectors != 0 || w.data.size() < VolumeHeader::kSize) continue;
    const VolumeHeader header = VolumeHeader::FromBytes(w.data.data());
    if (header.IsValid() && !header.IsDirty() && header.GetSnapshotSequence() == sequence_before + 1) return i;
  }
  return std::nullopt;
}

Content ReadContent(const WritableContainerHolder& container) {
  std::shared_ptr<streams::ISectorStream> data;
  EXPECT_EQ(GetContainerDataStream(container, &data), 0);
  Content bytes(kDataSectors * g_geometry.sectorSize);
  EXPECT_EQ(data->Read(0, kDataSectors, bytes.data()), 0);
  return bytes;
}

class CrashMatrix : public testing::TestWithParam<std::tuple<int, int, Fault, std::uint64_t>> {
 protected:
  void SetUp() override { g_geometry = kGeometries[std::get<0>(GetParam())]; }
  void TearDown() override { g_geometry = kGeometries[0]; }
};

TEST_P(CrashMatrix, NextOpenFindsOldOrNewContentWholeAndRepaired) {
  const Session& session = kSessions[std::get<1>(GetParam())];
  const Fault fault = std::get<2>(GetParam());
  const std::uint64_t k = std::get<3>(GetParam());

  // A faithful run tells how many writes the work makes and which one seals the master.
  TestDisk reference = session.start();
  const std::uint64_t before = reference.faulty->write_count();
  ASSERT_TRUE(session.run(reference));
  const std::uint64_t total = reference.faulty->write_count() - before;
  ASSERT_LT(total, kMaxWrites) << "raise kMaxWrites";
  if (k > total) GTEST_SKIP() << "the session makes " << total << " writes";
  const auto sealing = SealingWrite(reference, 1);

  TestDisk disk = session.start();
  const std::uint64_t first = disk.faulty->write_count();
  switch (fault) {
    case Fault::kPowerCut:
      disk.faulty->PowerCutAfterWrites(first + k);
      break;
    case Fault::kTornWrite:  // half of a header: a torn sector must not pass its CRC
      disk.faulty->PowerCutAfterWrites(first + k, 64);
      break;
    case Fault::kWriteError:
      disk.faulty->FailWrite(first + k);
      break;
  }
  const bool reported_success = session.run(disk);

  const Content old_content = Generation(1);
  const Content new_content = session.new_content();
  TestDisk rebooted = CloneTestDisk(disk);
  WritableContainerHolder container;
  ASSERT_EQ(OpenContainerImpl(rebooted.volumes.data(), rebooted.volumes.size(), &container), 0);
  const Content found = ReadContent(container);
  const bool is_old = found == old_content;
  const bool is_new = found == new_content;
  ASSERT_TRUE(is_old || is_new) << "mixed content after a fault at write " << k;

  // What the faulty run made durable decides which content is found.
  // A power cut keeps writes [0, k); a torn write k or a failed write k does not seal.
  const bool sealed = sealing.has_value() && *sealing - before < k;
  if (sealing.has_value()) {
    EXPECT_EQ(is_new && !is_old, sealed) << "fault at write " << k;
  }
  if (fault == Fault::kWriteError && reported_success) {
    EXPECT_TRUE(is_new) << "success reported, data lost";
  }

  // The open left every volume clean, at one sequence, with equal data areas.
  const VolumeHeader main = VolumeHeader::FromBytes(rebooted.VolumeSector(0, 0));
  EXPECT_TRUE(main.IsValid());
  EXPECT_FALSE(main.IsDirty());
  for (std::size_t v = 1; v < rebooted.volumes.size(); ++v) {
    const VolumeHeader backup = VolumeHeader::FromBytes(rebooted.VolumeSector(v, 0));
    EXPECT_EQ(main.bytes(), backup.bytes()) << "volume " << v;
    EXPECT_EQ(std::memcmp(rebooted.VolumeSector(0, 1), rebooted.VolumeSector(v, 1),
                          kDataSectors * g_geometry.sectorSize),
              0)
        << "volume " << v;
  }

  // And the repaired container works: a flush and a second reopen keep the content.
  ASSERT_EQ(CloseContainer(container, false), 0);
  ASSERT_EQ(OpenContainerImpl(rebooted.volumes.data(), rebooted.volumes.size(), &container), 0);
  EXPECT_EQ(ReadContent(container), found);
}

// A backup is marked dirty on disk before the flush starts copying into it. A power cut
// during that copy leaves it half old and half new; were it still marked clean, a next open
// that cannot read the sealed master's header would load it as a sound volume of the old
// sequence and hand out mixed content. Whatever write the cut follows, that open must
// refuse or find the old or the new content whole.
TEST(CrashMatrixMasterLost, HalfCopiedBackupIsNeverLoadedAsClean) {
  const Session& flush = kSessions[0];
  for (const Geometry& geometry : kGeometries) {
    SCOPED_TRACE(geometry.name);
    g_geometry = geometry;
    TestDisk reference = flush.start();
    const std::uint64_t before = reference.faulty->write_count();
    ASSERT_TRUE(flush.run(reference));
    const std::uint64_t total = reference.faulty->write_count() - before;
    std::uint64_t refused = 0;
    for (std::uint64_t k = 0; k <= total; ++k) {
      SCOPED_TRACE("power cut after write " + std::to_string(k));
      TestDisk disk = flush.start();
      disk.faulty->PowerCutAfterWrites(disk.faulty->write_count() + k);
      flush.run(disk);
      TestDisk rebooted = CloneTestDisk(disk);
      rebooted.faulty->FailRead(0);  // the master's (volume 0's) header
      streams::test::CapturingTracer tracer;
      WritableContainerHolder container;
      if (OpenContainerImpl(rebooted.volumes.data(), rebooted.volumes.size(), &container) != 0) {
        ++refused;
        continue;
      }
      EXPECT_TRUE(tracer.Contains("Failed to read volume header"));
      const Content found = ReadContent(container);
      EXPECT_TRUE(found == Generation(1) || found == flush.new_content()) << "mixed content";
    }
    // Only two replicas leave nothing to fall back on while the one backup is being copied.
    EXPECT_EQ(refused > 0, geometry.replicas == 2);
  }
  g_geometry = kGeometries[0];
}

std::string FaultName(Fault fault) {
  switch (fault) {
    case Fault::kPowerCut:
      return "PowerCut";
    case Fault::kTornWrite:
      return "TornWrite";
    case Fault::kWriteError:
      return "WriteError";
  }
  return "?";
}

INSTANTIATE_TEST_SUITE_P(
    EveryWrite, CrashMatrix,
    testing::Combine(testing::Range(0, static_cast<int>(std::size(kGeometries))),
                     testing::Range(0, static_cast<int>(std::size(kSessions))),
                     testing::Values(Fault::kPowerCut, Fault::kTornWrite, Fault::kWriteError),
                     testing::Range<std::uint64_t>(0, kMaxWrites)),
    [](const auto& info) {
      return std::string(kGeometries[std::get<0>(info.param)].name) + "_" +
             kSessions[std::get<1>(info.param)].name + "_" + FaultName(std::get<2>(info.param)) + "_write" +
             std::to_string(std::get<3>(info.param));
    });

}  // namespace
}  // namespace fde::ft

// Raw journal bytes for an independent check: with FDE_DAL_DUMP_DIR set, this writes what
// the journals stored into that folder, and verify_journal_bytes.py recomputes every
// digest and checksum from the bytes alone (hashlib, zlib).

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "disk_access_layer/disk_access_layer_subsystem.h"
#include "disk_access_layer/user_data_journal.h"
#include "journal_disk.h"

namespace fde::disk_access_layer {
namespace {

using test::JournalDisk;
using test::kDataStart;
using test::kParams;

void Save(const std::string& dir, const char* name, const std::uint8_t* bytes, std::size_t size) {
  std::ofstream out(dir + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  ASSERT_TRUE(out.good()) << name;
}

void FillPattern(std::uint8_t* data, std::uint32_t size) {
  for (std::uint32_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 8));
}

// A wiped user-data journal, snapshot 5 and one user-data record of each version.
void DumpVersion(const std::string& dir, std::uint32_t version) {
  auto subsystem = test::MakeSubsystem();
  JournalDisk disk;
  std::shared_ptr<IJournalsWriter> writer;
  ASSERT_EQ(subsystem->CreateJournalsWriter(version, kParams, writer), 0);
  ASSERT_EQ(writer->InitializeJournals(disk.streams), 0);
  const std::string v = version == 1 ? "v2" : "v1";
  Save(dir, ("cleanup_" + v + ".bin").c_str(), disk.UserDataSlot(0), 8 * test::kUserDataRecordSize);

  std::shared_ptr<IBrickMap> map;
  ASSERT_EQ(subsystem->CreateBrickMap(version, kParams, map), 0);
  map->SetExtentState({0, 37 * 4096}, 1);
  map->SetExtentSpecificState({4096, 5 * 4096}, 0);
  map->SetBrickState(1023, 1);
  ASSERT_EQ(map->CopyDataTo(*writer->GetBrickMapBuffer(), nullptr), 0);
  NullBrickMapLock lock;
  ASSERT_EQ(writer->StoreBrickMapSnapshot(5, lock, nullptr), 0);
  Save(dir, ("snapshot_" + v + ".bin").c_str(), disk.SnapshotSlot(1, 0), test::kSnapshotRecordSize);

  FillPattern(writer->GetUserDataBuffer()->data(), kParams.brickSize);
  ASSERT_EQ(writer->StoreUserData({kDataStart + 4096, 3000}), 0);
  Save(dir, ("userdata_" + v + ".bin").c_str(), disk.UserDataSlot(1), test::kUserDataRecordSize);
}

// V1's data checksum combines the CRC-32s of 4096-byte pieces: a brick of 8 KiB has two.
void DumpChunkedV1(const std::string& dir) {
  constexpr BrickMapParams params{kParams.diskSize, 8192, 512};
  constexpr std::uint32_t record = 8704;
  JournalDisk disk(6, 8, record);
  UserDataJournalWriterBase<UserDataRecordV1> journal(params, disk.streams);
  std::shared_ptr<streams::IAlignedBuffer> buffer;
  ASSERT_EQ(UserDataRecordV1::CreateAlignedBuffer(params, buffer), 0);
  ASSERT_EQ(journal.Initialize(buffer), 0);
  FillPattern(buffer->data(), params.brickSize);
  ASSERT_EQ(journal.StoreUserData(1, {kDataStart + 8192, 8000}), 0);
  Save(dir, "userdata_v1_8k.bin", disk.At(test::kUserDataJournal + record), record);
}

TEST(RawBytesDumpTest, WritesJournalBytesForTheIndependentCheck) {
  const char* dir = std::getenv("FDE_DAL_DUMP_DIR");
  if (dir == nullptr) GTEST_SKIP() << "FDE_DAL_DUMP_DIR is not set";
  DumpVersion(dir, 1);
  DumpVersion(dir, 0);
  DumpChunkedV1(dir);
}

}  // namespace
}  // namespace fde::disk_access_layer

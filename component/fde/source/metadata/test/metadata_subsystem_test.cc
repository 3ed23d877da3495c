/*
 * Drives the metadata subsystem end to end on in-memory disks. It creates and reopens metadata,
 * also through an image file and through the encryption MBR. It checks recognition verdicts,
 * refusals that leave the disk unchanged, the wrapper's all-or-nothing initial state, and how the
 * recovery assembler elects instances. It also covers stream set validation, concurrent setters
 * and large sectors. Most tests change disk->bytes() directly between creating and reopening, then
 * check what the subsystem reports. A CapturingTracer made before a call lets a test check the
 * messages that call emits.
 */
#include "metadata/metadata_subsystem.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "mbr/mbr_constructor.h"
#include "mbr/mbr_subsystem.h"
#include "metadata/metadata_adapter.h"
#include "metadata/metadata_wrapper.h"
#include "metadata/recovery_assembler.h"
#include "metadata/test/metadata_fixture.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::metadata {
namespace {

using namespace test;
namespace result = ulo::result;

// Each call builds a fresh MBR subsystem and a metadata subsystem on top of it, so tests share no
// subsystem state.
std::shared_ptr<IMetadataSubsystem> NewSubsystem() {
  std::shared_ptr<mbr::IMbrSubsystem> mbr;
  EXPECT_EQ(mbr::CreateMbrSubsystem(&mbr), 0);
  std::shared_ptr<IMetadataSubsystem> subsystem;
  EXPECT_EQ(CreateMetadataSubsystem(*mbr, &subsystem), 0);
  return subsystem;
}

// The disk image goes through a file between the runs, as it does between two runs of the
// program.
std::shared_ptr<streams::test::MemorySectorStream> ThroughImageFile(const streams::test::MemorySectorStream& disk) {
  // The process id in the name keeps test processes that run at the same time from sharing one
  // image file.
  const auto path = std::filesystem::temp_directory_path() / ("metadata_image_" + std::to_string(::getpid()) + ".img");
  {
    // The stream is closed at the end of this block, before the file is read back.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(disk.bytes().data()), static_cast<std::streamsize>(disk.bytes().size()));
  }
  auto reloaded = NewDisk();
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  // The file must hold exactly one disk's bytes. They then replace the fresh disk's contents as a
  // whole.
  EXPECT_EQ(bytes.size(), reloaded->bytes().size());
  reloaded->bytes() = bytes;
  return reloaded;
}

// Compares every item the initial state carries with expected, plus fixed values. The tag is
// TestTag() with seed 1, the access layer version is the 1 that TestInitialState sets, boot flags
// are 0 and the disk state is default.
void ExpectItems(IMetadata& metadata, const InitialState& expected) {
  mbr::DiskTag tag;
  ASSERT_EQ(metadata.GetDiskTag(tag), 0);
  EXPECT_EQ(tag, TestTag());
  std::vector<std::uint8_t> mbr;
  ASSERT_EQ(metadata.GetOriginalMbr(mbr), 0);
  EXPECT_EQ(mbr, expected.originalMbr);
  ASSERT_EQ(metadata.GetBackupMbr(mbr), 0);
  EXPECT_EQ(mbr, expected.backupMbr);
  DiskSizeInfo size;
  ASSERT_EQ(metadata.GetDiskSizeInfo(size), 0);
  EXPECT_EQ(size, expected.diskSizeInfo);
  CreatorInfo creator;
  ASSERT_EQ(metadata.GetCreatorInfo(creator), 0);
  EXPECT_EQ(creator, expected.creatorInfo);
  UnencryptedAreas areas;
  ASSERT_EQ(metadata.GetUnencryptedAreas(areas), 0);
  // Asserting the sizes first keeps the indexing below inside both lists.
  ASSERT_EQ(areas.list()->size(), expected.unencryptedAreas.list()->size());
  for (std::size_t i = 0; i < areas.list()->size(); ++i)
    EXPECT_EQ(areas.list()->data()[i], expected.unencryptedAreas.list()->data()[i]);
  // Starts at 9 so a getter that succeeds without writing value is caught.
  std::uint32_t value = 9;
  ASSERT_EQ(metadata.GetDiskAccessLayerVersionInfo(value), 0);
  EXPECT_EQ(value, 1u);
  ASSERT_EQ(metadata.GetTestBootFlags(value), 0);
  EXPECT_EQ(value, 0u);
  DiskStateInfo state;
  ASSERT_EQ(metadata.GetDiskStateInfo(state), 0);
  EXPECT_EQ(state, DiskStateInfo{});
}

TEST(MetadataSubsystemTest, CreatedMetadataReopensFromTheImageWithEveryItem) {
  auto disk = NewDisk();
  auto subsystem = NewSubsystem();
  const InitialState state = TestInitialState();
  std::shared_ptr<IMetadata> created;
  ASSERT_EQ(subsystem->Create(disk, TestTag(), state, &created), 0);
  ExpectItems(*created, state);

  // Items that change during the disk's life.
  std::uint32_t policy = 0;
  // Create never stored a policy, so the getter reports kInvalidType, while authdata below reads
  // as empty with success.
  EXPECT_EQ(created->GetEncryptionSpacePolicy(policy), result::kInvalidType);
  ASSERT_EQ(created->SetEncryptionSpacePolicy(2), 0);
  std::vector<std::uint8_t> auth;
  ASSERT_EQ(created->GetAuthdata(auth), 0);
  EXPECT_TRUE(auth.empty());
  ASSERT_EQ(created->SetAuthdata(Pattern(3000, 5)), 0);
  ASSERT_EQ(created->SetDataEncryptionKeyInfo(Pattern(16, 6), Pattern(32, 7)), 0);
  DiskStateInfo disk_state;
  disk_state.set_conversion_state(3);
  disk_state.set_update_state(4);
  ASSERT_EQ(created->SetDiskStateInfo(disk_state), 0);
  ASSERT_EQ(created->SetTestBootFlags(0x11), 0);
  // The adapter is dropped before the image is copied, so the reloaded disk shares nothing with it
  // but its bytes.
  created.reset();

  auto reloaded = ThroughImageFile(*disk);
  std::uint32_t version = 0;
  std::uint32_t verdict = 0;
  ASSERT_EQ(subsystem->RecognizeMetadata(reloaded, TestLocation(), &version, &verdict), 0);
  EXPECT_EQ(version, 3u);
  EXPECT_EQ(verdict, recognition::kCurrent);

  // Read-only runs first. The read-write pass sets boot flags to 1, which would break the 0x11
  // check of a later pass.
  for (const bool read_only : {true, false}) {
    SCOPED_TRACE(read_only ? "read-only" : "read-write");
    std::shared_ptr<IMetadata> metadata;
    ASSERT_EQ(read_only ? subsystem->OpenReadOnly(reloaded, TestLocation(), &metadata)
                        : subsystem->Open(reloaded, TestLocation(), &metadata),
              0);
    std::uint32_t value = 0;
    ASSERT_EQ(metadata->GetEncryptionSpacePolicy(value), 0);
    EXPECT_EQ(value, 2u);
    ASSERT_EQ(metadata->GetAuthdata(auth), 0);
    EXPECT_EQ(auth, Pattern(3000, 5));
    std::vector<std::uint8_t> id;
    std::vector<std::uint8_t> hash;
    ASSERT_EQ(metadata->GetDataEncryptionKeyInfo(id, hash), 0);
    EXPECT_EQ(id, Pattern(16, 6));
    EXPECT_EQ(hash, Pattern(32, 7));
    DiskStateInfo read_state;
    ASSERT_EQ(metadata->GetDiskStateInfo(read_state), 0);
    EXPECT_EQ(read_state, disk_state);
    ASSERT_EQ(metadata->GetTestBootFlags(value), 0);
    EXPECT_EQ(value, 0x11u);
    EXPECT_EQ(metadata->SetTestBootFlags(1), read_only ? result::kInvalidState : 0);
  }

  // The read-only recovery open sees the same and refuses every setter.
  bool non_fatal = true;
  std::shared_ptr<IMetadata> recovered;
  ASSERT_EQ(subsystem->OpenMetadataForRecovery(reloaded, TestLocation(), &non_fatal, &recovered), 0);
  EXPECT_FALSE(non_fatal);
  CreatorInfo creator;
  ASSERT_EQ(recovered->GetCreatorInfo(creator), 0);
  EXPECT_EQ(creator, state.creatorInfo);
  // The recovery open refuses setters with kNotSupported, unlike the kInvalidState of an ordinary
  // read-only open.
  EXPECT_EQ(recovered->SetTestBootFlags(1), result::kNotSupported);
  mbr::DiskTag secondary;
  EXPECT_EQ(recovered->DeriveSecondaryDiskTag(secondary), result::kInvalidState);
}

// The deployment's road: the encryption MBR carries the disk tag, so the metadata opens
// without being told where its instances lie.
TEST(MetadataSubsystemTest, OpensFromTheLocationInTheEncryptionMbr) {
  auto disk = NewDisk();
  // Gives sector 0 the 0x55 0xAA boot signature before the MBR is composed.
  disk->bytes()[510] = 0x55;
  disk->bytes()[511] = 0xAA;
  std::unique_ptr<mbr::IMbrConstructor> constructor;
  ASSERT_EQ(mbr::CreateMbrConstructor(&constructor), 0);
  mbr::ComposedMbr composed;
  // The constructor reads the disk through this source, which always hands out the same disk.
  const mbr::DiskStreamSource source = [&](std::shared_ptr<streams::ISectorStream>& out) -> ulo::ResultCode {
    out = disk;
    return 0;
  };
  ASSERT_EQ(constructor->ComposeForSecondaryDisk(source, TestTag(), 2, &composed), 0);
  InitialState state = TestInitialState();
  // The composed images become the state's two MBRs, so ExpectItems checks them after the
  // location-less open.
  state.originalMbr.assign(composed.originalMbr->data(), composed.originalMbr->data() + 512);
  state.backupMbr.assign(composed.customMbr->data(), composed.customMbr->data() + 512);
  auto subsystem = NewSubsystem();
  std::shared_ptr<IMetadata> created;
  ASSERT_EQ(subsystem->Create(disk, TestTag(), state, &created), 0);
  // Sector 0 gets the custom MBR only after Create. The Open calls below, given no location, find
  // the tag there.
  std::copy_n(composed.customMbr->data(), 512, disk->bytes().begin());

  std::shared_ptr<IMetadata> opened;
  ASSERT_EQ(subsystem->OpenReadOnly(disk, &opened), 0);
  ExpectItems(*opened, state);
  EXPECT_EQ(opened->SetTestBootFlags(1), result::kInvalidState);
  ASSERT_EQ(subsystem->Open(disk, &opened), 0);
  EXPECT_EQ(opened->SetTestBootFlags(1), 0);
}

TEST(MetadataSubsystemTest, RecognitionVerdicts) {
  auto subsystem = NewSubsystem();
  auto blank = NewDisk();
  std::uint32_t version = 9;
  std::uint32_t verdict = 9;
  // On an all-zero disk both outputs are overwritten from 9: version 0 and kNothing.
  ASSERT_EQ(subsystem->RecognizeMetadata(blank, TestLocation(), &version, &verdict), 0);
  EXPECT_EQ(version, 0u);
  EXPECT_EQ(verdict, recognition::kNothing);

  struct Case {
    std::uint16_t format;
    std::uint32_t version;
    std::uint32_t verdict;
  };
  for (const Case& c : {Case{299, 2, recognition::kOlder}, Case{301, 3, recognition::kPrevious},
                        Case{303, 3, recognition::kNewer}}) {
    auto disk = NewDisk();
    CreateStore(disk);
    // Writes the case's format value at byte 212 of all three instances, directly and without
    // resealing. Then 299 gives version 2 older, 301 version 3 previous and 303 version 3 newer.
    for (int i = 0; i < 3; ++i) detail::PutU16(disk->bytes().data() + TestLocation().offsets[i] + 212, c.format);
    ASSERT_EQ(subsystem->RecognizeMetadata(disk, TestLocation(), &version, &verdict), 0);
    EXPECT_EQ(version, c.version) << c.format;
    EXPECT_EQ(verdict, c.verdict) << c.format;
  }

  // Contradicting versions: the fast path fails, the long path decides.
  auto mixed = NewDisk();
  CreateStore(mixed);
  // Only instance 1 changes; instances 0 and 2 keep the value written by CreateStore.
  detail::PutU16(mixed->bytes().data() + TestLocation().offsets[1] + 212, 301);
  ASSERT_EQ(subsystem->RecognizeMetadata(mixed, TestLocation(), &version, &verdict), 0);
  EXPECT_EQ(verdict, recognition::kCurrent);  // two sound instances remain

  // One instance with a header, two without.
  auto single = NewDisk();
  CreateStore(single);
  // Zeroes byte 160 of instances 0 and 2. Instance 1 alone is still enough for version 3 and
  // kCurrent.
  for (int i : {0, 2}) single->bytes()[TestLocation().offsets[i] + 160] = 0;
  ASSERT_EQ(subsystem->RecognizeMetadata(single, TestLocation(), &version, &verdict), 0);
  EXPECT_EQ(version, 3u);
  EXPECT_EQ(verdict, recognition::kCurrent);
}

TEST(MetadataSubsystemTest, RefusalsBeforeAnythingIsWritten) {
  auto subsystem = NewSubsystem();
  auto disk = NewDisk();
  // Snapshot to prove the failing Create calls below write nothing.
  const auto before = disk->bytes();
  std::shared_ptr<IMetadata> metadata;
  streams::test::CapturingTracer tracer;
  // The blank disk has no tag in sector 0, so an Open without a location fails before touching the
  // instances.
  EXPECT_EQ(subsystem->Open(disk, &metadata), result::kInvalidSignature);
  EXPECT_TRUE(tracer.Contains("failed to get disk tag from stream"));

  mbr::MetafileLocation beyond = TestLocation();
  // Instance 1 then starts 0x8000 before the disk's end, so its 64 KiB would run 0x8000 past the
  // end. Create fails on stream 1.
  beyond.offsets[1] = kDiskSectors * 512 - 0x8000;
  mbr::DiskTag tag;
  ASSERT_EQ(mbr::BuildDiskTag(TestDiskId(), beyond, &tag), 0);
  EXPECT_EQ(subsystem->Create(disk, tag, TestInitialState(), &metadata), result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("failed to create stream for id 1"));
  EXPECT_EQ(disk->bytes(), before);

  InitialState incomplete = TestInitialState();
  incomplete.backupMbr.clear();
  // An initial state without a backup MBR is refused as incomplete.
  EXPECT_EQ(subsystem->Create(disk, TestTag(), incomplete, &metadata), result::kInvalidArgument);

  bool non_fatal = false;
  EXPECT_EQ(subsystem->OpenMetadataForRecovery(nullptr, TestLocation(), &non_fatal, &metadata), result::kInvalidArgument);
  std::shared_ptr<IMetadataRecoveryAssembler> assembler;
  EXPECT_EQ(subsystem->OpenMetadataAssemblerForRecovery(nullptr, &assembler), result::kInvalidArgument);
}

TEST(MetadataWrapperTest, FailedWriteInsideInitialStateCommitsNothing) {
  auto disk = NewDisk();
  auto accessor = CreateStore(disk);
  const auto before = disk->bytes();
  MetadataWrapper wrapper(accessor, false);
  InitialState state = TestInitialState();
  // A backup MBR too large for the instance makes the last blob write fail.
  state.backupMbr.assign(kInstanceSize, 1);
  EXPECT_LT(wrapper.SetInitialState(state, DiskStateInfo{}, 0), 0);
  std::vector<std::uint8_t> blob;
  // The original MBR still reads back empty, so the writes made before the failure were dropped as
  // well.
  ASSERT_EQ(wrapper.ReadBlob(stream_id::kOriginalMbr, &blob), 0);
  EXPECT_TRUE(blob.empty());
  CreatorInfo creator;
  // Creator info was never kept either, so it is reported as a missing item.
  EXPECT_EQ(wrapper.GetData(&creator), result::kInvalidType);
  MetadataWrapper read_only(accessor, true);
  // A read-only wrapper on the same accessor refuses even a valid initial state.
  EXPECT_EQ(read_only.SetInitialState(TestInitialState(), DiskStateInfo{}, 0), result::kInvalidState);
}

TEST(MetadataRecoveryAssemblerTest, ElectsTheNewestSoundCandidate) {
  auto disk = NewDisk();
  {
    auto store = CreateStore(disk);
    MetadataWrapper wrapper(store, false);
    ASSERT_EQ(wrapper.SetInitialState(TestInitialState(), DiskStateInfo{}, 0), 0);
  }
  // Instance 1 falls behind by one generation, instance 2 is damaged.
  const auto older = InstanceBytes(*disk, 1);
  {
    std::shared_ptr<MetafileAccessorBase> store;
    ASSERT_EQ(OpenStore(disk, &store), 0);
    MetadataWrapper wrapper(store, false);
    ASSERT_EQ(wrapper.SetTestBootFlags(7), 0);
  }
  std::copy(older.begin(), older.end(), disk->bytes().begin() + static_cast<std::ptrdiff_t>(TestLocation().offsets[1]));
  // Byte 600 lies past the first 512-byte sector. Instance 2 still passes the label check but is
  // rejected as a candidate.
  disk->bytes()[TestLocation().offsets[2] + 600] ^= 1;

  auto subsystem = NewSubsystem();
  std::shared_ptr<IMetadataRecoveryAssembler> assembler;
  ASSERT_EQ(subsystem->OpenMetadataAssemblerForRecovery(disk, &assembler), 0);
  std::shared_ptr<IMetadata> metadata;
  // With no candidate offered yet, nothing can be assembled.
  EXPECT_EQ(assembler->Assemble(&metadata), result::kNotFound);
  // Candidates are offered out of order. Only instance 2's accumulation fails, and instance 0, the
  // newest sound one, is elected with flags 7.
  for (int i : {1, 2, 0}) {
    const auto offset = TestLocation().offsets[i];
    const std::span<const std::uint8_t> sector(disk->bytes().data() + offset, 512);
    EXPECT_TRUE(assembler->IsMetafileLabel(sector));
    const ulo::ResultCode rc = assembler->AccumulateInstanceCandidate(offset, sector);
    EXPECT_EQ(rc < 0, i == 2) << i;
  }
  ASSERT_EQ(assembler->Assemble(&metadata), 0);
  std::uint32_t flags = 0;
  ASSERT_EQ(metadata->GetTestBootFlags(flags), 0);
  EXPECT_EQ(flags, 7u);
  EXPECT_EQ(metadata->SetTestBootFlags(1), result::kNotSupported);
  std::vector<std::uint8_t> changed(disk->bytes().data(), disk->bytes().data() + 160);
  changed[5] ^= 1;
  // Five bytes from instance 0's start already count as a label, while 160 bytes from disk offset
  // 0 with one byte flipped do not.
  EXPECT_TRUE(assembler->IsMetafileLabel(std::span<const std::uint8_t>(disk->bytes().data() + 0x10000, 5)));
  EXPECT_FALSE(assembler->IsMetafileLabel(changed));

  // A candidate of another disk makes the set disagree.
  auto other = NewDisk();
  // Seed 9 gives the other disk a different id, so its instance carries a different tag.
  CreateStore(other, 9);
  std::shared_ptr<IMetadataRecoveryAssembler> mixed;
  ASSERT_EQ(subsystem->OpenMetadataAssemblerForRecovery(disk, &mixed), 0);
  ASSERT_EQ(mixed->AccumulateInstanceCandidate(TestLocation().offsets[0],
                                               std::span<const std::uint8_t>(disk->bytes().data() + 0x10000, 512)),
            0);
  // Put the foreign instance onto the disk at instance 1's place and offer it.
  std::copy_n(other->bytes().begin() + 0x10000, kInstanceSize, disk->bytes().begin() + 0x30000);
  ASSERT_EQ(mixed->AccumulateInstanceCandidate(TestLocation().offsets[1],
                                               std::span<const std::uint8_t>(disk->bytes().data() + 0x30000, 512)),
            0);
  // Each foreign candidate was accepted on its own; the disagreement is found only when
  // assembling.
  EXPECT_EQ(mixed->Assemble(&metadata), result::kUnexpected);
}

// A store keeps three instances. Four sound candidates of one disk (each one sits at a
// place its disk tag names, so here the scan offers instance 0 a second time) leave it
// unclear which three belong together: the assembler refuses instead of guessing, hands
// out nothing and writes nothing.
TEST(MetadataRecoveryAssemblerTest, FourSoundCandidatesAreRefused) {
  auto disk = NewDisk();
  {
    auto store = CreateStore(disk);
    MetadataWrapper wrapper(store, false);
    ASSERT_EQ(wrapper.SetInitialState(TestInitialState(), DiskStateInfo{}, 0), 0);
  }
  // The bytes and the write count are taken before the assembler opens, so any write during
  // assembly would show.
  const std::vector<std::uint8_t> before = disk->bytes();
  const std::uint64_t writes = disk->write_calls();

  auto subsystem = NewSubsystem();
  std::shared_ptr<IMetadataRecoveryAssembler> assembler;
  ASSERT_EQ(subsystem->OpenMetadataAssemblerForRecovery(disk, &assembler), 0);
  const mbr::MetafileLocation location = TestLocation();
  std::vector<std::uint64_t> offsets(location.offsets.begin(), location.offsets.end());
  // Instance 0 is offered a second time as the fourth candidate.
  offsets.push_back(offsets[0]);
  for (const std::uint64_t offset : offsets) {
    const std::span<const std::uint8_t> sector(disk->bytes().data() + offset, 512);
    // Every candidate is accepted; the refusal comes only from Assemble.
    ASSERT_EQ(assembler->AccumulateInstanceCandidate(offset, sector), 0) << offset;
  }
  streams::test::CapturingTracer tracer;
  std::shared_ptr<IMetadata> metadata;
  EXPECT_EQ(assembler->Assemble(&metadata), result::kUnexpected);
  EXPECT_TRUE(tracer.Contains("Too many metafile instance candidates found."));
  EXPECT_EQ(metadata, nullptr);
  EXPECT_EQ(disk->write_calls(), writes);
  EXPECT_EQ(disk->bytes(), before);
}

TEST(MetadataStreamSetTest, ValidationAndReadOnlyDisk) {
  auto disk = NewDisk();
  MetadataStreamSet set = StreamSet(disk);
  EXPECT_EQ(ValidateStreamSet(set), 0);
  // Stream 2 becomes a window 512 bytes shorter: 65024 against the 65536 of stream 0.
  ASSERT_EQ(CreateDiskByteWindow(disk, Extent{TestLocation().offsets[2], kInstanceSize - 512}, &set.streams[2]), 0);
  streams::test::CapturingTracer tracer;
  EXPECT_EQ(ValidateStreamSet(set), result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("stream(2) has invalid size: 65024 bytes, compared to first stream size: 65536 bytes"));
  // With stream 1 missing as well, validation still fails, and the trace names stream 1.
  set.streams[1].reset();
  EXPECT_EQ(ValidateStreamSet(set), result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("stream 1 is not initialized"));

  std::shared_ptr<streams::ISectorStream> read_only;
  ASSERT_EQ(MakeReadOnlySectorStream(disk, &read_only), 0);
  // Filled with 0xEE so the read below shows it overwrote the buffer with the disk's zero byte.
  std::vector<std::uint8_t> sector(512, 0xEE);
  // The write is refused and disk byte 0 stays 0; reads go through to the disk.
  EXPECT_EQ(read_only->Write(0, 1, sector.data()), result::kAccessDenied);
  EXPECT_EQ(disk->bytes()[0], 0);
  EXPECT_EQ(read_only->Read(0, 1, sector.data()), 0);
  EXPECT_EQ(sector[0], 0);
}


// Two threads calling setters on adapters of one disk (each opened on its own, as two
// callers do): every call succeeds, and every value a setter stored is there at the next
// open. Without the disk's lock the calls' accessors overlap, and commits get lost.
TEST(MetadataSubsystemTest, ConcurrentSettersOnOneDiskLoseNothing) {
  auto disk = NewDisk();
  auto subsystem = NewSubsystem();
  // Three adapters on one disk: thread a uses first, thread b uses second and created.
  std::shared_ptr<IMetadata> created;
  ASSERT_EQ(subsystem->Create(disk, TestTag(), TestInitialState(), &created), 0);
  std::shared_ptr<IMetadata> first;
  std::shared_ptr<IMetadata> second;
  ASSERT_EQ(subsystem->Open(disk, TestLocation(), &first), 0);
  ASSERT_EQ(subsystem->Open(disk, TestLocation(), &second), 0);

  constexpr std::uint32_t kCalls = 150;
  // Each thread writes only its own failure vector, so no container is shared between the threads.
  std::vector<ulo::ResultCode> failures_a;
  std::vector<ulo::ResultCode> failures_b;
  std::thread a([&] {
    for (std::uint32_t i = 1; i <= kCalls; ++i) {
      if (const ulo::ResultCode rc = first->SetTestBootFlags(i); rc != 0) failures_a.push_back(rc);
      std::uint32_t flags = 0;
      // Only thread a writes boot flags, so each read must return the value it just set.
      if (const ulo::ResultCode rc = first->GetTestBootFlags(flags); rc != 0 || flags != i) failures_a.push_back(rc);
    }
  });
  std::thread b([&] {
    for (std::uint32_t i = 1; i <= kCalls; ++i) {
      if (const ulo::ResultCode rc = second->SetEncryptionSpacePolicy(1000 + i); rc != 0) failures_b.push_back(rc);
      // i stays at most 150, so the uint8_t seed never wraps.
      if (const ulo::ResultCode rc = created->SetAuthdata(Pattern(100 + i, static_cast<std::uint8_t>(i))); rc != 0)
        failures_b.push_back(rc);
    }
  });
  a.join();
  b.join();
  EXPECT_TRUE(failures_a.empty()) << failures_a.size() << " failed, first " << std::hex << failures_a.front();
  EXPECT_TRUE(failures_b.empty()) << failures_b.size() << " failed, first " << std::hex << failures_b.front();

  std::shared_ptr<IMetadata> reopened;
  ASSERT_EQ(subsystem->Open(disk, TestLocation(), &reopened), 0);
  std::uint32_t value = 0;
  ASSERT_EQ(reopened->GetTestBootFlags(value), 0);
  // The last values win: 150, 1150 and Pattern(250, 150).
  EXPECT_EQ(value, kCalls);
  ASSERT_EQ(reopened->GetEncryptionSpacePolicy(value), 0);
  EXPECT_EQ(value, 1000 + kCalls);
  std::vector<std::uint8_t> auth;
  ASSERT_EQ(reopened->GetAuthdata(auth), 0);
  EXPECT_EQ(auth, Pattern(100 + kCalls, static_cast<std::uint8_t>(kCalls)));
}

// On a disk of 4096-byte sectors an instance may start anywhere on a 512-byte boundary: the
// fast path finds its header at the instance's offset within the sector it reads.
TEST(MetadataSubsystemTest, RecognisesInstancesInsideLargeSectorsByTheFastPath) {
  // 256 sectors of 4096 bytes, the same 1 MiB as the default disk.
  auto disk = std::make_shared<streams::test::MemorySectorStream>(kDiskSectors / 8, 4096);
  mbr::MetafileLocation location;
  // Multiples of 512 but not of 4096: the instances start 512, 1536 and 3584 bytes into their
  // 4096-byte sectors.
  location.offsets = {0x10200, 0x30600, 0x50E00};
  location.size = kInstanceSize;
  mbr::DiskTag tag;
  ASSERT_EQ(mbr::BuildDiskTag(TestDiskId(), location, &tag), 0);
  MetadataStreamSet set;
  ASSERT_EQ(CreateMetadataStreamSet(disk, location, &set), 0);
  std::shared_ptr<MetafileAccessorBase> accessor;
  ASSERT_EQ(CreateNewMetafileAndOpenStreamBasedMetafileAccessor(set, tag, &accessor), 0);
  accessor.reset();

  streams::test::CapturingTracer tracer;
  std::uint32_t version = 0;
  std::uint32_t verdict = 0;
  ASSERT_EQ(NewSubsystem()->RecognizeMetadata(disk, location, &version, &verdict), 0);
  EXPECT_EQ(version, 3u);
  EXPECT_EQ(verdict, recognition::kCurrent);
  EXPECT_TRUE(tracer.Contains("Recognized by fast path."));
  EXPECT_FALSE(tracer.Contains("Recognized nothing."));
}

}  // namespace
}  // namespace fde::metadata

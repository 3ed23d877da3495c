/*
 * Drives IMbrRecovery as handed out by the MBR subsystem over an in-memory disk. The recovery
 * object caches the disk's first sector. TryToOverrideMbr merges a candidate into that cache
 * except bytes 440..445, and only WriteMbr puts the cache on disk, optionally validating it first.
 * Further tests cover tag and PBE location queries, rebuilding a standard MBR around the cached
 * table, building a sector from fresh disk bytes, and the subsystem's factory methods.
 */
#include "mbr/mbr_recovery.h"

#include <gtest/gtest.h>

#include "mbr/mbr_subsystem.h"
#include "mbr/standard_mbr_boot_code.h"
#include "mbr/test/mbr_test_util.h"
#include "streams/test_support/fault_injecting_sector_stream.h"
#include "streams/test_support/memory_sector_stream.h"

namespace fde::mbr {
namespace {

using streams::test::MemorySectorStream;
using test::ModernSector;
using test::SampleTag;


// Builds a disk of 8 sectors of the given size, with sector0 copied to its start.
std::shared_ptr<MemorySectorStream> DiskWith(const std::vector<std::uint8_t>& sector0, std::uint16_t sector_size = 512) {
  auto disk = std::make_shared<MemorySectorStream>(8, sector_size);
  std::copy(sector0.begin(), sector0.end(), disk->bytes().begin());
  return disk;
}

// Each call creates its own subsystem; failures are recorded as test failures.
std::shared_ptr<IMbrRecovery> RecoveryOver(std::shared_ptr<streams::ISectorStream> disk) {
  std::shared_ptr<IMbrSubsystem> subsystem;
  EXPECT_EQ(CreateMbrSubsystem(&subsystem), 0);
  std::shared_ptr<IMbrRecovery> recovery;
  EXPECT_EQ(subsystem->GetMbrRecovery(std::move(disk), &recovery), 0);
  return recovery;
}

TEST(MbrRecoveryTest, OverrideMergesAllButTheSignatureBytes) {
  auto disk = DiskWith(ModernSector());
  auto recovery = RecoveryOver(disk);
  std::vector<std::uint8_t> before;
  ASSERT_EQ(recovery->GetMbr(&before), 0);

  auto same_but_signature = before;
  // Changing only a signature byte leaves nothing to merge, so overridden turns false.
  same_but_signature[441] ^= 0xFF;
  bool overridden = true;
  ASSERT_EQ(recovery->TryToOverrideMbr(same_but_signature, &overridden, false), 0);
  EXPECT_FALSE(overridden);

  std::vector<std::uint8_t> plain(512, 0x3C);  // no encryption header at all
  // With validation on, the plain candidate is refused; without it, it is merged.
  EXPECT_EQ(recovery->TryToOverrideMbr(plain, &overridden, true), ulo::result::kInvalidSignature);
  ASSERT_EQ(recovery->TryToOverrideMbr(plain, &overridden, false), 0);
  EXPECT_TRUE(overridden);
  std::vector<std::uint8_t> after;
  ASSERT_EQ(recovery->GetMbr(&after), 0);
  // The cache keeps the old bytes 440..445 and takes 0x3C everywhere else.
  for (std::size_t i = 0; i < 512; ++i) EXPECT_EQ(after[i], i >= 440 && i < 446 ? before[i] : 0x3C) << i;
  // Nothing reached the disk yet; a validated write refuses the plain cache.
  EXPECT_EQ(disk->bytes()[0], before[0]);
  EXPECT_EQ(recovery->WriteMbr(true), ulo::result::kInvalidSignature);
  EXPECT_EQ(disk->bytes()[0], before[0]);
  // Without validation the cached sector reaches the disk.
  ASSERT_EQ(recovery->WriteMbr(false), 0);
  EXPECT_EQ(disk->bytes()[0], 0x3C);
}

TEST(MbrRecoveryTest, OverrideRefusesAnotherSectorSize) {
  auto disk = DiskWith(ModernSector(), 4096);
  auto recovery = RecoveryOver(disk);
  bool overridden = true;
  // A 512-byte candidate against a 4096-byte disk sector is refused, and overridden is cleared.
  EXPECT_EQ(recovery->TryToOverrideMbr(ModernSector(), &overridden, false), ulo::result::kInvalidArgument);
  EXPECT_FALSE(overridden);
}

TEST(MbrRecoveryTest, TagAndLocationQueries) {
  auto damaged = ModernSector();
  damaged[kLayoutOffset + kDigestOffset] ^= 1;
  auto recovery = RecoveryOver(DiskWith(damaged));
  DiskTag tag;
  std::uint32_t validity = 0;
  // GetDiskTagEx returns the tag and the DigestMismatch verdict. GetDiskTag fails instead.
  ASSERT_EQ(recovery->GetDiskTagEx(&tag, &validity), 0);
  EXPECT_EQ(tag, SampleTag());
  EXPECT_EQ(validity, DigestMismatch);
  EXPECT_EQ(recovery->GetDiskTag(&tag), ulo::result::kInvalidSignature);

  auto plain = RecoveryOver(DiskWith(std::vector<std::uint8_t>(512)));
  std::uint64_t location = 1;
  // A zero sector yields location 0 and NotFound while the call itself succeeds.
  ASSERT_EQ(plain->GetPbeImageLocation(&location, &validity), 0);
  EXPECT_EQ(location, 0u);
  EXPECT_EQ(validity, NotFound);

  auto valid = RecoveryOver(DiskWith(ModernSector()));
  ASSERT_EQ(valid->GetPbeImageLocation(&location, &validity), 0);
  // ModernSector stores location 0x12345.
  EXPECT_EQ(location, 0x12345u);
  EXPECT_EQ(validity, Valid);
  EXPECT_EQ(valid->ValidateMbr(), 0);
}

TEST(MbrRecoveryTest, GenerateOriginalMbrPutsStandardCodeBeforeTheDisksTable) {
  auto encrypted = ModernSector();
  auto recovery = RecoveryOver(DiskWith(encrypted));
  streams::AlignedBuffer out;
  ASSERT_EQ(out.Allocate(0, 512), 0);
  ASSERT_EQ(recovery->GenerateOriginalMbr(out), 0);
  // The first 440 bytes are the standard boot code; the remaining 72 come from the encrypted
  // sector.
  EXPECT_EQ(0, std::memcmp(out.data(), StandardMbrBootCode.data(), 440));
  EXPECT_EQ(0, std::memcmp(out.data() + 440, encrypted.data() + 440, 72));

  streams::AlignedBuffer wrong_size;
  ASSERT_EQ(wrong_size.Allocate(0, 1024), 0);
  // Only a 512-byte output buffer is accepted.
  EXPECT_EQ(recovery->GenerateOriginalMbr(wrong_size), ulo::result::kInvalidArgument);

  auto plain = RecoveryOver(DiskWith(test::PatternSector()));
  streams::AlignedBuffer untouched;
  ASSERT_EQ(untouched.Allocate(0, 512), 0);
  // A disk without an encryption header is refused, and the output buffer is left as it was.
  EXPECT_EQ(plain->GenerateOriginalMbr(untouched), ulo::result::kInvalidSignature);
  EXPECT_EQ(untouched.data()[0], 0);
}

TEST(MbrRecoveryTest, MakeMbrBufferReadsTheDiskAfresh) {
  auto disk = DiskWith(test::PatternSector());
  auto recovery = RecoveryOver(disk);
  disk->bytes()[442] = 0x42;  // the disk changed after the cache was filled
  const auto given = ModernSector();
  streams::AlignedBuffer out;
  ASSERT_EQ(out.Allocate(0, 16), 0);  // any state: the storage is replaced
  ASSERT_EQ(recovery->MakeMbrBuffer(given, out), 0);
  ASSERT_EQ(out.size(), 512u);
  // Byte 442 comes from the changed disk, not from the cache, which shows the disk is read again.
  EXPECT_EQ(out.data()[442], 0x42);
  // The first 440 bytes come from the given sector.
  EXPECT_EQ(0, std::memcmp(out.data(), given.data(), 440));
}

TEST(MbrSubsystemTest, HandsOutDistinctAccessorsAndKeepsOutOnReadFailure) {
  std::shared_ptr<IMbrSubsystem> subsystem;
  ASSERT_EQ(CreateMbrSubsystem(&subsystem), 0);
  std::shared_ptr<IMbrAccessor> a, b;
  ASSERT_EQ(subsystem->GetMbrAccessor(&a), 0);
  ASSERT_EQ(subsystem->GetMbrAccessor(&b), 0);
  // Each call returns a new accessor object.
  EXPECT_NE(a, b);
  std::unique_ptr<IMbrConstructor> constructor;
  EXPECT_EQ(subsystem->GetMbrConstructor(&constructor), 0);
  EXPECT_TRUE(constructor);

  auto faulty = std::make_shared<streams::test::FaultInjectingSectorStream>(DiskWith(ModernSector()));
  // The first read of sector 0 fails with the injected code.
  faulty->FailRead(0, static_cast<ulo::ResultCode>(0x80070017));
  auto previous = RecoveryOver(DiskWith(ModernSector()));
  auto out = previous;
  EXPECT_EQ(subsystem->GetMbrRecovery(faulty, &out), static_cast<ulo::ResultCode>(0x80070017));
  // On failure, out still holds the previous recovery object.
  EXPECT_EQ(out, previous);
}

}  // namespace
}  // namespace fde::mbr

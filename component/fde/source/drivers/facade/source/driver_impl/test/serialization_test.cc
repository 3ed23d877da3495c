/*
 * Tests the conversions between driver request and answer buffers and their typed values,
 * comparing against golden files written with Python's struct module. Each test builds a buffer,
 * either a golden file or one edited at known byte offsets, and passes it with the fixture's
 * tracer to one conversion. It then checks the returned result code, the fields filled in, and
 * trace lines found through Traced or Lines. Failure cases also check that the output arguments
 * keep their earlier values.
 */
#include "drivers/facade/source/driver_impl/serialization.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "component/ulo/result/win32_mapping.h"
#include "driver_machine_fixture.h"
#include "drivers/facade/source/interfaces/result_codes.h"
#include "drivers/facade/source/state_machine/driver_state_manager_impl.h"

namespace fde::drivers::serialization {
namespace {

// The buffers make_golden.py wrote with Python's struct module.
std::vector<std::uint8_t> Golden(const std::string& name) {
  // The path is built from PROJECT_SOURCE_DIR, so the test does not depend on the working
  // directory.
  std::ifstream in(std::string(PROJECT_SOURCE_DIR) +
                       "/component/fde/source/drivers/facade/source/driver_impl/test/golden/" + name,
                   std::ios::binary);
  // A missing file fails the test here, and the empty vector returned next then fails the
  // comparison that uses it.
  EXPECT_TRUE(in) << name;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Builds the UTF-16 string one character at a time so that each append's result code is checked.
ulo_px::string16_t Text(std::u16string_view text) {
  ulo_px::string16_t out;
  for (char16_t c : text) EXPECT_EQ(out.append(c), 0);
  return out;
}

// Copies the secure buffer into a plain vector so it can be compared directly with a golden file.
std::vector<std::uint8_t> Plain(const SecureByteVector& secure) { return {secure.data(), secure.data() + secure.size()}; }

// The same three areas (MBR, Metadata0, AuditLog) feed both the unencrypted-areas request and the
// recovery-unlock request, so both golden files encode this list.
metadata::UnencryptedAreas ThreeAreas() {
  metadata::UnencryptedAreasList list;
  EXPECT_EQ(list.append(metadata::UnencryptedArea(0, 512, metadata::predefined_area::MBR)), 0);
  EXPECT_EQ(list.append(metadata::UnencryptedArea(0x100000, 0x10000, metadata::predefined_area::Metadata0)), 0);
  EXPECT_EQ(list.append(metadata::UnencryptedArea(0x200000, 0x20000, metadata::predefined_area::AuditLog)), 0);
  metadata::UnencryptedAreas areas;
  EXPECT_EQ(areas.InitializeForRecovery(list), 0);
  return areas;
}

class SerializationTest : public testing::DriverMachineTest {};

TEST_F(SerializationTest, ManagedPassportTakesEveryField) {
  DiskPassport passport;
  // The golden answer sets every managed field to a distinct value, so a field read from the wrong
  // offset shows up as a mismatch.
  ASSERT_EQ(ConvertIoctlToDiskPassport(tracer_.get(), Golden("passport_managed.bin"), passport), 0);
  ASSERT_NE(passport.state, nullptr);
  EXPECT_EQ(passport.runtimeId, 0x1122334455667788u);
  EXPECT_EQ(passport.storageId, 3u);
  EXPECT_EQ(passport.removed, 1);
  EXPECT_EQ(passport.fmtCompat, 0x0102u);
  EXPECT_EQ(passport.creator.version, (ulo::Version{1, 2, 3, 4}));
  EXPECT_EQ(passport.creator.text, ulo::types::wstring_t(u"Creator"));
  for (std::uint8_t i = 0; i < 16; ++i) EXPECT_EQ(passport.diskId[i], i);
  EXPECT_EQ(passport.unlocked, 1);  // 9 on the wire
  EXPECT_EQ(passport.autounlock, 0);
  EXPECT_EQ(passport.removable, 1);
  EXPECT_EQ(passport.bootdisk, 1);
  EXPECT_EQ(passport.recovery, 1);
  EXPECT_EQ(passport.encArea.offset, 0x100000u);
  EXPECT_EQ(passport.encArea.length, 0x200000u);
  EXPECT_EQ(passport.encSize, 0x300000u);
  EXPECT_EQ(passport.convRunning, 1);
  EXPECT_EQ(passport.convPolicy, 3);
  // STATUS_IO_DEVICE_ERROR is ERROR_IO_DEVICE (1117), and an error status is traced.
  EXPECT_EQ(passport.lastError, ulo::ResultFromWin32Error(1117));
  // The traced text names the raw NTSTATUS, while lastError holds the mapped Win32 result.
  EXPECT_TRUE(Traced("driver returns ulo error, which is 0xC0000185"));
  EXPECT_EQ(passport.outstandIRPcnt, 1u);
  EXPECT_EQ(passport.converterRunCnt, 6u);
}

TEST_F(SerializationTest, UnmanagedPassportZeroesManagedFieldsAndKeepsRemovable) {
  DiskPassport passport;
  // These fields are preset to non-zero values to show which ones the unmanaged conversion
  // overwrites (encSize is zeroed) and which it keeps (removable).
  passport.removable = 1;
  passport.encSize = 99;
  ASSERT_EQ(ConvertIoctlToDiskPassport(tracer_.get(), Golden("passport_unmanaged.bin"), passport), 0);
  EXPECT_EQ(passport.removable, 1);
  EXPECT_EQ(passport.encSize, 0u);
  EXPECT_EQ(passport.encArea.length, 0u);
  EXPECT_EQ(passport.lastError, 0);
  EXPECT_TRUE(IsNullDiskId(passport.diskId));
  EXPECT_TRUE(passport.creator.text.empty());
  EXPECT_EQ(passport.bootdisk, 1);
  EXPECT_EQ(passport.runtimeId, 0x1122334455667788u);
  // A zero status in an unmanaged answer produces no error trace.
  EXPECT_FALSE(Traced("driver returns ulo error"));
}

TEST_F(SerializationTest, PassportCreatorTextEndsAtNulOrAfter255Bytes) {
  auto answer = Golden("passport_managed.bin");
  // The creator text field covers bytes 44 to 298 (44 + 255). Filling it with 255 non-NUL bytes
  // tests the case where it has no terminator.
  std::memset(&answer[44], 'x', 255);
  answer[299] = 'y';  // the byte after the field is not part of it
  DiskPassport passport;
  ASSERT_EQ(ConvertIoctlToDiskPassport(tracer_.get(), answer, passport), 0);
  EXPECT_EQ(passport.creator.text.size(), 255u);
  // A NUL at 44 + 9 cuts the text to 9 bytes, even though the x bytes after it are still present.
  answer[44 + 9] = 0;
  ASSERT_EQ(ConvertIoctlToDiskPassport(tracer_.get(), answer, passport), 0);
  EXPECT_EQ(passport.creator.text.size(), 9u);
  // A status with only the top bit set is not an error status.
  answer[359] = 0x80;
  // The status word is little-endian at bytes 356 to 359, so this leaves only 0x80000000.
  answer[358] = answer[357] = answer[356] = 0;
  // Only lines traced by this third conversion are checked, because the first two may already have
  // traced the error text.
  const std::size_t before = Lines().size();
  ASSERT_EQ(ConvertIoctlToDiskPassport(tracer_.get(), answer, passport), 0);
  for (std::size_t i = before; i < Lines().size(); ++i)
    EXPECT_EQ(Lines()[i].find("driver returns ulo error"), std::string::npos);
}

TEST_F(SerializationTest, ShortPassportAnswerIsRefusedAndLeavesThePassport) {
  auto answer = Golden("passport_managed.bin");
  // A 383-byte answer is refused before anything is written, so storageId keeps 42 and state stays
  // null.
  answer.resize(383);
  DiskPassport passport;
  passport.storageId = 42;
  EXPECT_EQ(ConvertIoctlToDiskPassport(tracer_.get(), answer, passport), ulo::result::kBufferTooSmall);
  EXPECT_EQ(passport.storageId, 42u);
  EXPECT_EQ(passport.state, nullptr);
}

TEST_F(SerializationTest, RequestsMatchTheirLayouts) {
  ByteVector out;
  ASSERT_EQ(ConvertUnencryptedAreasToIoctl(tracer_.get(), ThreeAreas(), out), 0);
  EXPECT_EQ(out, Golden("unencrypted_areas_3.bin"));

  DiskEncryptionParams encryption;
  // Each field of the encryption parameters gets a distinct value, so any field written at the
  // wrong offset or in the wrong order breaks the byte comparison.
  for (std::uint8_t i = 0; i < 16; ++i) encryption.leading[i] = static_cast<std::uint8_t>(0x40 + i);
  encryption.flag = 0x7F;
  encryption.range1 = {0x11};
  encryption.range2 = {0x21, 0x22};
  encryption.range3 = {0x31, 0x32, 0x33};
  ASSERT_EQ(ConvertDiskEncryptionParamsToIoctl(tracer_.get(), encryption, out), 0);
  EXPECT_EQ(out, Golden("start_encryption.bin"));

  SecureByteVector secure;
  // The defrag and SSO requests are serialized into a SecureByteVector, so they are compared
  // through Plain.
  ASSERT_EQ(SerializeDefragProtectionIoctl(tracer_.get(), Text(u"\\Device\\HarddiskVolume2\\qv\\area.bin"), 1, secure), 0);
  EXPECT_EQ(Plain(secure), Golden("defrag_enable.bin"));

  ASSERT_EQ(ConvertMaintenanceFlagParamsToIoctl(tracer_.get(), 0x1234, out), 0);
  EXPECT_EQ(out, Golden("maintenance_set.bin"));

  const std::vector<std::uint8_t> sid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ASSERT_EQ(SyncPrebootPasswordWithWindowsParamsToIoctl(tracer_.get(), sid, Text(u"Pass"), secure), 0);
  EXPECT_EQ(Plain(secure), Golden("sso_request.bin"));

  ByteVector key(32);
  for (std::uint8_t i = 0; i < 32; ++i) key[i] = i;
  ASSERT_EQ(ConvertRecoveryUnlock2ParamsToIoctl(tracer_.get(), key, out), 0);
  EXPECT_EQ(out, Golden("recovery_unlock2.bin"));

  RecoveryUnlockParams recovery;
  recovery.leading = 1;
  recovery.first = 2;
  recovery.second = 3;
  recovery.third = 4;
  recovery.fourth = 5;
  recovery.areas = ThreeAreas();
  recovery.trailing = {'x', 'y', 'z'};
  ASSERT_EQ(ConvertRecoveryUnlockParamsToIoctl(tracer_.get(), recovery, out), 0);
  EXPECT_EQ(out, Golden("recovery_unlock.bin"));

  // An empty list still has to be initialized through InitializeForRecovery before it can be
  // serialized.
  metadata::UnencryptedAreas empty;
  ASSERT_EQ(empty.InitializeForRecovery(metadata::UnencryptedAreasList()), 0);
  ASSERT_EQ(ConvertUnencryptedAreasToIoctl(tracer_.get(), empty, out), 0);
  // With no areas, the request is only its 4-byte little-endian size word.
  EXPECT_EQ(out, (ByteVector{4, 0, 0, 0}));
}

TEST_F(SerializationTest, RequestArgumentsOutsideTheirFieldsAreRefused) {
  SecureByteVector secure;
  // 256 UTF-16 characters just fit. Their 512 bytes start after a 4-byte header and end at byte
  // 515, which holds the high byte of the last 'a'.
  EXPECT_EQ(SerializeDefragProtectionIoctl(tracer_.get(), Text(std::u16string(256, u'a')), 2, secure), 0);
  EXPECT_EQ(secure[515], 0);  // 'a' 0x61 0x00 ends at 515
  EXPECT_EQ(secure[514], 'a');
  // One more character no longer fits the 256-character field, and the call is refused.
  EXPECT_EQ(SerializeDefragProtectionIoctl(tracer_.get(), Text(std::u16string(257, u'a')), 2, secure),
            ulo::result::kInvalidArgument);
  EXPECT_TRUE(Traced("bad size of kernelFileName"));

  // A 129-byte SID is one over the 128 bytes the request holds. The next call keeps the SID valid
  // and puts 129 characters in the password instead.
  const std::vector<std::uint8_t> sid(129, 1);
  EXPECT_EQ(SyncPrebootPasswordWithWindowsParamsToIoctl(tracer_.get(), sid, Text(u"p"), secure),
            ulo::result::kInvalidArgument);
  EXPECT_EQ(SyncPrebootPasswordWithWindowsParamsToIoctl(tracer_.get(), std::vector<std::uint8_t>(1, 1),
                                                        Text(std::u16string(129, u'p')), secure),
            ulo::result::kInvalidArgument);
  EXPECT_TRUE(Traced("bad size of newWindowsPassword"));

  ByteVector out;
  // Versions 1, 2 and 7 all give the 12-byte request. Version 0 gives the 8-byte request checked
  // below, so only 0 selects the short layout here.
  for (std::uint32_t version : {1u, 2u, 7u}) {
    ASSERT_EQ(PrepareGetEncryptedDiskIoctl(tracer_.get(), version, out), 0);
    EXPECT_EQ(out, (ByteVector{12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  }
  ASSERT_EQ(PrepareGetEncryptedDiskIoctl(tracer_.get(), 0, out), 0);
  EXPECT_EQ(out, (ByteVector{8, 0, 0, 0, 0, 0, 0, 0}));
  std::uint64_t disks = 0;
  EXPECT_EQ(ConvertIoctlToEncryptedDisksInfo(tracer_.get(), 0, ByteVector{8, 0, 0, 0, 3, 0, 0, 0}, disks), 0);
  EXPECT_EQ(disks, 3u);
  // The same 8-byte answer that version 0 accepts is too small for version 6.
  EXPECT_EQ(ConvertIoctlToEncryptedDisksInfo(tracer_.get(), 6, ByteVector{8, 0, 0, 0, 3, 0, 0, 0}, disks),
            ulo::result::kBufferTooSmall);
}

TEST_F(SerializationTest, EnumeratedDiskAnswers) {
  std::vector<std::uint64_t> ids;
  std::uint32_t total = 0;
  ASSERT_EQ(ConvertIoctlToEnumeratedDiskList(tracer_.get(), Golden("enumerated_2.bin"), ids, total), 0);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{7, 9}));
  // The answer holds two ids, but the total reports 12 disks, so total is a separate count and is
  // not the number of ids returned.
  EXPECT_EQ(total, 12u);

  struct Case {
    std::vector<std::uint8_t> answer;
    const char* message;
  };
  // Each case changes one byte of the valid answer, so exactly one consistency check fails.
  auto with = [](std::size_t at, std::uint8_t value) {
    auto answer = Golden("enumerated_2.bin");
    answer[at] = value;
    return answer;
  };
  const Case cases[] = {
      {ByteVector(11, 0), "incorrect input buffer size: 11, expected at least 12 bytes"},
      {with(0, 36), "incorrect answer size: 36, expected 28 bytes"},
      {with(8, 3), "incorrect assigned disk count: 3, expected 2"},
      {with(0, 4), "incorrect answer size: 4, expected at least 12 bytes"},
  };
  for (const Case& c : cases) {
    // ids is preset so the test can confirm that a refused answer leaves it untouched.
    ids = {1};
    EXPECT_EQ(ConvertIoctlToEnumeratedDiskList(tracer_.get(), c.answer, ids, total), ulo::result::kInvalidArgument);
    EXPECT_TRUE(Traced(c.message)) << c.message;
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{1}));
  }
}

TEST_F(SerializationTest, BrickMapAnswers) {
  DiskBrickMapRecord map;
  ASSERT_EQ(ConvertIoctlToBrickMap(tracer_.get(), Golden("brick_map_answer.bin"), map), 0);
  EXPECT_EQ(map.params.diskSize, 0x40000000u);
  EXPECT_EQ(map.params.brickSize, 0x10000u);
  EXPECT_EQ(map.params.sectorSize, 512);
  EXPECT_EQ(map.word24, 0xAABBCCDDu);
  EXPECT_EQ(map.data, (ByteVector{0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7}));

  ByteVector empty(32, 0);
  // The size word in byte 0 equals the 32-byte header, so the answer carries no map data.
  empty[0] = 32;
  ASSERT_EQ(ConvertIoctlToBrickMap(tracer_.get(), empty, map), 0);
  EXPECT_TRUE(map.data.empty());
  empty[0] = 31;
  EXPECT_EQ(ConvertIoctlToBrickMap(tracer_.get(), empty, map), ulo::result::kUnexpected);
  EXPECT_TRUE(Traced("incorrect ioctl brick map size: 31, expected 32"));
  // A consistent header whose data did not come back is not read past the answer.
  auto cut = Golden("brick_map_answer.bin");
  // A 36-byte answer keeps the header, which still claims the golden file's 8 data bytes, but only
  // 4 of those bytes remain.
  cut.resize(36);
  EXPECT_EQ(ConvertIoctlToBrickMap(tracer_.get(), cut, map), ulo::result::kUnexpected);
}

// Builds an SSO answer of 392 bytes. The SID bytes are at 4 to 131, the SID size word at 132, 128
// UTF-16 password characters at 134 to 389, and the password byte size at 390. Both size words are
// little-endian.
ByteVector SsoAnswer(std::uint16_t sidSize, std::uint16_t passwordSize) {
  ByteVector answer(392, 0);
  for (std::size_t i = 0; i < 128; ++i) answer[4 + i] = static_cast<std::uint8_t>(i + 1);
  answer[132] = static_cast<std::uint8_t>(sidSize);
  answer[133] = static_cast<std::uint8_t>(sidSize >> 8);
  for (std::size_t i = 0; i < 128; ++i) answer[134 + 2 * i] = static_cast<std::uint8_t>('A' + i % 26);
  answer[390] = static_cast<std::uint8_t>(passwordSize);
  answer[391] = static_cast<std::uint8_t>(passwordSize >> 8);
  return answer;
}

TEST_F(SerializationTest, SsoAnswers) {
  SsoCredentials credentials;
  // A password size of 2 bytes gives one UTF-16 character, the first 'A' written by SsoAnswer.
  ASSERT_EQ(ConvertIoctlToSsoCredentials(tracer_.get(), SsoAnswer(0, 2), credentials), 0);
  EXPECT_TRUE(credentials.userSid.empty());
  EXPECT_EQ(std::u16string(credentials.password.data(), credentials.password.size()), u"A");
  ASSERT_EQ(ConvertIoctlToSsoCredentials(tracer_.get(), SsoAnswer(3, 3), credentials), 0);
  EXPECT_EQ(credentials.userSid, (ByteVector{1, 2, 3}));
  // A byte size of 3 still gives one character, so an odd final byte is dropped.
  EXPECT_EQ(credentials.password.size(), 1u);
  // An answer whose sizes are both zero is reported as a timeout.
  EXPECT_EQ(ConvertIoctlToSsoCredentials(tracer_.get(), SsoAnswer(0, 0), credentials),
            ulo::result::kOperationTimeout);
  EXPECT_TRUE(Traced("SSO Credentials seems already self-erased!"));
  // Sizes beyond their fields would read the next field or past the answer.
  EXPECT_EQ(ConvertIoctlToSsoCredentials(tracer_.get(), SsoAnswer(129, 2), credentials), ulo::result::kUnexpected);
  // 258 bytes is one character more than the 256-byte password field holds.
  EXPECT_EQ(ConvertIoctlToSsoCredentials(tracer_.get(), SsoAnswer(1, 258), credentials), ulo::result::kUnexpected);
  auto shortAnswer = SsoAnswer(1, 2);
  shortAnswer.resize(391);
  EXPECT_EQ(ConvertIoctlToSsoCredentials(tracer_.get(), shortAnswer, credentials), ulo::result::kBufferTooSmall);

  ByteVector master(264, 0);
  // The master key answer has its key id size at byte 132, the key bytes from 134, and the key
  // data size at 262. 128 is the most the data field holds, and 129 is refused.
  master[132] = 4;
  master[262] = 128;
  for (std::size_t i = 0; i < 128; ++i) master[134 + i] = static_cast<std::uint8_t>(i);
  DiskMasterKeyInfo info;
  ASSERT_EQ(ConvertIoctlToMasterKeyInfo(tracer_.get(), master, info), 0);
  EXPECT_EQ(info.keyId.size(), 4u);
  EXPECT_EQ(info.keyData.size(), 128u);
  master[262] = 129;
  EXPECT_EQ(ConvertIoctlToMasterKeyInfo(tracer_.get(), master, info), ulo::result::kUnexpected);
}

TEST_F(SerializationTest, MaintenanceFlagAnswers) {
  ulo_px::string16_t key;
  bool set = true;
  // The answer size word is at byte 0, the key byte size at byte 4, and UTF-16 key text from byte
  // 8. A key size of 0 means the flag is clear.
  ByteVector notSet = {8, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(ConvertIoctlToMaintenanceFlag(tracer_.get(), notSet, key, set), 0);
  EXPECT_FALSE(set);
  EXPECT_TRUE(Traced("maintenance flag is not set"));
  // A key size of 2 holds only the terminator, so the flag is set with an empty owner key.
  ByteVector emptyKey = {10, 0, 0, 0, 2, 0, 0, 0, 0, 0};
  ASSERT_EQ(ConvertIoctlToMaintenanceFlag(tracer_.get(), emptyKey, key, set), 0);
  EXPECT_TRUE(set);
  EXPECT_EQ(key.size(), 0u);
  // A key size of 6 covers "ab" plus its terminating NUL, and the NUL is not part of the key.
  ByteVector owner = {14, 0, 0, 0, 6, 0, 0, 0, 'a', 0, 'b', 0, 0, 0};
  ASSERT_EQ(ConvertIoctlToMaintenanceFlag(tracer_.get(), owner, key, set), 0);
  EXPECT_EQ(std::u16string(key.data(), key.size()), u"ab");

  struct Case {
    ByteVector answer;
    ulo::ResultCode code;
    const char* message;
  };
  const Case cases[] = {
      {ByteVector(7, 0), ulo::result::kBufferTooSmall, "buffer too small to hold FDE_MAINTENANCE_FLAG data"},
      {{12, 0, 0, 0, 3, 0, 0, 0, 'a', 0, 0, 0}, fde::drivers::kBrokenContract,
       "Contract for a key format is broken. Binary size of the key is not even."},
      {{12, 0, 0, 0, 4, 0, 0, 0, 'a', 0, 'b', 0}, fde::drivers::kBrokenContract,
       "Contract for a key format is broken. Key string is not null-terminated."},
      // The key size word points past the answer.
      {{12, 0, 0, 0, 0xFE, 0xFF, 0, 0, 'a', 0, 0, 0}, ulo::result::kBufferTooSmall, "exceeds the answer"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConvertIoctlToMaintenanceFlag(tracer_.get(), c.answer, key, set), c.code) << c.message;
    // set was true or set to true before each case, so this shows that every refused answer clears
    // it.
    EXPECT_FALSE(set);
    EXPECT_TRUE(Traced(c.message)) << c.message;
  }
}

}  // namespace
}  // namespace fde::drivers::serialization

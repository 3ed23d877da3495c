/*
 * Tests the control-device driver wrapper against scripted answers. Each test sets an answer per
 * IOCTL code through the fixture's hook, calls one Driver method, and then checks three things:
 * the result code, the decoded output, and the raw request the hook recorded (input bytes and
 * output size). Answers are built by hand as little-endian byte layouts, so the tests pin down
 * both how replies are parsed and how requests are laid out. Several device error codes are
 * checked to come back as specific result codes. One test opens extra drivers through the global
 * factory.
 */
#include "drivers/facade/source/driver_impl/driver.h"

#include <gtest/gtest.h>

#include <vector>

#include "component/ulo/exception/exception.h"
#include "drivers/facade/source/driver_impl/control_channel.h"
#include "drivers/facade/source/driver_impl/ioctl_codes.h"
#include "drivers/facade/source/driver_impl/owner_key.h"
#include "opened_driver_fixture.h"
#include "drivers/facade/source/interfaces/result_codes.h"
#include "platform/device_hook.h"

namespace fde::drivers::impl {
namespace {

using platform::sim::DeviceAnswer;

// Builds an eight-byte answer with `size` little-endian in bytes 0..3 and `value` in bytes 4..7;
// for example, Le32(8, 6) gives 08 00 00 00 06 00 00 00.
std::vector<std::uint8_t> Le32(std::uint32_t size, std::uint32_t value) {
  std::vector<std::uint8_t> out(8, 0);
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<std::uint8_t>(size >> (8 * i));
    out[4 + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  return out;
}

// The query answer of a flag held by `key`.
std::vector<std::uint8_t> FlagHeldBy(std::u16string_view key) {
  // The header's first word is 0 and its second is the key's byte length including the terminator.
  // For u"someone else" (12 characters) that is 26, and the whole answer is 8 + 24 + 2 = 34 bytes.
  std::vector<std::uint8_t> answer = Le32(0, static_cast<std::uint32_t>(2 * (key.size() + 1)));
  // Each UTF-16 unit goes out low byte first, and a two-byte zero terminator follows the last one.
  for (char16_t c : key) {
    answer.push_back(static_cast<std::uint8_t>(c));
    answer.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  answer.push_back(0);
  answer.push_back(0);
  return answer;
}

class DriverTest : public OpenedDriverTest {};

TEST_F(DriverTest, VersionAndCompatibility) {
  // Only version 6 passes CheckCurrentVersion; 5 and 7 on either side get kInvalidVersion, while
  // GetVersion reports each value unchanged.
  for (std::uint32_t version : {5u, 6u, 7u}) {
    hook_->SetAnswer(IOCTL_FDE_GET_VERSION, DeviceAnswer{Le32(8, version), 8, 0});
    std::uint32_t reported = 0;
    EXPECT_EQ(driver_->GetVersion(reported), 0);
    EXPECT_EQ(reported, version);
    EXPECT_EQ(driver_->CheckCurrentVersion(), version == 6 ? 0 : ulo::result::kInvalidVersion);
  }
  EXPECT_EQ(driver_->Open(), ulo::result::kInvalidState);  // never reopened
}

TEST_F(DriverTest, ManagedBootDiskNotFoundIsItsOwnCode) {
  // A device error of 0xE0000000 gets its own not-found code, while 0xE0000001 maps to a different
  // result code.
  hook_->SetAnswer(IOCTL_FDE_GET_ENCRYPTED_BOOT_DISK_ID, DeviceAnswer{{}, 0, 0xE0000000u});
  DiskId id{};
  EXPECT_EQ(driver_->GetManagedBootDiskId(id), fde::drivers::kManagedBootDiskNotFound);
  hook_->SetAnswer(IOCTL_FDE_GET_ENCRYPTED_BOOT_DISK_ID, DeviceAnswer{{}, 0, 0xE0000001u});
  EXPECT_EQ(driver_->GetManagedBootDiskId(id), static_cast<ulo::ResultCode>(0xA0020006u));
  // The identifier is read from bytes 4..19, after a four-byte header, so a 20-byte answer of
  // A0..AF gives id[0] = 0xA0 and id[15] = 0xAF.
  std::vector<std::uint8_t> answer(20, 0);
  for (std::uint8_t i = 0; i < 16; ++i) answer[4 + i] = static_cast<std::uint8_t>(0xA0 + i);
  hook_->SetAnswer(IOCTL_FDE_GET_ENCRYPTED_BOOT_DISK_ID, DeviceAnswer{answer, 20, 0});
  ASSERT_EQ(driver_->GetManagedBootDiskId(id), 0);
  EXPECT_EQ(id[0], 0xA0);
  EXPECT_EQ(id[15], 0xAF);
}

TEST_F(DriverTest, PolicyAcceptsShortAnswersAvailabilityDoesNot) {
  // Only the four-byte header comes back, yet GetPolicy succeeds. GetSsoAvailabilityState below,
  // whose header also claims 8 bytes, fails with kShortAnswer when only 5 arrive.
  hook_->SetAnswer(IOCTL_FDE_GET_POLICY, DeviceAnswer{{8, 0, 0, 0}, 4, 0});
  DriverPolicy policy;
  policy.flag = 1;
  EXPECT_EQ(driver_->GetPolicy(policy), 0);
  EXPECT_EQ(policy.flag, 0);  // byte 4 did not come back: the zero-filled buffer reads false
  hook_->SetAnswer(IOCTL_FDE_GET_SSO_AVAILABILITY_STATE, DeviceAnswer{{8, 0, 0, 0, 1}, 5, 0});
  std::uint8_t available = 0;
  EXPECT_EQ(driver_->GetSsoAvailabilityState(available), kShortAnswer);

  hook_->SetAnswer(IOCTL_FDE_SET_POLICY, DeviceAnswer{});
  // Any nonzero flag is sent as 1, so 0x40 yields the input Le32(8, 1).
  policy.flag = 0x40;
  ASSERT_EQ(driver_->SetPolicy(policy), 0);
  EXPECT_EQ(hook_->Requests().back().input, Le32(8, 1));
}

TEST_F(DriverTest, MaintenanceFlagOwnership) {
  std::uint8_t set = 0;
  // An answer whose length word is 0 has no holder, so the flag reads as not set.
  hook_->SetAnswer(IOCTL_FDE_MAINTENANCE_FLAG_QUERY, DeviceAnswer{Le32(0, 0), 8, 0});
  EXPECT_EQ(driver_->QueryMaintenanceFlag(set), 0);
  EXPECT_EQ(set, 0);
  const auto request = hook_->Requests().back();
  // The output buffer leaves room for the eight-byte header, the owner key in UTF-16 and its
  // two-byte terminator.
  EXPECT_EQ(request.output_size, 2 * OwnerKey().size() + 10);

  auto other = FlagHeldBy(u"someone else");
  hook_->SetAnswer(IOCTL_FDE_MAINTENANCE_FLAG_QUERY, DeviceAnswer{other, static_cast<std::uint32_t>(other.size()), 0});
  // A flag held by another key is still reported as set, but the call fails and traces the
  // holder's key.
  EXPECT_EQ(driver_->QueryMaintenanceFlag(set), fde::drivers::kInvalidOwnerKey);
  EXPECT_EQ(set, 1);
  EXPECT_TRUE(Traced("Invalid ownerKey [someone else]"));

  auto own = FlagHeldBy(std::u16string_view(OwnerKey().data(), OwnerKey().size()));
  hook_->SetAnswer(IOCTL_FDE_MAINTENANCE_FLAG_QUERY, DeviceAnswer{own, static_cast<std::uint32_t>(own.size()), 0});
  EXPECT_EQ(driver_->QueryMaintenanceFlag(set), 0);
  EXPECT_EQ(set, 1);

  // The driver's lock errors reach the caller unchanged.
  hook_->SetAnswer(IOCTL_FDE_MAINTENANCE_FLAG_SET, DeviceAnswer{{}, 0, 0xE0009905u});
  EXPECT_EQ(driver_->SetMaintenanceFlag(7), static_cast<ulo::ResultCode>(0xA022000Du));
  hook_->SetAnswer(IOCTL_FDE_MAINTENANCE_FLAG_CLEAR, DeviceAnswer{});
  EXPECT_EQ(driver_->ClearMaintenanceFlag(7), 0);
  // The owner argument 7 lands in input byte 4 of the clear request.
  EXPECT_EQ(hook_->Requests().back().input[4], 7);
}

TEST_F(DriverTest, DefragProtectionRequests) {
  hook_->SetAnswer(IOCTL_FDE_FILE_DEFRAG_PROTECTION, DeviceAnswer{});
  EXPECT_EQ(driver_->QueryDefragProtection(), 0);
  const auto query = hook_->Requests().back();
  // The request is a fixed 520-byte block. Byte 516 holds the name's byte length and byte 518 the
  // operation: 2 for query, 1 for enable and 0 for disable, as the checks below show.
  ASSERT_EQ(query.input.size(), 520u);
  EXPECT_EQ(query.input[516], 0);  // empty name
  EXPECT_EQ(query.input[518], 2);
  EXPECT_EQ(query.output_size, 0u);

  ulo_px::string16_t name;
  for (char16_t c : std::u16string_view(u"\\f")) ASSERT_EQ(name.append(c), 0);
  EXPECT_EQ(driver_->EnableDefragProtection(name), 0);
  EXPECT_EQ(hook_->Requests().back().input[518], 1);
  // The name backslash-f is two UTF-16 units, so its length byte reads 4.
  EXPECT_EQ(hook_->Requests().back().input[516], 4);
  EXPECT_EQ(driver_->DisableDefragProtection(name), 0);
  EXPECT_EQ(hook_->Requests().back().input[518], 0);

  hook_->SetAnswer(IOCTL_FDE_FILE_DEFRAG_PROTECTION, DeviceAnswer{{}, 0, 0xE0009909u});
  EXPECT_EQ(driver_->QueryDefragProtection(), static_cast<ulo::ResultCode>(0xA0250001u));
  // An operation value of 3 lies outside the 0..2 used above and fails a check instead of yielding
  // a name.
  EXPECT_THROW(DefragProtectionOperationName(3), ulo::CheckFailedException);
}

TEST_F(DriverTest, StatisticsAndEncryptedDisks) {
  std::vector<std::uint8_t> stats(56, 0);
  // Six 64-bit counters follow an eight-byte header, one every 8 bytes; setting their low bytes to
  // 1..6 makes counters[0] = 1 and counters[5] = 6.
  for (int i = 0; i < 6; ++i) stats[8 + 8 * i] = static_cast<std::uint8_t>(i + 1);
  hook_->SetAnswer(IOCTL_FDE_GET_INT13_PERF_STATS, DeviceAnswer{stats, 56, 0});
  PrebootDiskFilterStats counters;
  ASSERT_EQ(driver_->GetPrebootDiskFilterStats(counters), 0);
  EXPECT_EQ(counters.counters[0], 1u);
  EXPECT_EQ(counters.counters[5], 6u);
  EXPECT_EQ(hook_->Requests().back().output_size, 56u);

  hook_->SetAnswer(IOCTL_FDE_GET_VERSION, DeviceAnswer{Le32(8, 0), 8, 0});
  hook_->SetAnswer(IOCTL_FDE_GET_ENCRYPTED_DISKS, DeviceAnswer{Le32(8, 0x55), 8, 0});
  std::uint64_t disks = 0;
  // The disk value 0x55 is taken from the word after the size header.
  ASSERT_EQ(driver_->GetEncryptedDisks(disks), 0);
  EXPECT_EQ(disks, 0x55u);
}

TEST_F(DriverTest, OpenDriverGlobalFunctionsGivesOwnHandles) {
  std::shared_ptr<IDriver> first, second;
  ASSERT_EQ(OpenDriverGlobalFunctions(tracer_.get(), first), 0);
  ASSERT_EQ(OpenDriverGlobalFunctions(tracer_.get(), second), 0);
  // Each call opens its own handle on the control device, so two calls give two distinct objects.
  EXPECT_NE(first, second);
  EXPECT_EQ(hook_->OpenHandles(), 3u);  // the fixture's driver and these two

  // Once opening fails with ERROR_FILE_NOT_FOUND, the factory returns kControlDeviceNotAvailable,
  // leaves the pointer null and traces the failure.
  hook_->SetOpenError(platform::ERROR_FILE_NOT_FOUND);
  std::shared_ptr<IDriver> none;
  EXPECT_EQ(OpenDriverGlobalFunctions(tracer_.get(), none), kControlDeviceNotAvailable);
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(Traced("Failed to open driver"));
}

}  // namespace
}  // namespace fde::drivers::impl

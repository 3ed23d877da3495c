// The answers the driver operations insist on in full: one byte short is refused with the
// channel's short-answer code, the full length is read.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "drivers/facade/source/driver_impl/control_channel.h"
#include "drivers/facade/source/driver_impl/driver.h"
#include "drivers/facade/source/driver_impl/ioctl_codes.h"
#include "opened_driver_fixture.h"
#include "platform/device_hook.h"

namespace fde::drivers::impl {
namespace {

using platform::sim::DeviceAnswer;

class DriverAnswerSizesTest : public OpenedDriverTest {};

TEST_F(DriverAnswerSizesTest, AnAnswerOneByteShortIsRefused) {
  struct Case {
    const char* name;
    std::uint32_t code;
    std::uint32_t size;  // the whole answer, as the driver's record has it
    std::function<ulo::ResultCode(Driver&)> call;
  };
  const Case cases[] = {
      {"version", IOCTL_FDE_GET_VERSION, 8,
       [](Driver& d) {
         std::uint32_t version = 0;
         return d.GetVersion(version);
       }},
      {"managed boot disk", IOCTL_FDE_GET_ENCRYPTED_BOOT_DISK_ID, 20,
       [](Driver& d) {
         DiskId id{};
         return d.GetManagedBootDiskId(id);
       }},
      {"single sign-on availability", IOCTL_FDE_GET_SSO_AVAILABILITY_STATE, 8,
       [](Driver& d) {
         std::uint8_t available = 0;
         return d.GetSsoAvailabilityState(available);
       }},
      {"pre-boot disk filter statistics", IOCTL_FDE_GET_INT13_PERF_STATS, 56,
       [](Driver& d) {
         PrebootDiskFilterStats stats;
         return d.GetPrebootDiskFilterStats(stats);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> answer(c.size, 0);
    answer[4] = 1;
    hook_->SetAnswer(c.code, DeviceAnswer{answer, c.size - 1, 0});
    EXPECT_EQ(c.call(*driver_), kShortAnswer);
    EXPECT_EQ(hook_->Requests().back().output_size, c.size);

    hook_->SetAnswer(c.code, DeviceAnswer{answer, c.size, 0});
    EXPECT_EQ(c.call(*driver_), 0);
  }
}

// What the full answers carry, read from their last bytes as well.
TEST_F(DriverAnswerSizesTest, TheLastBytesOfAFullAnswerAreRead) {
  std::vector<std::uint8_t> disk(20, 0);
  disk[19] = 0x5C;
  hook_->SetAnswer(IOCTL_FDE_GET_ENCRYPTED_BOOT_DISK_ID, DeviceAnswer{disk, 20, 0});
  DiskId id{};
  ASSERT_EQ(driver_->GetManagedBootDiskId(id), 0);
  EXPECT_EQ(id[15], 0x5C);

  std::vector<std::uint8_t> stats(56, 0);
  stats[55] = 0x81;  // the top byte of the sixth counter
  hook_->SetAnswer(IOCTL_FDE_GET_INT13_PERF_STATS, DeviceAnswer{stats, 56, 0});
  PrebootDiskFilterStats read;
  ASSERT_EQ(driver_->GetPrebootDiskFilterStats(read), 0);
  EXPECT_EQ(read.counters[5], 0x8100000000000000ull);
}

}  // namespace
}  // namespace fde::drivers::impl

#pragma once
// A driver opened over a hooked control device on the fixture's machine: each test scripts
// the device's answers through `hook_`.

#include <memory>

#include "drivers/facade/source/driver_impl/control_channel.h"
#include "drivers/facade/source/driver_impl/driver.h"
#include "driver_machine_fixture.h"
#include "platform/device_hook.h"

namespace fde::drivers::impl {

class OpenedDriverTest : public testing::DriverMachineTest {
 protected:
  void SetUp() override {
    DriverMachineTest::SetUp();
    hook_ = std::make_unique<platform::sim::ScopedDeviceHook>(kControlDevicePath);
    driver_ = std::make_unique<Driver>(tracer_.get());
    ASSERT_EQ(driver_->Open(), 0);
  }
  void TearDown() override {
    driver_.reset();
    hook_.reset();
    DriverMachineTest::TearDown();
  }

  std::unique_ptr<platform::sim::ScopedDeviceHook> hook_;
  std::unique_ptr<Driver> driver_;
};

}  // namespace fde::drivers::impl

// Which filter is asked, and what is returned, when one file's defragmentation protection is
// turned on or off.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "deployment_fixture.h"
#include "deployment_support/fde_file_defrag_protection.h"
#include "drivers/facade/source/test_support/driver_mocks.h"
#include "system_test_fixture.h"

namespace fde::deployment_support {
namespace {

using ::testing::_;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::StrictMock;

using testing::String;


class DefragProtectionTest : public fde::system::testing::SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    ulo::test::SetGlobalTracer(tracer());
  }
  void TearDown() override {
    ulo::test::SetGlobalTracer(nullptr);
    SystemTest::TearDown();
  }
  // A new FdeFileDefragProtection is built on every call, so each Run queries the driver again:
  // two enables mean two QueryDefragProtection calls.
  ulo::ResultCode Run(bool enable) {
    FdeFileDefragProtection protection(&qvif_, &mapper_, driver_);
    return protection.DoProtectSingleFile(String(u"C:\\d\\a.bin"), enable);
  }

  NiceMock<testing::MockFdeProtection> qvif_;
  NiceMock<testing::MockFileNameMapper> mapper_;
  // Strict, so any driver call a test did not expect fails it; this pins exactly which driver
  // calls each direction makes.
  std::shared_ptr<StrictMock<drivers::test::MockDriver>> driver_ = std::make_shared<StrictMock<drivers::test::MockDriver>>();
};

// Compares the argument's characters, taken by data and size, with `text`.
MATCHER_P(NameIs, text, "") { return std::u16string(arg.data(), arg.size()) == std::u16string(text); }

TEST_F(DefragProtectionTest, EnableUsesTheProductFilterWhenItAnswers) {
  // The query succeeds, so the driver's EnableDefragProtection gets the mapped name and qvif is
  // never asked.
  EXPECT_CALL(*driver_, QueryDefragProtection()).WillOnce(Return(0));
  EXPECT_CALL(*driver_, EnableDefragProtection(NameIs(u"C:\\d\\a.bin"))).WillOnce(Return(0));
  EXPECT_CALL(qvif_, EnableForFile).Times(0);
  EXPECT_EQ(Run(true), 0);
  EXPECT_TRUE(HasBody("fde::deployment_support::FdeFileDefragProtection::DoProtectSingleFile(): Enable defrag "
                      "protection by qvfdefsf for file: C:\\d\\a.bin"))
      << AllBodies();
  EXPECT_TRUE(HasBody("fde::deployment_support::FdeFileDefragProtection::DoProtectSingleFile()\tBEGIN enable"));
}

TEST_F(DefragProtectionTest, EnableFallsBackToQvifAndReturnsItsRefusal) {
  // Both queries fail, so both enables fall back to qvif. Its first answer, 0, is returned as
  // success; its refusal is returned unchanged.
  EXPECT_CALL(*driver_, QueryDefragProtection()).Times(2).WillRepeatedly(Return(ulo::result::kNumericalTypeOverflow));
  EXPECT_CALL(qvif_, EnableForFile).WillOnce(Return(0)).WillOnce(Return(ulo::result::kNumericalTypeOverflow));
  EXPECT_EQ(Run(true), 0);
  EXPECT_EQ(Run(true), ulo::result::kNumericalTypeOverflow);
  EXPECT_TRUE(HasBody("fde::deployment_support::FdeFileDefragProtection::DoProtectSingleFile() returned 0x80000077 "
                      "code, message: Failed to enable defrag protection by qvif for file: C:\\d\\a.bin"))
      << AllBodies();
}

TEST_F(DefragProtectionTest, DisableAsksBothAndOnlyWarns) {
  // Disabling needs no query: with the strict driver, any QueryDefragProtection call would fail
  // the test. Both filters are asked, and their refusals only warn while the result stays 0.
  EXPECT_CALL(*driver_, DisableDefragProtection(_)).WillOnce(Return(ulo::result::kNumericalTypeOverflow));
  EXPECT_CALL(qvif_, DisableForFile).WillOnce(Return(ulo::result::kNumericalTypeOverflow));
  EXPECT_EQ(Run(false), 0);
  const std::string head = "fde::deployment_support::FdeFileDefragProtection::DoProtectSingleFile(), result code is "
                           "0x80000077 Failed to disable defrag protection by ";
  EXPECT_EQ(LevelOfBody(head + "qvfdefsf for file: C:\\d\\a.bin"), "WRN") << AllBodies();
  EXPECT_EQ(LevelOfBody(head + "qvif for file: C:\\d\\a.bin"), "WRN");
}

TEST_F(DefragProtectionTest, MapperRefusalStopsBothDirectionsBeforeAnyFilter) {
  // The mapper fails first, so neither filter is reached. The strict driver has no expectations,
  // so no driver call is made either; both directions return the mapper's code.
  EXPECT_CALL(mapper_, UserFileName2KernelFileName).WillRepeatedly(Return(ulo::result::kNumericalTypeOverflow));
  EXPECT_CALL(qvif_, EnableForFile).Times(0);
  EXPECT_CALL(qvif_, DisableForFile).Times(0);
  EXPECT_EQ(Run(true), ulo::result::kNumericalTypeOverflow);
  EXPECT_EQ(Run(false), ulo::result::kNumericalTypeOverflow);
}

}  // namespace
}  // namespace fde::deployment_support

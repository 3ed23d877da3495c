/*
 * Tests the System subsystem that CreateSystemSubsystem returns. LogSystemInformation writes the
 * system-information block from a thread other than the caller's. A failed thread start is
 * reported as one traced line. The IStorage face from GetStorage shares ownership of the same
 * object. Thread identity is read from the second tab-separated field of each collected trace
 * line.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "component/ulo/util/trace/operation.h"
#include "system/system.h"
#include "system_test_fixture.h"

namespace fde::system {
namespace {

// Returns the text between the first and second tab of a line, which is where the trace line
// formatter puts the thread.
std::string ThreadOf(const std::string& line) {
  const std::size_t first = line.find('\t');
  return line.substr(first + 1, line.find('\t', first + 1) - first - 1);
}

class SubsystemTest : public testing::SystemTest {
 protected:
  std::string BlockLine() {
    for (const std::string& line : Lines()) {
      if (line.find("===== BEGIN SYSTEM INFO =====") != std::string::npos) return line;
    }
    return "";
  }
};

TEST_F(SubsystemTest, SubsystemWritesTheBlockOnItsOwnThread) {
  std::shared_ptr<System> system;
  ASSERT_EQ(CreateSystemSubsystem(tracer(), system), 0);
  // The note is traced from the test's thread before LogSystemInformation starts. That makes the
  // first collected line a reference for the caller's thread.
  const ulo::trace::Function here("test", tracer());
  here.Note() << "caller";
  system->LogSystemInformation();
  const std::string caller = ThreadOf(Lines().front());
  const std::string block = BlockLine();
  ASSERT_NE(block, "") << AllBodies();
  // The block's line must come from another thread.
  EXPECT_NE(ThreadOf(block), caller);
  EXPECT_FALSE(HasBody("fde::system::System::LogSystemInformationWithResultCode(), result code is 0x80000067 "
                       "Failed to initialize COM library."));

  ClearLines();
  // The hook is reset before any assertion runs, so a failing EXPECT cannot leave thread starts
  // failing for later tests.
  detail::FailThreadStartForTesting(true);
  system->LogSystemInformation();
  detail::FailThreadStartForTesting(false);
  // When the thread cannot start, the only trace output is this single failure line.
  EXPECT_EQ(Bodies(), std::vector<std::string>{"fde::system::System::LogSystemInformation() returned "
                                               "0x80000041:0x00000008 code, message: Could not start thread"});
}

TEST_F(SubsystemTest, StorageFaceSharesTheSystemsOwnership) {
  std::shared_ptr<System> system;
  ASSERT_EQ(CreateSystemSubsystem(tracer(), system), 0);
  std::shared_ptr<storage::IStorage> storage;
  system->GetStorage(storage);
  ASSERT_NE(storage, nullptr);
  // The IStorage pointer from GetStorage is the System object's own IStorage base, not a separate
  // object.
  EXPECT_EQ(static_cast<void*>(static_cast<storage::IStorage*>(system.get())), static_cast<void*>(storage.get()));
  std::weak_ptr<System> weak = system;
  system.reset();
  // Once the System pointer is reset, only the storage pointer can still own the object.
  EXPECT_FALSE(weak.expired());  // the storage face keeps it alive
  storage.reset();
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace fde::system

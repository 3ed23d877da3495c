// One process at a time on a machine folder, and the description's write-back.

#include "platform/machine_lock.h"

#include "platform/machine.h"
#include "platform/registry.h"
#include "sim_machine_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

namespace platform::sim {
namespace {

using testing::TempMachine;

constexpr int kValuesPerProcess = 20;

// A child process's whole life on the machine: load it, add its values one save at a time,
// let it go. Exit code 0 when every step worked.
[[noreturn]] void AddValuesInChild(const std::filesystem::path& folder, int start_pipe, char tag) {
  char ignored = 0;
  while (::read(start_pipe, &ignored, 1) > 0) {
  }
  int failures = 0;
  if (!LoadMachine(folder).empty()) ::_exit(10);
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Race", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    ::_exit(11);
  }
  for (int i = 0; i < kValuesPerProcess; ++i) {
    const std::u16string name = std::u16string(1, static_cast<char16_t>(tag)) + u"-" +
                                std::u16string(1, static_cast<char16_t>(u'a' + i));
    const std::uint32_t value = static_cast<std::uint32_t>(i);
    if (RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const std::uint8_t*>(&value), 4) !=
        ERROR_SUCCESS) {
      ++failures;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  RegCloseKey(key);
  UnloadMachine();
  ::_exit(failures == 0 ? 0 : 12);
}

TEST(MachineFolderLock, TwoProcessesOnOneMachineKeepEachOthersChanges) {
  TempMachine machine;
  UnloadMachine();  // the children are the machine's only users
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  pid_t children[2] = {};
  for (int i = 0; i < 2; ++i) {
    children[i] = ::fork();
    ASSERT_GE(children[i], 0);
    if (children[i] == 0) {
      ::close(start[1]);
      AddValuesInChild(machine.Folder(), start[0], i == 0 ? 'A' : 'B');
    }
  }
  ::close(start[0]);
  ::close(start[1]);  // both start together
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  machine.Reload();
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Race", 0, KEY_READ, &key), ERROR_SUCCESS);
  std::uint32_t values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, 2u * kValuesPerProcess);
  RegCloseKey(key);
}

TEST(MachineFolderLock, AFolderHeldElsewhereIsRefusedAfterTheWaitNamingIt) {
  TempMachine machine;
  UnloadMachine();
  // flock belongs to the open file: a second open of the lock file stands for another process.
  const int other = ::open((machine.Folder() / kMachineLockFileName).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  const auto usual_wait = MachineLockWait();
  SetMachineLockWait(std::chrono::milliseconds(50));

  const std::string error = LoadMachine(machine.Folder());
  EXPECT_NE(error.find("machine folder '" + machine.Folder().string() + "' is in use by another process"),
            std::string::npos)
      << error;
  EXPECT_FALSE(AcquireMachine());

  ::close(other);
  SetMachineLockWait(usual_wait);
  machine.Reload();
  EXPECT_TRUE(AcquireMachine());
}

TEST(MachineFolderLock, ReloadingAndWritingInOneProcessNeverWaitOnThemselves) {
  TempMachine machine;
  SetMachineLockWait(std::chrono::milliseconds(0));
  machine.Reload();
  {
    std::string error;
    const auto again = MachineFolderLock::Acquire(machine.Folder(), error);
    EXPECT_TRUE(again) << error;
  }
  EXPECT_EQ(CreateDefaultMachine(machine.Folder(), Profile::Windows10x64Bios), "");
  machine.Reload();
  SetMachineLockWait(std::chrono::seconds(30));
}

// A write that fails halfway leaves the old description and no temporary file behind.
TEST(MachineDescription, FailedWriteLeavesTheOldFileAndNoTemporary) {
  TempMachine machine;
  const std::string before = [&] {
    std::ifstream in(machine.Folder() / kDescriptionFileName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Description description;
    WriteDefaultSystemDescription(description, Profile::Windows10x64Bios);
    std::ostringstream text;
    boost::property_tree::write_json(text, description, true);
    // Files of this process cannot grow to the description's size: its last byte fails with
    // EFBIG, when everything before it was written.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlim_t size = text.str().size() - 1;
    const rlimit limit{size, size};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    ::_exit(WriteDescription(machine.Folder(), description).empty() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write did not fail";
  for (const auto& entry : std::filesystem::directory_iterator(machine.Folder())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
  std::ifstream in(machine.Folder() / kDescriptionFileName, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), before);
}

}  // namespace
}  // namespace platform::sim

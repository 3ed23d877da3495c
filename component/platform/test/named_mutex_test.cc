// A named mutex is one lock for the whole host: a second process that creates the same
// name gets a handle and ERROR_ALREADY_EXISTS until the first holder ends.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "lock_files.h"
#include "platform/machine.h"
#include "platform/sync.h"

namespace platform {
namespace {

// Appends the process id so concurrent runs use distinct names. Each byte becomes one char16_t, so
// prefixes must be ASCII.
std::u16string UniqueName(const std::string& prefix) {
  const std::string text = prefix + std::to_string(::getpid());
  return std::u16string(text.begin(), text.end());
}

TEST(NamedMutex, SecondHolderInAnotherProcessIsTold) {
  const std::u16string name = UniqueName("Global\\{seam-test-mutex}-");
  // The ready pipe tells the parent that the child holds the name; the release pipe lets the child
  // end.
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HANDLE held = CreateMutexW(nullptr, false, name.c_str());
    // ERROR_SUCCESS right after creation means the name was new, which the child reports as 'y'.
    const char status = (held != nullptr && GetLastError() == ERROR_SUCCESS) ? 'y' : 'n';
    (void)!::write(ready[1], &status, 1);
    char go = 0;
    (void)!::read(release[0], &go, 1);
    ::_exit(0);  // the handle stays open: ending the process gives the name up
  }
  char status = 0;
  // Blocks until the child has created its mutex and written its status.
  ASSERT_EQ(::read(ready[0], &status, 1), 1);
  EXPECT_EQ(status, 'y');

  HANDLE second = CreateMutexW(nullptr, false, name.c_str());
  ASSERT_NE(second, nullptr);
  // A handle is still returned; only the last error tells the caller that the name already
  // existed.
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(second);

  const char go = 'g';
  ASSERT_EQ(::write(release[1], &go, 1), 1);
  int child_status = 0;
  // Waiting for the child to exit makes sure its hold is gone before the name is created again.
  ASSERT_EQ(::waitpid(child, &child_status, 0), child);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);

  HANDLE after = CreateMutexW(nullptr, false, name.c_str());
  ASSERT_NE(after, nullptr);
  // Once the holder has ended, creating the name counts as new again.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(after);
  // Lock files stay on disk after use, so the test removes those carrying its own name.
  testing::RemoveLockFilesContaining("seam-test-mutex}-" + std::to_string(::getpid()));
}

// Each simulated machine is a Windows of its own: a name held by a process on one machine
// is free on another, and taken on the same one.
TEST(NamedMutex, OneNamePerSimulatedMachine) {
  const std::u16string name = UniqueName("Global\\{seam-machine-mutex}-");
  // These machine folders are only named through the environment and never loaded, so they need
  // not exist.
  const std::string machine_a = "/nonexistent/seam-machine-a-" + std::to_string(::getpid());
  const std::string machine_b = "/nonexistent/seam-machine-b-" + std::to_string(::getpid());
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Dropping the inherited machine and selection lets the environment variable alone decide
    // which machine the child is on.
    sim::UnloadMachine();
    sim::ResetMachineSelection();
    ::setenv(sim::kMachineEnvironmentVariable, machine_a.c_str(), 1);
    HANDLE held = CreateMutexW(nullptr, false, name.c_str());
    const char status = (held != nullptr && GetLastError() == ERROR_SUCCESS) ? 'y' : 'n';
    (void)!::write(ready[1], &status, 1);
    char go = 0;
    (void)!::read(release[0], &go, 1);
    ::_exit(0);
  }
  char status = 0;
  ASSERT_EQ(::read(ready[0], &status, 1), 1);
  EXPECT_EQ(status, 'y');

  // Names this process's machine by the environment without loading it, as a program does.
  const auto open_on = [&](const std::string& machine) {
    sim::UnloadMachine();
    sim::ResetMachineSelection();
    ::setenv(sim::kMachineEnvironmentVariable, machine.c_str(), 1);
    HANDLE mutex = CreateMutexW(nullptr, false, name.c_str());
    const Win32Error error = GetLastError();
    ::unsetenv(sim::kMachineEnvironmentVariable);
    sim::UnloadMachine();
    if (mutex != nullptr) CloseHandle(mutex);
    // A null handle is reported as ERROR_GEN_FAILURE, so it cannot pass for either expected
    // result.
    return mutex == nullptr ? ERROR_GEN_FAILURE : error;
  };
  EXPECT_EQ(open_on(machine_b), ERROR_SUCCESS);
  // The child still holds the name on machine_a, so the name is taken there but was free on
  // machine_b.
  EXPECT_EQ(open_on(machine_a), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(open_on(machine_a + "/."), ERROR_ALREADY_EXISTS);  // the same folder, spelt otherwise

  const char go = 'g';
  ASSERT_EQ(::write(release[1], &go, 1), 1);
  int child_status = 0;
  ASSERT_EQ(::waitpid(child, &child_status, 0), child);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  testing::RemoveLockFilesContaining("seam-machine-mutex}-" + std::to_string(::getpid()));
}

TEST(NamedMutex, NameCannotSteerTheLockFilePath) {
  // The name mixes "..", backslashes and a slash, to see where the resulting lock file lands.
  const std::u16string name = UniqueName("Global\\..\\..\\seam/escape-");
  HANDLE mutex = CreateMutexW(nullptr, false, name.c_str());
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  const std::string suffix = "seam_escape-" + std::to_string(::getpid());
  bool found = false;
  for (const char* folder : {"/run/lock", "/tmp"}) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      const std::string file = entry.path().filename().string();
      if (file.find(suffix) != std::string::npos) {
        found = true;
        // The lock file must sit directly in one of the two lock folders, not in a folder reached
        // through the name.
        EXPECT_EQ(entry.path().parent_path(), std::filesystem::path(folder));
        // "Global\\" appears as "global-", and each of the six characters of "..\\..\\", as well
        // as the slash, appears as an underscore.
        EXPECT_EQ(file.rfind("compat_probe-mutex-global-______seam_escape-", 0), 0u) << file;
      }
    }
  }
  // This also proves the checks inside the loop ran at least once.
  EXPECT_TRUE(found);
  CloseHandle(mutex);
  testing::RemoveLockFilesContaining(suffix);
}

}  // namespace
}  // namespace platform

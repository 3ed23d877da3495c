#pragma once
// One process at a time per simulated machine folder.
//
// A process that has a machine loaded writes its whole description back on every change and
// drives the FAT volumes in its disk images through its own caches; a second process doing
// the same on the same folder would drop the first one's changes and share clusters between
// files. So the folder is locked (flock on "machine.lock" inside it) for as long as a process
// has the machine loaded, and also while the maker builds one. Another process waits a bounded
// time for the lock, then gives up with a message naming the folder.
//
// Within a process the lock is shared: taking it again for a folder this process already holds
// only counts a use, so loading, reloading and writing one machine never wait on themselves.
// The lock file stays in the folder; removing it while another process waits on it would let
// two processes hold "the" lock at once.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace platform::sim {

inline constexpr const char* kMachineLockFileName = "machine.lock";

class MachineFolderLock {
 public:
  // Locks `folder` (which must exist), waiting at most the machine lock wait. Null with the
  // reason in `error` when the folder is in use by another process all that time or the lock
  // file cannot be made.
  static std::unique_ptr<MachineFolderLock> Acquire(const std::filesystem::path& folder, std::string& error);

  ~MachineFolderLock();
  MachineFolderLock(const MachineFolderLock&) = delete;
  MachineFolderLock& operator=(const MachineFolderLock&) = delete;

  const std::filesystem::path& Folder() const { return folder_; }

  struct Held;  // the open lock file, shared by this process's holders of one folder

 private:
  MachineFolderLock(std::filesystem::path folder, std::shared_ptr<Held> held);

  std::filesystem::path folder_;
  std::shared_ptr<Held> held_;
};

// How long Acquire waits for another process (30 seconds unless changed). Tests shorten it.
void SetMachineLockWait(std::chrono::milliseconds wait);
std::chrono::milliseconds MachineLockWait();

}  // namespace platform::sim

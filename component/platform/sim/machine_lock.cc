/*
 * Gives one process at a time an exclusive flock on a lock file inside a machine folder, while
 * holders within the same process share a single open file. Acquire opens the file and identifies
 * it by device and inode. It reuses a live Held from the process-wide registry when one matches;
 * otherwise it polls a non-blocking flock every 20 ms until the configured wait runs out. Each
 * MachineFolderLock owns a shared_ptr to its Held and the registry keeps only weak pointers, so
 * the last holder's destruction unlocks and closes the file.
 */
#include "platform/machine_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::sim {

// One open lock file per folder this process holds; flock belongs to the open file, so a
// second open of the same file in this process would wait on the first.
struct MachineFolderLock::Held {
  // Descriptor of the lock file; -1 means there is nothing to unlock or close.
  int fd = -1;
  // Device and inode identify the file whatever path spelling reached it, so two spellings of one
  // folder share one Held.
  dev_t device = 0;
  ino_t inode = 0;
  ~Held() {
    if (fd >= 0) {
      ::flock(fd, LOCK_UN);
      ::close(fd);
    }
  }
};

namespace {

// Wait for Acquire in milliseconds, 30 s by default; atomic so SetMachineLockWait may run while
// another thread acquires.
std::atomic<std::chrono::milliseconds::rep> g_wait_ms{30000};

struct HeldLocks {
  std::mutex mutex;
  std::vector<std::weak_ptr<MachineFolderLock::Held>> held;
};
// Allocated once and never deleted, so locks destroyed during program exit still find a live
// registry.
HeldLocks& Registry() {
  static HeldLocks* registry = new HeldLocks;
  return *registry;
}

constexpr auto kRetryInterval = std::chrono::milliseconds(20);

}  // namespace

MachineFolderLock::MachineFolderLock(std::filesystem::path folder, std::shared_ptr<Held> held)
    : folder_(std::move(folder)), held_(std::move(held)) {}

MachineFolderLock::~MachineFolderLock() {
  // The registry holds only weak references: the last owner's release closes the file.
  HeldLocks& registry = Registry();
  // The last release runs ~Held's unlock and close under the registry mutex, so it cannot
  // interleave with a registry scan in Acquire.
  std::lock_guard guard(registry.mutex);
  held_.reset();
}

std::unique_ptr<MachineFolderLock> MachineFolderLock::Acquire(const std::filesystem::path& folder,
                                                              std::string& error) {
  const std::string lock_file = (folder / kMachineLockFileName).string();
  // Not inherited by the programs a machine runs: they take the lock on their own.
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot open the lock file of machine folder '" + folder.string() + "': " + std::strerror(errno);
    return nullptr;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    error = "cannot read the lock file of machine folder '" + folder.string() + "': " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  HeldLocks& registry = Registry();
  {
    std::lock_guard guard(registry.mutex);
    // Expired entries are pruned during the scan; a live match means this process already holds
    // the lock, so the new descriptor is closed and the Held shared instead of taking a second
    // flock.
    for (auto it = registry.held.begin(); it != registry.held.end();) {
      std::shared_ptr<Held> held = it->lock();
      if (!held) {
        it = registry.held.erase(it);
        continue;
      }
      if (held->device == status.st_dev && held->inode == status.st_ino) {
        ::close(fd);
        return std::unique_ptr<MachineFolderLock>(new MachineFolderLock(folder, std::move(held)));
      }
      ++it;
    }
  }
  auto held = std::make_shared<Held>();
  held->fd = fd;
  held->device = status.st_dev;
  held->inode = status.st_ino;
  const auto wait = MachineLockWait();
  // With the default 30000 ms and the 20 ms interval, this allows about 1500 attempts.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // EINTR only retries; on these error returns, held goes out of scope and its destructor closes
    // the descriptor.
    if (errno != EWOULDBLOCK && errno != EINTR) {
      error = "cannot lock machine folder '" + folder.string() + "': " + std::strerror(errno);
      return nullptr;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      error = "machine folder '" + folder.string() + "' is in use by another process (waited " +
              std::to_string(wait.count()) + " ms for it)";
      return nullptr;
    }
    std::this_thread::sleep_for(kRetryInterval);
  }
  // Registered only after the flock succeeds, so a failed Acquire leaves no entry behind.
  std::lock_guard guard(registry.mutex);
  registry.held.push_back(held);
  return std::unique_ptr<MachineFolderLock>(new MachineFolderLock(folder, std::move(held)));
}

void SetMachineLockWait(std::chrono::milliseconds wait) { g_wait_ms = wait.count(); }

std::chrono::milliseconds MachineLockWait() { return std::chrono::milliseconds(g_wait_ms.load()); }

}  // namespace platform::sim

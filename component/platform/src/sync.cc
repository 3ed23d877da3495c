#include "platform/sync.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel_object.h"
#include "platform/machine.h"
#include "platform/thread.h"
#include "src/text_conversion.h"
#include "src/wait_lock.h"

namespace platform {
namespace detail {

std::mutex& WaitLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::condition_variable& WaitCondition() {
  static std::condition_variable* condition = new std::condition_variable;
  return *condition;
}
void NotifyWaiters() { WaitCondition().notify_all(); }

}  // namespace detail

namespace {

class EventObject final : public KernelObject {
 public:
  EventObject(bool manual, bool signalled) : manual_reset(manual), state(signalled) {}
  bool IsWaitable() const noexcept override { return true; }
  bool IsSignalledFor(std::uint32_t) const noexcept override { return state; }
  bool Acquire(std::uint32_t) noexcept override {
    if (!manual_reset) state = false;
    return false;
  }
  const bool manual_reset;
  bool state;  // under WaitLock()
};

class SemaphoreObject final : public KernelObject {
 public:
  SemaphoreObject(std::int32_t initial, std::int32_t maximum_count)
      : count(initial), maximum(maximum_count) {}
  bool IsWaitable() const noexcept override { return true; }
  bool IsSignalledFor(std::uint32_t) const noexcept override { return count > 0; }
  bool Acquire(std::uint32_t) noexcept override {
    --count;
    return false;
  }
  std::int32_t count;  // under WaitLock()
  const std::int32_t maximum;
};

// The host-wide part of a named mutex: a shared flock on a lock file, held while this
// process has the object open; the kernel drops it when the process ends.
class HostNameLock {
 public:
  explicit HostNameLock(int fd) : fd_(fd) {}
  ~HostNameLock() { ::close(fd_); }
  HostNameLock(const HostNameLock&) = delete;
  HostNameLock& operator=(const HostNameLock&) = delete;

 private:
  int fd_;
};

class MutexObject;
void RememberOwnedMutex(const std::shared_ptr<MutexObject>& mutex);

class MutexObject final : public KernelObject, public std::enable_shared_from_this<MutexObject> {
 public:
  bool IsWaitable() const noexcept override { return true; }
  bool IsSignalledFor(std::uint32_t thread_id) const noexcept override {
    return owner == 0 || owner == thread_id;
  }
  bool Acquire(std::uint32_t thread_id) noexcept override {
    if (owner == thread_id) {
      ++recursion;
      return false;
    }
    owner = thread_id;
    recursion = 1;
    RememberOwnedMutex(shared_from_this());
    const bool was_abandoned = abandoned;
    abandoned = false;
    return was_abandoned;
  }
  std::uint32_t owner = 0;  // all under WaitLock()
  std::uint32_t recursion = 0;
  bool abandoned = false;
  std::unique_ptr<HostNameLock> host_lock;
};

// Mutexes a thread owns; when the thread ends still owning one, it is abandoned and the
// next waiter gets WAIT_ABANDONED.
struct OwnedMutexes {
  std::vector<std::weak_ptr<MutexObject>> mutexes;
  ~OwnedMutexes() {
    const std::uint32_t self = GetCurrentThreadId();
    std::lock_guard guard(detail::WaitLock());
    for (auto& weak : mutexes) {
      auto mutex = weak.lock();
      if (mutex && mutex->owner == self) {
        mutex->owner = 0;
        mutex->recursion = 0;
        mutex->abandoned = true;
      }
    }
    detail::NotifyWaiters();
  }
};
thread_local OwnedMutexes t_owned_mutexes;

void RememberOwnedMutex(const std::shared_ptr<MutexObject>& mutex) {
  auto& list = t_owned_mutexes.mutexes;
  std::erase_if(list, [](const std::weak_ptr<MutexObject>& weak) { return weak.expired(); });
  list.push_back(mutex);
}

struct NamedObjects {
  std::mutex lock;
  std::map<std::u16string, std::weak_ptr<KernelObject>> objects;
};
NamedObjects& Names() {
  static NamedObjects* names = new NamedObjects;
  return *names;
}

HANDLE Fail(Win32Error error) {
  SetLastError(error);
  return nullptr;
}

// Finds the live object of `name`, or makes one with `create`. Reports ERROR_ALREADY_EXISTS
// for an existing object; `create` may report it too (another process holds the name).
template <typename T, typename Create>
HANDLE OpenOrCreateNamed(const char16_t* name, Create create) {
  if (name == nullptr || *name == u'\0') {
    std::shared_ptr<T> object = create(static_cast<const std::u16string*>(nullptr));
    if (!object) return nullptr;
    HANDLE handle = InsertObject(object);
    if (handle == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    SetLastError(ERROR_SUCCESS);
    return handle;
  }
  const std::u16string key(name);
  NamedObjects& names = Names();
  std::lock_guard guard(names.lock);
  if (auto existing = names.objects[key].lock()) {
    auto typed = std::dynamic_pointer_cast<T>(existing);
    if (!typed) return Fail(ERROR_INVALID_HANDLE);
    HANDLE handle = InsertObject(typed);
    if (handle == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    SetLastError(ERROR_ALREADY_EXISTS);
    return handle;
  }
  SetLastError(ERROR_SUCCESS);
  std::shared_ptr<T> object = create(&key);
  if (!object) return nullptr;
  const Win32Error reported = GetLastError();
  names.objects[key] = object;
  HANDLE handle = InsertObject(object);
  if (handle == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  SetLastError(reported);
  return handle;
}

std::string LockFolder() {
  if (::access("/run/lock", W_OK | X_OK) == 0) return "/run/lock";
  return "/tmp";
}

// Each simulated machine is a Windows of its own, so a named mutex is one per machine:
// the folder of the machine this process runs on (loaded, or named by the environment;
// never loaded for this) goes into the lock file's hash. Programs on two machines of one
// host never meet; processes with no machine share one name for the host.
std::string MachineScope() {
  const std::filesystem::path folder = sim::MachineFolderInUse();
  if (folder.empty()) return {};
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(folder, error);
  if (error) canonical = std::filesystem::absolute(folder, error).lexically_normal();
  if (!canonical.has_filename() && canonical.has_parent_path()) canonical = canonical.parent_path();
  return canonical.string();
}

// A lock-file name that says which mutex it is without letting the name steer the path:
// only [A-Za-z0-9{}_-] pass, everything else becomes '_', and a hash of the full name and
// the machine's scope keeps names that differ only in dropped characters, or live on
// different machines, apart.
std::string LockFileName(std::u16string_view name, const std::string& machine_scope) {
  std::string scope = "any";
  if (name.rfind(u"Global\\", 0) == 0) {
    scope = "global";
    name.remove_prefix(7);
  } else if (name.rfind(u"Local\\", 0) == 0) {
    scope = "local-" + std::to_string(::getuid());
    name.remove_prefix(6);
  }
  std::uint64_t hash = 0xcbf29ce484222325ull;
  std::string readable;
  for (char16_t c : name) {
    hash = (hash ^ static_cast<std::uint64_t>(c)) * 0x100000001b3ull;
    if (readable.size() < 64) {
      const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                         (c >= u'0' && c <= u'9') || c == u'{' || c == u'}' || c == u'-' ||
                         c == u'_';
      readable.push_back(plain ? static_cast<char>(c) : '_');
    }
  }
  for (char c : machine_scope) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return "compat_probe-mutex-" + scope + "-" + readable + "-" + hex + ".lock";
}

// Takes the host-wide share of a named mutex. Sets ERROR_ALREADY_EXISTS when another
// process holds the name. Null on failure (last error set).
std::unique_ptr<HostNameLock> LockHostName(std::u16string_view name, const std::string& machine_scope) {
  const std::string path = LockFolder() + "/" + LockFileName(name, machine_scope);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE);
    return nullptr;
  }
  auto lock = std::make_unique<HostNameLock>(fd);
  // Exclusive first: if nobody else holds the file we are the first. Then everyone keeps
  // a shared lock so the name exists while any process has it open.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    ::flock(fd, LOCK_SH);
    SetLastError(ERROR_SUCCESS);
    return lock;
  }
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return lock;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a first holder converting
  }
  SetLastError(ERROR_BUSY);
  return nullptr;
}

template <typename T>
std::shared_ptr<T> WaitableFromHandle(HANDLE handle) {
  auto object = LookupObjectAs<T>(handle);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

}  // namespace

void InitializeCriticalSection(CRITICAL_SECTION*) noexcept {}
bool InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION*, std::uint32_t) noexcept { return true; }
void DeleteCriticalSection(CRITICAL_SECTION*) noexcept {}
void EnterCriticalSection(CRITICAL_SECTION* section) { section->mutex.lock(); }
bool TryEnterCriticalSection(CRITICAL_SECTION* section) { return section->mutex.try_lock(); }
void LeaveCriticalSection(CRITICAL_SECTION* section) { section->mutex.unlock(); }

HANDLE CreateEventW(const SECURITY_ATTRIBUTES*, bool manual_reset, bool initial_state,
                    const char16_t* name) {
  return OpenOrCreateNamed<EventObject>(name, [&](const std::u16string*) {
    return std::make_shared<EventObject>(manual_reset, initial_state);
  });
}

bool SetEvent(HANDLE event) {
  auto object = WaitableFromHandle<EventObject>(event);
  if (!object) return false;
  std::lock_guard guard(detail::WaitLock());
  object->state = true;
  detail::NotifyWaiters();
  return true;
}

bool ResetEvent(HANDLE event) {
  auto object = WaitableFromHandle<EventObject>(event);
  if (!object) return false;
  std::lock_guard guard(detail::WaitLock());
  object->state = false;
  return true;
}

HANDLE CreateSemaphoreW(const SECURITY_ATTRIBUTES*, std::int32_t initial_count,
                        std::int32_t maximum_count, const char16_t* name) {
  if (maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count)
    return Fail(ERROR_INVALID_PARAMETER);
  return OpenOrCreateNamed<SemaphoreObject>(name, [&](const std::u16string*) {
    return std::make_shared<SemaphoreObject>(initial_count, maximum_count);
  });
}

bool ReleaseSemaphore(HANDLE semaphore, std::int32_t release_count, std::int32_t* previous_count) {
  auto object = WaitableFromHandle<SemaphoreObject>(semaphore);
  if (!object) return false;
  if (release_count <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::lock_guard guard(detail::WaitLock());
  if (release_count > object->maximum - object->count) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return false;
  }
  if (previous_count != nullptr) *previous_count = object->count;
  object->count += release_count;
  detail::NotifyWaiters();
  return true;
}

HANDLE CreateMutexW(const SECURITY_ATTRIBUTES*, bool initial_owner, const char16_t* name) {
  const std::string machine_scope = (name != nullptr && *name != u'\0') ? MachineScope() : std::string();
  bool created_here = false;
  HANDLE handle = OpenOrCreateNamed<MutexObject>(name, [&](const std::u16string* key) {
    auto mutex = std::make_shared<MutexObject>();
    if (key != nullptr) {
      mutex->host_lock = LockHostName(*key, machine_scope);
      if (!mutex->host_lock) mutex.reset();
    }
    created_here = mutex != nullptr;
    return mutex;
  });
  if (handle != nullptr && created_here && initial_owner) {
    const Win32Error reported = GetLastError();
    auto mutex = LookupObjectAs<MutexObject>(handle);
    std::lock_guard guard(detail::WaitLock());
    mutex->Acquire(GetCurrentThreadId());
    SetLastError(reported);
  }
  return handle;
}

bool ReleaseMutex(HANDLE mutex) {
  auto object = WaitableFromHandle<MutexObject>(mutex);
  if (!object) return false;
  std::lock_guard guard(detail::WaitLock());
  if (object->owner != GetCurrentThreadId()) {
    SetLastError(ERROR_NOT_OWNER);
    return false;
  }
  if (--object->recursion == 0) {
    object->owner = 0;
    detail::NotifyWaiters();
  }
  return true;
}

std::uint32_t WaitForMultipleObjects(std::uint32_t count, const HANDLE* handles, bool wait_all,
                                     std::uint32_t milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<KernelObject>> objects;
  std::set<const KernelObject*> distinct;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto object = LookupObject(handles[i]);
    if (!object || !object->IsWaitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    distinct.insert(object.get());
    objects.push_back(std::move(object));
  }
  if (wait_all && distinct.size() != objects.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  const std::uint32_t self = GetCurrentThreadId();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  std::unique_lock guard(detail::WaitLock());
  for (;;) {
    if (wait_all) {
      bool all = true;
      for (const auto& object : objects) all = all && object->IsSignalledFor(self);
      if (all) {
        std::uint32_t result = WAIT_OBJECT_0;
        for (std::uint32_t i = 0; i < count; ++i)
          if (objects[i]->Acquire(self) && result == WAIT_OBJECT_0) result = WAIT_ABANDONED_0 + i;
        return result;
      }
    } else {
      for (std::uint32_t i = 0; i < count; ++i) {
        if (objects[i]->IsSignalledFor(self))
          return (objects[i]->Acquire(self) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
      }
    }
    if (milliseconds == 0) return WAIT_TIMEOUT;
    if (milliseconds == INFINITE) {
      detail::WaitCondition().wait(guard);
    } else if (detail::WaitCondition().wait_until(guard, deadline) == std::cv_status::timeout) {
      // One last look: a signal may have come with the timeout.
      milliseconds = 0;
    }
  }
}

std::uint32_t WaitForSingleObject(HANDLE handle, std::uint32_t milliseconds) {
  return WaitForMultipleObjects(1, &handle, false, milliseconds);
}

std::uint32_t WaitForSingleObjectEx(HANDLE handle, std::uint32_t milliseconds, bool /*alertable*/) {
  return WaitForMultipleObjects(1, &handle, false, milliseconds);
}

}  // namespace platform

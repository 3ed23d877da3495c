/*
 * Keeps a fixed table of open-object entries, each keyed by volume pointer, sector and offset,
 * counting readers and at most one writer; every method holds the mutex while it works. Acquire
 * either joins a matching entry as a reader or claims the first free entry and returns its index
 * as the slot. Release undoes one Acquire on that slot and clears the entry once no reader or
 * writer is left. CanAcquire gives Acquire's answer without changing anything, IsOpen reports the
 * openers, and ReleaseVolume drops every entry of one volume at once.
 */
#include "platform/fatfs/fat_kit.h"

namespace platform::fatfs {

Kit::Kit(std::size_t maxOpenObjects) : entries_(maxOpenObjects) {}

// One shared table of eight entries, built on first use; f_mount falls back to it when
// MountOptions names no kit.
Kit& Kit::Default() {
  static Kit kit(8);
  return kit;
}

std::size_t Kit::OpenObjects() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  // An entry is in use exactly when its volume pointer is non-null.
  for (const Entry& e : entries_) n += e.volume != nullptr;
  return n;
}

FRESULT Kit::CanAcquire(const void* volume, std::uint32_t sector, std::uint32_t offset,
                        bool write) const {
  std::lock_guard lock(mutex_);
  bool freeEntry = false;
  for (const Entry& e : entries_) {
    if (e.volume == volume && e.sector == sector && e.offset == offset) {
      // A writer excludes everyone else: asking to write to an open object, or opening an object
      // held for writing, gives FR_LOCKED.
      return (write || e.writer) ? FR_LOCKED : FR_OK;
    }
    freeEntry |= e.volume == nullptr;
  }
  // FR_TOO_MANY_OPEN_FILES comes only when no entry matches and none is free.
  return freeEntry ? FR_OK : FR_TOO_MANY_OPEN_FILES;
}

FRESULT Kit::Acquire(const void* volume, std::uint32_t sector, std::uint32_t offset, bool write,
                     int* slot) {
  std::lock_guard lock(mutex_);
  int freeEntry = -1;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    if (e.volume == volume && e.sector == sector && e.offset == offset) {
      if (write || e.writer) return FR_LOCKED;
      ++e.readers;
      *slot = int(i);
      return FR_OK;
    }
    if (e.volume == nullptr && freeEntry < 0) freeEntry = int(i);
  }
  if (freeEntry < 0) return FR_TOO_MANY_OPEN_FILES;
  Entry& e = entries_[std::size_t(freeEntry)];
  e.volume = volume;
  e.sector = sector;
  e.offset = offset;
  e.writer = write;
  // A writer's entry starts with no readers, so its single Release with write set frees it.
  e.readers = write ? 0 : 1;
  *slot = freeEntry;
  return FR_OK;
}

void Kit::Release(int slot, bool write) {
  std::lock_guard lock(mutex_);
  // A slot outside the table, such as -1, is ignored.
  if (slot < 0 || std::size_t(slot) >= entries_.size()) return;
  Entry& e = entries_[std::size_t(slot)];
  if (write) {
    e.writer = false;
  } else if (e.readers > 0) {
    --e.readers;
  }
  // Resetting to a default Entry sets volume to null, which marks the entry free.
  if (!e.writer && e.readers == 0) e = Entry{};
}

bool Kit::IsOpen(const void* volume, std::uint32_t sector, std::uint32_t offset,
                 std::uint32_t* openers) const {
  std::lock_guard lock(mutex_);
  for (const Entry& e : entries_) {
    if (e.volume == volume && e.sector == sector && e.offset == offset) {
      if (openers) *openers = e.readers + (e.writer ? 1 : 0);
      return true;
    }
  }
  if (openers) *openers = 0;
  return false;
}

void Kit::ReleaseVolume(const void* volume) {
  std::lock_guard lock(mutex_);
  for (Entry& e : entries_) {
    // Called from the FATFS destructor, so a destroyed volume leaves no entries occupying slots.
    if (e.volume == volume) e = Entry{};
  }
}

const char* ResultName(FRESULT result) {
  static const char* const kNames[] = {
      "FR_OK",           "FR_DISK_ERR",         "FR_INT_ERR",         "FR_NOT_READY",
      "FR_NO_FILE",      "FR_NO_PATH",          "FR_INVALID_NAME",    "FR_DENIED",
      "FR_EXIST",        "FR_INVALID_OBJECT",   "FR_WRITE_PROTECTED", "FR_INVALID_DRIVE",
      "FR_NOT_ENABLED",  "FR_NO_FILESYSTEM",    "FR_MKFS_ABORTED",    "FR_TIMEOUT",
      "FR_LOCKED",       "FR_NOT_ENOUGH_CORE",  "FR_TOO_MANY_OPEN_FILES",
      "FR_INVALID_PARAMETER"};
  const int i = int(result);
  // Indexed by the enum value, so the names must stay in enum order; any value outside the 20
  // names gives "FR_?".
  return (i >= 0 && i < int(sizeof kNames / sizeof kNames[0])) ? kNames[i] : "FR_?";
}

}  // namespace platform::fatfs

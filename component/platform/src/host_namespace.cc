/*
 * Maps a Windows-style file namespace onto host files below a root folder, turning errno values
 * into Win32 errors and stat data into Windows attributes and times. HostNamespace builds a host
 * path from the path elements, applies the disposition, folder and read-only rules, and records
 * each successful open in files_, keyed by device and inode, so later opens, deletes and renames
 * can be refused when Windows-style sharing modes conflict. Each HostFile holds an iterator to its
 * own OpenEntry and a shared pointer to its namespace. Closing a HostFile calls Release, which
 * drops the entry and, after the last open of a delete-pending file, unlinks its current name. The
 * namespace mutex guards files_ across the check-then-act steps of Open, DeleteFile, Move,
 * RenameOpenFile, RemoveDirectory and Release.
 */
#include "src/host_namespace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <list>
#include <map>
#include <mutex>

#include "platform/file.h"
#include "src/text_conversion.h"

namespace platform {

// Reduces each side's access mask to three uses: read (read data or execute), write (write or
// append) and delete. It reports a clash when either side wants a use that the other side's share
// mask leaves out. Example: an existing open with READ access and share READ, then a new open
// asking for WRITE: wanted.write is set and existing_share lacks FILE_SHARE_WRITE, so the result
// is true.
bool SharingConflicts(std::uint32_t existing_access, std::uint32_t existing_share,
                      std::uint32_t new_access, std::uint32_t new_share) noexcept {
  struct Uses {
    bool read, write, remove;
  };
  auto uses = [](std::uint32_t access) {
    return Uses{(access & (FILE_READ_DATA | FILE_EXECUTE)) != 0,
                (access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0, (access & DELETE) != 0};
  };
  const Uses existing = uses(existing_access);
  const Uses wanted = uses(new_access);
  // An open that reads, writes and deletes nothing, such as one asking only for attributes,
  // neither blocks nor is blocked.
  if (!(existing.read || existing.write || existing.remove)) return false;
  if (!(wanted.read || wanted.write || wanted.remove)) return false;
  return (wanted.read && !(existing_share & FILE_SHARE_READ)) ||
         (wanted.write && !(existing_share & FILE_SHARE_WRITE)) ||
         (wanted.remove && !(existing_share & FILE_SHARE_DELETE)) ||
         (existing.read && !(new_share & FILE_SHARE_READ)) ||
         (existing.write && !(new_share & FILE_SHARE_WRITE)) ||
         (existing.remove && !(new_share & FILE_SHARE_DELETE));
}

namespace detail {
namespace {

// Several host codes share one result, e.g. EACCES, EPERM and EISDIR all become access denied; any
// code not listed becomes ERROR_GEN_FAILURE.
Win32Error FromErrno(int error) {
  switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBUSY: return ERROR_BUSY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    default: return ERROR_GEN_FAILURE;
  }
}

// FILETIME counts 100-nanosecond ticks since 1601, so the seconds are shifted by the 1601-to-1970
// gap and scaled by ten million, and the nanoseconds are divided by 100. Example: 1 s and 500 ns
// after 1970 gives (1 + 11644473600) * 10000000 + 5. Times before 1601 clamp to zero, and the
// result is split into low and high 32-bit halves.
FILETIME ToFileTime(const timespec& time) {
  constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
  const std::int64_t ticks = (static_cast<std::int64_t>(time.tv_sec) + kSecondsFrom1601To1970) *
                                 10'000'000 + time.tv_nsec / 100;
  const auto value = static_cast<std::uint64_t>(std::max<std::int64_t>(ticks, 0));
  return FILETIME{static_cast<std::uint32_t>(value), static_cast<std::uint32_t>(value >> 32)};
}

// Flags can combine: a read-only regular file gets READONLY plus ARCHIVE. FILE_ATTRIBUTE_NORMAL is
// returned only when no flag applies, e.g. for a writable FIFO.
std::uint32_t AttributesOf(const struct stat& status, bool is_link) {
  std::uint32_t attributes = 0;
  if (S_ISDIR(status.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (is_link) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  if ((status.st_mode & S_IWUSR) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  if (S_ISREG(status.st_mode)) attributes |= FILE_ATTRIBUTE_ARCHIVE;
  return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

// The defaulted three-way comparison orders by device, then inode, and also supplies ==, which
// lets Identity key std::map and be compared directly.
struct Identity {
  dev_t device;
  ino_t inode;
  auto operator<=>(const Identity&) const = default;
};

// There is one entry per live HostFile, holding the masks it asked for and whether closing it must
// remove the file.
struct OpenEntry {
  std::uint32_t access;
  std::uint32_t share;
  bool delete_on_close;
};

// The opens of one file, keyed by its host identity so that two names of one file
// (hard links, "a" and ".\a") share one record.
struct OpenFile {
  // A list, so the iterator each HostFile keeps stays valid while other entries are added or
  // erased.
  std::list<OpenEntry> opens;
  std::string host_path;  // where delete-on-close removes it; follows renames
  // Set by Release when any delete-on-close open goes. From then on, new opens, deletes and
  // renames of this identity are refused until the record is erased.
  bool delete_pending = false;
};

class HostNamespace;

// Forwards reads, writes and size calls to its descriptor. On Close or destruction it hands its
// OpenEntry back to the owner; owner_ keeps the namespace alive while the file is open.
class HostFile final : public FileObject {
 public:
  HostFile(std::shared_ptr<HostNamespace> owner, int fd, Identity identity,
           std::list<OpenEntry>::iterator entry, bool write_through)
      : owner_(std::move(owner)), fd_(fd), identity_(identity), entry_(entry),
        write_through_(write_through) {}
  ~HostFile() override { Close(); }

  Win32Error ReadAt(std::uint64_t offset, void* buffer, std::uint32_t size,
                    std::uint32_t& done) override {
    done = 0;
    auto* bytes = static_cast<char*>(buffer);
    while (done < size) {
      // pread may return fewer bytes than asked, so the loop resumes at offset + done.
      const ssize_t n = ::pread(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        // On a folder descriptor pread fails with EISDIR, which is reported as
        // ERROR_INVALID_FUNCTION instead of the access denied that FromErrno would give.
        return errno == EISDIR ? ERROR_INVALID_FUNCTION : FromErrno(errno);
      }
      // End of file stops early with success, leaving done shorter than size.
      if (n == 0) break;
      done += static_cast<std::uint32_t>(n);
    }
    return ERROR_SUCCESS;
  }

  // If an error stops the loop, done still counts the bytes already written. With write-through,
  // fdatasync runs once after the last chunk, so a failed sync fails the whole call.
  Win32Error WriteAt(std::uint64_t offset, const void* buffer, std::uint32_t size,
                     std::uint32_t& done) override {
    done = 0;
    const auto* bytes = static_cast<const char*>(buffer);
    while (done < size) {
      const ssize_t n = ::pwrite(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return FromErrno(errno);
      }
      done += static_cast<std::uint32_t>(n);
    }
    if (write_through_ && ::fdatasync(fd_) != 0) return FromErrno(errno);
    return ERROR_SUCCESS;
  }

  Win32Error GetSize(std::uint64_t& size) override {
    struct stat status {};
    if (::fstat(fd_, &status) != 0) return FromErrno(errno);
    // A folder reports size zero, whatever st_size says.
    size = S_ISDIR(status.st_mode) ? 0 : static_cast<std::uint64_t>(status.st_size);
    return ERROR_SUCCESS;
  }

  Win32Error SetSize(std::uint64_t size) override {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return FromErrno(errno);
    return ERROR_SUCCESS;
  }

  Win32Error Flush() override {
    // fsync fails with EINVAL on descriptors that cannot be synced; that case counts as success.
    if (::fsync(fd_) != 0) return errno == EINVAL ? ERROR_SUCCESS : FromErrno(errno);
    return ERROR_SUCCESS;
  }

  void Close() noexcept override;
  const Identity& identity() const noexcept { return identity_; }

 private:
  std::shared_ptr<HostNamespace> owner_;
  // Set to -1 by Close, so the destructor's Close after an explicit one does nothing.
  int fd_;
  Identity identity_;
  // Points into the opens list of identity_'s record and stays valid until Release erases it.
  std::list<OpenEntry>::iterator entry_;
  bool write_through_;
};

// Uses enable_shared_from_this so Open can give each HostFile a shared owner, which requires the
// namespace itself to be held by a shared_ptr, as CreateHostNamespace does.
class HostNamespace final : public FileNamespace,
                            public std::enable_shared_from_this<HostNamespace> {
 public:
  explicit HostNamespace(std::string root) : root_(std::move(root)) {}

  // Everything is checked before anything on disk changes: existence, disposition, folder and
  // read-only rules, then sharing, all under the lock. Only after that is the file opened,
  // truncated if asked, and recorded. created is true only when this call made the file.
  Win32Error Open(const PathElements& path, const OpenParameters& parameters,
                  std::shared_ptr<FileObject>& file, bool& created) override {
    created = false;
    std::string host;
    if (Win32Error error = HostPath(path, host); error != ERROR_SUCCESS) return error;
    const std::uint32_t disposition = parameters.disposition;
    const std::uint32_t access = parameters.access;
    const bool wants_write = (access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;

    std::lock_guard guard(lock_);
    struct stat status {};
    const bool exists = ::stat(host.c_str(), &status) == 0;
    // A stat failure other than absence, e.g. a permission error, is reported as that error and
    // not as a missing file.
    if (!exists && errno != ENOENT) return FromErrno(errno);
    // OPEN_EXISTING and TRUNCATE_EXISTING need the file; the other dispositions create it when it
    // is absent.
    if (!exists && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING))
      return MissingNodeError(host);
    if (exists) {
      if (disposition == CREATE_NEW) return ERROR_FILE_EXISTS;
      if (S_ISDIR(status.st_mode)) {
        // Folders open only with backup semantics, and never for writing, replacing or truncation.
        if ((parameters.flags_and_attributes & FILE_FLAG_BACKUP_SEMANTICS) == 0 || wants_write ||
            disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)
          return ERROR_ACCESS_DENIED;
      } else if ((status.st_mode & S_IWUSR) == 0 &&
                 (wants_write || (access & DELETE) || disposition == CREATE_ALWAYS ||
                  disposition == TRUNCATE_EXISTING)) {
        return ERROR_ACCESS_DENIED;  // read-only file
      }
      // Sharing is checked against every live open of the same device and inode, whatever name it
      // was opened by.
      auto known = files_.find(Identity{status.st_dev, status.st_ino});
      if (known != files_.end()) {
        if (known->second.delete_pending) return ERROR_ACCESS_DENIED;
        for (const OpenEntry& open : known->second.opens)
          if (SharingConflicts(open.access, open.share, access, parameters.share))
            return ERROR_SHARING_VIOLATION;
      }
    }

    // Read-only access opens O_RDONLY; DELETE access alone does not ask the host for write access.
    int flags = O_CLOEXEC | (wants_write ? O_RDWR : O_RDONLY);
    if (!exists) {
      // O_EXCL makes the create fail if the name appeared since the stat above; that failure is
      // reported as ERROR_FILE_EXISTS below.
      flags |= O_CREAT | O_EXCL;
    }
    // Used only when creating. A file asked to be read-only gets no write bits, and the process
    // umask can clear more.
    const mode_t mode =
        (parameters.flags_and_attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    const int fd = ::open(host.c_str(), flags, mode);
    if (fd < 0) {
      if (errno == ENOENT) return MissingNodeError(host);
      if (errno == EEXIST) return ERROR_FILE_EXISTS;  // lost a race with another creator
      return FromErrno(errno);
    }
    created = !exists;
    struct stat opened {};
    ::fstat(fd, &opened);
    const Identity identity{opened.st_dev, opened.st_ino};
    // Truncation comes after the sharing check so a refused open changes nothing.
    if (exists && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) &&
        ::ftruncate(fd, 0) != 0) {
      const Win32Error error = FromErrno(errno);
      ::close(fd);
      return error;
    }
    // operator[] makes the record on the first open of this identity. host_path takes the name
    // used now, so a later delete-on-close removes that name.
    OpenFile& record = files_[identity];
    record.host_path = host;
    record.opens.push_back(OpenEntry{access, parameters.share,
                                     (parameters.flags_and_attributes & FILE_FLAG_DELETE_ON_CLOSE) != 0});
    // The HostFile keeps an iterator to the entry just appended.
    file = std::make_shared<HostFile>(shared_from_this(), fd, identity, std::prev(record.opens.end()),
                                      (parameters.flags_and_attributes & FILE_FLAG_WRITE_THROUGH) != 0);
    return ERROR_SUCCESS;
  }

  // lstat lets a link be seen as a link; its target's status replaces the link's own when the
  // target exists. A dangling link is described by its own status.
  Win32Error GetAttributes(const PathElements& path, std::uint32_t& attributes) override {
    std::string host;
    if (Win32Error error = HostPath(path, host); error != ERROR_SUCCESS) return error;
    struct stat status {};
    if (::lstat(host.c_str(), &status) != 0)
      return errno == ENOENT ? MissingNodeError(host) : FromErrno(errno);
    const bool is_link = S_ISLNK(status.st_mode);
    if (is_link) {
      struct stat target {};
      if (::stat(host.c_str(), &target) == 0) status = target;
    }
    attributes = AttributesOf(status, is_link);
    return ERROR_SUCCESS;
  }

  // Takes no lock and does not look at open handles. Setting READONLY removes all three write
  // bits, while clearing it adds back only the owner's. Example: mode 0644 with READONLY becomes
  // 0444, and clearing it gives 0644.
  Win32Error SetAttributes(const PathElements& path, std::uint32_t attributes) override {
    std::string host;
    if (Win32Error error = HostPath(path, host); error != ERROR_SUCCESS) return error;
    struct stat status {};
    if (::stat(host.c_str(), &status) != 0)
      return errno == ENOENT ? MissingNodeError(host) : FromErrno(errno);
    // Only the read-only bit has a host form; hidden, system and archive are accepted
    // and not kept.
    mode_t mode = status.st_mode & 07777;
    if (attributes & FILE_ATTRIBUTE_READONLY) {
      mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    } else {
      mode |= S_IWUSR;
    }
    if (::chmod(host.c_str(), mode) != 0) return FromErrno(errno);
    return ERROR_SUCCESS;
  }

  // Refuses folders and read-only files; a link is removed whatever its own mode. Then refuses
  // when an open does not share delete or a delete is pending. unlink removes only this name.
  Win32Error DeleteFile(const PathElements& path) override {
    std::string host;
    if (Win32Error error = HostPath(path, host); error != ERROR_SUCCESS) return error;
    std::lock_guard guard(lock_);
    struct stat status {};
    if (::lstat(host.c_str(), &status) != 0)
      return errno == ENOENT ? MissingNodeError(host) : FromErrno(errno);
    if (S_ISDIR(status.st_mode)) return ERROR_ACCESS_DENIED;
    if (!S_ISLNK(status.st_mode) && (status.st_mode & S_IWUSR) == 0) return ERROR_ACCESS_DENIED;
    if (Win32Error error = CheckDeleteAccess(Identity{status.st_dev, status.st_ino});
        error != ERROR_SUCCESS)
      return error;
    if (::unlink(host.c_str()) != 0) return FromErrno(errno);
    return ERROR_SUCCESS;
  }

  // Both host paths are built before the lock is taken; MoveLocked then applies the sharing check.
  Win32Error Move(const PathElements& from, const PathElements& to, std::uint32_t flags) override {
    std::string source;
    std::string target;
    if (Win32Error error = HostPath(from, source); error != ERROR_SUCCESS) return error;
    if (Win32Error error = HostPath(to, target); error != ERROR_SUCCESS) return error;
    std::lock_guard guard(lock_);
    return MoveLocked(source, target, flags, true);
  }

  Win32Error RenameOpenFile(FileObject& file, const PathElements& to,
                            bool replace_if_exists) override;

  // The caller holds lock_. check_sharing is false when the mover is an open handle that already
  // owns DELETE access.
  Win32Error MoveLocked(const std::string& source, const std::string& target, std::uint32_t flags,
                        bool check_sharing) {
    struct stat source_status {};
    if (::lstat(source.c_str(), &source_status) != 0)
      return errno == ENOENT ? MissingNodeError(source) : FromErrno(errno);
    const Identity source_identity{source_status.st_dev, source_status.st_ino};
    if (Win32Error error = check_sharing ? CheckDeleteAccess(source_identity) : ERROR_SUCCESS;
        error != ERROR_SUCCESS)
      return error;
    struct stat target_status {};
    if (::lstat(target.c_str(), &target_status) == 0) {
      const Identity target_identity{target_status.st_dev, target_status.st_ino};
      // A target with the same identity as the source, such as the same name or another hard link,
      // skips the replace checks.
      if (target_identity != source_identity) {
        if ((flags & MOVEFILE_REPLACE_EXISTING) == 0) return ERROR_ALREADY_EXISTS;
        // Replacing is refused when either side is a folder, the target is read-only, or the
        // target has any open.
        if (S_ISDIR(target_status.st_mode) || S_ISDIR(source_status.st_mode) ||
            (target_status.st_mode & S_IWUSR) == 0 || files_.count(target_identity) != 0)
          return ERROR_ACCESS_DENIED;
      }
    } else if (errno == ENOENT) {
      // Checks that the parent folder of a missing target exists. When the only slash is the first
      // character the parent is empty and / is checked instead, e.g. /a checks /.
      const std::string parent = target.substr(0, target.find_last_of('/'));
      struct stat parent_status {};
      if (::stat(parent.empty() ? "/" : parent.c_str(), &parent_status) != 0 ||
          !S_ISDIR(parent_status.st_mode))
        return ERROR_PATH_NOT_FOUND;
    }
    if (::rename(source.c_str(), target.c_str()) != 0) return FromErrno(errno);
    // The open record follows the rename, so a later delete-on-close removes the new name.
    if (auto known = files_.find(source_identity); known != files_.end())
      known->second.host_path = target;
    // Flushes the target's folder so the rename itself is written through.
    if (flags & MOVEFILE_WRITE_THROUGH) SyncParentOf(target);
    return ERROR_SUCCESS;
  }

  Win32Error CreateDirectory(const PathElements& path) override {
    std::string host;
    if (Win32Error error = HostPath(path, host); error != ERROR_SUCCESS) return error;
    // The empty path is the root itself and can be neither made nor removed.
    if (path.empty()) return ERROR_ACCESS_DENIED;
    // A missing parent gives ERROR_PATH_NOT_FOUND directly, without MissingNodeError's parent
    // check.
    if (::mkdir(host.c_str(), 0777) != 0)
      return errno == ENOENT ? ERROR_PATH_NOT_FOUND : FromErrno(errno);
    return ERROR_SUCCESS;
  }

  // A real folder must pass the delete sharing check. rmdir refuses a non-empty folder with
  // ENOTEMPTY, which becomes ERROR_DIR_NOT_EMPTY.
  Win32Error RemoveDirectory(const PathElements& path) override {
    std::string host;
    if (Win32Error error = HostPath(path, host); error != ERROR_SUCCESS) return error;
    if (path.empty()) return ERROR_ACCESS_DENIED;
    std::lock_guard guard(lock_);
    struct stat status {};
    if (::lstat(host.c_str(), &status) != 0)
      return errno == ENOENT ? MissingNodeError(host) : FromErrno(errno);
    if (S_ISLNK(status.st_mode)) {
      // A link to a folder stands for a junction: it goes, its target stays.
      struct stat target {};
      // Only a link whose target is a folder is removed here; a link to anything else, or a
      // dangling link, gives ERROR_DIRECTORY.
      if (::stat(host.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return ERROR_DIRECTORY;
      if (::unlink(host.c_str()) != 0) return FromErrno(errno);
      return ERROR_SUCCESS;
    }
    if (!S_ISDIR(status.st_mode)) return ERROR_DIRECTORY;
    if (Win32Error error = CheckDeleteAccess(Identity{status.st_dev, status.st_ino});
        error != ERROR_SUCCESS)
      return error;
    if (::rmdir(host.c_str()) != 0) return FromErrno(errno);
    return ERROR_SUCCESS;
  }

  // Children are gathered into found and sorted, then appended after "." and "..". entries is
  // cleared first, so on error it stays empty.
  Win32Error ListDirectory(const PathElements& path,
                           std::vector<DirectoryEntry>& entries) override {
    entries.clear();
    std::string host;
    if (Win32Error error = HostPath(path, host); error != ERROR_SUCCESS) return error;
    DIR* directory = ::opendir(host.c_str());
    if (directory == nullptr) {
      if (errno == ENOENT) return MissingNodeError(host);
      return errno == ENOTDIR ? ERROR_DIRECTORY : FromErrno(errno);
    }
    std::vector<DirectoryEntry> found;
    while (const dirent* item = ::readdir(directory)) {
      const std::string name = item->d_name;
      if (name == "." || name == "..") continue;
      auto wide = Utf8ToUtf16(name);
      if (!wide) continue;  // a host name with no UTF-16 form is invisible here
      struct stat status {};
      // Does not follow links, so Describe can see the link and then describe its target. An entry
      // that vanished since readdir is skipped.
      if (::fstatat(::dirfd(directory), item->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
      found.push_back(Describe(*wide, status, host + "/" + name));
    }
    ::closedir(directory);
    // Compares the UTF-16 names unit by unit after AsciiUpper, so names differing only in letter
    // case that AsciiUpper maps sort together.
    std::sort(found.begin(), found.end(), [](const DirectoryEntry& a, const DirectoryEntry& b) {
      return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                          [](char16_t x, char16_t y) { return AsciiUpper(x) < AsciiUpper(y); });
    });
    // A root directory has no "." and ".." entries, as on Windows; every other one lists
    // them first.
    if (!path.empty()) {
      struct stat self {};
      struct stat parent {};
      ::stat(host.c_str(), &self);
      ::stat((host + "/..").c_str(), &parent);
      // "." describes the folder itself, and ".." the folder reached through host + "/..".
      entries.push_back(Describe(u".", self, host));
      entries.push_back(Describe(u"..", parent, host));
    }
    entries.insert(entries.end(), found.begin(), found.end());
    return ERROR_SUCCESS;
  }

  // Called from HostFile::Close under the lock. A delete-on-close open marks the file pending even
  // while others remain. The name is removed only after the last open goes, and only if it still
  // resolves to this device and inode, so a different file now holding the name survives. Erasing
  // the record lets a later open of the identity start fresh.
  void Release(const Identity& identity, std::list<OpenEntry>::iterator entry) noexcept {
    std::lock_guard guard(lock_);
    auto known = files_.find(identity);
    if (known == files_.end()) return;
    if (entry->delete_on_close) known->second.delete_pending = true;
    known->second.opens.erase(entry);
    if (!known->second.opens.empty()) return;
    if (known->second.delete_pending) {
      // Remove the name only while it still names this file.
      struct stat status {};
      const std::string& host = known->second.host_path;
      if (::lstat(host.c_str(), &status) == 0 && Identity{status.st_dev, status.st_ino} == identity)
        ::unlink(host.c_str());
    }
    files_.erase(known);
  }

 private:
  // Appends each element to root_ as UTF-8, adding a slash only where one is missing. Example:
  // root /r and elements a, b give /r/a/b, and an empty path gives root_ itself. Elements with no
  // UTF-8 form, a slash, "." or ".." give ERROR_INVALID_NAME.
  Win32Error HostPath(const PathElements& path, std::string& host) const {
    host = root_;
    for (const std::u16string& element : path) {
      auto narrow = Utf16ToUtf8(element);
      if (!narrow || narrow->find('/') != std::string::npos || *narrow == ".." || *narrow == ".")
        return ERROR_INVALID_NAME;
      if (host.empty() || host.back() != '/') host += '/';
      host += *narrow;
    }
    return ERROR_SUCCESS;
  }

  // ERROR_FILE_NOT_FOUND when the folder that should hold `host` exists, else
  // ERROR_PATH_NOT_FOUND: callers branch on the difference.
  static Win32Error MissingNodeError(const std::string& host) {
    const std::size_t slash = host.find_last_of('/');
    // Example: for /r/a/b the parent /r/a is checked; a slash at position 0 makes the parent /.
    const std::string parent = slash == 0 ? "/" : host.substr(0, slash);
    struct stat status {};
    if (::stat(parent.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return ERROR_FILE_NOT_FOUND;
    return ERROR_PATH_NOT_FOUND;
  }

  // Deleting or renaming opens the file with DELETE access and full sharing.
  Win32Error CheckDeleteAccess(const Identity& identity) const {
    auto known = files_.find(identity);
    // A file with no open has no record and passes; a pending delete is refused outright.
    if (known == files_.end()) return ERROR_SUCCESS;
    if (known->second.delete_pending) return ERROR_ACCESS_DENIED;
    for (const OpenEntry& open : known->second.opens)
      if (SharingConflicts(open.access, open.share, DELETE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
        return ERROR_SHARING_VIOLATION;
    return ERROR_SUCCESS;
  }

  // For a link, the target's status replaces the link's. Size is given only for regular files.
  // creation_time comes from st_ctim, the host's status-change time.
  static DirectoryEntry Describe(std::u16string name, const struct stat& status,
                                 const std::string& host) {
    DirectoryEntry entry;
    entry.name = std::move(name);
    struct stat shown = status;
    const bool is_link = S_ISLNK(status.st_mode);
    if (is_link) ::stat(host.c_str(), &shown);
    entry.attributes = AttributesOf(shown, is_link);
    entry.size = S_ISREG(shown.st_mode) ? static_cast<std::uint64_t>(shown.st_size) : 0;
    entry.creation_time = ToFileTime(shown.st_ctim);
    entry.last_access_time = ToFileTime(shown.st_atim);
    entry.last_write_time = ToFileTime(shown.st_mtim);
    return entry;
  }

  // Opening and syncing the folder are best effort: their failures are ignored.
  static void SyncParentOf(const std::string& host) {
    const std::size_t slash = host.find_last_of('/');
    const std::string parent = slash == 0 ? "/" : host.substr(0, slash);
    const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
  }

  std::string root_;
  std::mutex lock_;
  // Holds one record per identity with at least one open; Open adds records, Release removes them,
  // and lock_ guards them.
  std::map<Identity, OpenFile> files_;
};

// The source name comes from the record, which follows earlier renames, not from any path the
// handle was opened by. A FileObject of another type gives ERROR_INVALID_HANDLE.
Win32Error HostNamespace::RenameOpenFile(FileObject& file, const PathElements& to,
                                         bool replace_if_exists) {
  auto* host_file = dynamic_cast<HostFile*>(&file);
  if (host_file == nullptr) return ERROR_INVALID_HANDLE;
  std::string target;
  if (Win32Error error = HostPath(to, target); error != ERROR_SUCCESS) return error;
  std::lock_guard guard(lock_);
  auto known = files_.find(host_file->identity());
  if (known == files_.end()) return ERROR_INVALID_HANDLE;
  const std::string source = known->second.host_path;
  // Every other open of the file already shares delete access with this handle's DELETE.
  return MoveLocked(source, target, replace_if_exists ? MOVEFILE_REPLACE_EXISTING : 0, false);
}

void HostFile::Close() noexcept {
  // A closed file has fd_ -1 and does nothing, so Release runs at most once per HostFile.
  if (fd_ < 0) return;
  // Release the sharing record before the descriptor so the identity cannot be reused
  // by another file while still listed.
  owner_->Release(identity_, entry_);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace

std::shared_ptr<FileNamespace> CreateHostNamespace(const std::string& host_root) {
  // make_shared is needed because Open calls shared_from_this.
  return std::make_shared<HostNamespace>(host_root);
}

}  // namespace detail
}  // namespace platform

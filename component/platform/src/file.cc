/*
 * Implements the Win32 file calls on top of the path resolver and its file namespaces. Path-based
 * calls first ask the fault injector, then resolve the name to an owning namespace plus parsed
 * elements and forward to that owner. Handle-based calls look up a FileHandle in the kernel object
 * table and work through its FileObject, granted access and position. That position is changed
 * only under the handle's position_lock, so reads, writes, seeks and truncation on one handle take
 * turns. Failures return false, INVALID_HANDLE_VALUE or INVALID_FILE_ATTRIBUTES, with the reason
 * in the last error.
 */
#include "platform/file.h"

#include <cstddef>
#include <mutex>
#include <string>

#include "platform/kernel_object.h"
#include "platform/path_resolver.h"
#include "src/file_handle.h"
#include "src/injected_file_fault.h"

namespace platform {
namespace {

// Generic rights in terms of the specific ones that sharing and handle checks use.
std::uint32_t MapGenericAccess(std::uint32_t access) {
  // The generic bits are removed and any specific bits pass through. GENERIC_READ alone becomes
  // FILE_READ_DATA, FILE_READ_ATTRIBUTES, FILE_READ_EA, READ_CONTROL and SYNCHRONIZE.
  std::uint32_t mapped = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
  if (access & (GENERIC_READ | GENERIC_ALL))
    mapped |= FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_READ_EA | READ_CONTROL | SYNCHRONIZE;
  if (access & (GENERIC_WRITE | GENERIC_ALL))
    mapped |= FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA |
              READ_CONTROL | SYNCHRONIZE;
  if (access & (GENERIC_EXECUTE | GENERIC_ALL))
    mapped |= FILE_EXECUTE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
  // Only GENERIC_ALL adds DELETE among the generic rights.
  if (access & GENERIC_ALL) mapped |= DELETE;
  return mapped;
}

// Lets each error path set the last error and return false in one statement.
bool Fail(Win32Error error) {
  SetLastError(error);
  return false;
}

// Whether a test planned this call to fail (platform/file_fault.h); the last error is then set.
bool Injected(sim::FileOperation operation, const char16_t* path = nullptr) {
  // The injector counts this call even when no fault is planned for it.
  const Win32Error error = detail::InjectedFileFault(operation, path);
  if (error == ERROR_SUCCESS) return false;
  SetLastError(error);
  return true;
}

// Resolves `path` and reports a failure through the last error.
bool Resolve(const char16_t* path, ResolvedPath& resolved) {
  // A null path is refused here, before it reaches ResolvePath.
  if (path == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (Win32Error error = ResolvePath(path, resolved); error != ERROR_SUCCESS) return Fail(error);
  return true;
}

// Gives null, with ERROR_INVALID_HANDLE set, when the handle does not yield a FileHandle.
std::shared_ptr<detail::FileHandle> FileFromHandle(HANDLE handle) {
  auto file = LookupObjectAs<detail::FileHandle>(handle);
  if (!file) SetLastError(ERROR_INVALID_HANDLE);
  return file;
}

}  // namespace

HANDLE CreateFileW(const char16_t* file_name, std::uint32_t desired_access,
                   std::uint32_t share_mode, const SECURITY_ATTRIBUTES* /*security_attributes*/,
                   std::uint32_t creation_disposition, std::uint32_t flags_and_attributes,
                   HANDLE template_file) {
  // The fault check runs before any argument check, so a planned open failure is returned even for
  // bad arguments.
  if (Injected(sim::FileOperation::kOpen, file_name)) return INVALID_HANDLE_VALUE;
  // Overlapped I/O, template files and share bits beyond read, write and delete are refused.
  if (creation_disposition < CREATE_NEW || creation_disposition > TRUNCATE_EXISTING ||
      (flags_and_attributes & FILE_FLAG_OVERLAPPED) || template_file != nullptr ||
      (share_mode & ~(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  OpenParameters parameters;
  parameters.access = MapGenericAccess(desired_access);
  // Delete-on-close needs DELETE, so that right is added to the access granted to the handle.
  if (flags_and_attributes & FILE_FLAG_DELETE_ON_CLOSE) parameters.access |= DELETE;
  // Checked after mapping, so GENERIC_WRITE is enough for TRUNCATE_EXISTING.
  if (creation_disposition == TRUNCATE_EXISTING && (parameters.access & FILE_WRITE_DATA) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  parameters.share = share_mode;
  parameters.disposition = creation_disposition;
  parameters.flags_and_attributes = flags_and_attributes;

  ResolvedPath resolved;
  if (!Resolve(file_name, resolved)) return INVALID_HANDLE_VALUE;
  std::shared_ptr<FileObject> object;
  bool created = false;
  if (Win32Error error = resolved.owner->Open(resolved.parsed.elements, parameters, object, created);
      error != ERROR_SUCCESS) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  // If insertion gives no handle, no handle will ever close the freshly opened object, so it is
  // closed here.
  HANDLE handle = InsertObject(std::make_shared<detail::FileHandle>(object, parameters.access, resolved));
  if (handle == nullptr) {
    object->Close();
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return INVALID_HANDLE_VALUE;
  }
  // An existing file that CREATE_ALWAYS or OPEN_ALWAYS opened is reported as on Windows.
  const bool reports_existing =
      !created && (creation_disposition == CREATE_ALWAYS || creation_disposition == OPEN_ALWAYS);
  // Success sets the last error explicitly, so callers can tell a new file from an existing one.
  SetLastError(reports_existing ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

bool ReadFile(HANDLE file, void* buffer, std::uint32_t bytes_to_read, std::uint32_t* bytes_read,
              void* overlapped) {
  // The count is zeroed first so that every failure path reports 0 bytes.
  if (bytes_read != nullptr) *bytes_read = 0;
  if (Injected(sim::FileOperation::kRead)) return false;
  auto handle = FileFromHandle(file);
  if (!handle) return false;
  // A zero-length request may pass a null buffer.
  if (overlapped != nullptr || (buffer == nullptr && bytes_to_read != 0))
    return Fail(ERROR_INVALID_PARAMETER);
  if ((handle->access & FILE_READ_DATA) == 0) return Fail(ERROR_ACCESS_DENIED);
  // The lock is held across ReadAt so that two reads on one handle cannot use the same position.
  std::lock_guard guard(handle->position_lock);
  std::uint32_t done = 0;
  if (Win32Error error = handle->object->ReadAt(handle->position, buffer, bytes_to_read, done);
      error != ERROR_SUCCESS)
    return Fail(error);
  // The position moves by the bytes actually read, not by the number requested.
  handle->position += done;
  if (bytes_read != nullptr) *bytes_read = done;
  return true;
}

bool WriteFile(HANDLE file, const void* buffer, std::uint32_t bytes_to_write,
               std::uint32_t* bytes_written, void* overlapped) {
  if (bytes_written != nullptr) *bytes_written = 0;
  if (Injected(sim::FileOperation::kWrite)) return false;
  auto handle = FileFromHandle(file);
  if (!handle) return false;
  if (overlapped != nullptr || (buffer == nullptr && bytes_to_write != 0))
    return Fail(ERROR_INVALID_PARAMETER);
  // Either write or append access is enough to write.
  if ((handle->access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) == 0) return Fail(ERROR_ACCESS_DENIED);
  std::lock_guard guard(handle->position_lock);
  // For append-only access, the position is set to the current size, say 100, before each write,
  // whatever an earlier seek set.
  if ((handle->access & FILE_WRITE_DATA) == 0) {
    // Append-only access always writes at the end.
    std::uint64_t size = 0;
    if (Win32Error error = handle->object->GetSize(size); error != ERROR_SUCCESS) return Fail(error);
    handle->position = size;
  }
  std::uint32_t done = 0;
  const Win32Error error = handle->object->WriteAt(handle->position, buffer, bytes_to_write, done);
  // The position and count advance even when WriteAt fails, so bytes written before the error are
  // reflected.
  handle->position += done;
  if (bytes_written != nullptr) *bytes_written = done;
  if (error != ERROR_SUCCESS) return Fail(error);
  return true;
}

// No fault injection here; the new position is computed from a signed 64-bit base.
bool SetFilePointerEx(HANDLE file, std::int64_t distance, std::int64_t* new_position,
                      std::uint32_t move_method) {
  auto handle = FileFromHandle(file);
  if (!handle) return false;
  std::lock_guard guard(handle->position_lock);
  std::int64_t base = 0;
  switch (move_method) {
    case FILE_BEGIN: break;
    case FILE_CURRENT: base = static_cast<std::int64_t>(handle->position); break;
    case FILE_END: {
      std::uint64_t size = 0;
      if (Win32Error error = handle->object->GetSize(size); error != ERROR_SUCCESS)
        return Fail(error);
      base = static_cast<std::int64_t>(size);
      break;
    }
    default: return Fail(ERROR_INVALID_PARAMETER);
  }
  std::int64_t target = 0;
  // A sum that overflows, such as base INT64_MAX with distance 1, is refused as an invalid
  // parameter.
  if (__builtin_add_overflow(base, distance, &target)) return Fail(ERROR_INVALID_PARAMETER);
  // FILE_BEGIN with -1 fails with ERROR_NEGATIVE_SEEK; a position past the end is accepted.
  if (target < 0) return Fail(ERROR_NEGATIVE_SEEK);
  handle->position = static_cast<std::uint64_t>(target);
  if (new_position != nullptr) *new_position = target;
  return true;
}

// Sets the size to the handle's position, which needs FILE_WRITE_DATA; append access alone is not
// enough. The lock keeps the position fixed during the call.
bool SetEndOfFile(HANDLE file) {
  if (Injected(sim::FileOperation::kSetEndOfFile)) return false;
  auto handle = FileFromHandle(file);
  if (!handle) return false;
  if ((handle->access & FILE_WRITE_DATA) == 0) return Fail(ERROR_ACCESS_DENIED);
  std::lock_guard guard(handle->position_lock);
  if (Win32Error error = handle->object->SetSize(handle->position); error != ERROR_SUCCESS)
    return Fail(error);
  return true;
}

bool FlushFileBuffers(HANDLE file) {
  if (Injected(sim::FileOperation::kFlush)) return false;
  auto handle = FileFromHandle(file);
  if (!handle) return false;
  // Flushing needs write or append access.
  if ((handle->access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) == 0) return Fail(ERROR_ACCESS_DENIED);
  if (Win32Error error = handle->object->Flush(); error != ERROR_SUCCESS) return Fail(error);
  return true;
}

bool GetFileSizeEx(HANDLE file, std::int64_t* size) {
  auto handle = FileFromHandle(file);
  if (!handle) return false;
  // The handle is checked before the output pointer, so a bad handle is reported first.
  if (size == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::uint64_t value = 0;
  if (Win32Error error = handle->object->GetSize(value); error != ERROR_SUCCESS) return Fail(error);
  *size = static_cast<std::int64_t>(value);
  return true;
}

std::uint32_t GetFileAttributesW(const char16_t* file_name) {
  if (Injected(sim::FileOperation::kGetAttributes, file_name)) return INVALID_FILE_ATTRIBUTES;
  ResolvedPath resolved;
  if (!Resolve(file_name, resolved)) return INVALID_FILE_ATTRIBUTES;
  std::uint32_t attributes = 0;
  if (Win32Error error = resolved.owner->GetAttributes(resolved.parsed.elements, attributes);
      error != ERROR_SUCCESS) {
    SetLastError(error);
    return INVALID_FILE_ATTRIBUTES;
  }
  return attributes;
}

bool SetFileAttributesW(const char16_t* file_name, std::uint32_t attributes) {
  if (Injected(sim::FileOperation::kSetAttributes, file_name)) return false;
  ResolvedPath resolved;
  if (!Resolve(file_name, resolved)) return false;
  if (Win32Error error = resolved.owner->SetAttributes(resolved.parsed.elements, attributes);
      error != ERROR_SUCCESS)
    return Fail(error);
  return true;
}

bool DeleteFileW(const char16_t* file_name) {
  if (Injected(sim::FileOperation::kDelete, file_name)) return false;
  ResolvedPath resolved;
  if (!Resolve(file_name, resolved)) return false;
  if (Win32Error error = resolved.owner->DeleteFile(resolved.parsed.elements); error != ERROR_SUCCESS)
    return Fail(error);
  return true;
}

bool MoveFileExW(const char16_t* existing_name, const char16_t* new_name, std::uint32_t flags) {
  // The fault is keyed on the new name, not the existing one.
  if (Injected(sim::FileOperation::kMove, new_name)) return false;
  ResolvedPath from;
  ResolvedPath to;
  // A null new name is refused before either path is resolved.
  if (new_name == nullptr) return Fail(ERROR_INVALID_PARAMETER);  // delayed deletion: not offered
  if (!Resolve(existing_name, from) || !Resolve(new_name, to)) return false;
  // Owners are compared by pointer; a move between two namespaces is refused.
  if (from.owner != to.owner) return Fail(ERROR_NOT_SAME_DEVICE);
  if (Win32Error error = from.owner->Move(from.parsed.elements, to.parsed.elements, flags);
      error != ERROR_SUCCESS)
    return Fail(error);
  return true;
}

bool CreateDirectoryW(const char16_t* path, const SECURITY_ATTRIBUTES* /*security_attributes*/) {
  if (Injected(sim::FileOperation::kCreateDirectory, path)) return false;
  ResolvedPath resolved;
  if (!Resolve(path, resolved)) return false;
  if (Win32Error error = resolved.owner->CreateDirectory(resolved.parsed.elements);
      error != ERROR_SUCCESS)
    return Fail(error);
  return true;
}

bool RemoveDirectoryW(const char16_t* path) {
  if (Injected(sim::FileOperation::kRemoveDirectory, path)) return false;
  ResolvedPath resolved;
  if (!Resolve(path, resolved)) return false;
  if (Win32Error error = resolved.owner->RemoveDirectory(resolved.parsed.elements);
      error != ERROR_SUCCESS)
    return Fail(error);
  return true;
}

// Only FileRenameInfo is handled, and the kRename fault applies.
bool SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS information_class,
                                const void* information, std::uint32_t size) {
  if (Injected(sim::FileOperation::kRename)) return false;
  auto handle = FileFromHandle(file);
  if (!handle) return false;
  if (information_class != FileRenameInfo || information == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  constexpr std::size_t kNameOffset = offsetof(FILE_RENAME_INFO, FileName);
  // The buffer must at least reach the start of FileName.
  if (size < kNameOffset) return Fail(ERROR_INVALID_PARAMETER);
  const auto* rename = static_cast<const FILE_RENAME_INFO*>(information);
  // FileNameLength counts bytes. It must be even and fit in the bytes after the header: a size of
  // offset plus 10 allows at most 5 units. RootDirectory must be null.
  if (rename->FileNameLength % 2 != 0 || rename->FileNameLength > size - kNameOffset ||
      rename->RootDirectory != nullptr)
    return Fail(ERROR_INVALID_PARAMETER);
  // Renaming needs DELETE, granted for example by GENERIC_ALL or by FILE_FLAG_DELETE_ON_CLOSE.
  if ((handle->access & DELETE) == 0) return Fail(ERROR_ACCESS_DENIED);
  const std::u16string name(rename->FileName, rename->FileNameLength / 2);

  ResolvedPath target;
  // The position lock also guards handle->path, which is read here and replaced below.
  std::lock_guard guard(handle->position_lock);
  if (name.find_first_of(u"\\/:") == std::u16string::npos) {
    // A bare name renames within the file's own folder.
    target = handle->path;
    // A handle whose path has no elements has no folder to rename within.
    if (target.parsed.elements.empty()) return Fail(ERROR_ACCESS_DENIED);
    ParsedPath single;
    // Parsing "\name" validates the name, and it must give exactly one element, which then
    // replaces the last element of the handle's path.
    if (Win32Error error = ParseWindowsPath(u"\\" + name, single); error != ERROR_SUCCESS)
      return Fail(error);
    if (single.elements.size() != 1) return Fail(ERROR_INVALID_NAME);
    target.parsed.elements.back() = single.elements.front();
  } else if (Win32Error error = ResolvePath(name, target); error != ERROR_SUCCESS) {
    return Fail(error);
  }
  if (target.owner != handle->path.owner) return Fail(ERROR_NOT_SAME_DEVICE);
  if (Win32Error error = target.owner->RenameOpenFile(*handle->object, target.parsed.elements,
                                                      rename->ReplaceIfExists != 0);
      error != ERROR_SUCCESS)
    return Fail(error);
  // The handle's path changes only after the namespace has renamed the file.
  handle->path = std::move(target);
  return true;
}

}  // namespace platform

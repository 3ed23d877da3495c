#pragma once
// Removal of files and directory trees that may or may not be there, a guard that removes
// what its owner created unless disarmed, and a walk over one directory's entries.

#include <utility>

#include "component/ulo/result/result_code.h"
#include "component/ulo/system/file/filesystem.h"
#include "component/ulo/types/interface_ref.h"
#include "component/ulo/types/string.h"
#include "component/ulo/util/trace/itracer.h"
#include "component/ulo/util/trace/operation.h"
#include "platform/error.h"
#include "platform/find.h"
#include "component/ulo/util/trace/exception_result.h"

namespace fde::system {
namespace detail {

struct FileNodeTraits {
  static ulo::ResultCode Remove(const ulo::types::wstring_t& path) noexcept { return ulo::filesystem::RemoveFile(path); }
};

// A directory tree, or a reparse point (removed itself, never followed).
struct DirectoryNodeTraits {
  static ulo::ResultCode Remove(const ulo::types::wstring_t& path) noexcept { return ulo::filesystem::RemoveAll(path); }
};

}  // namespace detail

// 0 when the node was removed or was not there.
template <class Traits>
ulo::ResultCode RemoveNodeIfExists(ulo::ITracer* tracer, const ulo::types::wstring_t& path) noexcept {
  ulo::trace::Operation op("fde::system::RemoveNodeIfExists", tracer);
  try {
    op.Note() << "Node to remove: " << path;
    const ulo::ResultCode exists = ulo::filesystem::Exists(path);
    ULO_RETURN_IF_FAILED(op, exists) << "Could not check node existence: " << path;
    if (exists == 0) {
      op.Note() << "Removing node: " << path;
      ULO_RETURN_IF_FAILED(op, Traits::Remove(path)) << "Could not remove node: " << path;
    } else {
      op.Note() << "Node does not exist: " << path;
    }
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

namespace detail {

// Removes its node when it goes out of scope while armed (a non-empty path).
template <class Traits>
class FsNodeDeleter {
 public:
  FsNodeDeleter(ulo::ITracer* tracer, ulo::types::wstring_t path) noexcept
      : tracer_(ulo::InterfaceRef<ulo::ITracer>(tracer)), path_(std::move(path)) {}
  FsNodeDeleter(const FsNodeDeleter&) = delete;
  FsNodeDeleter& operator=(const FsNodeDeleter&) = delete;
  ~FsNodeDeleter() {
    if (!path_.empty()) {
      const ulo::trace::Function fn("fde::system::detail::FsNodeDeleter::~FsNodeDeleter", tracer_);
      if (const ulo::ResultCode rc = RemoveNodeIfExists<Traits>(tracer_.get(), path_); ulo::Failed(rc)) {
        fn.ResultNote(rc) << "Could not remove: " << path_;
      }
    }
  }

  // The owner keeps the node.
  void Disarm() noexcept { path_ = ulo::types::wstring_t(); }
  const ulo::types::wstring_t& path() const noexcept { return path_; }

 private:
  ulo::InterfaceRef<ulo::ITracer> tracer_;
  ulo::types::wstring_t path_;
};

// Owns a FindFirstFileW handle.
class EnumeratorGuard {
 public:
  EnumeratorGuard(ulo::ITracer* tracer, platform::HANDLE handle) noexcept
      : tracer_(ulo::InterfaceRef<ulo::ITracer>(tracer)), handle_(handle) {}
  EnumeratorGuard(const EnumeratorGuard&) = delete;
  EnumeratorGuard& operator=(const EnumeratorGuard&) = delete;
  ~EnumeratorGuard() { Close(); }

  ulo::ResultCode Close() noexcept;
  platform::HANDLE handle() const noexcept { return handle_; }

 private:
  ulo::InterfaceRef<ulo::ITracer> tracer_;
  platform::HANDLE handle_;
};

}  // namespace detail

// Hands every entry of the search to `handler` ("." and ".." included: skipping them is the
// handler's business). A negative handler code ends the walk and is returned unchanged.
template <class Handler>
ulo::ResultCode EnumerateDirectory(ulo::ITracer* tracer, const ulo::types::wstring_t& searchPath,
                                   Handler&& handler) noexcept {
  ulo::trace::DetailedOperation op("fde::system::EnumerateDirectory", tracer,
                                   [&](ulo::trace::Line& out) { out << " Directory: '" << searchPath << "'"; });
  try {
    platform::WIN32_FIND_DATAW entry{};
    const platform::HANDLE handle = platform::FindFirstFileW(searchPath.c_str(), &entry);
    if (handle == platform::INVALID_HANDLE_VALUE) {
      return op.Fail(ulo::trace::Win32(platform::GetLastError())) << "Failed to find first file at: " << searchPath;
    }
    detail::EnumeratorGuard guard(op.tracer(), handle);
    for (;;) {
      ULO_RETURN_IF_FAILED(op, handler(static_cast<const platform::WIN32_FIND_DATAW&>(entry)))
          << "Failed to process file";
      if (!platform::FindNextFileW(handle, &entry)) {
        const platform::Win32Error error = platform::GetLastError();
        if (error == platform::ERROR_NO_MORE_FILES) break;
        return op.Fail(ulo::trace::Win32(error)) << "Failed to find file";
      }
    }
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

}  // namespace fde::system

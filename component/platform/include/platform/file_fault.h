#pragma once
// A test hook that fails chosen file operations of the seam (platform/file.h), for tests of
// callers that must cope when one open, write, move or deletion goes wrong.
//
//   platform::sim::ScopedFileFaults faults;
//   faults.Fail(FileOperation::kMove, 1);            // the second move from here on fails
//   faults.Fail(FileOperation::kOpen, 0, ERROR_SHARING_VIOLATION, u"C:\\data\\a.bin");
//   ... run the code under test, then look at what it left.
//
// Calls are counted from 0 per operation, in the order they arrive, from the moment the hook
// is made; a failure planned for a path counts only the calls naming that path (exactly as
// the caller wrote it; a move is named by its new name). Every call of the kind counts,
// files and devices alike. A failing call does nothing but set the last error and fail.
// While a hook lives it replaces any hook made before it, which comes back when it goes.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/error.h"

namespace platform::sim {

enum class FileOperation : std::uint8_t {
  kOpen,             // CreateFileW
  kRead,             // ReadFile
  kWrite,            // WriteFile
  kSetEndOfFile,     // SetEndOfFile
  kFlush,            // FlushFileBuffers
  kSetAttributes,    // SetFileAttributesW
  kDelete,           // DeleteFileW
  kMove,             // MoveFileExW
  kRename,           // SetFileInformationByHandle(FileRenameInfo)
  kCreateDirectory,  // CreateDirectoryW
  kRemoveDirectory,  // RemoveDirectoryW
  kGetAttributes,    // GetFileAttributesW
};

class ScopedFileFaults {
 public:
  ScopedFileFaults();
  ~ScopedFileFaults();
  ScopedFileFaults(const ScopedFileFaults&) = delete;
  ScopedFileFaults& operator=(const ScopedFileFaults&) = delete;

  // The call of `operation` with this index fails with `error`; with `path`, the index
  // counts only the calls naming that path.
  void Fail(FileOperation operation, std::uint64_t index, Win32Error error = ERROR_ACCESS_DENIED,
            std::u16string path = {});
  // How many calls of `operation` arrived since the hook was made.
  std::uint64_t Calls(FileOperation operation) const;
  // How many planned failures struck.
  std::uint64_t Struck() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  State* previous_ = nullptr;
};

}  // namespace platform::sim

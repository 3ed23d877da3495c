#pragma once
// The kernel object behind a CreateFileW handle: the namespace's open file, the access
// granted and the handle's own file position.

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/file_namespace.h"
#include "platform/kernel_object.h"
#include "platform/path_resolver.h"

namespace platform::detail {

class FileHandle final : public KernelObject {
 public:
  FileHandle(std::shared_ptr<FileObject> file, std::uint32_t granted, ResolvedPath opened_as)
      : object(std::move(file)), access(granted), path(std::move(opened_as)) {}
  void OnLastHandleClosed() noexcept override { object->Close(); }

  const std::shared_ptr<FileObject> object;
  const std::uint32_t access;
  std::mutex position_lock;
  std::uint64_t position = 0;
  ResolvedPath path;  // the name the file has through this handle (follows its renames)
};

}  // namespace platform::detail

#pragma once
// A device that only answers I/O controls (a driver's control device, a test's stand-in):
// no data to read or write, no size, and a namespace holding the device alone.

#include <memory>

#include "platform/file.h"
#include "platform/file_namespace.h"
#include "sim/storage/namespaces.h"

namespace platform::sim {

class ControlOnlyFile : public FileObject, public storage::ControlTarget {
 public:
  Win32Error ReadAt(std::uint64_t, void*, std::uint32_t, std::uint32_t& done) override {
    done = 0;
    return ERROR_INVALID_FUNCTION;
  }
  Win32Error WriteAt(std::uint64_t, const void*, std::uint32_t, std::uint32_t& done) override {
    done = 0;
    return ERROR_INVALID_FUNCTION;
  }
  Win32Error GetSize(std::uint64_t& size) override {
    size = 0;
    return ERROR_SUCCESS;
  }
  Win32Error SetSize(std::uint64_t) override { return ERROR_INVALID_PARAMETER; }
  Win32Error Flush() override { return ERROR_SUCCESS; }
  void Close() noexcept override {}
};

// The device's root opens with OPEN_EXISTING only; nothing lies below it.
class SingleDeviceNamespace : public FileNamespace {
 public:
  Win32Error Open(const PathElements& path, const OpenParameters& parameters, std::shared_ptr<FileObject>& file,
                  bool& created) final {
    created = false;
    if (!path.empty()) return ERROR_FILE_NOT_FOUND;
    if (parameters.disposition != OPEN_EXISTING) return ERROR_ACCESS_DENIED;
    return OpenDevice(file);
  }
  Win32Error GetAttributes(const PathElements&, std::uint32_t&) override { return ERROR_INVALID_PARAMETER; }
  Win32Error SetAttributes(const PathElements&, std::uint32_t) override { return ERROR_INVALID_PARAMETER; }
  Win32Error DeleteFile(const PathElements&) override { return ERROR_ACCESS_DENIED; }
  Win32Error Move(const PathElements&, const PathElements&, std::uint32_t) override { return ERROR_ACCESS_DENIED; }
  Win32Error CreateDirectory(const PathElements&) override { return ERROR_ACCESS_DENIED; }
  Win32Error RemoveDirectory(const PathElements&) override { return ERROR_ACCESS_DENIED; }
  Win32Error ListDirectory(const PathElements&, std::vector<DirectoryEntry>&) override {
    return ERROR_INVALID_FUNCTION;
  }

 protected:
  virtual Win32Error OpenDevice(std::shared_ptr<FileObject>& file) = 0;
};

}  // namespace platform::sim

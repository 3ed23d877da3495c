#pragma once
// Closes an enumeration of a volume when it goes out of scope.

#include "boot/vfs/volume.h"

namespace fde::boot::vfs {

class EnumerationGuard {
 public:
  EnumerationGuard(IVolume& volume, EnumerationHandle handle) noexcept : volume_(&volume), handle_(handle) {}
  EnumerationGuard(const EnumerationGuard&) = delete;
  EnumerationGuard& operator=(const EnumerationGuard&) = delete;
  ~EnumerationGuard() { Close(); }

  EnumerationHandle* handle() noexcept { return &handle_; }
  // Closes the enumeration now (before the directory itself can be removed).
  void Close() noexcept {
    if (handle_ != nullptr) volume_->CloseDirectory(&handle_);
  }

 private:
  IVolume* volume_;
  EnumerationHandle handle_;
};

}  // namespace fde::boot::vfs

/*
 * Builds settings accessors and hands them out through shared pointers. One overload takes a host
 * path and wraps it in a UserModeSettingsAccessor. The other takes a volume and a path inside it
 * and wraps them in a VfsSettingsAccessor. Both are noexcept and turn any exception into a failed
 * result code.
 */
#include "boot/settings/settings_accessor.h"

#include <new>

#include "boot/settings/user_mode_settings_accessor.h"
#include "boot/settings/vfs_settings_accessor.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::boot::settings {

ulo::ResultCode CreateSettingsAccessor(const ulo::types::wstring_t& host_path,
                                       std::shared_ptr<ISettingsAccessor>& out) noexcept {
  const ulo::trace::Function fn("fde::boot::settings::CreateSettingsAccessor");
  try {
    out = std::make_shared<UserModeSettingsAccessor>(host_path);
  } catch (...) {
    // Any exception from allocation or from the constructor is reported as kUnspecifiedError, not
    // kOutOfMemory.
    return fn.Fail(ulo::result::kUnspecifiedError) << "Could not allocate UserModeSettingsAccessor";
  }
  return ulo::result::kNoError;
}

ulo::ResultCode CreateSettingsAccessor(vfs::IVolume* volume, const char16_t* path,
                                       std::shared_ptr<ISettingsAccessor>& out) noexcept {
  const ulo::trace::Function fn("fde::boot::settings::CreateSettingsAccessor");
  ulo::types::wstring_t stored;
  try {
    // A null path is stored as an empty string. Copying the path is a separate step, so its
    // allocation failure reports kOutOfMemory.
    stored.assign(path != nullptr ? path : u"");
  } catch (...) {
    return fn.Fail(ulo::result::kOutOfMemory) << "Could not initialize VfsSettingsAccessor";
  }
  try {
    out = std::make_shared<VfsSettingsAccessor>(volume, std::move(stored));
  } catch (...) {
    return fn.Fail(ulo::result::kUnspecifiedError) << "Could not allocate VfsSettingsAccessor";
  }
  return ulo::result::kNoError;
}

}  // namespace fde::boot::settings

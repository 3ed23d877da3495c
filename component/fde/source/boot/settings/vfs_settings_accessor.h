#pragma once
// A settings file inside the pre-boot FAT volume ("\pba\pba.jsn"). The volume is borrowed:
// it must stay open while the accessor is used.

#include "boot/settings/settings_accessor.h"

namespace fde::boot::settings {

class VfsSettingsAccessor final : public ISettingsAccessor {
 public:
  VfsSettingsAccessor(vfs::IVolume* volume, ulo::types::wstring_t path) noexcept
      : volume_(volume), path_(std::move(path)) {}

  ulo::ResultCode Load(std::shared_ptr<impl::Document>& out) noexcept override;
  // The file must already exist in the volume: nothing creates it here.
  ulo::ResultCode Save(const impl::Document& document) noexcept override;

 private:
  vfs::IVolume* volume_;
  ulo::types::wstring_t path_;
};

}  // namespace fde::boot::settings

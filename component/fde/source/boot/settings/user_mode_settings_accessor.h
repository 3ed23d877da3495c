#pragma once
// A settings file of the host ("deploy.jsn" in the pre-boot components folder).

#include "boot/settings/settings_accessor.h"

namespace fde::boot::settings {

class UserModeSettingsAccessor final : public ISettingsAccessor {
 public:
  explicit UserModeSettingsAccessor(ulo::types::wstring_t path) noexcept : path_(std::move(path)) {}

  // The file must exist; it is opened for reading without sharing.
  ulo::ResultCode Load(std::shared_ptr<impl::Document>& out) noexcept override;
  // The file is created, or truncated, and written.
  ulo::ResultCode Save(const impl::Document& document) noexcept override;

 private:
  ulo::types::wstring_t path_;
};

}  // namespace fde::boot::settings

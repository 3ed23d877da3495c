#pragma once
// A settings file as a whole: Load reads and parses it into a document, Save prints a
// document into it. The file holds exactly the printed bytes (UTF-8, no byte-order mark,
// no NUL, no final line feed). One implementation serves a file of the host, one a file of
// the pre-boot FAT volume.

#include <memory>

#include "boot/settings/impl/document.h"
#include "boot/vfs/volume.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"

namespace fde::boot::settings {

class ISettingsAccessor {
 public:
  virtual ~ISettingsAccessor() = default;
  // `out` is replaced only on success. A file that is empty or is no JSON object fails.
  virtual ulo::ResultCode Load(std::shared_ptr<impl::Document>& out) noexcept = 0;
  // A failure may leave the file truncated or resized: nothing is rolled back.
  virtual ulo::ResultCode Save(const impl::Document& document) noexcept = 0;
};

// A file of the host; Save creates or truncates it.
ulo::ResultCode CreateSettingsAccessor(const ulo::types::wstring_t& host_path,
                                       std::shared_ptr<ISettingsAccessor>& out) noexcept;
// A file inside a volume, which must outlive the accessor; Save needs an existing file.
ulo::ResultCode CreateSettingsAccessor(vfs::IVolume* volume, const char16_t* path,
                                       std::shared_ptr<ISettingsAccessor>& out) noexcept;

}  // namespace fde::boot::settings

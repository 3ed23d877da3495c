/*
 * Load opens the volume file read-only and passes the stream to ReadDocument. Save serializes
 * before it checks the volume, then opens the existing file read/write without creating it; the
 * test shows the file afterwards holds only the text, even when it was longer before. A null
 * volume fails either call with kInvalidState.
 */
#include "boot/settings/vfs_settings_accessor.h"

#include <string>

#include "boot/settings/settings_file_io.h"

namespace fde::boot::settings {

ulo::ResultCode VfsSettingsAccessor::Load(std::shared_ptr<impl::Document>& out) noexcept {
  ulo::trace::Operation op("fde::boot::settings::VfsSettingsAccessor::Load");
  op.Note() << "Loading settings from " << path_;
  ULO_FAIL_IF(op, volume_ == nullptr, ulo::result::kInvalidState) << "Failed to open file";
  std::shared_ptr<streams::IByteStream> file;
  ULO_RETURN_IF_FAILED(op, volume_->OpenFileReadOnly(path_.c_str(), file)) << "Failed to open file";
  return op.Return(detail::ReadDocument(op, *file, out));
}

ulo::ResultCode VfsSettingsAccessor::Save(const impl::Document& document) noexcept {
  ulo::trace::Operation op("fde::boot::settings::VfsSettingsAccessor::Save");
  op.Note() << "Saving settings to " << path_;
  std::string text;
  ULO_RETURN_IF_FAILED(op, document.Serialize(text)) << "Failed to serialize settings";
  ULO_FAIL_IF(op, volume_ == nullptr, ulo::result::kInvalidState) << "Failed to open file for write";
  std::shared_ptr<streams::IByteStream> file;
  ULO_RETURN_IF_FAILED(op, volume_->OpenFile(path_.c_str(), vfs::kOpenReadWrite, file))
      << "Failed to open file for write";
  return op.Return(detail::WriteText(op, *file, text));
}

}  // namespace fde::boot::settings

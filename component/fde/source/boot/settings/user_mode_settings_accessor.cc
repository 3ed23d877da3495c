/*
 * Load opens the host file and passes the stream to ReadDocument. Save serializes first and
 * creates or truncates the file only afterwards, so a serialization failure leaves the existing
 * file untouched. Both trace the path before doing any work.
 */
#include "boot/settings/user_mode_settings_accessor.h"

#include <string>

#include "boot/settings/settings_file_io.h"
#include "streams/file_byte_stream.h"

namespace fde::boot::settings {

ulo::ResultCode UserModeSettingsAccessor::Load(std::shared_ptr<impl::Document>& out) noexcept {
  ulo::trace::Operation op("fde::boot::settings::UserModeSettingsAccessor::Load");
  op.Note() << "Loading settings from " << path_;
  streams::FileByteStream file;  // closed when it goes, whatever the outcome
  ULO_RETURN_IF_FAILED(op, file.Open(path_)) << "Failed to open file";
  return op.Return(detail::ReadDocument(op, file, out));
}

ulo::ResultCode UserModeSettingsAccessor::Save(const impl::Document& document) noexcept {
  ulo::trace::Operation op("fde::boot::settings::UserModeSettingsAccessor::Save");
  op.Note() << "Saving settings to " << path_;
  std::string text;
  ULO_RETURN_IF_FAILED(op, document.Serialize(text)) << "Failed to serialize settings";
  streams::FileByteStream file;
  ULO_RETURN_IF_FAILED(op, file.Create(path_)) << "Failed to create file";
  return op.Return(detail::WriteText(op, file, text));
}

}  // namespace fde::boot::settings

/*
 * Grades a stored blob's format version against the current one. Recognize asks
 * InsensitiveDataController for both versions and passes them to GradeFormatVersion. Data in no
 * known format is not treated as an error: the level becomes NotRecognized and the result is
 * success. LevelName gives each level's name for the trace.
 */
#include "auth/core/controllers/format_version_recognizer.h"

#include "auth/core/common/result_codes.h"

namespace fde::auth::core {

FormatVersionLevel GradeFormatVersion(std::uint32_t major, std::uint32_t minor, std::uint32_t currentMajor,
                                      std::uint32_t currentMinor) noexcept {
  // With current 5.0, a blob at 6.0 or 5.1 is Future and a blob at 5.0 is Current.
  if (major > currentMajor) return FormatVersionLevel::Future;
  if (major == currentMajor) return minor > currentMinor ? FormatVersionLevel::Future : FormatVersionLevel::Current;
  // Any 4.x version and any 3.x version from 3.3 up are supported; 3.2, 2.x and anything lower are
  // unsupported.
  if (major == 4) return FormatVersionLevel::PreviousAndSupported;
  if (major == 3 && minor >= 3) return FormatVersionLevel::PreviousAndSupported;
  return FormatVersionLevel::PreviousAndUnsupported;
}

const char* LevelName(FormatVersionLevel level) noexcept {
  switch (level) {
    case FormatVersionLevel::Current:
      return "Current";
    case FormatVersionLevel::PreviousAndSupported:
      return "PreviousAndSupported";
    case FormatVersionLevel::PreviousAndUnsupported:
      return "PreviousAndUnsupported";
    case FormatVersionLevel::Future:
      return "Future";
    // Any value outside the enumerators also falls through to "NotRecognized".
    case FormatVersionLevel::NotRecognized:
      break;
  }
  return "NotRecognized";
}

ulo::ResultCode SpecificFormatVersionRecognizerImpl<InsensitiveDataController>::Recognize(
    const BlobView& blob, std::uint32_t& version, FormatVersionLevel& level) noexcept {
  ulo::trace::Operation op("fde::auth::core::SpecificFormatVersionRecognizerImpl::Recognize", {},
                           ulo::trace_level::kPrint);
  std::uint32_t currentMajor = 0;
  std::uint32_t currentMinor = 0;
  (void)InsensitiveDataController::GetCurrentDataFormatVersion(currentMajor, currentMinor);
  op.Note() << "Current version '" << ulo::trace::Code(currentMajor) << "." << ulo::trace::Code(currentMinor) << "'.";

  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  const ulo::ResultCode rc = InsensitiveDataController::GetDataFormatVersion(blob, major, minor);
  // Unknown data is reported as level 0 with result 0 and leaves `version` untouched. The trace
  // marks the case without turning it into a failure.
  if (rc == result::kUnknownDataFormat) {
    level = FormatVersionLevel::NotRecognized;
    op.Failed(ulo::result::kNoError) << "Data format is not valid!";
    return op.Return(ulo::result::kNoError);
  }
  // Any other failure is returned before either output is written.
  ULO_RETURN_IF_FAILED(op, rc) << "Failed to get data format version";
  op.Note() << "Recognized version '" << ulo::trace::Code(major) << "." << ulo::trace::Code(minor) << "'.";
  level = GradeFormatVersion(major, minor, currentMajor, currentMinor);
  // Only the major version is passed back, so 3.3 gives 3.
  version = major;
  return op.Return(ulo::result::kNoError);
}

}  // namespace fde::auth::core

#pragma once
// Whether a stored blob is in the current format, an older one that can still be read, an
// older one that cannot, or a newer one. The level table says what may be read in
// principle: only 3.3, 4.0 and 5.0 have a serializer, so a 4.1 or 3.4 blob is graded
// PreviousAndSupported and then refused by the load (0x8000005B), and so is a 4.0 blob,
// whose load the current serializer refuses as well.

#include <cstdint>

#include "auth/core/controllers/blob_view.h"
#include "auth/core/controllers/insensitive_data_controller.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core {

enum class FormatVersionLevel : std::uint32_t {
  NotRecognized = 0,
  Current = 1,
  PreviousAndSupported = 2,
  PreviousAndUnsupported = 3,
  Future = 4,
};

// The level of a blob's version against the current one.
FormatVersionLevel GradeFormatVersion(std::uint32_t major, std::uint32_t minor, std::uint32_t currentMajor,
                                      std::uint32_t currentMinor) noexcept;

template <class Controller>
class SpecificFormatVersionRecognizerImpl;

template <>
class SpecificFormatVersionRecognizerImpl<InsensitiveDataController> {
 public:
  // `version` is the blob's major version only (5 for 5.0, 3 for 3.3). Data in no known
  // format is level 0 with result 0 and `version` untouched; any other failure is returned
  // with both outputs untouched.
  static ulo::ResultCode Recognize(const BlobView& blob, std::uint32_t& version, FormatVersionLevel& level) noexcept;
};

using SpecificFormatVersionRecognizer = SpecificFormatVersionRecognizerImpl<InsensitiveDataController>;

const char* LevelName(FormatVersionLevel level) noexcept;

// The recognizer for callers that only want a level: every problem with the blob becomes
// level 0 with result 0. Running out of memory is not a problem with the blob and is
// passed through, so that the caller does not take good data for unknown data.
template <class Specific>
class CommonFormatVersionRecognizerImpl {
 public:
  static ulo::ResultCode Recognize(const BlobView& blob, std::uint32_t& version, FormatVersionLevel& level) noexcept {
    ulo::trace::Operation op("fde::auth::core::CommonFormatVersionRecognizerImpl::Recognize", {},
                             ulo::trace_level::kPrint);
    std::uint32_t foundVersion = 0;
    FormatVersionLevel foundLevel = FormatVersionLevel::NotRecognized;
    const ulo::ResultCode rc = Specific::Recognize(blob, foundVersion, foundLevel);
    if (rc == ulo::result::kOutOfMemory) return op.Fail(rc) << "Failed to recognize data format";
    if (ulo::Failed(rc) || foundLevel < FormatVersionLevel::Current || foundLevel > FormatVersionLevel::Future) {
      level = FormatVersionLevel::NotRecognized;
      return op.Return(ulo::result::kNoError);
    }
    level = foundLevel;
    version = foundVersion;
    op.Note() << "Detected '" << LevelName(foundLevel) << "' version: " << ulo::trace::Code(foundVersion);
    return op.Return(ulo::result::kNoError);
  }
};

using CommonFormatVersionRecognizer = CommonFormatVersionRecognizerImpl<SpecificFormatVersionRecognizer>;

}  // namespace fde::auth::core

#include "auth/core/common/unicode_util.h"

#include <atomic>
#include <climits>
#include <cstddef>
#include <string>

#include <unicode/uchar.h>
#include <unicode/uclean.h>
#include <unicode/uniset.h>

#include "auth/core/common/byte_strings.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core {
namespace {

// Starts counted by Initialize and Uninitialize; the only state here.
std::atomic<std::int32_t> g_initializationCount{0};

// An ICU status is a failure when positive; zero and negative values (warnings) succeed.
bool IcuFailed(UErrorCode status) noexcept { return status > U_ZERO_ERROR; }

// An ICU status in a trace line, as a result code is written.
ulo::trace::Code IcuStatus(UErrorCode status) noexcept { return ulo::trace::Code(static_cast<std::int32_t>(status)); }

// The code points Unicode 9.0 assigned, built once and frozen (a frozen set may be read
// from any thread). It is never deleted: ICU objects must not outlive ICU's own data, and
// this one is in use until the process ends.
struct Unicode9Set {
  const icu::UnicodeSet* set = nullptr;
  UErrorCode status = U_ZERO_ERROR;
};

const Unicode9Set& AssignedInUnicode9() noexcept {
  static const Unicode9Set built = [] {
    Unicode9Set result;
    // ICU objects allocate through ICU, which answers null instead of throwing.
    auto* set = new icu::UnicodeSet(icu::UnicodeString(u"[:age=9.0:]"), result.status);
    if (set == nullptr) {
      result.status = U_MEMORY_ALLOCATION_ERROR;
    } else if (IcuFailed(result.status)) {
      delete set;
    } else {
      set->freeze();
      result.set = set;
    }
    return result;
  }();
  return built;
}

// What Unicode 9.0 left unassigned reads as unassigned (category Cn, no class).
bool KnownToUnicode9(std::uint32_t codePoint) noexcept {
  const Unicode9Set& assigned = AssignedInUnicode9();
  return assigned.set == nullptr || assigned.set->contains(static_cast<UChar32>(codePoint));
}

std::int8_t Unicode9CharType(std::uint32_t codePoint) noexcept {
  if (!KnownToUnicode9(codePoint)) return U_UNASSIGNED;
  return u_charType(static_cast<UChar32>(codePoint));
}

// The class tests answer without ICU being started (character properties need no start),
// but say that they were called out of order.
void NoteIfNotInitialized(const char* name) noexcept {
  if (g_initializationCount.load() > 0) return;
  const ulo::trace::Function fn(name);
  fn.ResultNote(ulo::result::kNotInitialized) << "Library not initialized!";
}

// BEGIN and END at level 900, and text after the END code.
class FrequentOperation : public ulo::trace::Function {
 public:
  explicit FrequentOperation(std::string_view name, std::uint32_t line = __builtin_LINE()) noexcept
      : Function(name), line_(line) {
    Begin(ulo::trace_level::kPrint, line_);
  }
  FrequentOperation(const FrequentOperation&) = delete;
  FrequentOperation& operator=(const FrequentOperation&) = delete;
  ~FrequentOperation() {
    ulo::trace::Line exit(tracer(), ulo::trace_level::kPrint, [&](ulo::trace::Line& out) {
      out << "fde_pdk\t" << name() << "(" << line_ << ")\tEND: " << ulo::trace::Code(result) << suffix_;
    });
  }

  ulo::ResultCode Return(ulo::ResultCode code, const char* suffix = "") noexcept {
    result = code;
    suffix_ = suffix;
    return code;
  }
  ulo::trace::ReturnLine Fail(ulo::trace::Status status, ulo::TraceLevel level = ulo::trace_level::kError,
                              std::uint32_t line = __builtin_LINE()) noexcept {
    result = status.AsResult();
    return Function::Fail(status, level, line);
  }

  ulo::ResultCode result = 0;

 private:
  std::uint32_t line_;
  const char* suffix_ = "";
};

}  // namespace

ulo::ResultCode UnicodeUtil::Initialize() noexcept {
  ulo::trace::Operation op("fde::auth::core::UnicodeUtil::Initialize");
  UErrorCode status = U_ZERO_ERROR;
  u_init(&status);
  ULO_FAIL_IF(op, IcuFailed(status), ulo::result::kNotInitialized) << "u_init() returned:" << IcuStatus(status);
  ++g_initializationCount;
  status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKCCasefoldInstance(status);
  if (IcuFailed(status)) {
    (void)Uninitialize();
    return op.Fail(ulo::result::kInvalidState)
           << "Normalizer2::getNFKCCasefoldInstance() returned:" << IcuStatus(status);
  }
  if (normalizer == nullptr) {
    (void)Uninitialize();
    return op.Fail(ulo::result::kUnexpected) << "Unexpected: object is NULL!";
  }
  return op.Return(ulo::result::kNoError);
}

// ICU's process-wide cleanup (u_cleanup) is deliberately never called: it frees data that
// another thread, or an object such as the Unicode 9.0 set, may still be using, and ICU
// allows it only once nothing uses ICU any more. The cached data is reclaimed at exit.
ulo::ResultCode UnicodeUtil::Uninitialize() noexcept {
  ulo::trace::Operation op("fde::auth::core::UnicodeUtil::Uninitialize");
  std::int32_t count = g_initializationCount.load();
  do {
    ULO_FAIL_IF(op, count <= 0, ulo::result::kNotInitialized) << "Library not initialized!";
  } while (!g_initializationCount.compare_exchange_weak(count, count - 1));
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode UnicodeUtil::Normalize(const ulo_px::string16_t& input, ulo_px::string16_t& output) noexcept {
  FrequentOperation op("fde::auth::core::UnicodeUtil::Normalize");
  ULO_FAIL_IF(op, g_initializationCount.load() <= 0, ulo::result::kNotInitialized) << "Library not initialized!";
  icu::UnicodeString source;
  ULO_RETURN_IF_FAILED(op, ConvertFromString(input, source)) << "Failed to convert to UnicodeString!";

  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkcCasefold = icu::Normalizer2::getNFKCCasefoldInstance(status);
  ULO_FAIL_IF(op, IcuFailed(status), ulo::result::kNotInitialized)
      << "Failed to instantiate normalizer object! Error:" << IcuStatus(status);
  ULO_FAIL_IF(op, nfkcCasefold == nullptr, ulo::result::kUnexpected) << "Invalid normalizer object!";
  const Unicode9Set& assigned = AssignedInUnicode9();
  ULO_FAIL_IF(op, assigned.set == nullptr, ulo::result::kNotInitialized)
      << "Failed to instantiate normalizer object! Error:" << IcuStatus(assigned.status);
  const icu::FilteredNormalizer2 normalizer(*nfkcCasefold, *assigned.set);

  icu::UnicodeString target;
  ULO_RETURN_IF_FAILED(op, InternalNormalize(normalizer, source, target)) << "Failed to convert!";
  ULO_RETURN_IF_FAILED(op, ConvertToString(target, output)) << "Failed to convert from UnicodeString!";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode UnicodeUtil::ConvertFromString(const ulo_px::string16_t& text, icu::UnicodeString& converted) noexcept {
  FrequentOperation op("fde::auth::core::UnicodeUtil::ConvertFromString");
  if (text.size() == 0) {
    if (!converted.truncate(0)) {
      op.Note() << "String was not truncated!";
    }
    ULO_FAIL_IF(op, converted.length() != 0, ulo::result::kUnexpected) << "Failed to truncate!";
    return op.Return(ulo::result::kNoError, " [truncated]");
  }
  ULO_FAIL_IF(op, text.size() > static_cast<std::size_t>(INT32_MAX), ulo::result::kInvalidArgument)
      << "Invalid size:" << text.size();
  converted.setTo(text.data(), static_cast<std::int32_t>(text.size()));
  ULO_FAIL_IF(op, static_cast<std::size_t>(converted.length()) != text.size(), ulo::result::kOutOfMemory)
      << "Failed to set data!";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode UnicodeUtil::InternalNormalize(const icu::Normalizer2& normalizer, const icu::UnicodeString& source,
                                               icu::UnicodeString& target) noexcept {
  FrequentOperation op("fde::auth::core::UnicodeUtil::InternalNormalize");
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString normalized;
  normalizer.normalize(source, normalized, status);
  ULO_FAIL_IF(op, IcuFailed(status), ulo::result::kUnexpected)
      << "Failed to normilizer.normalize()! Error:" << IcuStatus(status);
  target = normalized;
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode UnicodeUtil::ConvertToString(const icu::UnicodeString& converted, ulo_px::string16_t& text) noexcept {
  FrequentOperation op("fde::auth::core::UnicodeUtil::ConvertToString");
  const std::int32_t length = converted.length();
  if (length == 0) {
    text = ulo_px::string16_t();
    return op.Return(ulo::result::kNoError, " [truncated]");
  }
  ULO_FAIL_IF(op, length < 0, ulo::result::kInvalidArgument) << "Invalid sign (negative value):" << length;
  text = ulo_px::string16_t();
  ulo_px::string16_t filled;
  const char16_t* units = converted.getBuffer();
  ULO_RETURN_IF_FAILED(op, AppendUnits(filled, units, units + length)) << "Failed to set data!";
  text = std::move(filled);
  return op.Return(ulo::result::kNoError);
}

bool UnicodeUtil::IsSurrogate(std::uint16_t unit) noexcept {
  NoteIfNotInitialized("fde::auth::core::UnicodeUtil::IsSurrogate");
  return u_charType(unit) == U_SURROGATE;
}

std::uint32_t UnicodeUtil::ComposeSurrogatePair(std::uint16_t lead, std::uint16_t trail) noexcept {
  NoteIfNotInitialized("fde::auth::core::UnicodeUtil::ComposeSurrogatePair");
  return 0x10000u + ((static_cast<std::uint32_t>(lead & 0x3FF) << 10) | (trail & 0x3FFu));
}

bool UnicodeUtil::IsAlpha(std::uint32_t codePoint) noexcept {
  NoteIfNotInitialized("fde::auth::core::UnicodeUtil::IsAlpha");
  return KnownToUnicode9(codePoint) && u_isalpha(static_cast<UChar32>(codePoint));
}

bool UnicodeUtil::IsDigit(std::uint32_t codePoint) noexcept {
  NoteIfNotInitialized("fde::auth::core::UnicodeUtil::IsDigit");
  return KnownToUnicode9(codePoint) && u_isdigit(static_cast<UChar32>(codePoint));
}

bool UnicodeUtil::IsCapital(std::uint32_t codePoint) noexcept {
  NoteIfNotInitialized("fde::auth::core::UnicodeUtil::IsCapital");
  const std::int8_t type = Unicode9CharType(codePoint);
  return type == U_UPPERCASE_LETTER || type == U_TITLECASE_LETTER || type == U_OTHER_LETTER;
}

bool UnicodeUtil::IsModifier(std::uint32_t codePoint) noexcept {
  NoteIfNotInitialized("fde::auth::core::UnicodeUtil::IsModifier");
  return Unicode9CharType(codePoint) == U_NON_SPACING_MARK;
}

}  // namespace fde::auth::core

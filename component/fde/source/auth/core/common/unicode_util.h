#pragma once
// The authentication core's only contact with ICU: starting it, normalising logins to
// NFKC_Casefold, and the character classes of the password rules.
//
// Stored credential ids are hashes of normalised logins, so the normalisation must never
// change under us: it is NFKC_Casefold as of Unicode 9.0, the version the stored data was
// made with. Code points that Unicode 9.0 left unassigned pass through unchanged, and the
// character classes treat them as unassigned, whatever the ICU linked in knows of them.

#include <cstdint>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "component/ulo/px/string.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::core {

class UnicodeUtil {
 public:
  // Starts ICU and checks that the normaliser is there; each success counts one start.
  static ulo::ResultCode Initialize() noexcept;
  // Counts one start off; 0x8000006B when nothing is started.
  static ulo::ResultCode Uninitialize() noexcept;

  // The NFKC_Casefold form of `input` (Unicode 9.0). The output is untouched on failure,
  // except that a failure of the last step leaves it empty.
  static ulo::ResultCode Normalize(const ulo_px::string16_t& input, ulo_px::string16_t& output) noexcept;

  // The three steps of Normalize.
  static ulo::ResultCode ConvertFromString(const ulo_px::string16_t& text, icu::UnicodeString& converted) noexcept;
  static ulo::ResultCode InternalNormalize(const icu::Normalizer2& normalizer, const icu::UnicodeString& source,
                                           icu::UnicodeString& target) noexcept;
  static ulo::ResultCode ConvertToString(const icu::UnicodeString& converted, ulo_px::string16_t& text) noexcept;

  static bool IsSurrogate(std::uint16_t unit) noexcept;
  // 0x10000 + ((lead & 0x3FF) << 10 | (trail & 0x3FF)); the units are not checked.
  static std::uint32_t ComposeSurrogatePair(std::uint16_t lead, std::uint16_t trail) noexcept;
  // Lu, Ll, Lt, Lm, Lo.
  static bool IsAlpha(std::uint32_t codePoint) noexcept;
  // Nd only.
  static bool IsDigit(std::uint32_t codePoint) noexcept;
  // Lu, Lt and Lo.
  static bool IsCapital(std::uint32_t codePoint) noexcept;
  // Mn only.
  static bool IsModifier(std::uint32_t codePoint) noexcept;
};

}  // namespace fde::auth::core

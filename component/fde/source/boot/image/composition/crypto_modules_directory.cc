/*
 * Derives the crypto modules folder from one of the second module's paths, choosing the 32-bit or
 * 64-bit path by platform and cutting it at its last separator.
 */
#include "boot/image/composition/crypto_modules_directory.h"

#include "boot/platform.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::boot {
namespace {

// Index of the last `unit` in `text`, or -1.
std::ptrdiff_t FindLast(const ulo::types::wstring_t& text, char16_t unit) noexcept {
  // Counts down from the size so that i - 1 never underflows; an empty string returns -1.
  for (std::size_t i = text.size(); i > 0; --i) {
    if (text[i - 1] == unit) return static_cast<std::ptrdiff_t>(i - 1);
  }
  return -1;
}

}  // namespace

ulo::ResultCode GetCryptoModulesDirectory(const FourStringRecord& cryptoModulePaths, ulo::types::wstring_t& directory,
                                          std::uint32_t platform) noexcept {
  const ulo::trace::Function fn("fde::boot::GetCryptoModulesDirectory");
  try {
    const ulo::types::wstring_t& path = (platform == LegacyBios || platform == Efi32)
                                            ? cryptoModulePaths.secondModule32
                                            : cryptoModulePaths.secondModule64;
    // '\' is searched only when no '/' exists, so "a\b/c.dll" is cut at the '/', giving "a\b".
    std::ptrdiff_t at = FindLast(path, u'/');
    if (at < 0) at = FindLast(path, u'\\');
    // Example: "C:\prog\x64\mildane.dll" gives "C:\prog\x64". A path whose only separator is its
    // first character gives an empty string, because the length passed is 0.
    directory = at < 0 ? ulo::types::wstring_t(u"\\") : ulo::types::wstring_t(path.data(), static_cast<std::size_t>(at));
    return 0;
  } catch (...) {
    return fn.Fail(ulo::result::kOutOfMemory) << "Out of memory";
  }
}

}  // namespace fde::boot

#include "component/ulo/version.h"

#include <cstdio>

namespace ulo {

Version GetProductVersion() noexcept { return Version{11, 18, 0, 1}; }

ResultCode FormatVersion(Version version, types::basic_string_t<char16_t>& out) {
  // Four 16-bit parts need at most 23 characters; the buffer keeps room for the NUL.
  char text[32] = {};
  std::snprintf(text, sizeof(text) - 1, "%u.%u.%u.%u", unsigned{version.major},
                unsigned{version.minor}, unsigned{version.build}, unsigned{version.revision});
  std::size_t length = 0;
  while (text[length] != '\0') ++length;
  out.resize(static_cast<std::uint32_t>(length), u'\0');
  for (std::size_t i = 0; i < length; ++i) {
    out.data()[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
  }
  return result::kNoError;
}

}  // namespace ulo

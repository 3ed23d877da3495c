/*
 * Formats a DiskId as upper-case hex text with dashes.
 */
#include "drivers/facade/source/interfaces/disk_id.h"

namespace fde::drivers {

ulo::types::wstring_t DiskIdToString(const DiskId& id) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  char16_t text[36];
  std::size_t at = 0;
  for (std::size_t i = 0; i < id.size(); ++i) {
    // Dashes go before bytes 4, 6, 8 and 10, so 16 bytes give 32 digits plus 4 dashes, which
    // exactly fills the 36-character buffer.
    if (i == 4 || i == 6 || i == 8 || i == 10) text[at++] = u'-';
    text[at++] = kDigits[id[i] >> 4];
    text[at++] = kDigits[id[i] & 0xF];
  }
  return ulo::types::wstring_t(text, at);
}

}  // namespace fde::drivers

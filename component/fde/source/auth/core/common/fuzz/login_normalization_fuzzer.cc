// Login bytes as they come from stored data or an access-recovery response: UTF-16
// big-endian bytes turned into text, then normalised as a credential id would be. Any
// byte string must come back as a result code, and an even-length one must convert back
// to exactly the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "auth/core/common/text_bytes.h"
#include "auth/core/common/unicode_util.h"

namespace {

const bool g_icuStarted = fde::auth::core::UnicodeUtil::Initialize() == 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fde::auth::core;
  if (!g_icuStarted) std::abort();
  ByteVector bytes;
  if (size != 0 && bytes.append(data, data + size) != 0) return 0;

  ulo_px::string16_t text;
  if (BinToStr16(bytes, text) != 0) {
    if (size % 2 == 0) std::abort();  // only an odd count may be refused
    return 0;
  }
  ByteVector back;
  if (Str16ToBin(text, back) != 0 || back.size() != size || (size != 0 && std::memcmp(back.data(), data, size) != 0))
    std::abort();

  ulo_px::string16_t normalized;
  (void)UnicodeUtil::Normalize(text, normalized);
  return 0;
}

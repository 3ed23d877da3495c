/*
 * Returns the SHA-1 block function, taking the SHA-extension build when this processor has it; the
 * choice is made on the first call and reused afterwards.
 */
#include "crypto/sha1_compress.h"

namespace fde::crypto {

Sha1CompressFunction Sha1Compress() noexcept {
  static const Sha1CompressFunction chosen =
      Sha1ShaExtensionsAvailable() ? &Sha1CompressShaExtensions : &Sha1CompressPortable;
  return chosen;
}

}  // namespace fde::crypto

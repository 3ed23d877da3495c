// AES-256 cipher contexts in ECB, CTR and XTS modes.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

#include "byte_order.h"
#include "drbg.h"
#include "entries.h"
#include "object_store.h"
#include "openssl_util.h"

namespace crypto_module {
namespace {

constexpr uint32_t kBlockSize = 16;
// Room for the longest key, the 64-byte XTS pair; 32-byte keys leave the rest zero because
// CreateObject value-initialises the object.
constexpr uint32_t kMaxKeyLength = 64;
constexpr uint32_t kKeyBits = 256;
// OpenSSL counts lengths in int.
constexpr uint32_t kMaxInput = 0x7FFFFFF0;

// Exported context: "SYMK", u16 format version 1, u16 0, u32 algorithm,
// u32 mode, u32 key length, key bytes; integers little-endian.
constexpr uint8_t kBlobMagic[4] = {'S', 'Y', 'M', 'K'};
// 4 magic + 2 version + 2 zero + three 4-byte fields; a CTR key exports as 52 bytes, an XTS key as
// 84.
constexpr uint32_t kBlobHeaderSize = 20;
constexpr uint16_t kBlobVersion = 1;

// Both creation paths run SupportedMode and CheckKey before CreateObject, so mode is a supported
// one and keyLength is KeyLengthFor(mode).
struct SymmetricObject {
  static constexpr ObjectKind kKind = ObjectKind::kSymmetric;
  uint32_t mode;
  uint32_t keyLength;
  uint8_t key[kMaxKeyLength];
};

bool SupportedMode(uint32_t mode) {
  return mode == kSymmetricModeEcb || mode == kSymmetricModeCtr || mode == kSymmetricModeXts;
}

// XTS takes two AES-256 keys, the data key and the tweak key.
uint32_t KeyLengthFor(uint32_t mode) { return mode == kSymmetricModeXts ? 64 : 32; }

// The key size in bits names the AES key size, so XTS is created with 256 as
// well; 512 (eight times its 64 bytes of key material) is taken for XTS too,
// since that is what a caller computing bits from the key length passes.
bool AcceptedKeyBits(uint32_t mode, uint32_t keyBits) {
  return keyBits == kKeyBits || (mode == kSymmetricModeXts && keyBits == 2 * kKeyBits);
}

// Runs after the mode was accepted, so a null key, or a 31- or 33-byte key for ECB or CTR, gives
// kCmBadArgument here.
CmResult CheckKey(uint32_t mode, const uint8_t* key, uint32_t keyLength) {
  if (key == nullptr || keyLength != KeyLengthFor(mode)) return kCmBadArgument;
  // Equal halves would make the tweak encryption the data encryption.
  if (mode == kSymmetricModeXts && CRYPTO_memcmp(key, key + 32, 32) == 0) return kCmBadArgument;
  return kCmSuccess;
}

// A result from PrepareCreation that tests true is returned unchanged before anything is
// constructed; otherwise the object built in the given place goes with handle to
// PublishConstructed, whose result is returned.
CmResult CreateObject(uint32_t mode, const uint8_t* key, uint32_t keyLength, uint8_t* buffer,
                      uint32_t* size, CmHandle* handle) {
  void* place = nullptr;
  if (CmResult prepared = PrepareCreation<SymmetricObject>(buffer, size, handle, &place))
    return prepared;
  // Empty braces zero the key array, so bytes past keyLength are zero.
  SymmetricObject* object = new (place) SymmetricObject{};
  object->mode = mode;
  object->keyLength = keyLength;
  std::memcpy(object->key, key, keyLength);
  return PublishConstructed(object, handle);
}

const EVP_CIPHER* CipherFor(uint32_t mode) {
  switch (mode) {
    case kSymmetricModeEcb: return EVP_aes_256_ecb();
    case kSymmetricModeCtr: return EVP_aes_256_ctr();
    // The default is reached only by XTS, as stored objects hold only supported modes.
    default: return EVP_aes_256_xts();
  }
}

// Shared body of encrypt and decrypt: mode rules, then the size handshake, then one update and one
// final. The result length equals the input length, since ECB only takes whole blocks with padding
// off and CTR and XTS preserve length.
CmResult Crypt(bool encrypt, CmHandle handle, const uint8_t* input, uint32_t inputLength,
               const uint8_t* iv, uint32_t ivLength, uint8_t* output, uint32_t* outputSize) {
  const SymmetricObject* object = LookUp<SymmetricObject>(handle);
  // kMaxInput keeps inputLength inside int for the cast passed to EVP_CipherUpdate.
  if (object == nullptr || outputSize == nullptr || !ValidData(input, inputLength) ||
      !ValidData(iv, ivLength) || inputLength > kMaxInput)
    return kCmBadArgument;
  switch (object->mode) {
    case kSymmetricModeEcb:
      // 15 bytes fails here; 0 passes and ends below with an empty result.
      if (ivLength != 0 || inputLength % kBlockSize != 0) return kCmBadArgument;
      break;
    case kSymmetricModeCtr:
      if (ivLength != kBlockSize) return kCmBadArgument;
      break;
    default:  // XTS: a data unit holds at least one block
      if (ivLength != kBlockSize || inputLength < kBlockSize) return kCmBadArgument;
      break;
  }
  // *outputSize gets the needed size before the buffer check, so a refusal still reports it: 17
  // bytes of CTR input with 16 available gives kCmBufferTooSmall and 17.
  const uint32_t available = *outputSize;
  *outputSize = inputLength;
  // Empty input succeeds without touching output, which may then be null; XTS never gets here, its
  // minimum being a block.
  if (inputLength == 0) return kCmSuccess;
  if (output == nullptr || available < inputLength) return kCmBufferTooSmall;

  CipherCtxPtr context(EVP_CIPHER_CTX_new());
  // ECB has ivLength 0 and passes a null IV; padding is turned off so the final step neither adds
  // nor expects a padding block.
  if (!context ||
      EVP_CipherInit_ex(context.get(), CipherFor(object->mode), nullptr, object->key,
                        ivLength != 0 ? iv : nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1)
    return kCmOpenSslFailure;
  int written = 0;
  int finalWritten = 0;
  // The last test refuses any result whose total written length differs from the input.
  if (EVP_CipherUpdate(context.get(), output, &written, input, static_cast<int>(inputLength)) !=
          1 ||
      EVP_CipherFinal_ex(context.get(), output + written, &finalWritten) != 1 ||
      static_cast<uint32_t>(written + finalWritten) != inputLength)
    return kCmOpenSslFailure;
  return kCmSuccess;
}

}  // namespace

// Check order decides the code: algorithm, mode and key bits give kCmUnsupported before the key
// itself is examined for kCmBadArgument.
CmResult SymmetricCreate(uint32_t algorithm, uint32_t mode, uint32_t keyBits,
                         const uint8_t* key, uint32_t keyLength, uint8_t* buffer,
                         uint32_t* size, CmHandle* handle) {
  return Guarded([&]() -> CmResult {
    if (algorithm != kSymmetricAlgorithmAes256 || !SupportedMode(mode) ||
        !AcceptedKeyBits(mode, keyBits))
      return kCmUnsupported;
    if (CmResult checked = CheckKey(mode, key, keyLength)) return checked;
    return CreateObject(mode, key, keyLength, buffer, size, handle);
  });
}

CmResult SymmetricDestroy(CmHandle handle) {
  return Guarded([&] { return DestroyEntry<SymmetricObject>(handle); });
}

CmResult SymmetricEncrypt(CmHandle handle, const uint8_t* input, uint32_t inputLength,
                          const uint8_t* iv, uint32_t ivLength, uint8_t* output,
                          uint32_t* outputSize) {
  return Guarded([&] {
    return Crypt(true, handle, input, inputLength, iv, ivLength, output, outputSize);
  });
}

CmResult SymmetricDecrypt(CmHandle handle, const uint8_t* input, uint32_t inputLength,
                          const uint8_t* iv, uint32_t ivLength, uint8_t* output,
                          uint32_t* outputSize) {
  return Guarded([&] {
    return Crypt(false, handle, input, inputLength, iv, ivLength, output, outputSize);
  });
}

CmResult SymmetricImport(const uint8_t* blob, uint32_t blobLength, uint8_t* buffer,
                         uint32_t* size, CmHandle* handle) {
  return Guarded([&]() -> CmResult {
    // blobLength of at least 20 keeps the header reads inside the blob and the later subtraction
    // from wrapping.
    if (blob == nullptr || blobLength < kBlobHeaderSize ||
        std::memcmp(blob, kBlobMagic, sizeof kBlobMagic) != 0 ||
        (blob[4] | blob[5] << 8) != kBlobVersion || blob[6] != 0 || blob[7] != 0)
      return kCmBadArgument;
    const uint32_t algorithm = GetLe32(blob + 8);
    const uint32_t mode = GetLe32(blob + 12);
    const uint32_t keyLength = GetLe32(blob + 16);
    // An unknown algorithm or mode is kCmUnsupported even when the key length is wrong as well.
    if (algorithm != kSymmetricAlgorithmAes256 || !SupportedMode(mode)) return kCmUnsupported;
    // The blob must end exactly at the key: an XTS blob with keyLength 64 must be 84 bytes.
    if (blobLength - kBlobHeaderSize != keyLength) return kCmBadArgument;
    if (CmResult checked = CheckKey(mode, blob + kBlobHeaderSize, keyLength)) return checked;
    return CreateObject(mode, blob + kBlobHeaderSize, keyLength, buffer, size, handle);
  });
}

// Writes the very layout SymmetricImport checks, so an exported blob imports to an object with the
// same mode and key.
CmResult SymmetricExport(CmHandle handle, uint8_t* buffer, uint32_t* size) {
  return Guarded([&]() -> CmResult {
    const SymmetricObject* object = LookUp<SymmetricObject>(handle);
    if (object == nullptr || size == nullptr) return kCmBadArgument;
    const uint32_t needed = kBlobHeaderSize + object->keyLength;
    const uint32_t available = *size;
    *size = needed;
    // *size already holds needed, so a null buffer serves as a size query.
    if (buffer == nullptr || available < needed) return kCmBufferTooSmall;
    std::memcpy(buffer, kBlobMagic, sizeof kBlobMagic);
    buffer[4] = static_cast<uint8_t>(kBlobVersion);
    buffer[5] = static_cast<uint8_t>(kBlobVersion >> 8);
    buffer[6] = buffer[7] = 0;
    PutLe32(buffer + 8, kSymmetricAlgorithmAes256);
    PutLe32(buffer + 12, object->mode);
    PutLe32(buffer + 16, object->keyLength);
    std::memcpy(buffer + kBlobHeaderSize, object->key, object->keyLength);
    return kCmSuccess;
  });
}

CmResult SymmetricGetKey(CmHandle handle, uint8_t* buffer, uint32_t* size) {
  return Guarded([&]() -> CmResult {
    const SymmetricObject* object = LookUp<SymmetricObject>(handle);
    if (object == nullptr) return kCmBadArgument;
    // Only keyLength bytes are handed out, never the zero tail of key.
    return ReturnBytes(object->key, object->keyLength, buffer, size);
  });
}

// Draws raw key bytes into the caller's buffer without creating an object; the size handshake
// matches SymmetricExport.
CmResult SymmetricGenerateKey(uint32_t algorithm, uint32_t mode, uint32_t keyBits,
                              CmHandle drbg, uint8_t* buffer, uint32_t* size) {
  return Guarded([&]() -> CmResult {
    if (algorithm != kSymmetricAlgorithmAes256 || !SupportedMode(mode) ||
        !AcceptedKeyBits(mode, keyBits))
      return kCmUnsupported;
    if (!IsDrbg(drbg) || size == nullptr) return kCmBadArgument;
    const uint32_t needed = KeyLengthFor(mode);
    const uint32_t available = *size;
    *size = needed;
    if (buffer == nullptr || available < needed) return kCmBufferTooSmall;
    // A failed draw may leave partial key bytes, so the buffer is wiped before the error is
    // returned.
    if (CmResult drawn = DrawFromDrbg(drbg, buffer, needed)) {
      OPENSSL_cleanse(buffer, needed);
      return drawn;
    }
    // Equal XTS halves happen with probability 2^-256; a second draw settles it.
    if (mode == kSymmetricModeXts && CRYPTO_memcmp(buffer, buffer + 32, 32) == 0) {
      // Only the second half is redrawn; if that draw fails, all 64 bytes are wiped.
      if (CmResult drawn = DrawFromDrbg(drbg, buffer + 32, 32)) {
        OPENSSL_cleanse(buffer, needed);
        return drawn;
      }
    }
    return kCmSuccess;
  });
}

CmResult SymmetricGetProperty(CmHandle handle, uint32_t propertyId, uint32_t* value) {
  return Guarded([&]() -> CmResult {
    const SymmetricObject* object = LookUp<SymmetricObject>(handle);
    if (object == nullptr || value == nullptr) return kCmBadArgument;
    switch (propertyId) {
      case kSymmetricPropertyAlgorithm: *value = kSymmetricAlgorithmAes256; return kCmSuccess;
      case kSymmetricPropertyMode: *value = object->mode; return kCmSuccess;
      // 256 in every mode, XTS included, matching the AES key size AcceptedKeyBits takes.
      case kSymmetricPropertyKeyBits: *value = kKeyBits; return kCmSuccess;
      default: return kCmUnsupported;
    }
  });
}

}  // namespace crypto_module

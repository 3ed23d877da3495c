/*
 * Builds the two RSA encryption paddings into a caller-supplied k-byte buffer, taking all
 * randomness from the seed bytes passed in. The OAEP path first lays out the data block in place.
 * It then masks that block with MGF1 over the seed, and masks the seed with MGF1 over the masked
 * block, all through a local SHA-256 helper. The PKCS #1 v1.5 path copies seed bytes straight into
 * its padding string. Both expect k already checked against the message length, since their
 * lengths come from unsigned subtraction.
 */
#include "rsa_padding.h"

#include <openssl/evp.h>

#include <cstring>

#include "openssl_util.h"

namespace crypto_module {
namespace {

constexpr std::size_t kHashSize = 32;

// Hashes a followed by b; a zero length skips that update, so null pointers (as in the empty-label
// hash below) never reach OpenSSL.
bool Sha256(const std::uint8_t* a, std::size_t aLength, const std::uint8_t* b,
            std::size_t bLength, std::uint8_t* output) {
  MdCtxPtr context(EVP_MD_CTX_new());
  return context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1 &&
         (aLength == 0 || EVP_DigestUpdate(context.get(), a, aLength) == 1) &&
         (bLength == 0 || EVP_DigestUpdate(context.get(), b, bLength) == 1) &&
         EVP_DigestFinal_ex(context.get(), output, nullptr) == 1;
}

// XORs MGF1-SHA-256(seed) over `target`.
bool MaskWithMgf1(const std::uint8_t* seed, std::size_t seedLength, std::uint8_t* target,
                  std::size_t targetLength) {
  std::uint8_t block[kHashSize];
  for (std::uint32_t counter = 0; targetLength > 0; ++counter) {
    // The counter is appended big-endian, so the first block hashes seed || 00 00 00 00; a
    // 223-byte target takes counters 0 to 6.
    const std::uint8_t counterBytes[4] = {
        static_cast<std::uint8_t>(counter >> 24), static_cast<std::uint8_t>(counter >> 16),
        static_cast<std::uint8_t>(counter >> 8), static_cast<std::uint8_t>(counter)};
    if (!Sha256(seed, seedLength, counterBytes, sizeof counterBytes, block)) return false;
    const std::size_t take = targetLength < kHashSize ? targetLength : kHashSize;
    for (std::size_t i = 0; i < take; ++i) target[i] ^= block[i];
    target += take;
    targetLength -= take;
  }
  OPENSSL_cleanse(block, sizeof block);
  return true;
}

}  // namespace

bool EncodeOaepSha256(const std::uint8_t* message, std::size_t messageLength,
                      const std::uint8_t* seed, std::uint8_t* encoded, std::size_t k) {
  // EM = 00 || maskedSeed || maskedDB, DB = lHash || PS || 01 || M
  std::uint8_t* maskedSeed = encoded + 1;
  std::uint8_t* db = encoded + 1 + kHashSize;
  // Needs k >= 66 + messageLength, the limit OaepCapacity reports. For k = 256 and 10 message
  // bytes: dbLength 223, 180 zero bytes of PS, 0x01 at db[212], message at db[213..222].
  const std::size_t dbLength = k - 1 - kHashSize;
  encoded[0] = 0x00;
  if (!Sha256(nullptr, 0, nullptr, 0, db)) return false;
  std::memset(db + kHashSize, 0, dbLength - kHashSize - messageLength - 1);
  db[dbLength - messageLength - 1] = 0x01;
  if (messageLength != 0) std::memcpy(db + dbLength - messageLength, message, messageLength);
  std::memcpy(maskedSeed, seed, kHashSize);
  // The order matters: the block is masked with the plain seed still in place, and only then is
  // the seed masked with the already masked block.
  return MaskWithMgf1(maskedSeed, kHashSize, db, dbLength) &&
         MaskWithMgf1(db, dbLength, maskedSeed, kHashSize);
}

void EncodePkcs1V15(const std::uint8_t* message, std::size_t messageLength,
                    const std::uint8_t* seed, std::uint8_t* encoded, std::size_t k) {
  // Needs k >= 3 + messageLength and at least `padding` seed bytes; k = 256 with a 32-byte message
  // gives 221 padding bytes, the 00 at index 223 and the message from 224.
  const std::size_t padding = k - 3 - messageLength;
  encoded[0] = 0x00;
  encoded[1] = 0x02;
  // Mapping zero to 0x01 keeps the separator written next as the first zero after the 00 02
  // header.
  for (std::size_t i = 0; i < padding; ++i) encoded[2 + i] = seed[i] != 0 ? seed[i] : 0x01;
  encoded[2 + padding] = 0x00;
  if (messageLength != 0) std::memcpy(encoded + 3 + padding, message, messageLength);
}

}  // namespace crypto_module

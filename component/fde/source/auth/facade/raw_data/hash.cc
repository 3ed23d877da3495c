/*
 * Computes both digests with the crypto module's hash and MAC contexts. HashData feeds the data
 * through one hash context. HashKey first derives 32 bytes from the key material with a MAC
 * context keyed by that same material, then hashes those bytes together with the key id. Each
 * context is created, fed and finished, then destroyed explicitly; a failure to destroy only adds
 * a trace note. Results are built in locals and moved into the output last.
 */
#include "auth/facade/raw_data/hash.h"

#include "crypto/crypto_module_proxies.h"
#include "crypto/hash.h"
#include "crypto/mac.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade::helpers {

namespace {

// Destroys the context now; a failure to do so costs nothing but a trace line.
void DestroyHash(const ulo::trace::Function& fn, fde::crypto::Hash& hash) noexcept {
  if (const ulo::ResultCode rc = hash.Destroy(); ulo::Failed(rc)) fn.ResultNote(rc) << "Failed to destroy hash object";
}

}  // namespace

ulo::ResultCode Hash::HashData(const ByteVector& data, ByteVector& digest) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::helpers::Hash::HashData");
  fde::crypto::Hash hash;
  ULO_RETURN_IF_FAILED(fn, hash.Create()) << "Failed to construct hash object";
  ULO_RETURN_IF_FAILED(fn, hash.Proceed(fde::crypto::DataOrNull(data), fde::crypto::Length32(data)))
      << "Failed to calculate hash!";
  ByteVector result;
  ULO_RETURN_IF_FAILED(fn, hash.Finish(result)) << "Failed to finalize hash!";
  DestroyHash(fn, hash);
  digest = std::move(result);
  return ulo::result::kNoError;
}

ulo::ResultCode Hash::HashKey(const DiskId& salt, const Key& key, ByteVector& keyHash) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::helpers::Hash::HashKey");
  // The size must match exactly, because the PBKDF call below is told kDekMaterialSize bytes.
  // Larger material would be silently cut off, and smaller material would be read past its end.
  ULO_FAIL_IF(fn, key.material.size() != kDekMaterialSize, ulo::result::kInvalidArgument)
      << "Invalid key size:" << key.material.size();

  // `derived` is declared outside the block so it outlives the MAC context and its key copy, which
  // end at the closing brace.
  SecureByteVector derived;
  {
    SecureByteVector macKey;
    // The material is used twice: as the MAC key through this secure copy, and as the password
    // bytes passed directly to CmMacPbkdf.
    ULO_RETURN_IF_FAILED(fn, core::CopyBytes(key.material, macKey)) << "Failed to copy key";
    fde::crypto::Mac mac;
    ULO_RETURN_IF_FAILED(fn, mac.CreateWithKey(macKey)) << "Failed to create mac context";
    ULO_RETURN_IF_FAILED(fn, fde::crypto::ResizeBytes(derived, kPbkdfOutputSize)) << "Failed to allocate buffer";
    // The cast is lossless because DiskId is a fixed 16-byte array.
    ULO_RETURN_IF_FAILED(fn, CmMacPbkdf(mac.handle, key.material.data(), kDekMaterialSize, salt.data(),
                                        static_cast<std::uint32_t>(salt.size()), kPbkdfIterations, derived.data(),
                                        kPbkdfOutputSize))
        << "Failed to PBKDF";
    if (const ulo::ResultCode rc = mac.Destroy(); ulo::Failed(rc)) fn.ResultNote(rc) << "Failed to destroy mac object";
  }

  fde::crypto::Hash hash;
  ULO_RETURN_IF_FAILED(fn, hash.Create()) << "Failed to construct hash object";
  ULO_RETURN_IF_FAILED(fn, hash.Proceed(derived.data(), kPbkdfOutputSize)) << "Failed to calculate hash!";
  ULO_RETURN_IF_FAILED(fn, hash.Proceed(fde::crypto::DataOrNull(key.id), fde::crypto::Length32(key.id)))
      << "Failed to calculate hash!";
  ByteVector digest;
  ULO_RETURN_IF_FAILED(fn, hash.Finish(digest)) << "Failed to finalize hash!";
  DestroyHash(fn, hash);
  // This guards the 16-byte copy below against a short digest.
  ULO_FAIL_IF(fn, digest.size() < 16, ulo::result::kInvalidSize) << "Invalid hashed value size";

  ByteVector result;
  // The output is 18 bytes: 2 fixed leading bytes followed by digest[0..15], since kDekHashSize is
  // 2 + 16.
  ULO_RETURN_IF_FAILED(fn, fde::crypto::ResizeBytes(result, kDekHashSize)) << "Failed to resize blob";
  result[0] = 0x00;
  result[1] = 0x01;
  for (std::size_t i = 0; i < 16; ++i) result[2 + i] = digest[i];
  keyHash = std::move(result);
  return ulo::result::kNoError;
}

}  // namespace fde::auth::facade::helpers

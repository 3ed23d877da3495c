// The identifier hashers and data signing of SecurityHelper. The stored data keeps only
// these digests of identifiers and compares them with freshly computed ones, so nothing
// but the input bytes (and the signing key) may enter them.
#include <cstdint>
#include <string_view>

#include "auth/core/common/security_helper.h"
#include "component/ulo/util/trace/operation.h"
#include "crypto/crypto_module_proxies.h"
#include "crypto/hash.h"
#include "crypto/mac.h"
#include "crypto_module/export_table.h"

namespace fde::auth::core {
namespace {

constexpr std::uint32_t kSignatureBytes = 32;
constexpr std::uint32_t kSigningKeyBytes = 32;

ulo::ResultCode HashIdentifier(std::string_view name, fde::crypto::ByteRange identifier,
                               ByteVector& digest) noexcept {
  ulo::trace::Operation op(name, {}, ulo::trace_level::kPrint);
  fde::crypto::Hash hash;  // destroyed and wiped on every path
  ULO_RETURN_IF_FAILED(op, hash.Create()) << "Failed to construct hash object: " << crypto_module::kHashSha256 << "-"
                                          << crypto_module::kHashSha256Bits / 8;
  ULO_RETURN_IF_FAILED(op, hash.Proceed(identifier.begin_or_null(), identifier.size)) << "Failed to calculate hash!";
  ByteVector computed;
  ULO_RETURN_IF_FAILED(op, hash.Finish(computed)) << "Failed to finalize hash!";
  digest = std::move(computed);
  return op.Return(ulo::result::kNoError);
}

}  // namespace

ulo::ResultCode SecurityHelper::CredentialIdHasher(ByteRange credentialId, ByteVector& digest) noexcept {
  return HashIdentifier("fde::auth::core::SecurityHelper::CredentialIdHasher", credentialId, digest);
}

ulo::ResultCode SecurityHelper::UserKeyIdHasher(ByteRange encryptedKeyId, ByteVector& digest) noexcept {
  return HashIdentifier("fde::auth::core::SecurityHelper::UserKeyIdHasher", encryptedKeyId, digest);
}

ulo::ResultCode SecurityHelper::UserIdHasher(ByteRange userId, ByteVector& digest) noexcept {
  return HashIdentifier("fde::auth::core::SecurityHelper::UserIdHasher", userId, digest);
}

ulo::ResultCode SecurityHelper::SignData(ByteRange key, ByteRange data, ByteVector& signature) noexcept {
  ulo::trace::Operation op("fde::auth::core::SecurityHelper::SignData", {}, ulo::trace_level::kPrint);
  ULO_FAIL_IF(op, key.size != kSigningKeyBytes, ulo::result::kInvalidArgument) << "Key is invalid!";
  ByteVector mac;
  ULO_RETURN_IF_FAILED(op, fde::crypto::ResizeBytes(mac, kSignatureBytes)) << "no memory for signature";
  SecureByteVector keyCopy;
  ULO_RETURN_IF_FAILED(op, fde::crypto::CopyBytes(key.begin(), key.end(), keyCopy)) << "tempKey.assign_copy() failed";
  fde::crypto::Mac context;  // keeps the key copy; destroyed and wiped on every path
  ULO_RETURN_IF_FAILED(op, context.CreateWithKey(keyCopy)) << "mac.Create() failed";
  ULO_RETURN_IF_FAILED(op, CmMacUpdate(context.handle, data.begin_or_null(), data.size)) << "CmMacUpdate() failed";
  ULO_RETURN_IF_FAILED(op, CmMacFinish(context.handle, mac.data(), kSignatureBytes)) << "CmMacFinish() failed";
  signature = std::move(mac);
  return op.Return(ulo::result::kNoError);
}

}  // namespace fde::auth::core

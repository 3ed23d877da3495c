#pragma once
// The recovery server's side of the dialog: its key pair, made once per disk, and the
// response that carries the disk's master key, the user's login and SID encrypted
// under the session key agreed with the requesting client. Outputs are written only
// on success.

#include "access_recovery/messages.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/util/trace/itracer.h"
#include "crypto/access_recovery/access_recovery_crypto_engine.h"

namespace fde::access_recovery {

inline constexpr std::size_t kMaxRecoveryFieldSize = 255;

struct Server {
  // Private part (kept by the server) and exported public part (kept for the client).
  static ulo::ResultCode GenerateServerContext(ulo::ITracer* tracer, IAccessRecoveryCryptoEngine& engine,
                                               fde::crypto::ByteVector& publicKey,
                                               fde::crypto::SecureByteVector& privateKey) noexcept;

  // The master key, login, SID and private key are taken as views so that callers keep
  // them in secure memory.
  static ulo::ResultCode CreateResponse(ulo::ITracer* tracer, IAccessRecoveryCryptoEngine& engine,
                                        const DiskId& expectedDiskId, fde::crypto::ByteRange masterKey,
                                        fde::crypto::ByteRange userLogin, fde::crypto::ByteRange userSid,
                                        fde::crypto::ByteRange serverPrivateKey, fde::crypto::ByteRange request,
                                        fde::crypto::ByteVector& response) noexcept;
};

}  // namespace fde::access_recovery

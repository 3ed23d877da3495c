#pragma once
// The locked machine's side of the dialog. CreateRequest opens a dialog with a fresh
// key agreement and keeps the session key until a response is parsed; a response that
// cannot be parsed leaves the dialog open so that a corrected one can be tried.

#include "access_recovery/messages.h"
#include "component/ulo/types/interface_ref.h"
#include "component/ulo/util/trace/itracer.h"
#include "crypto/access_recovery/access_recovery_crypto_engine.h"

namespace fde::access_recovery {

class Client {
 public:
  Client() noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Once only (0x80000067 on a second call).
  ulo::ResultCode Initialize(AccessRecoveryCryptoEnginePtr engine) noexcept;
  // Replaces the session key of a dialog still open.
  ulo::ResultCode CreateRequest(const DiskId& diskId, fde::crypto::ByteRange serverPublicKey,
                                fde::crypto::ByteVector& request) noexcept;
  // Closes the dialog on success only.
  ulo::ResultCode ParseResponse(fde::crypto::ByteRange response, fde::crypto::SecureByteVector& masterKey,
                                fde::crypto::SecureByteVector& login, fde::crypto::SecureByteVector& sid) noexcept;

 private:
  ulo::InterfaceRef<ulo::ITracer> tracer_;
  AccessRecoveryCryptoEnginePtr engine_;
  fde::crypto::SecureByteVector sessionKey_;
};

}  // namespace fde::access_recovery

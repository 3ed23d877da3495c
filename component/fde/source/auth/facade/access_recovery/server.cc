// The facade's recovery server: checks its arguments, turns the login into its
// protocol bytes and answers with an engine that needs no randomness.
#include <memory>
#include <new>

#include "access_recovery/server.h"
#include "auth/core/common/text_bytes.h"
#include "auth/facade/access_recovery/access_recovery_objects.h"
#include "auth/facade/access_recovery/drbg_seed.h"
#include "component/ulo/util/trace/global_tracer.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade {

namespace {


// Holds no state. Each CreateResponse makes a fresh engine without a DRBG and drops it when it
// returns.
class AccessRecoveryServer final : public IAccessRecoveryServer {
 public:
  ulo::ResultCode CreateResponse(const AccessRecoveryDiskId& diskId, const AccessRecoveryResponseData& data,
                                 fde::crypto::ByteRange serverPart, fde::crypto::ByteRange request,
                                 ByteVector& response) noexcept override {
    const ulo::trace::Function fn("fde::auth::facade::AccessRecoveryServer::CreateResponse");
    // These three checks run before any conversion or engine is created. An all-zero disk id, an
    // empty server part or an empty request each fail at once and leave response untouched; the
    // test finds it still empty.
    ULO_FAIL_IF(fn, IsNullDiskId(diskId), ulo::result::kInvalidArgument) << "Expected disk id is null";
    ULO_FAIL_IF(fn, serverPart.empty(), ulo::result::kInvalidArgument) << "Server part of access recovery data is empty";
    ULO_FAIL_IF(fn, request.empty(), ulo::result::kInvalidArgument) << "Request is empty";

    ulo_px::string16_t login;
    // The facade's login is first copied into a string16_t, then Str16ToBin turns it into protocol
    // bytes. For example, 127 UTF-16 units become 254 bytes and pass, while 128 units, 256 bytes,
    // are refused further down.
    ULO_RETURN_IF_FAILED(fn, login.assign_copy(data.userLoginName)) << "Failed to covert login name (facade -> core)";
    SecureByteVector loginBytes;
    ULO_RETURN_IF_FAILED(fn, fde::auth::core::Str16ToBin(login, loginBytes))
        << "Failed to covert login name (text -> binary)";

    fde::access_recovery::AccessRecoveryCryptoEnginePtr engine;
    // The response is built without randomness, so an engine without a DRBG is enough.
    ULO_RETURN_IF_FAILED(fn, fde::access_recovery::CreateAccessRecoveryCryptoEngineWithoutDrbg(engine))
        << "Failed to initialize crypto engine";
    ByteVector made;
    // The master key goes in its serialized material form and the SID goes in as raw bytes. The
    // request is checked against serverPart inside the protocol's Server.
    ULO_RETURN_IF_FAILED(fn, fde::access_recovery::Server::CreateResponse(GetTracer(), *engine, diskId,
                                                                          data.masterKey.material, loginBytes,
                                                                          data.userSid, serverPart, request, made))
        << "Failed to create response";
    // Written only on success, so a failed call never leaves a partial response.
    response = std::move(made);
    return ulo::result::kNoError;
  }
};

}  // namespace

ulo::ResultCode DefaultAccessRecoveryServerCreator::Create(std::shared_ptr<IAccessRecoveryServer>& server) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::DefaultAccessRecoveryServerCreator::Create");
  try {
    // Allocation failure is caught and returned as a result code, because Create is noexcept.
    server = std::shared_ptr<IAccessRecoveryServer>(new AccessRecoveryServer());
  } catch (const std::bad_alloc&) {
    return fn.Fail(ulo::result::kUnspecifiedError) << "Failed to create access recovery server";
  }
  return ulo::result::kNoError;
}

}  // namespace fde::auth::facade

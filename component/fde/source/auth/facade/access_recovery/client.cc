// The facade's recovery client: one disk and its client part, a DRBG for the ephemeral
// key pair of each request, and the protocol client that keeps the open dialog.
#include <memory>
#include <new>

#include "access_recovery/client.h"
#include "auth/core/common/text_bytes.h"
#include "auth/facade/access_recovery/access_recovery_objects.h"
#include "auth/facade/access_recovery/drbg_seed.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade {

namespace {


// Keeps one disk id and a copy of its client part, both fixed by Initialize, and a protocol client
// over a crypto engine seeded from the caller's DRBG parameters. CreateRequest and ParseResponse
// rely on Initialize having succeeded, which the creator below ensures before handing the object
// out.
class AccessRecoveryClient final : public IAccessRecoveryClient {
 public:
  ulo::ResultCode Initialize(const AccessRecoveryDiskId& diskId, fde::crypto::ByteRange clientPart,
                             DrbgParams& drbgParams) noexcept {
    const ulo::trace::Function fn("fde::auth::facade::AccessRecoveryClient::Initialize");
    // Both argument checks run before TakeDrbgSeed, so a null disk id or an empty client part
    // fails before the seed is taken.
    ULO_FAIL_IF(fn, IsNullDiskId(diskId), ulo::result::kInvalidArgument) << "Disk id is null";
    ULO_FAIL_IF(fn, clientPart.empty(), ulo::result::kInvalidArgument) << "Client part of access recovery data is empty";
    fde::crypto::Drbg::Params seed = TakeDrbgSeed(drbgParams);
    fde::access_recovery::AccessRecoveryCryptoEnginePtr engine;
    ULO_RETURN_IF_FAILED(fn, fde::access_recovery::CreateAccessRecoveryCryptoEngine(seed, engine))
        << "Failed to initialize crypto engine";
    // The engine is moved into client_, which holds it from here on.
    ULO_RETURN_IF_FAILED(fn, client_.Initialize(std::move(engine))) << "Failed to initialize client";
    // The client part is copied so later requests do not depend on the caller's buffer.
    ULO_RETURN_IF_FAILED(fn, fde::crypto::CopyBytes(clientPart.begin(), clientPart.end(), clientPart_))
        << "Failed to copy client access recovery data";
    diskId_ = diskId;
    return ulo::result::kNoError;
  }

  ulo::ResultCode CreateRequest(ByteVector& request) noexcept override {
    const ulo::trace::Function fn("fde::auth::facade::AccessRecoveryClient::CreateRequest");
    // Every request passes the same stored disk id and client part to client_.
    ULO_RETURN_IF_FAILED(fn, client_.CreateRequest(diskId_, clientPart_, request))
        << "Failed to create access recovery request";
    return ulo::result::kNoError;
  }

  ulo::ResultCode ParseResponse(fde::crypto::ByteRange response, AccessRecoveryResponseData& data) noexcept override {
    const ulo::trace::Function fn("fde::auth::facade::AccessRecoveryClient::ParseResponse");
    ULO_FAIL_IF(fn, response.empty(), ulo::result::kInvalidArgument) << "Response is empty";
    // The protocol parse fills secure vectors; the master key material moves into the result
    // unchanged.
    SecureByteVector masterKey, login, sid;
    ULO_RETURN_IF_FAILED(fn, client_.ParseResponse(response, masterKey, login, sid))
        << "Failed to parse access recovery response";

    // Built in a local and moved into `data` only at the end, so any failure below leaves `data`
    // as it was.
    AccessRecoveryResponseData result;
    result.masterKey.material = std::move(masterKey);
    // The text conversion takes plain bytes; the copy is wiped as soon as it is read.
    ByteVector loginBytes;
    ULO_RETURN_IF_FAILED(fn, fde::crypto::CopyBytes(login.data(), login.data() + login.size(), loginBytes))
        << "Failed to convert login name";
    ulo_px::string16_t loginText;
    // The result is held aside so loginBytes is wiped before the check, on the failing path as
    // well.
    const ulo::ResultCode converted = fde::auth::core::BinToStr16(loginBytes, loginText);
    fde::crypto::WipeAndFree(loginBytes);
    ULO_RETURN_IF_FAILED(fn, converted) << "Failed to convert login name (bin -> core)";
    ULO_RETURN_IF_FAILED(fn, result.userLoginName.assign_copy(loginText))
        << "Failed to convert login name (core -> facade)";
    // The SID is copied into a plain ByteVector, the type of userSid.
    ULO_RETURN_IF_FAILED(fn, fde::crypto::CopyBytes(sid.data(), sid.data() + sid.size(), result.userSid))
        << "Failed to copy user SID";
    data = std::move(result);
    return ulo::result::kNoError;
  }

 private:
  fde::access_recovery::Client client_;
  AccessRecoveryDiskId diskId_{};
  ByteVector clientPart_;
};

}  // namespace

ulo::ResultCode DefaultAccessRecoveryClientCreator::Create(const AccessRecoveryDiskId& diskId,
                                                           fde::crypto::ByteRange clientPart, DrbgParams& drbgParams,
                                                           std::shared_ptr<IAccessRecoveryClient>& client) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::DefaultAccessRecoveryClientCreator::Create");
  std::shared_ptr<AccessRecoveryClient> made;
  // make_shared can throw bad_alloc; it is caught and returned as kUnspecifiedError because the
  // method is noexcept.
  try {
    made = std::make_shared<AccessRecoveryClient>();
  } catch (const std::bad_alloc&) {
    return fn.Fail(ulo::result::kUnspecifiedError) << "Failed to create access recovery client";
  }
  ULO_RETURN_IF_FAILED(fn, made->Initialize(diskId, clientPart, drbgParams))
      << "Failed to initialize access recovery clinet";
  // `client` is assigned only after Initialize succeeds, so on any failure the caller's pointer
  // keeps its old value.
  client = std::move(made);
  return ulo::result::kNoError;
}

}  // namespace fde::auth::facade

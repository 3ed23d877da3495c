/*
 * The locked machine's dialog runs over the crypto engine. CreateRequest does an ECDH agreement
 * with the server's public key, then packs flags, cipher parameters, the client's public context
 * and the disk id into one exactly sized request. ParseResponse decodes the reply with the session
 * key that CreateRequest kept. sessionKey_ is the only state joining the two calls, and Initialize
 * must come before either.
 */
#include "access_recovery/client.h"

#include <utility>

#include "access_recovery/byte_cursor.h"
#include "access_recovery/peer_message_failure.h"
#include "component/ulo/util/trace/global_tracer.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::access_recovery {

namespace {


}  // namespace

// The tracer is taken from the process-wide one at construction, before any engine is set.
Client::Client() noexcept : tracer_(GetTracer()) {}

ulo::ResultCode Client::Initialize(AccessRecoveryCryptoEnginePtr engine) noexcept {
  const ulo::trace::Function fn("fde::access_recovery::Client::Initialize", tracer_);
  ULO_FAIL_IF(fn, engine_ != nullptr, ulo::result::kAlreadyDone) << "Already initialized";
  engine_ = std::move(engine);
  return ulo::result::kNoError;
}

ulo::ResultCode Client::CreateRequest(const DiskId& diskId, fde::crypto::ByteRange serverPublicKey,
                                      fde::crypto::ByteVector& request) noexcept {
  const ulo::trace::Function fn("fde::access_recovery::Client::CreateRequest", tracer_);
  ULO_FAIL_IF(fn, engine_ == nullptr, ulo::result::kNotInitialized) << "Client is not initialized";
  ulo::ITracer* const tracer = tracer_.get();

  // The private context lives only in this call and is dropped once the session key has been
  // derived.
  fde::crypto::SecureByteVector clientPrivateContext;
  fde::crypto::ByteVector clientPublicContext;
  ULO_RETURN_IF_FAILED(fn, engine_->PrebootGenerateKeyPair(kPublicKeyFormatPublicContext, clientPrivateContext,
                                                           clientPublicContext))
      << "Could not generate ECDH keypair";
  fde::crypto::SecureByteVector sessionKey;
  ULO_RETURN_IF_FAILED(fn, engine_->PrebootDeriveSessionKey(kPublicKeyFormatExportedContext, clientPrivateContext,
                                                            serverPublicKey, sessionKey))
      << "Could not derive session key";
  std::uint32_t algorithm = 0, mode = 0;
  fde::crypto::SecureByteVector material;
  // Only algorithm, mode and the material's length go into the request, and the key material
  // itself is never sent.
  ULO_RETURN_IF_FAILED(fn, engine_->DeserializeSymmetricKey(sessionKey, algorithm, mode, material))
      << "Could not deserialize session key";

  // The buffer is sized exactly, so any mismatch between this sum and the packed fields shows up
  // as kBufferTooSmall from the cursor.
  const std::size_t size = kRequestFixedSize + clientPublicContext.size();
  fn.Note() << "Request size: " << size;
  fde::crypto::ByteVector out;
  ULO_RETURN_IF_FAILED(fn, fde::crypto::ResizeBytes(out, size)) << "Failed to allocate " << size << " bytes";
  PackCursor cursor = CursorOver(out);
  ULO_RETURN_IF_FAILED(fn, detail::Pack(tracer, cursor, kRequestFlags)) << "Failed to pack dialog data header";
  // Header fields are the algorithm and mode as one byte each, then the key length in bits: 32
  // bytes of material give 256.
  ULO_RETURN_IF_FAILED(fn, PackValues(tracer, cursor, static_cast<std::uint8_t>(algorithm),
                                      static_cast<std::uint8_t>(mode),
                                      static_cast<std::uint16_t>(material.size() * 8)))
      << "Failed to pack request header";
  ULO_RETURN_IF_FAILED(fn, Pack(tracer, cursor, clientPublicContext)) << "Failed to pack client public context";
  ULO_RETURN_IF_FAILED(fn, Pack(tracer, cursor, diskId.data(), diskId.data() + diskId.size()))
      << "Failed to pack disk id";

  // The session key is stored only after every field has packed, so a failure anywhere above keeps
  // whatever key an earlier request left.
  sessionKey_ = std::move(sessionKey);
  request = std::move(out);
  return ulo::result::kNoError;
}

ulo::ResultCode Client::ParseResponse(fde::crypto::ByteRange response, fde::crypto::SecureByteVector& masterKey,
                                      fde::crypto::SecureByteVector& login,
                                      fde::crypto::SecureByteVector& sid) noexcept {
  const ulo::trace::Function fn("fde::access_recovery::Client::ParseResponse", tracer_);
  ULO_FAIL_IF(fn, engine_ == nullptr, ulo::result::kNotInitialized) << "Client is not initialized";
  ULO_FAIL_IF(fn, sessionKey_.empty(), ulo::result::kInvalidState)
      << "CreateRequest() must be called to initiate challenge-respoonse";

  // Parsing goes into locals, so on failure the caller's outputs are not touched.
  fde::crypto::SecureByteVector parsedKey, parsedLogin, parsedSid;
  if (const auto rc = ParseServerResponseRaw(tracer_.get(), *engine_, sessionKey_, response, parsedKey, parsedLogin,
                                             parsedSid);
      ulo::Failed(rc)) {
    return FailPeerMessage(fn, "Failed to parse response, original reason: 0x", rc);
  }
  // The key is wiped before the outputs are handed over, and a repeat ParseResponse then fails
  // with kInvalidState until a new request is made.
  fde::crypto::WipeAndFree(sessionKey_);
  masterKey = std::move(parsedKey);
  login = std::move(parsedLogin);
  sid = std::move(parsedSid);
  return ulo::result::kNoError;
}

}  // namespace fde::access_recovery

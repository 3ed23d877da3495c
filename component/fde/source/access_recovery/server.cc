/*
 * Builds the recovery server's side of the dialog on top of the crypto engine.
 * GenerateServerContext makes the server's key pair. CreateResponse takes a client's request
 * together with that private key, parses the request and checks it against the disk id, and
 * derives the session key from the client's public context. It then packs the disk's master key,
 * the user's login and the SID into recovery data and encrypts it under that key. The encrypted
 * data goes out behind the 0x03 flags byte, in the layout ParseServerResponseRaw reads back.
 */
#include "access_recovery/server.h"

#include <utility>

#include "access_recovery/byte_cursor.h"
#include "access_recovery/peer_message_failure.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::access_recovery {

ulo::ResultCode Server::GenerateServerContext(ulo::ITracer* tracer, IAccessRecoveryCryptoEngine& engine,
                                              fde::crypto::ByteVector& publicKey,
                                              fde::crypto::SecureByteVector& privateKey) noexcept {
  const ulo::trace::Function fn("fde::access_recovery::Server::GenerateServerContext", tracer);
  fde::crypto::SecureByteVector privatePart;
  fde::crypto::ByteVector publicPart;
  // The key pair is made in kPublicKeyFormatExportedContext format, and the private part is held
  // in a SecureByteVector.
  ULO_RETURN_IF_FAILED(fn, engine.PrebootGenerateKeyPair(kPublicKeyFormatExportedContext, privatePart, publicPart))
      << "Failed to generate server key argeement context";
  // Outputs are assigned only after the engine succeeds, so a failure leaves both unchanged.
  privateKey = std::move(privatePart);
  publicKey = std::move(publicPart);
  return ulo::result::kNoError;
}

ulo::ResultCode Server::CreateResponse(ulo::ITracer* tracer, IAccessRecoveryCryptoEngine& engine,
                                       const DiskId& expectedDiskId, fde::crypto::ByteRange masterKey,
                                       fde::crypto::ByteRange userLogin, fde::crypto::ByteRange userSid,
                                       fde::crypto::ByteRange serverPrivateKey, fde::crypto::ByteRange request,
                                       fde::crypto::ByteVector& response) noexcept {
  const ulo::trace::Function fn("fde::access_recovery::Server::CreateResponse", tracer);

  RequestHeader header;
  fde::crypto::ByteVector clientPublicContext;
  // Any parse failure is reported as 0xa0220024 with the parser's code appended in hex, except out
  // of memory, which passes through unchanged.
  if (const auto rc = ParseRequestRaw(tracer, expectedDiskId, request, header, clientPublicContext); ulo::Failed(rc)) {
    return FailPeerMessage(fn, "Failed to parse request, original reason: 0x", rc);
  }

  fde::crypto::SecureByteVector sessionKey;
  // The session key comes from the server's private key and the client's context, read in
  // kPublicKeyFormatPublicContext format.
  ULO_RETURN_IF_FAILED(fn, engine.PrebootDeriveSessionKey(kPublicKeyFormatPublicContext, serverPrivateKey,
                                                          clientPublicContext, sessionKey))
      << "Failed to derive session key";

  std::uint32_t algorithm = 0, mode = 0;
  fde::crypto::SecureByteVector material;
  // The serialized master key is split into algorithm, mode and raw material. The raw material,
  // not the serialized form, goes into the recovery data.
  ULO_RETURN_IF_FAILED(fn, engine.DeserializeSymmetricKey(masterKey, algorithm, mode, material))
      << "Failed to convert master key from serialized form";

  // Each of these sizes is stored in one byte of the recovery data header, hence the 255-byte
  // limit on material, login and SID.
  ULO_FAIL_IF(fn, material.size() > kMaxRecoveryFieldSize, ulo::result::kInvalidSize)
      << "Too big master key material: " << material.size() << " bytes";
  ULO_FAIL_IF(fn, userLogin.size > kMaxRecoveryFieldSize, ulo::result::kInvalidSize)
      << "Too big user login name: " << userLogin.size << " bytes";
  ULO_FAIL_IF(fn, userSid.size > kMaxRecoveryFieldSize, ulo::result::kInvalidSize) << "Too big SID: " << userSid.size << " bytes";

  fde::crypto::SecureByteVector recoveryData;
  // The buffer is sized exactly: 6 header bytes plus the three fields, for example 6 + 32 + 5 + 10
  // = 53 bytes, so the packs below fill it to the end.
  ULO_RETURN_IF_FAILED(fn, fde::crypto::ResizeBytes(recoveryData, kRecoveryDataHeaderSize + material.size() +
                                                                      userLogin.size + userSid.size))
      << "Failed to allocate sensitive data blob";
  PackCursor cursor = CursorOver(recoveryData);
  // Algorithm and mode come from the engine as 32-bit values and are stored in one byte each. The
  // three sizes fit in a byte because of the checks above.
  ULO_RETURN_IF_FAILED(fn, PackValues(tracer, cursor, kRecoveryDataVersion, static_cast<std::uint8_t>(algorithm),
                                      static_cast<std::uint8_t>(mode), static_cast<std::uint8_t>(material.size()),
                                      static_cast<std::uint8_t>(userLogin.size),
                                      static_cast<std::uint8_t>(userSid.size)))
      << "Failed to pack response header";
  ULO_RETURN_IF_FAILED(fn, Pack(tracer, cursor, material)) << "Failed to pack master key material";
  ULO_RETURN_IF_FAILED(fn, Pack(tracer, cursor, userLogin)) << "Failed to pack user login";
  ULO_RETURN_IF_FAILED(fn, Pack(tracer, cursor, userSid)) << "Failed to pack SID";

  fde::crypto::ByteVector ciphertext;
  // The whole recovery data is encrypted under the session key. The ciphertext size is whatever
  // the engine produces and is not predicted here.
  ULO_RETURN_IF_FAILED(fn, engine.PrebootEncryptBlob(sessionKey, recoveryData, ciphertext))
      << "Failed to encrypt sensitive data";

  // The extra byte holds the flags byte that comes before the ciphertext.
  const std::size_t size = ciphertext.size() + 1;
  fn.Note() << "Response size: " << size;
  fde::crypto::ByteVector out;
  ULO_RETURN_IF_FAILED(fn, fde::crypto::ResizeBytes(out, size)) << "Failed to allocate " << size << " bytes";
  PackCursor responseCursor = CursorOver(out);
  ULO_RETURN_IF_FAILED(fn, detail::Pack(tracer, responseCursor, kResponseFlags)) << "Failed to pack dialog data header";
  ULO_RETURN_IF_FAILED(fn, Pack(tracer, responseCursor, ciphertext)) << "Failed to pack recovery data";
  // response is written only here, after every step has succeeded.
  response = std::move(out);
  return ulo::result::kNoError;
}

}  // namespace fde::access_recovery

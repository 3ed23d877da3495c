/*
 * Parses the client's request and the server's response of the access-recovery dialog, each read
 * front to back through an UnpackCursor. ParseRequestRaw checks the flags byte and reads the
 * header. It then takes every remaining byte but the last 16 as the client's public context and
 * the last 16 as the disk id, which must equal the expected one. ParseServerResponseRaw checks the
 * flags byte and decrypts the remainder with the session key through the engine. It then reads the
 * inner header and the three fields whose sizes that header gives. Both parse into locals and
 * assign the outputs only after the last check.
 */
#include "access_recovery/messages.h"

#include <algorithm>
#include <utility>

#include "access_recovery/byte_cursor.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::access_recovery {

namespace {


}  // namespace

ulo::ResultCode ParseRequestRaw(ulo::ITracer* tracer, const DiskId& expectedDiskId, fde::crypto::ByteRange request,
                                RequestHeader& header, fde::crypto::ByteVector& clientPublicContext) noexcept {
  const ulo::trace::Function fn("fde::access_recovery::ParseRequestRaw", tracer);
  UnpackCursor cursor = CursorOver(request);

  std::uint8_t flags = 0;
  ULO_RETURN_IF_FAILED(fn, detail::Unpack(tracer, cursor, flags)) << "Failed to unpack dialog data header";
  // Only bit 0x04 is tested, so any flags byte with that bit set passes, for example 0x04 or 0x05.
  ULO_FAIL_IF(fn, (flags & kRequestFlags) == 0, ulo::result::kInvalidSignature)
      << "Invalid dialog data header flags: " << static_cast<unsigned>(flags);

  RequestHeader parsed;
  // Reads algorithm, mode and the 16-bit keyBits, which fill the header's 5 bytes together with
  // the flags byte.
  ULO_RETURN_IF_FAILED(fn, UnpackValues(tracer, cursor, parsed.algorithm, parsed.mode, parsed.keyBits))
      << "Failed to unpack request header";

  const std::size_t remaining = cursor.remaining();
  // The context must be at least one byte, so 16 or fewer remaining bytes leave no room for it
  // beside the disk id. For a 30-byte request, 25 bytes remain: 9 are context and 16 are the disk
  // id.
  ULO_FAIL_IF(fn, remaining <= expectedDiskId.size(), ulo::result::kBufferTooSmall)
      << "Too short request: " << remaining << " bytes remaining after headers";

  fde::crypto::ByteVector context;
  ULO_RETURN_IF_FAILED(fn, Unpack(tracer, cursor, remaining - expectedDiskId.size(), context))
      << "Failed to unpack client public context";
  fde::crypto::ByteVector diskId;
  ULO_RETURN_IF_FAILED(fn, Unpack(tracer, cursor, expectedDiskId.size(), diskId)) << "Failed to unpack disk id";

  // On a mismatch, the trace lists the received id byte by byte and shows the expected id as a
  // GUID.
  if (!std::equal(diskId.begin(), diskId.end(), expectedDiskId.begin(), expectedDiskId.end())) {
    auto line = fn.Fail(ulo::result::kUnexpected);
    line << "Unexpected disk id: [";
    if (line) line.record().AppendByteList(diskId.data(), diskId.data() + diskId.size(), 16, 0);
    line << "], should be: {" << ulo::trace::Guid(expectedDiskId.data()) << "}";
    return line;
  }

  header = parsed;
  clientPublicContext = std::move(context);
  return ulo::result::kNoError;
}

ulo::ResultCode ParseServerResponseRaw(ulo::ITracer* tracer, IAccessRecoveryCryptoEngine& engine,
                                       fde::crypto::ByteRange sessionKey, fde::crypto::ByteRange response,
                                       fde::crypto::SecureByteVector& masterKey, fde::crypto::SecureByteVector& login,
                                       fde::crypto::SecureByteVector& sid) noexcept {
  const ulo::trace::Function fn("fde::access_recovery::ParseServerResponseRaw", tracer);
  UnpackCursor cursor = CursorOver(response);

  std::uint8_t flags = 0;
  ULO_RETURN_IF_FAILED(fn, detail::Unpack(tracer, cursor, flags)) << "Failed to unpack dialog data header";
  // Both bits of 0x03 must be set, so 0x03 and 0x07 pass while 0x01 fails.
  ULO_FAIL_IF(fn, (flags & kResponseFlags) != kResponseFlags, ulo::result::kInvalidSignature)
      << "Invalid dialog data header flags: " << static_cast<unsigned>(flags);

  fde::crypto::ByteVector encrypted;
  // Everything after the flags byte is the ciphertext; the response carries no length field of its
  // own.
  ULO_RETURN_IF_FAILED(fn, Unpack(tracer, cursor, cursor.remaining(), encrypted))
      << "Failed to unpack encrypted recovery data";

  // The decrypted recovery data holds key material, so it is kept in a SecureByteVector, like the
  // outputs.
  fde::crypto::SecureByteVector recoveryData;
  ULO_RETURN_IF_FAILED(fn, engine.PrebootDecryptBlob(sessionKey, encrypted, recoveryData))
      << "Failed to decrypt sensitive data";

  UnpackCursor inner = CursorOver(fde::crypto::ByteRange(recoveryData));
  std::uint8_t version = 0, algorithm = 0, mode = 0, materialSize = 0, loginSize = 0, sidSize = 0;
  // Six one-byte fields: version, algorithm, mode, and the sizes M, L and S of the fields that
  // follow, so each field is at most 255 bytes.
  ULO_RETURN_IF_FAILED(fn, UnpackValues(tracer, inner, version, algorithm, mode, materialSize, loginSize, sidSize))
      << "Failed to unpack response header";
  // Only version 1 is accepted. Algorithm and mode are not checked here but are passed on to
  // SerializeSymmetricKey.
  ULO_FAIL_IF(fn, version != kRecoveryDataVersion, ulo::result::kUnexpected)
      << "Unexpected version value: " << static_cast<unsigned>(version);

  fde::crypto::SecureByteVector material;
  // The fields follow in the order M, L, S. For M=32, L=5 and S=10, the recovery data needs at
  // least 6 + 47 = 53 bytes, and anything after the SID is left unread.
  ULO_RETURN_IF_FAILED(fn, Unpack(tracer, inner, materialSize, material)) << "Failed to unpack master key material";
  fde::crypto::SecureByteVector serialized;
  // The raw material is turned into the engine's serialized key form using the header's algorithm
  // and mode. masterKey receives that form, not the raw bytes.
  ULO_RETURN_IF_FAILED(fn, engine.SerializeSymmetricKey(algorithm, mode, material, serialized))
      << "Failed to convert master key to serialized form";

  fde::crypto::SecureByteVector parsedLogin;
  ULO_RETURN_IF_FAILED(fn, Unpack(tracer, inner, loginSize, parsedLogin)) << "Failed to unpack login";
  fde::crypto::SecureByteVector parsedSid;
  ULO_RETURN_IF_FAILED(fn, Unpack(tracer, inner, sidSize, parsedSid)) << "Failed to unpack SID";

  masterKey = std::move(serialized);
  login = std::move(parsedLogin);
  sid = std::move(parsedSid);
  return ulo::result::kNoError;
}

}  // namespace fde::access_recovery

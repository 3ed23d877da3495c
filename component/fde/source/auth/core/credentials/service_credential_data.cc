/*
 * Parses a service-credential blob into its five parts. ReadBigEndian32 reads each header field.
 * CrackData checks the signature, the version and the declared total size, then checks each part
 * length in header order against the real size. CopyPart then copies each part out of the body at
 * offsets built from running sums of the lengths. Outputs are written only after all five copies
 * succeed, so a failing call leaves the caller's vectors as they were.
 */
#include "auth/core/credentials/service_credential_data.h"

#include "auth/core/common/result_codes.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core::credentials {
namespace {

using ulo::trace::Code;

// The caller must ensure at + 4 <= size. For example, bytes 00 00 01 20 give 288.
std::uint32_t ReadBigEndian32(const ByteVector& bytes, std::size_t at) noexcept {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
         std::uint32_t{bytes[at + 3]};
}

// offset + length must lie inside the blob. CrackData's size checks establish this before any
// call.
ulo::ResultCode CopyPart(const ByteVector& blob, std::uint64_t offset, std::uint32_t length,
                         ByteVector& part) noexcept {
  const unsigned char* first = blob.data() + offset;
  return fde::crypto::CopyBytes(first, first + length, part);
}

}  // namespace

ulo::ResultCode CrackData(const ByteVector& blob, ByteVector& customData, ByteVector& wrappedUserKey,
                          ByteVector& wrappedSscdKey, ByteVector& sscdIv, ByteVector& encryptedAuxData) noexcept {
  ulo::trace::Operation op("fde::auth::core::credentials::CrackData");
  constexpr ulo::ResultCode kInvalid = result::kUnknownDataFormat;
  // Sums run in 64 bits: five 32-bit lengths cannot wrap there, so no length, however
  // large, passes a test by wrapping around.
  const std::uint64_t size = blob.size();
  // Returns the same code and message for every header field that the blob is too short to hold.
  auto sizeTooSmall = [&]() -> ulo::ResultCode {
    return op.Fail(kInvalid) << "Service credential data is invalid! Incorrect size (size):" << Code(size);
  };

  // An empty blob gets its own message before the general short-size test.
  ULO_FAIL_IF(op, size == 0, kInvalid) << "Service credential data is empty!";
  ULO_FAIL_IF(op, size < 4, kInvalid) << "Service credential data is invalid! Incorrect size (signature):"
                                      << Code(size);
  // magic is read only for the trace message. The test compares the four signature bytes one by
  // one.
  const std::uint32_t magic = ReadBigEndian32(blob, 0);
  ULO_FAIL_IF(op,
              blob[0] != kServiceCredentialDataMagic[0] || blob[1] != kServiceCredentialDataMagic[1] ||
                  blob[2] != kServiceCredentialDataMagic[2] || blob[3] != kServiceCredentialDataMagic[3],
              kInvalid)
      << "Service credential data is invalid! Incorrect signature:" << Code(magic);
  ULO_FAIL_IF(op, size < 8, kInvalid) << "Service credential data is invalid! Incorrect size (version):" << Code(size);
  const std::uint32_t version = ReadBigEndian32(blob, 4);
  ULO_FAIL_IF(op, version != kServiceCredentialDataVersion, kInvalid)
      << "Service credential data size is invalid! Incorrect version:" << Code(version);
  if (size < 12) return sizeTooSmall();
  const std::uint32_t totalSize = ReadBigEndian32(blob, 8);
  // The header's own size must equal the vector's size, so a truncated or padded blob stops here,
  // before any part length is trusted.
  ULO_FAIL_IF(op, totalSize != size, kInvalid)
      << "Service credential data is invalid! Expected size:" << Code(totalSize) << ", real: " << Code(size);

  if (size < 16) return sizeTooSmall();
  const std::uint32_t customLength = ReadBigEndian32(blob, 12);
  // Each length test adds the header position reached so far to the running sum of lengths. Only
  // the test against expected below is exact.
  ULO_FAIL_IF(op, size < 16 + std::uint64_t{customLength}, kInvalid)
      << "Service credential data is invalid! Custom data size is incorrect:" << Code(customLength)
      << ", TotalSize: " << Code(size);
  if (size < 20) return sizeTooSmall();
  const std::uint32_t userKeyLength = ReadBigEndian32(blob, 16);
  // userKeyEnd, sscdKeyEnd and ivEnd are the body offsets where the next part starts.
  const std::uint64_t userKeyEnd = std::uint64_t{customLength} + userKeyLength;
  ULO_FAIL_IF(op, size < 20 + userKeyEnd, kInvalid)
      << "Service credential data is invalid! User Key size is incorrect:" << Code(userKeyLength)
      << ", TotalSize: " << Code(size);
  if (size < 24) return sizeTooSmall();
  const std::uint32_t sscdKeyLength = ReadBigEndian32(blob, 20);
  const std::uint64_t sscdKeyEnd = userKeyEnd + sscdKeyLength;
  ULO_FAIL_IF(op, size < 24 + sscdKeyEnd, kInvalid)
      << "Service credential data is invalid! Sscd Key size is incorrect:" << Code(sscdKeyLength)
      << ", TotalSize: " << Code(size);
  if (size < 28) return sizeTooSmall();
  const std::uint32_t ivLength = ReadBigEndian32(blob, 24);
  const std::uint64_t ivEnd = sscdKeyEnd + ivLength;
  ULO_FAIL_IF(op, size < 28 + ivEnd, kInvalid)
      << "Service credential data is invalid! Sscd IV size is incorrect:" << Code(ivLength)
      << ", TotalSize: " << Code(size);
  if (size < 32) return sizeTooSmall();
  const std::uint32_t auxLength = ReadBigEndian32(blob, 28);
  // Example: Lc=32, Lu=48, Lk=48, Li=16, La=32 give userKeyEnd 80, sscdKeyEnd 128, ivEnd 144, and
  // expected = 32 + 144 + 32 = 208.
  const std::uint64_t expected = kServiceCredentialDataHeaderSize + ivEnd + auxLength;
  ULO_FAIL_IF(op, size < expected, kInvalid)
      << "Service credential data is invalid! AUX Data size is incorrect:" << Code(auxLength)
      << ", TotalSize: " << Code(size);
  // Bytes left over after the aux data are rejected as well, so the parts must fill the blob
  // exactly.
  ULO_FAIL_IF(op, size != expected, kInvalid)
      << "Service credential data size is not valid! Expected: " << Code(expected) << ", real: " << Code(size);

  // Every part now lies inside the blob.
  const std::uint64_t body = kServiceCredentialDataHeaderSize;
  // Parts are copied into a local record first, so a failed copy leaves the caller's outputs
  // unchanged.
  ServiceCredentialDataParts parts;
  ULO_RETURN_IF_FAILED(op, CopyPart(blob, body, customLength, parts.customData)) << "Failed to copy custom data";
  ULO_RETURN_IF_FAILED(op, CopyPart(blob, body + customLength, userKeyLength, parts.wrappedUserKey))
      << "Failed to copy encrypted user key data";
  ULO_RETURN_IF_FAILED(op, CopyPart(blob, body + userKeyEnd, sscdKeyLength, parts.wrappedSscdKey))
      << "Failed to copy sscd key data";
  ULO_RETURN_IF_FAILED(op, CopyPart(blob, body + sscdKeyEnd, ivLength, parts.sscdIv)) << "Failed to copy iv data";
  ULO_RETURN_IF_FAILED(op, CopyPart(blob, body + ivEnd, auxLength, parts.encryptedAuxData))
      << "Failed to copy sensitive data";
  // Moves the parts out only once every copy has succeeded.
  customData = std::move(parts.customData);
  wrappedUserKey = std::move(parts.wrappedUserKey);
  wrappedSscdKey = std::move(parts.wrappedSscdKey);
  sscdIv = std::move(parts.sscdIv);
  encryptedAuxData = std::move(parts.encryptedAuxData);
  return op.Return(ulo::result::kNoError);
}

}  // namespace fde::auth::core::credentials

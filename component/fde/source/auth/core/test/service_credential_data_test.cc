// The service-credential data blob: its layout field by field (judged by openssl), and
// the checks that split a blob from disk, in their order, without reading past its end.
#include "auth/core/credentials/service_credential_data.h"

#include "auth/core/credentials/external_key_handler.h"
#include "auth/core/credentials/handler.h"
#include "auth/core/credentials/password_handler.h"
#include "credentials_test_support.h"

namespace fde::auth::core::test {
namespace {

using credentials::CrackData;
using credentials::Handler;

void PutBe32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

std::uint32_t Be32(const Bytes& bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
         bytes[at + 3];
}

// A header with the given lengths and total size, then `body` bytes counting up.
Bytes Blob(std::uint32_t total, std::uint32_t lc, std::uint32_t lu, std::uint32_t lk, std::uint32_t li,
           std::uint32_t la, std::size_t body, std::uint32_t version = 2) {
  Bytes blob(32 + body, 0);
  blob[0] = 'S', blob[1] = 'C', blob[2] = 'D', blob[3] = 'B';
  PutBe32(blob, 4, version);
  PutBe32(blob, 8, total);
  PutBe32(blob, 12, lc);
  PutBe32(blob, 16, lu);
  PutBe32(blob, 20, lk);
  PutBe32(blob, 24, li);
  PutBe32(blob, 28, la);
  for (std::size_t i = 0; i < body; ++i) blob[32 + i] = static_cast<std::uint8_t>(i + 1);
  return blob;
}

Bytes Truncated(Bytes blob, std::size_t size) {
  blob.resize(size);
  return blob;
}

class ServiceCredentialData : public CredentialsTest {
 protected:
  // The header as the table of the blob gives it.
  static void ExpectHeader(const Bytes& blob, std::uint32_t lc) {
    EXPECT_EQ(Slice(blob, 0, 4), Text("SCDB"));
    EXPECT_EQ(Be32(blob, 4), 2u);
    EXPECT_EQ(Be32(blob, 8), blob.size());
    EXPECT_EQ(Be32(blob, 12), lc);
    EXPECT_EQ(Be32(blob, 16), 32u);
    EXPECT_EQ(Be32(blob, 20), 32u);
    EXPECT_EQ(Be32(blob, 24), 16u);
    EXPECT_EQ(Be32(blob, 28), 16u);
  }

  // Wrapped user key, wrapped Sscd key, IV and auxiliary data after `lc` bytes of custom
  // data, all under `wrappingKey`, as openssl reads them.
  void ExpectBody(const Bytes& blob, std::size_t lc, const Bytes& wrappingKey) {
    const std::size_t at = 32 + lc;
    EXPECT_EQ(Slice(blob, at, 32), OpenSslEcb(wrappingKey, ToBytes(userKey_.material))) << "wrapped user key";
    const Bytes sscdKey = OpenSslEcb(wrappingKey, Slice(blob, at + 32, 32), /*decrypt=*/true);
    const Bytes iv = Slice(blob, at + 64, 16);
    EXPECT_EQ(Slice(blob, at + 80, 16), OpenSslCtr(sscdKey, iv, ToBytes(userKey_.id))) << "key id under the Sscd key";
  }
};

TEST_F(ServiceCredentialData, PasswordBlobIs160BytesFieldByField) {
  EncryptedKey encrypted;
  ASSERT_EQ(credentials::PasswordHandler::EncryptKey(userKey_, Password(u"abc"), random_, clock_.get(), encrypted), 0);
  const Bytes blob = ToBytes(encrypted.encryptedKeyMaterial);
  ASSERT_EQ(blob.size(), 160u);
  ExpectHeader(blob, 32);
  // The salt is the custom data; the password enters as its UTF-16BE bytes 00 61 00 62 00 63.
  const Bytes salt = Slice(blob, 32, 32);
  ExpectBody(blob, 32, OpenSslPbkdf2(Hex("006100620063"), salt));

  // The rest of the encrypted key.
  EXPECT_EQ(encrypted.status, 1u);
  EXPECT_EQ(encrypted.encryptedKeyWrappingType, 1u);
  EXPECT_EQ(ToBytes(encrypted.encryptedKeyId), ToBytes(userKey_.id));
  EXPECT_EQ(ToBytes(encrypted.unencryptedKeyMaterial), ToBytes(userKey_.material));
  EXPECT_TRUE(encrypted.creationTime == clock_->now);
  ASSERT_EQ(encrypted.keyId.size(), 16u);
  EXPECT_EQ(Slice(ToBytes(encrypted.keyId), 0, 9), Hex("07e800010c00000000"));
  EXPECT_EQ(encrypted.keyId[15], 'E');
  // Signed with the key it holds: HMAC-SHA-256 of the blob under the key's material.
  EXPECT_EQ(ToBytes(encrypted.encryptedKeyMaterialSignature), OpenSslHmac(ToBytes(userKey_.material), blob));
}

TEST_F(ServiceCredentialData, ExternalKeyBlobIs128BytesFieldByField) {
  EncryptedKey encrypted;
  ASSERT_EQ(credentials::ExternalKeyHandler::EncryptKey(userKey_, externalKey_, random_, clock_.get(), encrypted), 0);
  const Bytes blob = ToBytes(encrypted.encryptedKeyMaterial);
  ASSERT_EQ(blob.size(), 128u);
  ExpectHeader(blob, 0);
  ExpectBody(blob, 0, ToBytes(externalKey_.material));
  EXPECT_EQ(encrypted.encryptedKeyWrappingType, 3u);

  ByteVector customData = Make(Hex("ff"));
  ASSERT_EQ(Handler::GetCustomData(encrypted.encryptedKeyMaterial, customData), 0);
  EXPECT_TRUE(customData.empty());
}

// Each row fails at one test of the ladder; the trace names it with its numbers.
TEST_F(ServiceCredentialData, CrackDataChecksInOrderWithoutWrapAround) {
  const Bytes sound = Blob(32 + 20, 2, 3, 4, 5, 6, 20);
  Bytes wrongMagic = sound;
  wrongMagic[3] = 'A';
  Bytes trailing = sound;
  trailing.push_back(0xEE);
  Bytes trailingRaised = trailing;
  PutBe32(trailingRaised, 8, static_cast<std::uint32_t>(trailing.size()));
  Bytes totalRaised = sound;
  PutBe32(totalRaised, 8, static_cast<std::uint32_t>(sound.size() + 1));
  const std::string sizeText = "Service credential data is invalid! Incorrect size (size):";

  const struct {
    int test;
    Bytes blob;
    std::string trace;
  } rows[] = {
      {1, {}, "Service credential data is empty!"},
      {2, Text("SCD"), "Service credential data is invalid! Incorrect size (signature):0x00000003"},
      {3, wrongMagic, "Service credential data is invalid! Incorrect signature:0x53434441"},
      {4, Truncated(sound, 6), "Service credential data is invalid! Incorrect size (version):0x00000006"},
      {5, Blob(32 + 20, 2, 3, 4, 5, 6, 20, 1), "Service credential data size is invalid! Incorrect version:0x00000001"},
      {6, Truncated(sound, 10), sizeText + "0x0000000A"},
      {7, totalRaised, "Service credential data is invalid! Expected size:0x00000035, real: 0x00000034"},
      {7, trailing, "Service credential data is invalid! Expected size:0x00000034, real: 0x00000035"},
      {8, Truncated(Blob(12, 0, 0, 0, 0, 0, 0), 12), sizeText + "0x0000000C"},
      {9, Blob(32, 0xFFFFFFFF, 0, 0, 0, 0, 0), "Custom data size is incorrect:0xFFFFFFFF, TotalSize: 0x00000020"},
      {10, Truncated(Blob(19, 0, 0, 0, 0, 0, 0), 19), sizeText + "0x00000013"},
      // In 32 bits 0x10 + 0xFFFFFFF0 wraps to 0 and the blob would pass.
      {11, Blob(32, 0x10, 0xFFFFFFF0, 0, 0, 0, 0), "User Key size is incorrect:0xFFFFFFF0, TotalSize: 0x00000020"},
      {12, Truncated(Blob(20, 0, 0, 0, 0, 0, 0), 20), sizeText + "0x00000014"},
      {13, Blob(32, 1, 0, 0xFFFFFFFF, 0, 0, 0), "Sscd Key size is incorrect:0xFFFFFFFF, TotalSize: 0x00000020"},
      {14, Truncated(Blob(24, 0, 0, 0, 0, 0, 0), 24), sizeText + "0x00000018"},
      {15, Blob(32, 1, 0, 0, 0xFFFFFFFF, 0, 0), "Sscd IV size is incorrect:0xFFFFFFFF, TotalSize: 0x00000020"},
      {16, Truncated(Blob(31, 0, 0, 0, 0, 0, 0), 31), sizeText + "0x0000001F"},
      {17, Blob(32, 1, 0, 0, 0, 0xFFFFFFFF, 0), "AUX Data size is incorrect:0xFFFFFFFF, TotalSize: 0x00000020"},
      {17, Blob(32 + 20, 2, 3, 4, 5, 7, 20), "AUX Data size is incorrect:0x00000007, TotalSize: 0x00000034"},
      {18, trailingRaised, "Service credential data size is not valid! Expected: 0x00000034, real: 0x00000035"},
      {18, Blob(33, 0, 0, 0, 0, 0, 1),
       "Service credential data size is not valid! Expected: 0x00000020, real: 0x00000021"},
  };
  for (const auto& row : rows) {
    tracer_.Clear();
    // A blob from disk is owned by a vector of exactly its size: the sanitizer run sees
    // any read past it.
    ByteVector blob = Make(row.blob);
    ByteVector parts[5];
    for (ByteVector& part : parts) part = Make(Hex("5a"));
    EXPECT_EQ(CrackData(blob, parts[0], parts[1], parts[2], parts[3], parts[4]), fde::auth::core::result::kUnknownDataFormat) << row.test;
    EXPECT_NE(tracer_.Find(row.trace), "") << "test " << row.test << ": " << row.trace;
    for (const ByteVector& part : parts) EXPECT_EQ(ToBytes(part), Hex("5a")) << "outputs untouched, test " << row.test;
  }

  ByteVector parts[5];
  ASSERT_EQ(CrackData(Make(sound), parts[0], parts[1], parts[2], parts[3], parts[4]), 0);
  const Bytes body = Slice(sound, 32, 20);
  EXPECT_EQ(ToBytes(parts[0]), Slice(body, 0, 2));
  EXPECT_EQ(ToBytes(parts[1]), Slice(body, 2, 3));
  EXPECT_EQ(ToBytes(parts[2]), Slice(body, 5, 4));
  EXPECT_EQ(ToBytes(parts[3]), Slice(body, 9, 5));
  EXPECT_EQ(ToBytes(parts[4]), Slice(body, 14, 6));
}

// Every way of opening a blob passes the refusal on, and the output stays as it was.
TEST_F(ServiceCredentialData, OpeningADamagedBlobFailsWithItsCode) {
  EncryptedKey encrypted;
  ASSERT_EQ(credentials::ExternalKeyHandler::EncryptKey(userKey_, externalKey_, random_, clock_.get(), encrypted), 0);
  Bytes damaged = ToBytes(encrypted.encryptedKeyMaterial);
  PutBe32(damaged, 4, 3);
  encrypted.encryptedKeyMaterial = Make(damaged);

  UserKey key = MakeKey<UserKey>(Hex("01"), Hex("02"));
  EXPECT_EQ(credentials::ExternalKeyHandler::DecryptKey(encrypted, externalKey_, key), fde::auth::core::result::kUnknownDataFormat);
  EXPECT_EQ(ToBytes(key.id), Hex("01"));
  SecureByteVector material = Make<SecureByteVector>(Hex("03"));
  EXPECT_EQ(credentials::ExternalKeyHandler::DecryptMaterial(encrypted.encryptedKeyMaterial, externalKey_, material),
            fde::auth::core::result::kUnknownDataFormat);
  EXPECT_EQ(ToBytes(material), Hex("03"));
  ByteVector customData;
  EXPECT_EQ(Handler::GetCustomData(encrypted.encryptedKeyMaterial, customData), fde::auth::core::result::kUnknownDataFormat);
  EXPECT_NE(tracer_.Find("Failed to crack service credential data!"), "");
}

}  // namespace
}  // namespace fde::auth::core::test

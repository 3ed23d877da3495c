// The access-recovery engine's whole key chain against OpenSSL used directly: the peer is
// an OpenSSL P-256 key, and the session key and a sealed blob are computed again outside
// the engine and the module (ECDH x-coordinate, PBKDF2-HMAC-SHA-256 with the protocol's
// salt and iteration count, AES-256-CTR with its fixed vector). Both ends of the exchange
// changing together would still agree with each other; they would not agree with this.

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>

#include "crypto/access_recovery/access_recovery_crypto_engine.h"
#include "test_support.h"

namespace fde::access_recovery {
namespace {

using fde::crypto::test::Bytes;
using fde::crypto::test::Make;
using fde::crypto::test::ToBytes;
using fde::crypto::test::ToHex;

// Iteration count and salt are held here and handed to OpenSSL below. The expected key therefore
// never passes through the engine's own derivation code.
constexpr int kPbkdfIterations = 1000;
const Bytes kSalt(32, 0x53);
// The blob's fixed 16-byte initial counter block for AES-256-CTR: every byte is 0x49.
const Bytes kBlobIv(16, 0x49);

// These deleters let unique_ptr free OpenSSL objects on every exit, including the early return
// that a failed ASSERT causes.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// An uncompressed P-256 point (0x04, then 32-byte X, then 32-byte Y) fills the 65-byte buffer
// exactly. The vector is then shrunk to the length OpenSSL reports, so a shorter encoding would
// show up in the size check.
Bytes PublicPoint(EVP_PKEY* key) {
  Bytes point(65);
  std::size_t length = 0;
  EXPECT_EQ(EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &length), 1);
  point.resize(length);
  return point;
}

// Builds a public-only EC key on prime256v1 from the engine's encoded point, so OpenSSL can run
// the peer's half of ECDH. `point` is taken by value because the params array points into its
// buffer until EVP_PKEY_fromdata has read it. A length of 0 for the group string tells OpenSSL to
// use strlen. On failure `key` stays null and the caller checks for that.
Pkey PublicKeyFromPoint(Bytes point) {
  char group[] = "prime256v1";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()), OSSL_PARAM_END};
  PkeyCtx context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  EXPECT_EQ(EVP_PKEY_fromdata_init(context.get()), 1);
  EXPECT_EQ(EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, const_cast<OSSL_PARAM*>(params)), 1);
  return Pkey(key);
}

// OpenSSL's EC derive writes the shared point's x-coordinate, which is 32 bytes on P-256. `own`
// supplies the private half and `peer` only its public point.
Bytes SharedX(EVP_PKEY* own, EVP_PKEY* peer) {
  PkeyCtx context(EVP_PKEY_CTX_new(own, nullptr));
  EXPECT_EQ(EVP_PKEY_derive_init(context.get()), 1);
  EXPECT_EQ(EVP_PKEY_derive_set_peer(context.get(), peer), 1);
  Bytes secret(32);
  std::size_t length = secret.size();
  EXPECT_EQ(EVP_PKEY_derive(context.get(), secret.data(), &length), 1);
  secret.resize(length);
  return secret;
}

// A single EncryptUpdate is enough here. CTR is a stream mode with no padding, so a 41-byte input
// yields exactly 41 output bytes and there is nothing left for a final call.
Bytes AesCtr(const Bytes& key, const Bytes& iv, const Bytes& input) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> context(EVP_CIPHER_CTX_new());
  Bytes output(input.size());
  int written = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(context.get(), EVP_aes_256_ctr(), nullptr, key.data(), iv.data()), 1);
  EXPECT_EQ(EVP_EncryptUpdate(context.get(), output.data(), &written, input.data(), static_cast<int>(input.size())), 1);
  return output;
}

class KeyChainTest : public fde::crypto::test::RealModuleTest {
 protected:
  void SetUp() override {
    RealModuleTest::SetUp();
    // Seeds the engine's DRBG with fixed entropy and nonce bytes, with empty personalization. The
    // leading arguments 2 and 256 are passed as they stand.
    fde::crypto::Drbg::Params seed(2, 256, Make<SecureByteVector>(Bytes(32, 0x5E)),
                                   Make<SecureByteVector>(Bytes(16, 0xED)), SecureByteVector());
    ASSERT_EQ(CreateAccessRecoveryCryptoEngine(seed, engine_), 0);
  }
  void TearDown() override {
    // The engine is destroyed first, while RealModuleTest's module setup is still in place.
    engine_.reset();
    RealModuleTest::TearDown();
  }

  AccessRecoveryCryptoEnginePtr engine_;
};

TEST_F(KeyChainTest, SessionKeyAndBlobMatchAnIndependentComputation) {
  SecureByteVector ownPrivate;
  ByteVector ownPublic;
  // The private key is kept in a SecureByteVector. The public key comes back in the bare
  // public-context format.
  ASSERT_EQ(engine_->PrebootGenerateKeyPair(kPublicKeyFormatPublicContext, ownPrivate, ownPublic), 0);
  ASSERT_EQ(ownPublic.size(), 65u) << "the bare public context is the uncompressed point";
  ASSERT_EQ(ownPublic[0], 0x04);

  // The peer key comes from OpenSSL alone, never from the module, so both sides of the check are
  // computed independently.
  Pkey peer(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  ASSERT_NE(peer, nullptr);
  const Bytes peerPoint = PublicPoint(peer.get());
  ASSERT_EQ(peerPoint.size(), 65u);

  SecureByteVector session;
  // The result is not raw key bytes but a serialized symmetric key; DeserializeSymmetricKey
  // unpacks it below.
  ASSERT_EQ(engine_->PrebootDeriveSessionKey(kPublicKeyFormatPublicContext, ownPrivate,
                                             ByteRange(peerPoint.data(), 65), session),
            0);

  // The peer's side, outside the module.
  const Pkey ownKey = PublicKeyFromPoint(ToBytes(ownPublic));
  ASSERT_NE(ownKey, nullptr);
  // ECDH gives the peer the same x-coordinate from its private key and the engine's public point
  // as the engine got from the opposite pair.
  const Bytes x = SharedX(peer.get(), ownKey.get());
  ASSERT_EQ(x.size(), 32u);
  Bytes expectedKey(32);
  // PBKDF2-HMAC-SHA-256 over the 32-byte x-coordinate, with the 32-byte salt and 1000 iterations,
  // produces the 32 key bytes that keyMaterial must equal.
  ASSERT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(x.data()), static_cast<int>(x.size()), kSalt.data(),
                              static_cast<int>(kSalt.size()), kPbkdfIterations, EVP_sha256(),
                              static_cast<int>(expectedKey.size()), expectedKey.data()),
            1);

  std::uint32_t algorithm = 0, mode = 0;
  SecureByteVector keyMaterial;
  // The serialized session key splits into an algorithm number, a mode number and raw key bytes.
  // The two numbers are checked as literals only.
  ASSERT_EQ(engine_->DeserializeSymmetricKey(session, algorithm, mode, keyMaterial), 0);
  EXPECT_EQ(algorithm, 2u);
  EXPECT_EQ(mode, 18u);
  EXPECT_EQ(ToHex(keyMaterial), ToHex(expectedKey));

  // At 41 bytes the message is not a multiple of the 16-byte AES block. Any padded or whole-block
  // scheme would therefore produce a different length from plain CTR.
  const Bytes message = fde::crypto::test::Text("a challenge of forty-one bytes, not whole");
  ByteVector sealed;
  ASSERT_EQ(engine_->PrebootEncryptBlob(session, ByteRange(message.data(), static_cast<std::uint32_t>(message.size())),
                                        sealed),
            0);
  // Byte-for-byte equality with plain CTR output means the sealed blob carries no header, tag or
  // IV prefix.
  EXPECT_EQ(ToHex(sealed), ToHex(AesCtr(expectedKey, kBlobIv, message)));
}

}  // namespace
}  // namespace fde::access_recovery

/*
 * Implements the access-recovery engine with the crypto module's wrappers. Every method builds its
 * results in locals and moves them into the caller's outputs only as its last step, so any failure
 * leaves the outputs as they were. The methods that make keys or encrypt with RSA first check
 * HasDrbg. Each then derives a short-lived child generator from drbg_ through
 * MakeIntermediateDrbg. The other methods need no generator. Preboot key agreement hands out a
 * party's private export and one of two public representations. PrebootDeriveSessionKey turns the
 * shared secret into a serialized symmetric key, which PrebootEncryptBlob and PrebootDecryptBlob
 * then import. Of the two creation functions at the end, only one runs Initialize.
 */
#include "crypto/access_recovery/access_recovery_crypto_engine_cm.h"

#include <new>

#include "component/ulo/util/trace/operation.h"
#include "crypto/asymmetric_context.h"
#include "crypto/crypto_module_proxies.h"
#include "crypto/key_agreement.h"
#include "crypto/mac.h"
#include "crypto/symmetric_cipher.h"

namespace fde::access_recovery {
namespace {

using fde::crypto::AsymmeticContext;
using fde::crypto::Drbg;
using fde::crypto::KeyAgreementDomain;
using fde::crypto::KeyAgreementParty;
using fde::crypto::SymmetricCipher;

// Every end of the protocol builds the same vector and salt.
constexpr std::uint8_t kBlobIvByte = 0x49;
constexpr std::uint8_t kSessionKeySaltByte = 0x53;
// kIvSize and kSaltSize are the lengths FillWith builds for the blob vector and the PBKDF salt.
// Changing either, or its fill byte, changes every key or ciphertext, so all parties must match.
constexpr std::uint32_t kIvSize = 16;
constexpr std::uint32_t kSaltSize = 32;
// Length in bytes of the raw PBKDF output, before ConvertKey wraps it into a serialized key.
constexpr std::uint32_t kSessionKeySize = 32;
// Both peers must run the same iteration count, or they derive different session keys from the
// same shared secret.
constexpr std::uint32_t kPbkdfIterations = 1000;
// The same domain parameters are used when generating a key pair and when deriving a session key,
// so imported keys belong to the domain that was checked.
constexpr std::uint32_t kDomainParameter1 = crypto_module::kKeyAgreementEcdh;
constexpr std::uint32_t kDomainParameter2 = crypto_module::kKeyAgreementCurveP256;
constexpr std::uint32_t kSessionCipherAlgorithm = crypto_module::kSymmetricAlgorithmAes256;
constexpr std::uint32_t kSessionCipherMode = crypto_module::kSymmetricModeCtr;
// The scheme passed to both EncryptEx calls in FdertPublicEncrypt; the seed length measured on the
// first call is the one this scheme needs.
constexpr std::uint32_t kRsaScheme = crypto_module::kSchemeOaepSha256;

// Only the two formats declared in the header pass. Any other value, such as 0 or 3, makes the
// callers fail with kInvalidArgument before any module call.
bool IsKnownFormat(std::uint32_t format) noexcept {
  return format == kPublicKeyFormatExportedContext || format == kPublicKeyFormatPublicContext;
}

// Templated on Traits so it can fill both ByteVector and SecureByteVector. The bytes are built in
// a fresh vector and moved into out only after ResizeBytes succeeds, so a failed allocation leaves
// out unchanged. A count of 0 yields an empty vector.
template <class Traits>
ulo::ResultCode FillWith(ulo_px::vector_t<unsigned char, Traits>& out, std::uint32_t count,
                         std::uint8_t value) noexcept {
  ulo_px::vector_t<unsigned char, Traits> fresh;
  if (const ulo::ResultCode rc = fde::crypto::ResizeBytes(fresh, count); ulo::Failed(rc)) return rc;
  for (std::uint32_t i = 0; i < count; ++i) fresh[i] = value;
  out = std::move(fresh);
  return 0;
}

// A local generator seeded from the engine's: all randomness of one operation comes
// from it, and it goes when the operation ends.
ulo::ResultCode MakeIntermediateDrbg(const ulo::trace::Function& fn, Drbg& parent, Drbg& local) noexcept {
  Drbg::Params child;
  // Empty additional input; on failure the error is traced and returned, and local is never
  // created.
  ULO_RETURN_IF_FAILED(fn, parent.DeriveDrbgContext(child, ByteRange())) << "Failed to derive intermediate drbg context";
  ULO_RETURN_IF_FAILED(fn, local.Create(child)) << "Failed to create drbg";
  return 0;
}

}  // namespace

// drbg_.Create consumes params. If it fails, CreateAccessRecoveryCryptoEngine returns that failure
// and hands out no engine.
ulo::ResultCode AccessRecoveryCryptoEngineCm::Initialize(Drbg::Params& params) noexcept {
  const ulo::trace::Function fn("fde::access_recovery::AccessRecoveryCryptoEngineCm::Initialize");
  ULO_RETURN_IF_FAILED(fn, drbg_.Create(params)) << "Failed to create drbg";
  return 0;
}

ulo::ResultCode AccessRecoveryCryptoEngineCm::PrebootGenerateKeyPair(std::uint32_t publicKeyFormat,
                                                                     SecureByteVector& privateKey,
                                                                     ByteVector& publicKey) noexcept {
  const ulo::trace::Function fn("fde::access_recovery::AccessRecoveryCryptoEngineCm::PrebootGenerateKeyPair");
  // The format is checked before the DRBG, so a bad format on an engine without a DRBG reports
  // kInvalidArgument, not kInvalidState.
  ULO_FAIL_IF(fn, !IsKnownFormat(publicKeyFormat), ulo::result::kInvalidArgument)
      << "Unexpected public key format: " << publicKeyFormat;
  ULO_FAIL_IF(fn, !HasDrbg(), ulo::result::kInvalidState) << "DRBG must be initialized to generate keys";
  Drbg local;
  if (const ulo::ResultCode rc = MakeIntermediateDrbg(fn, drbg_, local); ulo::Failed(rc)) return rc;

  KeyAgreementDomain domain;
  ULO_RETURN_IF_FAILED(fn, fde::crypto::InitializeKeyAgreementDomain(domain, kDomainParameter1, kDomainParameter2))
      << "Failed to initialize key agreement domain";
  KeyAgreementParty party;
  // The party takes its randomness from the per-call child generator, which is released when local
  // goes out of scope at return.
  ULO_RETURN_IF_FAILED(fn, party.Initialize(domain, local.handle)) << "Failed to initialize key agreement party";
  SecureByteVector exportedPrivate;
  // The private part is exported the same way for both formats; the format only selects how the
  // public half is represented.
  ULO_RETURN_IF_FAILED(fn, party.Export(crypto_module::kKeyAgreementExportPrivate, exportedPrivate))
      << "Failed to export private key";

  ByteVector exportedPublic;
  SecureByteVector scratch;
  // Format 1 hands out the party's public export blob; format 2 hands out the bare public context.
  // Either one passes through a secure scratch buffer and is then copied into the plain ByteVector
  // output.
  if (publicKeyFormat == kPublicKeyFormatExportedContext) {
    ULO_RETURN_IF_FAILED(fn, party.Export(crypto_module::kKeyAgreementExportPublic, scratch))
        << "Failed to export public key";
    ULO_RETURN_IF_FAILED(fn, fde::crypto::CopyBytes(scratch.data(), scratch.data() + scratch.size(), exportedPublic))
        << "Failed to copy public key";
  } else {
    ULO_RETURN_IF_FAILED(fn, party.GetPublicContext(scratch)) << "Failed to export public key";
    ULO_RETURN_IF_FAILED(fn, fde::crypto::CopyBytes(scratch.data(), scratch.data() + scratch.size(), exportedPublic))
        << "Failed to export public key";
  }
  privateKey = std::move(exportedPrivate);
  publicKey = std::move(exportedPublic);
  return 0;
}

// Needs no DRBG, because every input is already fixed: the caller's own private export, the peer's
// public key and the constant salt. The caller's format must match the one the peer's key was
// generated with.
ulo::ResultCode AccessRecoveryCryptoEngineCm::PrebootDeriveSessionKey(std::uint32_t publicKeyFormat,
                                                                      ByteRange ownPrivateKey, ByteRange peerPublicKey,
                                                                      SecureByteVector& sessionKey) noexcept {
  const ulo::trace::Function fn("fde::access_recovery::AccessRecoveryCryptoEngineCm::PrebootDeriveSessionKey");
  ULO_FAIL_IF(fn, !IsKnownFormat(publicKeyFormat), ulo::result::kInvalidArgument)
      << "Unexpected public key format: " << publicKeyFormat;
  // Nothing below uses the domain, but a module that cannot make one fails here.
  KeyAgreementDomain domain;
  ULO_RETURN_IF_FAILED(fn, fde::crypto::InitializeKeyAgreementDomain(domain, kDomainParameter1, kDomainParameter2))
      << "Failed to initialize key agreement domain";
  KeyAgreementParty own;
  ULO_RETURN_IF_FAILED(fn, own.Import(ownPrivateKey)) << "Failed to import local private blob";

  SecureByteVector keyMaterial;
  KeyAgreementParty remote;
  // A format-1 peer key is a full export. It is imported into a party, and that party's public
  // context is fed to ComputeKey. A format-2 key already is the public context, so it goes to
  // ComputeKey directly.
  if (publicKeyFormat == kPublicKeyFormatExportedContext) {
    ULO_RETURN_IF_FAILED(fn, remote.Import(peerPublicKey)) << "Failed to import remote public blob";
    SecureByteVector remotePublic;
    ULO_RETURN_IF_FAILED(fn, remote.GetPublicContext(remotePublic)) << "Failed to get public context from remote key";
    ULO_RETURN_IF_FAILED(fn, own.ComputeKey(remotePublic, keyMaterial)) << "Failed to compute key material";
  } else {
    ULO_RETURN_IF_FAILED(fn, own.ComputeKey(peerPublicKey, keyMaterial)) << "Failed to compute session key";
  }

  // MacParams is default-constructed, so PBKDF runs over whatever MAC those defaults select.
  fde::crypto::MacParams macParams;
  fde::crypto::Mac mac;
  ULO_RETURN_IF_FAILED(fn, mac.Create(macParams)) << "Failed to create mac context";
  SecureByteVector salt;
  ULO_RETURN_IF_FAILED(fn, FillWith(salt, kSaltSize, kSessionKeySaltByte)) << "Failed to allocate " << kSaltSize << " bytes";
  SecureByteVector derived;
  // The output buffer is preallocated to 32 zero bytes because CmMacPbkdf writes into caller
  // memory of the size given.
  ULO_RETURN_IF_FAILED(fn, FillWith(derived, kSessionKeySize, 0)) << "Failed to allocate " << kSessionKeySize << " bytes";
  // The shared secret is the password. Salt, iteration count and output length are the file's
  // constants, so both ends derive identical bytes.
  ULO_RETURN_IF_FAILED(fn, CmMacPbkdf(mac.handle, keyMaterial.data(), static_cast<std::uint32_t>(keyMaterial.size()),
                                      salt.data(), kSaltSize, kPbkdfIterations, derived.data(), kSessionKeySize))
      << "Failed to derive session key";
  SecureByteVector serialized;
  // The raw key is wrapped with the fixed session algorithm and mode. The result can then be
  // passed as serializedKey to PrebootEncryptBlob or PrebootDecryptBlob without further
  // conversion.
  ULO_RETURN_IF_FAILED(fn, SymmetricCipher::ConvertKey(kSessionCipherAlgorithm, kSessionCipherMode, serialized, derived))
      << "Could not serialize key";
  sessionKey = std::move(serialized);
  return 0;
}

// The key and plaintext are copied into secure buffers before the cipher imports them. The vector
// is rebuilt from the constant byte on every call, so decryption recreates it instead of carrying
// it with the ciphertext.
ulo::ResultCode AccessRecoveryCryptoEngineCm::PrebootEncryptBlob(ByteRange serializedKey, ByteRange plaintext,
                                                                 ByteVector& ciphertext) noexcept {
  const ulo::trace::Function fn("fde::access_recovery::AccessRecoveryCryptoEngineCm::PrebootEncryptBlob");
  SecureByteVector key;
  ULO_RETURN_IF_FAILED(fn, fde::crypto::CopyBytes(serializedKey.begin(), serializedKey.end(), key)) << "Failed to copy key";
  SecureByteVector blob;
  ULO_RETURN_IF_FAILED(fn, fde::crypto::CopyBytes(plaintext.begin(), plaintext.end(), blob)) << "Failed to copy blob";
  SymmetricCipher cipher;
  ULO_RETURN_IF_FAILED(fn, cipher.Import(key)) << "Failed to import key";
  ByteVector iv;
  ULO_RETURN_IF_FAILED(fn, FillWith(iv, kIvSize, kBlobIvByte)) << "Failed to make initialization vector";
  ByteVector encrypted;
  // The result is kept in a variable so that kFalse, which passes the failure check, can be told
  // apart from 0.
  const ulo::ResultCode rc = cipher.Xcrypt(iv, blob, encrypted);
  ULO_RETURN_IF_FAILED(fn, rc) << "Failed to encrypt blob";
  if (rc == ulo::result::kFalse) return 0;  // empty plaintext: nothing produced, output kept
  ciphertext = std::move(encrypted);
  return 0;
}

// Mirror of PrebootEncryptBlob: the same import and the same rebuilt vector. Here the ciphertext
// sits in a plain buffer and the recovered plaintext in a secure one.
ulo::ResultCode AccessRecoveryCryptoEngineCm::PrebootDecryptBlob(ByteRange serializedKey, ByteRange ciphertext,
                                                                 SecureByteVector& plaintext) noexcept {
  const ulo::trace::Function fn("fde::access_recovery::AccessRecoveryCryptoEngineCm::PrebootDecryptBlob");
  SecureByteVector key;
  ULO_RETURN_IF_FAILED(fn, fde::crypto::CopyBytes(serializedKey.begin(), serializedKey.end(), key)) << "Failed to copy key";
  ByteVector blob;
  ULO_RETURN_IF_FAILED(fn, fde::crypto::CopyBytes(ciphertext.begin(), ciphertext.end(), blob)) << "Failed to copy blob";
  SymmetricCipher cipher;
  ULO_RETURN_IF_FAILED(fn, cipher.Import(key)) << "Failed to import key";
  ByteVector iv;
  ULO_RETURN_IF_FAILED(fn, FillWith(iv, kIvSize, kBlobIvByte)) << "Failed to make initialization vector";
  SecureByteVector decrypted;
  const ulo::ResultCode rc = cipher.Xcrypt(iv, blob, decrypted);
  ULO_RETURN_IF_FAILED(fn, rc) << "Failed to decrypt blob";
  // As in encryption, kFalse returns success and leaves the caller's plaintext untouched.
  if (rc == ulo::result::kFalse) return 0;
  plaintext = std::move(decrypted);
  return 0;
}

ulo::ResultCode AccessRecoveryCryptoEngineCm::SerializeSymmetricKey(std::uint32_t algorithm, std::uint32_t mode,
                                                                    ByteRange keyMaterial,
                                                                    SecureByteVector& serializedKey) noexcept {
  // Forwards directly, so what serializedKey holds after a failure depends on ConvertKey alone.
  return SymmetricCipher::ConvertKey(algorithm, mode, serializedKey, keyMaterial);
}

ulo::ResultCode AccessRecoveryCryptoEngineCm::DeserializeSymmetricKey(ByteRange serializedKey, std::uint32_t& algorithm,
                                                                      std::uint32_t& mode,
                                                                      SecureByteVector& keyMaterial) noexcept {
  // The algorithm, mode and key are read into locals and assigned together only on success, so a
  // failed parse changes none of the three outputs.
  const ulo::trace::Function fn("fde::access_recovery::AccessRecoveryCryptoEngineCm::DeserializeSymmetricKey");
  std::uint32_t readAlgorithm = 0;
  std::uint32_t readMode = 0;
  SecureByteVector key;
  ULO_RETURN_IF_FAILED(fn, SymmetricCipher::ConvertKey(&readAlgorithm, &readMode, serializedKey, key))
      << "Failed to convert key";
  algorithm = readAlgorithm;
  mode = readMode;
  keyMaterial = std::move(key);
  return 0;
}

ulo::ResultCode AccessRecoveryCryptoEngineCm::FdertGenerateKeyPair(SecureByteVector& privateKey,
                                                                   ByteVector& publicKey) noexcept {
  const ulo::trace::Function fn("fde::access_recovery::AccessRecoveryCryptoEngineCm::FdertGenerateKeyPair");
  // Checked before any module work. An engine from CreateAccessRecoveryCryptoEngineWithoutDrbg
  // always stops here.
  ULO_FAIL_IF(fn, !HasDrbg(), ulo::result::kInvalidState) << "DRBG must be initialized to generate keys";
  Drbg local;
  if (const ulo::ResultCode rc = MakeIntermediateDrbg(fn, drbg_, local); ulo::Failed(rc)) return rc;
  AsymmeticContext context;
  // Generates a fresh pair with the child generator and imports it into context.
  ULO_RETURN_IF_FAILED(fn, context.Create(local.handle)) << "Could not generate keypair";
  ByteVector exportedPublic;
  // The overload is chosen by the vector type: ByteVector fetches the public part and
  // SecureByteVector the private part.
  ULO_RETURN_IF_FAILED(fn, context.GetKey(exportedPublic)) << "Could not export public key";
  SecureByteVector exportedPrivate;
  ULO_RETURN_IF_FAILED(fn, context.GetKey(exportedPrivate)) << "Could not export private key";
  privateKey = std::move(exportedPrivate);
  publicKey = std::move(exportedPublic);
  return 0;
}

ulo::ResultCode AccessRecoveryCryptoEngineCm::FdertPublicEncrypt(ByteRange publicKey, ByteRange plaintext,
                                                                 ByteVector& ciphertext) noexcept {
  const ulo::trace::Function fn("fde::access_recovery::AccessRecoveryCryptoEngineCm::FdertPublicEncrypt");
  // The DRBG check comes before the plaintext copy, so an engine without a DRBG fails without
  // allocating.
  ULO_FAIL_IF(fn, !HasDrbg(), ulo::result::kInvalidState) << "DRBG must be initialized for RSA encryption";
  SecureByteVector blob;
  ULO_RETURN_IF_FAILED(fn, fde::crypto::CopyBytes(plaintext.begin(), plaintext.end(), blob)) << "Could not copy blob";
  Drbg local;
  if (const ulo::ResultCode rc = MakeIntermediateDrbg(fn, drbg_, local); ulo::Failed(rc)) return rc;
  AsymmeticContext context;
  ULO_RETURN_IF_FAILED(fn, context.Create(crypto_module::kKeyFormatPkcs1Der, publicKey)) << "Could not import public key";

  std::uint32_t seedLength = 0;
  ByteVector encrypted;
  // The first pass sends an empty seed only to learn the seed length. Success here would mean
  // nothing was measured, so it is treated as kUnexpected.
  const ulo::ResultCode measured = context.EncryptEx(kRsaScheme, blob, ByteRange(), &seedLength, encrypted);
  ULO_FAIL_IF(fn, ulo::Succeeded(measured), ulo::result::kUnexpected) << "EncryptEx succeeded unexpectedly";
  // Only kBufferTooSmall, which carries the needed length in seedLength, lets the second pass
  // proceed; any other failure code is returned as it is.
  if (measured != ulo::result::kBufferTooSmall) return fn.Fail(measured) << "EncryptEx failed";

  SecureByteVector seed;
  ULO_RETURN_IF_FAILED(fn, fde::crypto::ResizeBytes(seed, seedLength)) << "Could not allocate buffer for seed";
  // Draws exactly seedLength random bytes from the per-call child generator, with no additional
  // input.
  ULO_RETURN_IF_FAILED(fn, local.Generate(ByteRange(), seedLength, seed)) << "Could not generate seed";
  std::uint32_t reportedSeedLength = 0;
  ULO_RETURN_IF_FAILED(fn, context.EncryptEx(kRsaScheme, blob, seed, &reportedSeedLength, encrypted))
      << "EncryptEx failed";
  // EncryptEx reports back the seed length the module consumed. It must equal the number of bytes
  // drawn, or the encryption is rejected.
  ULO_FAIL_IF(fn, reportedSeedLength != seed.size(), ulo::result::kUnexpected)
      << "Seed size changed from " << seed.size() << " to " << reportedSeedLength;
  ciphertext = std::move(encrypted);
  return 0;
}

// Needs no DRBG. The private key is imported in the same PKCS #1 DER format that
// FdertGenerateKeyPair hands out, and the ciphertext is copied into a secure buffer first.
ulo::ResultCode AccessRecoveryCryptoEngineCm::FdertPrivateDecrypt(ByteRange privateKey, ByteRange ciphertext,
                                                                  SecureByteVector& plaintext) noexcept {
  const ulo::trace::Function fn("fde::access_recovery::AccessRecoveryCryptoEngineCm::FdertPrivateDecrypt");
  SecureByteVector blob;
  ULO_RETURN_IF_FAILED(fn, fde::crypto::CopyBytes(ciphertext.begin(), ciphertext.end(), blob)) << "Could not copy blob";
  AsymmeticContext context;
  ULO_RETURN_IF_FAILED(fn, context.Create(crypto_module::kKeyFormatPkcs1Der, privateKey))
      << "Could not import private key";
  SecureByteVector decrypted;
  ULO_RETURN_IF_FAILED(fn, context.DecryptEx(blob, decrypted)) << "Could not decrypt blob";
  plaintext = std::move(decrypted);
  return 0;
}

ulo::ResultCode CreateAccessRecoveryCryptoEngine(Drbg::Params& params, AccessRecoveryCryptoEnginePtr& engine) noexcept {
  const ulo::trace::Function fn("fde::access_recovery::CreateAccessRecoveryCryptoEngine");
  std::shared_ptr<AccessRecoveryCryptoEngineCm> made;
  try {
    // Allocation is done inside try because the function is noexcept. A bad_alloc becomes
    // kUnspecifiedError instead of escaping.
    made = std::make_shared<AccessRecoveryCryptoEngineCm>();
  } catch (const std::bad_alloc&) {
    return fn.Fail(ulo::result::kUnspecifiedError) << "Could not allocate crypto module based crypto engine";
  }
  // The engine is published only after Initialize succeeds. On failure the new object is freed and
  // the caller's pointer is left unchanged.
  ULO_RETURN_IF_FAILED(fn, made->Initialize(params)) << "Could not initialize crypto module based crypto engine";
  engine = std::move(made);
  return 0;
}

ulo::ResultCode CreateAccessRecoveryCryptoEngineWithoutDrbg(AccessRecoveryCryptoEnginePtr& engine) noexcept {
  const ulo::trace::Function fn("fde::access_recovery::CreateAccessRecoveryCryptoEngineWithoutDrbg");
  try {
    // Initialize is never called, so drbg_ stays as default-constructed and the methods that check
    // HasDrbg refuse.
    engine = std::make_shared<AccessRecoveryCryptoEngineCm>();
  } catch (const std::bad_alloc&) {
    return fn.Fail(ulo::result::kUnspecifiedError) << "Could not allocate crypto module based crypto engine";
  }
  return 0;
}

}  // namespace fde::access_recovery

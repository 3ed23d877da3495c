/*
 * Draws every random value the authentication data needs from one DRBG supplied by the caller: key
 * identifiers, key material, whole key records, IVs, salts and DRBG parameters. The public
 * InternalKeyAssistant methods mostly add a trace name and funnel into the Impl helpers.
 * GenerateRandomData makes raw bytes, GenerateKeyId makes 16-byte identifiers, GenerateKeyMaterial
 * has the module make keys, and GenerateKey combines an identifier and material into a record.
 * Each helper builds into a local and moves it into the output only after every check, except
 * GenerateIv, which clears the IV on failure. Because all draws share the one DRBG, the order of
 * calls decides which output lands in which value.
 */
#include "auth/core/common/internal_key_assistant.h"

#include <string_view>

#include "component/ulo/util/trace/operation.h"
#include "crypto/symmetric_cipher.h"
#include "crypto_module/export_table.h"

namespace fde::auth::core {
namespace {

constexpr std::uint32_t kIvBits = 128;
constexpr std::uint32_t kSaltBits = 256;
constexpr std::uint32_t kKeyBits = 256;
constexpr std::uint32_t kKeyMaterialBits = 256;   // mode 1: one 32-byte key
constexpr std::uint32_t kDekMaterialBits = 512;   // mode 6: two 32-byte halves
// These floors are in bytes and are enforced by GenerateDrbgParam before any bits are computed.
constexpr std::uint32_t kMinEntropyBytes = 64;
constexpr std::uint32_t kMinPersonalizationBytes = 4;

constexpr std::size_t kKeyIdBytes = 16;
constexpr std::size_t kKeyIdTimeBytes = 9;
// The random part is 16 - 1 - 9 = 6 bytes. An identifier is nine time bytes, six DRBG bytes and
// one suffix byte, 16 in all.
constexpr std::size_t kKeyIdRandomBytes = kKeyIdBytes - 1 - kKeyIdTimeBytes;
// The suffix is the identifier's last byte: 'E' for GenerateEncryptedKeyId and 'P' for identifiers
// of generated key records.
constexpr unsigned char kEncryptedKeySuffix = 'E';
constexpr unsigned char kGeneratedKeySuffix = 'P';

constexpr std::string_view kDrbgNotValid = "Drbg generator is not valid!";

}  // namespace

namespace Impl {
namespace {

// `bits` / 8 bytes from the DRBG with no additional input; the output is replaced only on
// success (the secure form wipes its buffer on every path).
template <class Bytes>
ulo::ResultCode GenerateRandomData(std::uint32_t bits, fde::crypto::Drbg& drbg, Bytes& output) noexcept {
  ulo::trace::Operation op("fde::auth::core::`anonymous-namespace'::Impl::GenerateRandomData", {},
                           ulo::trace_level::kPrint);
  // A zero handle is refused before anything is allocated. Every Impl helper repeats this check
  // because each can be reached on its own.
  ULO_FAIL_IF(op, drbg.handle == 0, ulo::result::kInvalidState) << kDrbgNotValid;
  Bytes buffer;
  ULO_RETURN_IF_FAILED(op, fde::crypto::ResizeBytes(buffer, bits / 8)) << "Failed to allocate buffer";
  // Any `bits` below 8 gives zero bytes, so no DRBG call is made and the output becomes empty. A
  // remainder is dropped, so 12 bits yield 1 byte.
  if (!buffer.empty()) {
    ULO_RETURN_IF_FAILED(op, drbg.Generate(fde::crypto::ByteRange(), static_cast<std::uint32_t>(buffer.size()),
                                           buffer.data()))
        << "Failed to generate data";
  }
  output = std::move(buffer);
  return op.Return(ulo::result::kNoError);
}

// The identifier of the layout above; the clock is asked before the DRBG is drawn.
ulo::ResultCode GenerateKeyId(fde::crypto::Drbg& drbg, bool encrypted, ByteVector& id,
                              const std::shared_ptr<facade::ISystemUtils>& systemUtils) noexcept {
  ulo::trace::Operation op("fde::auth::core::`anonymous-namespace'::Impl::GenerateKeyId", {},
                           ulo::trace_level::kPrint);
  ULO_FAIL_IF(op, drbg.handle == 0, ulo::result::kInvalidState) << kDrbgNotValid;
  ByteVector fresh;
  ULO_RETURN_IF_FAILED(op, fresh.reserve(kKeyIdBytes)) << "Failed to reserver buffer";
  ByteVector timeId;
  ULO_RETURN_IF_FAILED(op, fde::crypto::ResizeBytes(timeId, kKeyIdTimeBytes))
      << "Failed to allocate buffer for time id";
  // Callers always hand one over; without it there is no time to stamp.
  ULO_FAIL_IF(op, systemUtils == nullptr, ulo::result::kInvalidArgument) << "System utils object is empty!";
  fde::system::DateTime now;
  ULO_RETURN_IF_FAILED(op, systemUtils->GetCurrentDateTime(now)) << "Failed to invoke GetCurrentDateTime!";
  // Year and millisecond each take two bytes, high byte first; every other field keeps only its
  // low byte. For example, millisecond 999 becomes 0x03 then 0xE7.
  timeId[0] = static_cast<unsigned char>((now.year >> 8) & 0xFF);
  timeId[1] = static_cast<unsigned char>(now.year & 0xFF);
  timeId[2] = static_cast<unsigned char>(now.month & 0xFF);
  timeId[3] = static_cast<unsigned char>(now.day & 0xFF);
  timeId[4] = static_cast<unsigned char>(now.hour & 0xFF);
  timeId[5] = static_cast<unsigned char>(now.minute & 0xFF);
  timeId[6] = static_cast<unsigned char>(now.second & 0xFF);
  timeId[7] = static_cast<unsigned char>((now.millisecond >> 8) & 0xFF);
  timeId[8] = static_cast<unsigned char>(now.millisecond & 0xFF);

  ByteVector randomId;
  ULO_RETURN_IF_FAILED(op, fde::crypto::ResizeBytes(randomId, kKeyIdRandomBytes))
      << "Failed to allocate buffer for rnd id";
  // No DRBG output is consumed when the clock read or either allocation above fails.
  ULO_RETURN_IF_FAILED(op, drbg.Generate(fde::crypto::ByteRange(), static_cast<std::uint32_t>(randomId.size()),
                                         randomId.data()))
      << "Failed to generate key id";
  ByteVector suffix;
  ULO_RETURN_IF_FAILED(op, suffix.append(encrypted ? kEncryptedKeySuffix : kGeneratedKeySuffix))
      << "Failed to allocate suffix";

  // The parts are joined as time, random, suffix: 9 + 6 + 1 = 16 bytes, so the suffix always sits
  // at index 15.
  ULO_RETURN_IF_FAILED(op, fde::crypto::ResizeBytes(fresh, timeId.size() + randomId.size() + suffix.size()))
      << "Failed to allocate buffer 2";
  std::size_t at = 0;
  // Copies byte by byte into the presized buffer; `at` ends at 16.
  for (const ByteVector* part : {&timeId, &randomId, &suffix}) {
    for (std::size_t i = 0; i < part->size(); ++i) fresh[at++] = (*part)[i];
  }
  // Only a fully assembled identifier replaces `id`; any earlier failure leaves it as it was.
  id = std::move(fresh);
  return op.Return(ulo::result::kNoError);
}

// Produces 'P' identifiers; GenerateKey uses it for every generated key record.
ulo::ResultCode GenerateKeyIdForKey(fde::crypto::Drbg& drbg, ByteVector& id,
                                    const std::shared_ptr<facade::ISystemUtils>& systemUtils) noexcept {
  const ulo::trace::Function fn("fde::auth::core::`anonymous-namespace'::Impl::GenerateKeyId");
  ULO_RETURN_IF_FAILED(fn, GenerateKeyId(drbg, false, id, systemUtils)) << "Failed to generate key id";
  return ulo::result::kNoError;
}

// Produces 'E' identifiers; it is reached only through GenerateEncryptedKeyId.
ulo::ResultCode GenerateKeyIdForEncryptedKey(fde::crypto::Drbg& drbg, ByteVector& id,
                                             const std::shared_ptr<facade::ISystemUtils>& systemUtils) noexcept {
  const ulo::trace::Function fn("fde::auth::core::`anonymous-namespace'::Impl::GenerateKeyId");
  ULO_RETURN_IF_FAILED(fn, GenerateKeyId(drbg, true, id, systemUtils)) << "Failed to generate key id";
  return ulo::result::kNoError;
}

// Key material made by the module from the DRBG; only exactly `materialBits` / 8 bytes
// are accepted.
ulo::ResultCode GenerateKeyMaterial(std::uint32_t algorithm, std::uint32_t mode, std::uint32_t keyBits,
                                    std::uint32_t materialBits, fde::crypto::Drbg& drbg,
                                    SecureByteVector& material) noexcept {
  ulo::trace::Operation op("fde::auth::core::`anonymous-namespace'::Impl::GenerateKeyMaterial", {},
                           ulo::trace_level::kPrint);
  ULO_FAIL_IF(op, drbg.handle == 0, ulo::result::kInvalidState) << kDrbgNotValid;
  SecureByteVector fresh;
  // The module receives the mode, key size and DRBG handle; `algorithm` reaches only the trace
  // message.
  ULO_RETURN_IF_FAILED(op, fde::crypto::SymmetricCipher::GenerateKey(mode, keyBits, drbg.handle, fresh))
      << "Failed to generate key data! Alg:" << ulo::trace::Code(algorithm) << ", Mode:" << ulo::trace::Code(mode)
      << "Size:" << ulo::trace::Code(keyBits);
  // Callers pass 256 for single keys (32 bytes) and 512 for the data encryption key (64 bytes);
  // any other length returned by the module is kUnexpected.
  ULO_FAIL_IF(op, fresh.size() != materialBits / 8, ulo::result::kUnexpected) << "";
  material = std::move(fresh);
  return op.Return(ulo::result::kNoError);
}

// A 'P' identifier, then the material; the record is replaced only when both are sound.
template <class Record>
ulo::ResultCode GenerateKey(std::uint32_t algorithm, std::uint32_t mode, std::uint32_t keyBits,
                            std::uint32_t materialBits, fde::crypto::Drbg& drbg, Record& key,
                            const std::shared_ptr<facade::ISystemUtils>& systemUtils) noexcept {
  ulo::trace::Operation op("fde::auth::core::`anonymous-namespace'::Impl::GenerateKey", {},
                           ulo::trace_level::kPrint);
  ULO_FAIL_IF(op, drbg.handle == 0, ulo::result::kInvalidState) << kDrbgNotValid;
  ByteVector id;
  // The identifier comes first, so its six DRBG bytes are drawn before the key material.
  ULO_RETURN_IF_FAILED(op, GenerateKeyIdForKey(drbg, id, systemUtils)) << "Failed to generate new key Id!";
  SecureByteVector material;
  ULO_RETURN_IF_FAILED(op, GenerateKeyMaterial(algorithm, mode, keyBits, materialBits, drbg, material))
      << "Failed to generate new key material!";
  Record fresh;
  // The result of Set2 is checked, and then the record's fields are checked again before anything
  // reaches `key`.
  ULO_RETURN_IF_FAILED(op, fresh.Set2(id, material));
  ULO_FAIL_IF(op, fresh.id.empty() || fresh.material.size() != materialBits / 8, ulo::result::kUnexpected) << "";
  key = std::move(fresh);
  return op.Return(ulo::result::kNoError);
}

}  // namespace
}  // namespace Impl

namespace {

ulo::ResultCode GenerateIv(std::string_view name, fde::crypto::Drbg& drbg, ByteVector& iv) noexcept {
  ulo::trace::Operation op(name, {}, ulo::trace_level::kPrint);
  ByteVector drawn;
  const ulo::ResultCode rc = Impl::GenerateRandomData(kIvBits, drbg, drawn);
  // Moved before the result is checked. On failure `drawn` is still empty, so `iv` is cleared
  // rather than left as it was, unlike GenerateSalt.
  iv = std::move(drawn);
  ULO_RETURN_IF_FAILED(op, rc) << "Failed to generate IV!";
  return op.Return(ulo::result::kNoError);
}

// DRBG seeding material of at least `minimum` bytes; a shorter request is a caller's
// mistake worth a critical note.
ulo::ResultCode GenerateDrbgParam(std::string_view name, std::string_view what, std::uint32_t minimum,
                                  const char* drawFailure, std::uint32_t size, fde::crypto::Drbg& drbg,
                                  SecureByteVector& output) noexcept {
  ulo::trace::Operation op(name, {}, ulo::trace_level::kPrint);
  // For example, GenerateDrbgEntropy(32) fails here with a critical note because the entropy floor
  // is 64 bytes, while 64 passes and draws 512 bits.
  if (size < minimum) {
    op.Note(ulo::trace_level::kCritical) << "Requested " << what << " size (" << size << ") is too short.";
    return op.Fail(ulo::result::kInvalidArgument) << "Invalid " << what << " size";
  }
  // Keeps `size * 8` within 32 bits: 0x20000000 bytes would wrap to 0 bits, which
  // GenerateRandomData would turn into an empty success.
  ULO_FAIL_IF(op, size > UINT32_MAX / 8, ulo::result::kInvalidArgument) << "Invalid " << what << " size";
  ULO_RETURN_IF_FAILED(op, Impl::GenerateRandomData(size * 8, drbg, output)) << drawFailure;
  return op.Return(ulo::result::kNoError);
}

// One AES-256 key of the given mode, with the assistant operation's own trace lines.
template <class Record>
ulo::ResultCode GenerateNamedKey(std::string_view name, const char* failure, std::uint32_t mode,
                                 std::uint32_t materialBits, fde::crypto::Drbg& drbg, Record& key,
                                 const std::shared_ptr<facade::ISystemUtils>& systemUtils) noexcept {
  ulo::trace::Operation op(name, {}, ulo::trace_level::kPrint);
  // kKeyBits fixes a 256-bit key; the mode and the expected material length come from the public
  // caller.
  ULO_RETURN_IF_FAILED(op, Impl::GenerateKey(crypto_module::kSymmetricAlgorithmAes256, mode, kKeyBits, materialBits,
                                             drbg, key, systemUtils))
      << failure;
  return op.Return(ulo::result::kNoError);
}

}  // namespace

// Adjacent string literals prefix the class path onto each operation name; the #undef at the end
// keeps the macro out of later code.
#define FDE_KEY_ASSISTANT(op) "fde::auth::core::InternalKeyAssistant::" op

// Returns an identifier with suffix 'E' and no key material; the DRBG and clock are used just as
// for a key identifier.
ulo::ResultCode InternalKeyAssistant::GenerateEncryptedKeyId(fde::crypto::Drbg& drbg, ByteVector& id,
                                                             const SystemUtilsPtr& systemUtils) noexcept {
  ulo::trace::Operation op(FDE_KEY_ASSISTANT("GenerateEncryptedKeyId"), {}, ulo::trace_level::kPrint);
  ULO_RETURN_IF_FAILED(op, Impl::GenerateKeyIdForEncryptedKey(drbg, id, systemUtils)) << "Failed to generate Key Id!";
  return op.Return(ulo::result::kNoError);
}

// Uses the same mode and 32 bytes of material as GenerateMasterKey and GenerateServiceDataKey; the
// three differ only in trace text and record type.
ulo::ResultCode InternalKeyAssistant::GenerateUserKey(fde::crypto::Drbg& drbg, DataEncryptionKey& key,
                                                      const SystemUtilsPtr& systemUtils) noexcept {
  return GenerateNamedKey(FDE_KEY_ASSISTANT("GenerateUserKey"), "Failed to generate User Key!",
                          crypto_module::kSymmetricModeEcb, kKeyMaterialBits, drbg, key, systemUtils);
}

ulo::ResultCode InternalKeyAssistant::GenerateMasterKey(fde::crypto::Drbg& drbg, MasterKey& key,
                                                        const SystemUtilsPtr& systemUtils) noexcept {
  return GenerateNamedKey(FDE_KEY_ASSISTANT("GenerateMasterKey"), "Failed to generate Master Key!",
                          crypto_module::kSymmetricModeEcb, kKeyMaterialBits, drbg, key, systemUtils);
}

// This is the only key generated with the Xts mode constant and 64 bytes of material;
// GenerateKeyMaterial refuses any other length.
ulo::ResultCode InternalKeyAssistant::GenerateDataEncryptionKey(fde::crypto::Drbg& drbg, DataEncryptionKey& key,
                                                                const SystemUtilsPtr& systemUtils) noexcept {
  return GenerateNamedKey(FDE_KEY_ASSISTANT("GenerateDataEncryptionKey"), "Failed to generate Data Encryption Key!",
                          crypto_module::kSymmetricModeXts, kDekMaterialBits, drbg, key, systemUtils);
}

ulo::ResultCode InternalKeyAssistant::GenerateServiceDataKey(fde::crypto::Drbg& drbg, ServiceDataKey& key,
                                                             const SystemUtilsPtr& systemUtils) noexcept {
  return GenerateNamedKey(FDE_KEY_ASSISTANT("GenerateServiceDataKey"), "Failed to generate Service Data Key!",
                          crypto_module::kSymmetricModeEcb, kKeyMaterialBits, drbg, key, systemUtils);
}

// Material only: no identifier is generated, so neither the clock nor a SystemUtils object is
// needed, and only the key is drawn from the DRBG.
ulo::ResultCode InternalKeyAssistant::GenerateServiceCredentialDataKeyMaterial(fde::crypto::Drbg& drbg,
                                                                               SecureByteVector& material) noexcept {
  ulo::trace::Operation op(FDE_KEY_ASSISTANT("GenerateServiceCredentialDataKeyMaterial"), {},
                           ulo::trace_level::kPrint);
  ULO_RETURN_IF_FAILED(op, Impl::GenerateKeyMaterial(crypto_module::kSymmetricAlgorithmAes256,
                                                     crypto_module::kSymmetricModeEcb, kKeyBits, kKeyMaterialBits,
                                                     drbg, material))
      << "Failed to generate SSCD Key!";
  return op.Return(ulo::result::kNoError);
}

// Each of the six IV generators draws the same 16 bytes (kIvBits / 8) and differs only in its
// trace name.
ulo::ResultCode InternalKeyAssistant::GenerateSscdIv(fde::crypto::Drbg& drbg, ByteVector& iv) noexcept {
  return GenerateIv(FDE_KEY_ASSISTANT("GenerateSscdIv"), drbg, iv);
}

ulo::ResultCode InternalKeyAssistant::GenerateEncryptedKeySensitiveDataIv(fde::crypto::Drbg& drbg,
                                                                          ByteVector& iv) noexcept {
  return GenerateIv(FDE_KEY_ASSISTANT("GenerateEncryptedKeySensitiveDataIv"), drbg, iv);
}

ulo::ResultCode InternalKeyAssistant::GenerateCredentialSensitiveDataIv(fde::crypto::Drbg& drbg,
                                                                        ByteVector& iv) noexcept {
  return GenerateIv(FDE_KEY_ASSISTANT("GenerateCredentialSensitiveDataIv"), drbg, iv);
}

ulo::ResultCode InternalKeyAssistant::GenerateKeyStorageSensitiveDataIv(fde::crypto::Drbg& drbg,
                                                                        ByteVector& iv) noexcept {
  return GenerateIv(FDE_KEY_ASSISTANT("GenerateKeyStorageSensitiveDataIv"), drbg, iv);
}

ulo::ResultCode InternalKeyAssistant::GenerateDeviceSensitiveDataIv(fde::crypto::Drbg& drbg,
                                                                    ByteVector& iv) noexcept {
  return GenerateIv(FDE_KEY_ASSISTANT("GenerateDeviceSensitiveDataIv"), drbg, iv);
}

ulo::ResultCode InternalKeyAssistant::GenerateAccountSensitiveDataIv(fde::crypto::Drbg& drbg,
                                                                     ByteVector& iv) noexcept {
  return GenerateIv(FDE_KEY_ASSISTANT("GenerateAccountSensitiveDataIv"), drbg, iv);
}

// Draws 32 bytes. Unlike the IV generators, `salt` stays as it was when the draw fails.
ulo::ResultCode InternalKeyAssistant::GenerateSalt(fde::crypto::Drbg& drbg, ByteVector& salt) noexcept {
  ulo::trace::Operation op(FDE_KEY_ASSISTANT("GenerateSalt"), {}, ulo::trace_level::kPrint);
  ULO_RETURN_IF_FAILED(op, Impl::GenerateRandomData(kSaltBits, drbg, salt)) << "Failed to generate salt!";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode InternalKeyAssistant::GenerateDrbgEntropy(std::uint32_t size, fde::crypto::Drbg& drbg,
                                                          SecureByteVector& entropy) noexcept {
  return GenerateDrbgParam(FDE_KEY_ASSISTANT("GenerateDrbgEntropy"), "entropy", kMinEntropyBytes,
                           "Failed to derive entropy!", size, drbg, entropy);
}

// The floor here is 4 bytes, and larger requests pass the same overflow guard as entropy.
ulo::ResultCode InternalKeyAssistant::GenerateDrbgPersonalizatoin(std::uint32_t size, fde::crypto::Drbg& drbg,
                                                                  SecureByteVector& personalization) noexcept {
  return GenerateDrbgParam(FDE_KEY_ASSISTANT("GenerateDrbgPersonalizatoin"), "personalization",
                           kMinPersonalizationBytes, "Failed to derive personalization!", size, drbg,
                           personalization);
}

ulo::ResultCode InternalKeyAssistant::GenerateSeed(std::uint32_t size, fde::crypto::Drbg& drbg,
                                                   SecureByteVector& seed) noexcept {
  ulo::trace::Operation op(FDE_KEY_ASSISTANT("GenerateSeed"), {}, ulo::trace_level::kPrint);
  // Unlike the DRBG parameters there is no floor: zero succeeds at once, leaving `seed` untouched
  // without even checking the DRBG handle.
  if (size == 0) return op.Return(ulo::result::kNoError);
  // This is the same guard as in GenerateDrbgParam, so the bit count passed on never wraps.
  ULO_FAIL_IF(op, size > UINT32_MAX / 8, ulo::result::kInvalidArgument) << "Invalid seed size";
  ULO_RETURN_IF_FAILED(op, Impl::GenerateRandomData(size * 8, drbg, seed)) << "Failed to generate seed!";
  return op.Return(ulo::result::kNoError);
}

#undef FDE_KEY_ASSISTANT

}  // namespace fde::auth::core

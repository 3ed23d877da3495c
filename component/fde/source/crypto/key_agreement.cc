/*
 * Builds key-agreement domains and parties on the crypto module. Each creation goes through
 * CryptoObject::CustomInitialize, which measures the buffer, builds the object in it and refuses a
 * second creation. Reads of an existing context (an export or the public part) go through
 * CryptoObjectOpaqueInitialize, which uses the same measuring rule. A party must be initialized or
 * imported before Export, GetPublicContext or ComputeKey.
 */
#include "crypto/key_agreement.h"

namespace fde::crypto {

ulo::ResultCode InitializeKeyAgreementDomain(KeyAgreementDomain& domain, std::uint32_t parameter1,
                                             std::uint32_t parameter2) noexcept {
  return domain.CustomInitialize([&](std::uint8_t* data, std::uint32_t* size, CmHandle* created) {
    return CmKeyAgreementDomainCreate(parameter1, parameter2, data, size, created);
  });
}

ulo::ResultCode KeyAgreementParty::Initialize(const KeyAgreementDomain& domain, CmHandle drbg) noexcept {
  const ulo::trace::Function fn("KeyAgreementParty::Initialize");
  ULO_FAIL_IF(fn, context.IsInitialized(), ulo::result::kAlreadyDone) << "Key agreement party is already initialized";
  // The domain handle is copied out first, so the creating call captures only plain values and
  // reads nothing else of the domain.
  const CmHandle domainObject = domain.object;
  ULO_RETURN_IF_FAILED(fn, context.CustomInitialize([&](std::uint8_t* data, std::uint32_t* size, CmHandle* created) {
    return CmKeyAgreementContextGenerate(domainObject, drbg, data, size, created);
  })) << "Failed to initialize key agreement context";
  return 0;
}

ulo::ResultCode KeyAgreementParty::Import(ByteRange exported) noexcept {
  const ulo::trace::Function fn("KeyAgreementParty::Import");
  // Initialize and Import fill the same context, so a party holds either a generated pair or an
  // imported one, never both.
  ULO_FAIL_IF(fn, context.IsInitialized(), ulo::result::kAlreadyDone) << "Key agreement party is already initialized";
  ULO_RETURN_IF_FAILED(fn, context.CustomInitialize([&](std::uint8_t* data, std::uint32_t* size, CmHandle* created) {
    return CmKeyAgreementContextImport(exported.begin(), exported.end(), data, size, created);
  })) << "Failed to import key agreement context";
  return 0;
}

ulo::ResultCode KeyAgreementParty::Export(std::uint32_t kind, SecureByteVector& output) noexcept {
  const ulo::trace::Function fn("KeyAgreementParty::Export");
  ULO_FAIL_IF(fn, !context.IsInitialized(), ulo::result::kNotInitialized) << "Key agreement party is not initialized";
  // `kind` goes to the module unchanged. `output` is replaced only when the measuring call answers
  // the buffer-too-small code and the filling call succeeds.
  const CmHandle object = context.object;
  return CryptoObjectOpaqueInitialize(
      [&](std::uint8_t* data, std::uint32_t* size) { return CmKeyAgreementContextExport(object, kind, data, size); },
      output);
}

ulo::ResultCode KeyAgreementParty::GetPublicContext(SecureByteVector& output) noexcept {
  const ulo::trace::Function fn("KeyAgreementParty::GetPublicContext");
  ULO_FAIL_IF(fn, !context.IsInitialized(), ulo::result::kNotInitialized) << "Key agreement party is not initialized";
  const CmHandle object = context.object;
  return CryptoObjectOpaqueInitialize(
      [&](std::uint8_t* data, std::uint32_t* size) { return CmKeyAgreementContextGetPublic(object, data, size); },
      output);
}

ulo::ResultCode KeyAgreementParty::ComputeKey(ByteRange peerPublic, SecureByteVector& key) noexcept {
  const ulo::trace::Function fn("KeyAgreementParty::ComputeKey");
  ULO_FAIL_IF(fn, !context.IsInitialized(), ulo::result::kNotInitialized) << "Key agreement party is not initialized";
  std::uint32_t bits = 0;
  ULO_RETURN_IF_FAILED(fn, CmKeyAgreementGetProperty(context.object, crypto_module::kKeyAgreementPropertyKeyBits, &bits))
      << "Failed to get ephemeral symmetric key size";
  // Bits are rounded up to bytes in 64-bit arithmetic, so a bit count near the 32-bit limit cannot
  // wrap: 256 gives 32, 257 gives 33, and 0xFFFFFFFF gives 0x20000000.
  const std::uint32_t n = static_cast<std::uint32_t>((static_cast<std::uint64_t>(bits) + 7) >> 3);
  SecureByteVector buffer;
  ULO_RETURN_IF_FAILED(fn, ResizeBytes(buffer, n)) << "Failed to allocate " << n << " bytes";
  // `produced` carries the capacity in. The key keeps n bytes whatever the module writes back
  // there.
  std::uint32_t produced = n;
  ULO_RETURN_IF_FAILED(fn, CmKeyAgreementComputeKey(context.object, peerPublic.begin_or_null(), peerPublic.size,
                                                    buffer.data(), &produced))
      << "Failed to compute key";
  // `key` is replaced only after the key is computed, so on failure it keeps its old contents.
  key = std::move(buffer);
  return 0;
}

}  // namespace fde::crypto

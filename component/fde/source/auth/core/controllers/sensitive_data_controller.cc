/*
 * Holds the decrypted authentication data of a device and moves it to and from an insensitive
 * controller through a serializer chosen by format version. Load and Save each build their scratch
 * state on the heap, and they copy results into the members or into the target only after every
 * fallible step. As a result, a failure leaves the state as it was. Save seeds a fresh random
 * generator from the ephemeral DRBG parameters with fixed bytes appended. The system-account
 * methods build the fixed sid with MakeSystemSid and search the account list for it with the
 * sensitive lookup helpers.
 */
#include "auth/core/controllers/sensitive_data_controller.h"

#include <new>

#include "auth/core/common/random_generator.h"
#include "auth/core/common/result_codes.h"
#include "auth/core/lookups/users_helper.h"
#include "auth/core/serialization/serialization_manager.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::core {
namespace {

// Scratch of one Load: the serializer fills device and ephemeral here, and they are moved out only
// on success.
struct LoadVars {
  sensitive::DevicePersistent device;
  sensitive::DeviceEphemeral ephemeral;
  std::shared_ptr<ISerializer> serializer;
};

// Scratch of one Save: a copy of the DRBG parameters to alter, the generator seeded from that
// copy, the device the serializer writes, and the chosen version.
struct SaveVars {
  std::shared_ptr<ISerializer> serializer;
  DrbgContextStruct drbg;
  RandomGenerator random;
  insensitive::Device device;
  std::uint32_t version = 0;
};

// Builds the system sid, kSystemSidSize bytes each equal to kSystemSidByte, in a local vector.
// This way `sid` is replaced only after the reserve succeeded, and a reserve failure is returned
// as it is.
ulo::ResultCode MakeSystemSid(ByteVector& sid) noexcept {
  ByteVector made;
  if (const ulo::ResultCode rc = made.reserve(SensitiveDataController::kSystemSidSize); ulo::Failed(rc)) return rc;
  for (std::size_t i = 0; i < SensitiveDataController::kSystemSidSize; ++i) {
    (void)made.append(SensitiveDataController::kSystemSidByte);  // room was made above
  }
  sid = std::move(made);
  return ulo::result::kNoError;
}

// Appends a fixed byte array to a secure vector in one call and returns the vector's append
// result.
template <std::size_t N>
ulo::ResultCode AppendConstant(SecureByteVector& target, const std::array<unsigned char, N>& bytes) noexcept {
  return target.append(bytes.data(), bytes.data() + bytes.size());
}

}  // namespace

ulo::ResultCode SensitiveDataController::Load(const SecureByteVector& masterKeyMaterial,
                                              const InsensitiveDataController& insensitive,
                                              sensitive::DeviceEphemeral& ephemeral) noexcept {
  ulo::trace::Operation op("fde::auth::core::SensitiveDataController::Load");
  std::unique_ptr<LoadVars> vars(new (std::nothrow) LoadVars);
  ULO_FAIL_IF(op, vars == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  // The serializer comes from the insensitive controller's version, so the encrypted device is
  // read in the format it was loaded in; a version of 0 is handed to CreateSerializer as it is.
  ULO_RETURN_IF_FAILED(op, SerializationManager::CreateSerializer(context, insensitive.version, vars->serializer))
      << "Failed to create serializer for version";
  ULO_RETURN_IF_FAILED(op, vars->serializer->Load(masterKeyMaterial, insensitive.device, vars->device,
                                                  vars->ephemeral))
      << "Failed to load device";
  // The members and `ephemeral` are written only here, after both fallible steps; isWriteSupported
  // stores the serializer's answer as 1 or 0.
  device = std::move(vars->device);
  ephemeral = std::move(vars->ephemeral);
  version = insensitive.version;
  isWriteSupported = vars->serializer->IsWriteSupported() ? 1 : 0;
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode SensitiveDataController::Save(const sensitive::DeviceEphemeral& ephemeral,
                                              InsensitiveDataController& target,
                                              const std::shared_ptr<facade::ISystemUtils>& systemUtils) const noexcept {
  ulo::trace::Operation op("fde::auth::core::SensitiveDataController::Save");
  const MasterKey& masterKey = device.keyStorage.masterKey;
  // The check comes first, so a device without a usable master key costs no allocation and no
  // serializer.
  ULO_FAIL_IF(op, masterKey.id.empty() || masterKey.material.empty(), ulo::result::kInvalidState)
      << "Invalid master key";
  std::unique_ptr<SaveVars> vars(new (std::nothrow) SaveVars);
  ULO_FAIL_IF(op, vars == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  // A loaded version keeps its format. New data (version 0) gets the default serializer and takes
  // that serializer's version, which is later stored in the target.
  if (version != 0) {
    ULO_RETURN_IF_FAILED(op, SerializationManager::CreateSerializer(context, version, vars->serializer))
        << "Failed to create specific serializer";
    vars->version = version;
  } else {
    ULO_RETURN_IF_FAILED(op, SerializationManager::CreateDafaultSerializer(context, vars->serializer))
        << "Failed to create default serializer";
    vars->version = vars->serializer->GetVersion();
  }
  // Seeds from a copy, so the caller's ephemeral.drbg stays unaltered; the two constants are
  // appended to the copy's nonce and personalization before Init.
  ULO_RETURN_IF_FAILED(op, vars->drbg.assign_copy(ephemeral.drbg)) << "Failed to copy DRBG params";
  ULO_RETURN_IF_FAILED(op, AppendConstant(vars->drbg.nonce, kSaveNonceSuffix)) << "Failed to change nonce!";
  ULO_RETURN_IF_FAILED(op, AppendConstant(vars->drbg.personalization, kSavePersonalizationLabel))
      << "Failed to change personalization!";
  ULO_RETURN_IF_FAILED(op, vars->random.Init(vars->drbg, systemUtils)) << "Failed to initialize DRBG";
  ULO_RETURN_IF_FAILED(op, vars->serializer->Save(device, ephemeral, vars->random, vars->device))
      << "Failed to serialize device";
  // The target's device and version change only after serializing succeeded; its context is left
  // alone.
  target.device = std::move(vars->device);
  target.version = vars->version;
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode SensitiveDataController::GetSystemAccount(sensitive::Account& out) const noexcept {
  ulo::trace::Operation op("fde::auth::core::SensitiveDataController::GetSystemAccount");
  ByteVector sid;
  ULO_RETURN_IF_FAILED(op, MakeSystemSid(sid)) << "Failed to allocate buffer";
  // Found first, then counted: a count other than 1 is only noted in the trace, and the first
  // match is still copied out.
  const sensitive::Account* found = sensitive::FindAccountBySid(device.accounts, sid);
  ULO_FAIL_IF(op, found == device.accounts.end(), result::kSystemUserNotFound) << "System user is not found";
  if (const std::size_t count = sensitive::CountAccountsWithSid(device.accounts, sid); count != 1) {
    sensitive::NoteSidCount(op, count, sid);
  }
  ULO_RETURN_IF_FAILED(op, out.assign_copy(*found)) << "Failed to copy account";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode SensitiveDataController::SetSystemAccount(const sensitive::Account& source) noexcept {
  ulo::trace::Operation op("fde::auth::core::SensitiveDataController::SetSystemAccount");
  ByteVector sid;
  ULO_RETURN_IF_FAILED(op, MakeSystemSid(sid)) << "Failed to allocate buffer";
  // The new account is built in full before the list is touched, so a copy failure leaves
  // device.accounts as it was.
  sensitive::Account account;
  account.accountType = account_type::kSystem;
  ULO_RETURN_IF_FAILED(op, CopyBytes(sid, account.sid)) << "Failed to copy account id";
  ULO_RETURN_IF_FAILED(op, CopyField(source.authenticationItems, account.authenticationItems))
      << "Failed to copy credentials";
  sensitive::Account* found = sensitive::FindAccountBySid(device.accounts, sid);
  // With no system account yet, the new one is appended and there are no duplicates to report.
  if (found == device.accounts.end()) {
    ULO_RETURN_IF_FAILED(op, device.accounts.append(std::move(account))) << "Failed to add account";
    return op.Return(ulo::result::kNoError);
  }
  *found = std::move(account);
  // Only the first match was replaced; any further accounts with the system sid stay as they are
  // and are only reported through NoteSidCount.
  if (const std::size_t count = sensitive::CountAccountsWithSid(device.accounts, sid); count != 1) {
    sensitive::NoteSidCount(op, count, sid);
  }
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode SensitiveDataController::FindUserByUserId(const ByteVector& sid, sensitive::Account*& out) noexcept {
  ulo::trace::Operation op("fde::auth::core::SensitiveDataController::FindUserByUserId", {}, ulo::trace_level::kPrint);
  sensitive::Account* found = sensitive::FindAccountBySid(device.accounts, sid);
  if (found == device.accounts.end()) return op.Return(ulo::result::kNotFound);
  out = found;
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode SensitiveDataController::GetAuthenticationBlocksAmount(std::uint32_t accountType,
                                                                       std::uint32_t credentialType,
                                                                       std::uint32_t status,
                                                                       std::uint32_t& count) const noexcept {
  // No break stops the key loop, so every matching key adds one. Example: credentials holding 3
  // and 1 keys of the status give 4, where the insensitive controller's count gives 2.
  std::uint32_t found = 0;
  for (const sensitive::Account& account : device.accounts) {
    if (account.accountType != accountType) continue;
    for (const sensitive::Credential& credential : account.authenticationItems) {
      if (credential.credentialType != credentialType) continue;
      for (const sensitive::EncryptedKey& key : credential.encryptedKeys) {
        if (key.status == status) ++found;
      }
    }
  }
  count = found;
  return ulo::result::kNoError;
}

ulo::ResultCode SensitiveDataController::assign_copy(const SensitiveDataController& source) noexcept {
  const ulo::trace::Function fn("fde::auth::core::SensitiveDataController::assign_copy");
  // Self-copy returns at once and leaves everything as it is.
  if (&source == this) return ulo::result::kNoError;
  // The device is copied first because it is the only fallible step; the scalar members follow
  // only after it succeeded.
  ULO_RETURN_IF_FAILED(fn, device.assign_copy(source.device)) << "Failed to copy device";
  version = source.version;
  isWriteSupported = source.isWriteSupported;
  context = source.context;
  return ulo::result::kNoError;
}

}  // namespace fde::auth::core

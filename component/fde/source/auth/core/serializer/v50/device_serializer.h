#pragma once
// The device record, the root of one disk's authentication data. In the clear: the
// accounts, the DRBG record, the key storage, the disk id, the recovery data, the plain
// custom data, the authentication policy and the encrypted section with its IV (all nine
// always written and required). In the section: the device policies, the custom data and
// the redeposition data (the last two left out under option 1 when empty; absent ones then
// leave the fields as they were). The key storage is read first on a sensitive load: it
// unwraps the service data key every other section is encrypted under.

#include <array>
#include <string_view>

#include "auth/core/common/insensitive_records.h"
#include "auth/core/common/sensitive_records.h"
#include "auth/core/serializer/context/contexts.h"
#include "auth/core/serializer/context/sensitive_contexts.h"
#include "auth/core/serializer/v50/account_serializer.h"

namespace fde::auth::core::serializer::v50 {

class DeviceSerializer {
 public:
  static constexpr std::array<std::string_view, 12> Names = {
      StoredName("accounts"),
      StoredName("drbg"),
      StoredName("keys"),
      StoredName("disk-id"),
      StoredName("recovery-data"),
      StoredName("plain-custom-data"),
      StoredName("authentication-policy"),
      StoredName("encrypted-sensitive-data"),
      StoredName("encrypted-sensitive-data-iv"),
      StoredName("policy"),
      StoredName("custom-data"),
      StoredName("redeposition-creation-data")};

  using WriteHolder = context::InsensitiveSerialization<Names, AccountSerializer::WriteHolder>;
  using ReadHolder = context::InsensitiveDeserialization<Names, AccountSerializer::ReadHolder>;

  static ulo::ResultCode InsensitiveSerialize(const insensitive::Device& device, WriteHolder& holder) noexcept;
  // The output is written field by field; after a failure the caller discards it.
  static ulo::ResultCode InsensitiveDeserialize(ReadHolder& holder, insensitive::Device& device) noexcept;

  // Device section, accounts, DRBG parameters, key storage, in this order. A failure leaves
  // `device` partly updated.
  static ulo::ResultCode SensitiveSerialize(SensitiveSerializationContext& context,
                                            const sensitive::DevicePersistent& persistent,
                                            const sensitive::DeviceEphemeral& ephemeral,
                                            insensitive::Device& device) noexcept;
  // Key storage, DRBG parameters, device section, accounts, in this order. A failure leaves
  // the outputs partly filled.
  static ulo::ResultCode SensitiveDeserialize(SensitiveDeserializationContext& context,
                                              const insensitive::Device& device,
                                              sensitive::DevicePersistent& persistent,
                                              sensitive::DeviceEphemeral& ephemeral) noexcept;
};

}  // namespace fde::auth::core::serializer::v50

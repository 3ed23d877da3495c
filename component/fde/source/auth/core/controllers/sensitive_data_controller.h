#pragma once
// The decrypted form of one disk's authentication data. Load decrypts an insensitive
// controller's device with the master key; Save encrypts this device afresh into a target
// insensitive controller, with a random generator seeded for that one save. It also keeps
// the system account (sid 16 x 's', account type 2, holder of the external-key credentials).

#include <array>
#include <cstdint>
#include <memory>

#include "auth/core/common/byte_strings.h"
#include "auth/core/common/memory_input.h"
#include "auth/core/common/sensitive_records.h"
#include "auth/core/common/system_utils.h"
#include "auth/core/controllers/insensitive_data_controller.h"
#include "component/ulo/result/result_code.h"

namespace fde::auth::core {

class SensitiveDataController {
 public:
  static constexpr unsigned char kSystemSidByte = 0x73;
  static constexpr std::size_t kSystemSidSize = 16;
  // Appended to the copy of the stored DRBG parameters a save seeds its generator from, so
  // that the generator of a save differs from every other one seeded from the same
  // parameters. Every build uses the same values.
  static constexpr std::array<unsigned char, 6> kSaveNonceSuffix = {'S', 'D', 'C', 'S', 'A', 'V'};
  static constexpr std::array<unsigned char, 17> kSavePersonalizationLabel = {
      'S', 'e', 'n', 's', 'i', 't', 'i', 'v', 'e', 'D', 'a', 't', 'a', 'S', 'a', 'v', 'e'};

  explicit SensitiveDataController(const serializer::BasicContext& loadingContext) noexcept
      : context(loadingContext) {}

  // Decrypts `insensitive`'s device with the 32-byte master key material. On failure
  // neither the controller nor `ephemeral` changes (0x8000005B for a controller that was
  // never loaded: it has no format version).
  ulo::ResultCode Load(const SecureByteVector& masterKeyMaterial, const InsensitiveDataController& insensitive,
                       sensitive::DeviceEphemeral& ephemeral) noexcept;
  // Encrypts the device into `target` (its device and version replaced only on success);
  // 0x8000006A "Invalid master key" when the key storage's master key has no id or material.
  ulo::ResultCode Save(const sensitive::DeviceEphemeral& ephemeral, InsensitiveDataController& target,
                       const std::shared_ptr<facade::ISystemUtils>& systemUtils) const noexcept;

  // A copy of the first system account; 0xA0221040 when there is none.
  ulo::ResultCode GetSystemAccount(sensitive::Account& out) const noexcept;
  // Makes the system account hold copies of `source`'s credentials (nothing else of it is
  // taken): the first system account is replaced in place, or one is appended.
  ulo::ResultCode SetSystemAccount(const sensitive::Account& source) noexcept;
  // The first account with the sid, pointing into `device.accounts` (valid until the list
  // changes); 0x8000004C and `out` untouched when there is none.
  ulo::ResultCode FindUserByUserId(const ByteVector& sid, sensitive::Account*& out) noexcept;
  // Keys of the status in credentials of the account and credential type (a credential with
  // two such keys counts twice). Always 0.
  ulo::ResultCode GetAuthenticationBlocksAmount(std::uint32_t accountType, std::uint32_t credentialType,
                                                std::uint32_t status, std::uint32_t& count) const noexcept;
  // Deep copy; unchanged on failure.
  ulo::ResultCode assign_copy(const SensitiveDataController& source) noexcept;

  sensitive::DevicePersistent device;
  serializer::BasicContext context;
  // Whether the serializer of the loaded version can save (0 after loading 3.3 data).
  std::uint8_t isWriteSupported = 1;
  // The format version of the loaded data; 0 for new data, which is saved as 5.0.
  std::uint32_t version = 0;
};

}  // namespace fde::auth::core

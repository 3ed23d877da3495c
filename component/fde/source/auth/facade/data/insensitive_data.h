#pragma once
// The lowest layer of a disk's authentication data: the stored blob parsed by the core,
// with copies of its tag and of the data the tag covers.

#include <cstdint>
#include <memory>

#include "auth/core/common/memory_input.h"
#include "auth/core/controllers/insensitive_data_controller.h"
#include "auth/facade/data/insensitive_data_interface.h"
#include "auth/facade/raw_data/raw_data.h"

namespace fde::auth::facade {

// Which parts of the stored data the core reader must find.
using RequiredData = core::serializer::BasicContext;

namespace data_loading_type {
inline constexpr std::uint32_t kNormal = 1;
inline constexpr std::uint32_t kRecovery = 2;
}  // namespace data_loading_type

// {1, 31} for a normal opening, {7, 2} for recovery; 0x80000046 for any other type.
ulo::ResultCode RequiredDataFor(std::uint32_t dataLoadingType, RequiredData& out) noexcept;

class InsensitiveData final : public IInsensitiveData {
 public:
  static ulo::ResultCode Create(std::unique_ptr<InsensitiveData>& out) noexcept;
  // Takes the parsed data only when every step succeeded; unchanged otherwise.
  ulo::ResultCode Init(const ByteVector& rawData, const RequiredData& required) noexcept;

  ulo::ResultCode GetRawData(ByteVector& out) noexcept override;
  ulo::ResultCode GetAuthenticationPolicy(std::uint32_t& out) noexcept override;
  ulo::ResultCode GetAccessRecoveryData(ByteVector& out) noexcept override;
  ulo::ResultCode GetCustomData(ByteVector& out) noexcept override;
  ulo::ResultCode GetAvailableForAuthenticationCredentialTypes(std::uint32_t& out) noexcept override;
  ulo::ResultCode GetDiskId(DiskId& out) noexcept override;
  ulo::ResultCode GetPrivateData(IPrivateDataReceiver<InsensitivePrivateData>& receiver) noexcept override;

 private:
  struct Parsed {
    ByteVector authTag;
    ByteVector authData;
    std::unique_ptr<core::InsensitiveDataController> controller;
  };
  static ulo::ResultCode PrepareData(const ByteVector& rawData, Parsed& parsed) noexcept;
  static void Trace(const RequiredData& required, const Parsed& parsed) noexcept;

  std::unique_ptr<core::InsensitiveDataController> controller_;
  ByteVector authTag_;
  ByteVector authData_;
};

class DefaultInsensitiveDataCreator {
 public:
  static ulo::ResultCode Create(std::uint32_t dataLoadingType, const ByteVector& rawData,
                                std::shared_ptr<IInsensitiveData>& out) noexcept;
};

}  // namespace fde::auth::facade

#pragma once
// Which disk states allow which endpoint operation. Each predicate asks the disk's current
// state processor one question; a refusal traces "Driver is in incorrect state " with the
// passport and gives 0xA0220004.

#include "component/ulo/result/result_code.h"
#include "drivers/facade/source/interfaces/driver_records.h"
#include "endpoint/common/result_codes.h"

namespace fde::endpoint {

// Operation scenarios passed with the operation lock.
inline constexpr std::uint32_t kScenarioDeployment = 0;
inline constexpr std::uint32_t kScenarioRemoval = 0;
inline constexpr std::uint32_t kScenarioDecryptionCompletion = 2;
inline constexpr std::uint32_t kScenarioStatus = 7;
inline constexpr std::uint32_t kScenarioBootLogCopy = 7;

ulo::ResultCode IsDiskPassportSuitableForDeployPrebootTest(const drivers::DiskPassport& passport) noexcept;
ulo::ResultCode IsDiskPassportSuitableForRemovePrebootTest(const drivers::DiskPassport& passport) noexcept;
ulo::ResultCode IsDiskPassportSuitableForDecryptionFinalization(const drivers::DiskPassport& passport) noexcept;
ulo::ResultCode IsDiskPassportSuitableForGetPrebootTestStatus(const drivers::DiskPassport& passport) noexcept;
ulo::ResultCode IsDiskSuitableForCopyingBootLogToUloLog(const drivers::DiskPassport& passport) noexcept;

}  // namespace fde::endpoint

#pragma once
// How the test boot went, condensed from the disk's state and the boot log: what the second
// run traces and decides the removal by.

#include <cstdint>
#include <string>

#include "boot/extended_test_boot_status.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "drivers/facade/source/interfaces/driver_records.h"

struct ExtendedTestStatus {
  bool isKeyboardTestFailed = false;
  bool isMouseTestFailed = false;
  bool isTokenTestFailed = false;
  bool isNetworkTestFailed = false;
  bool isUsbLegacyHandoffFailed = false;
};

struct EncryptionCompatibilityStatus {
  fde::drivers::PrebootCompatibilityStatus compatibilityStatus = fde::drivers::Invalid;
  ulo::types::string_t bootLog;
  ExtendedTestStatus extendedTestStatus;
};

// "Invalid", "NotDeployed", "Pending", "Succeeded", "Failed", or "<N/A>".
const char* PrebootCompatibilityStatusName(std::uint32_t status) noexcept;

// The trace forms: "Name(n)", "{isKeyboardTestFailed: 0, ...}" and the whole record.
std::string TraceCompatibilityStatus(std::uint32_t status);
std::string TraceExtendedTestStatus(const ExtendedTestStatus& status);
std::string TraceEncryptionCompatibilityStatus(const EncryptionCompatibilityStatus& status);

// The record from the disk's passport and the boot log the pre-boot environment left; `out`
// is written only on success. Fails with the boot-log parser's code.
ulo::ResultCode BuildEncryptionCompatibilityStatus(const fde::drivers::DiskPassport& passport,
                                                   const ulo::types::string_t& bootLog,
                                                   EncryptionCompatibilityStatus& out);

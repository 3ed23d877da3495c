/*
 * Runs the first run's checks of the machine, each adding its findings to the shared Report.
 * PerformUserModeTests calls seven tests in a fixed order and returns at the first negative code.
 * The firmware and disk-model checks are grouped in TestForKnownIssuesBySystemInformation, which
 * turns any exception into a result code. Each test traces itself through a ulo::trace::Operation.
 */
#include "compat_probe/source/user_mode_tests.h"

#include <memory>
#include <string_view>

#include "compat_probe/source/disk_encryption_tests.h"
#include "compat_probe/source/software_tests.h"
#include "component/ulo/types/string.h"
#include "component/ulo/types/vector.h"
#include "component/ulo/util/trace/exception_result.h"
#include "component/ulo/util/trace/operation.h"
#include "system/info/firmware_type.h"
#include "system/storage/disk_object.h"
#include "system/sysinfo/physical_drives.h"

namespace {

// Adds one fatal issue only for 32-bit UEFI; every other firmware type adds nothing. The operation
// always ends with 0.
void TestForUefi32(Report& report, fde::system::FirmwareType firmwareType) {
  ulo::trace::Operation op("`anonymous-namespace'::TestForUefi32");
  if (firmwareType == fde::system::FirmwareType::Uefi32) {
    report.AddCompatibilityIssue(Report::kFatal, u"32-bit UEFI firmware isn't compatible with Quintavel FDE.\n");
  }
  op.Return(0);
}

// Matches the text anywhere in the model string, so a model name with extra text before or after
// it still counts.
bool ContainsVertex2(const ulo::types::wstring_t& model) {
  // Exact code units: the same letters in another case are another product.
  return std::u16string_view(model.data(), model.size()).find(u"OCZ-VERTEX2") != std::u16string_view::npos;
}

ulo::ResultCode TestForVertex2Issue(Report& report) {
  ulo::trace::Operation op("`anonymous-namespace'::TestForVertex2Issue");
  ulo::types::vector_t<std::shared_ptr<fde::system::storage::DiskObject>> disks;
  // Only a failed enumeration fails this check; its code is returned and no disk is examined.
  ULO_RETURN_IF_FAILED(op, fde::system::storage::helpers::Enumerate(op.tracer(), disks)) << "Could not enumerate disks";
  for (const auto& disk : disks) {
    const ulo::types::wstring_t name = disk->GetName();
    ulo::types::wstring_t model;
    // A disk whose model cannot be read is noted in the trace and skipped, so the remaining disks
    // are still checked.
    if (const ulo::ResultCode rc = fde::system::storage::GetDiskModel(op.tracer(), name, model); rc < 0) {
      op.ResultNote(rc) << "Could not get model for disk " << name;
      continue;
    }
    op.Note() << "Disk " << name << " has model " << model;
    // Each matching disk adds its own fatal issue, so two such disks give two identical issues.
    if (ContainsVertex2(model)) {
      report.AddCompatibilityIssue(Report::kFatal,
                                   u"Solid-state drive OCZ-VERTEX2 is incompatible with Quintavel FDE.\n");
    }
  }
  return op.Return(0);
}

}  // namespace

ulo::ResultCode TestForKnownIssuesBySystemInformation(Report& report) {
  ulo::trace::Operation op("TestForKnownIssuesBySystemInformation");
  // Exceptions from detection or from either check end up here as a negative result code rather
  // than leaving the function.
  try {
    fde::system::FirmwareType firmwareType{};
    ULO_RETURN_IF_FAILED(op, fde::system::DetectFirmwareType(op.tracer(), firmwareType)) << "DetectFirmwareType failed";
    TestForUefi32(report, firmwareType);
    // A disk-model finding that cannot be made is only a lost finding.
    static_cast<void>(TestForVertex2Issue(report));
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

ulo::ResultCode PerformUserModeTests(FdeEnvironment& environment, Report& report, bool manual) {
  ulo::trace::Operation op("PerformUserModeTests");
  ULO_RETURN_IF_FAILED(op, TestForFdeDriverPresence(report)) << "Test for FDE driver presence failed";
  ULO_RETURN_IF_FAILED(op, TestForIncompatibleSoftware(report)) << "Test for incompatible software failed";
  ULO_RETURN_IF_FAILED(op, TestForThirdPartyCredentialProviders(report))
      << "Test for 3rd party credential providers failed";
  ULO_RETURN_IF_FAILED(op, TestForKnownIssuesBySystemInformation(report))
      << "Test for known issues by system information failed";
  ULO_RETURN_IF_FAILED(op, TestForBitLockerEncryptedDisks(report)) << "Test for BitLocker encrypted disks failed";
  {
    // The endpoint is held only for the support test.
    std::shared_ptr<fde::endpoint::IEndpointSubsystem> endpoint = environment.GetEndpointSubsystem();
    ULO_RETURN_IF_FAILED(op, TestForDiskEncryptionSupport(endpoint, report)) << "Test for disk encryption support failed";
  }
  // The autorun result is returned as it is, so a non-negative code other than 0 reaches the
  // caller. `manual` is used by this test alone.
  const ulo::ResultCode rc = TestForAutorun(report, manual);
  ULO_RETURN_IF_FAILED(op, rc) << "Test for Autorun failed";
  return op.Return(rc);
}

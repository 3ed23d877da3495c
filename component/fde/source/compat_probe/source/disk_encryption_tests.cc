/*
 * Runs the pre-check's boot-disk compatibility tests and records what they find as report issues
 * rather than as failures. TestForBitLockerEncryptedDisks lists the volumes whose BitLocker
 * conversion status is not zero. TestForDiskEncryptionSupport first requires the boot and system
 * disk names to match, then runs the stack's support check through
 * EncryptionCompatibilityCheckImpl. A reject reason becomes text and a severity through
 * DescribeRejectReason. Each public function traces one operation and turns any exception into a
 * result code.
 */
#include "compat_probe/source/disk_encryption_tests.h"

#include "component/ulo/types/string.h"
#include "component/ulo/types/vector.h"
#include "component/ulo/util/trace/exception_result.h"
#include "component/ulo/util/trace/operation.h"
#include "endpoint/subsystem/endpoint_subsystem.h"
#include "endpoint/support/disk_encryption_support.h"
#include "system/bitlocker/encryptable_volumes.h"
#include "system/storage/disk_object.h"
#include "system/wide_text_stream.h"

ulo::ResultCode TestForBitLockerEncryptedDisks(Report& report) {
  ulo::trace::Operation op("TestForBitLockerEncryptedDisks");
  try {
    ulo::types::vector_t<fde::system::bitlocker::EncryptableVolume> volumes;
    const ulo::ResultCode rc = fde::system::bitlocker::GetEncryptableVolumes(op.tracer(), volumes);
    // kNotFound from the volume query means BitLocker is absent, so the test ends with success and
    // adds no issue; any other failure is returned.
    if (rc == ulo::result::kNotFound) {
      op.Note() << "BitLocker is not supported on this OS, skipping test";
      return op.Return(0);
    }
    ULO_RETURN_IF_FAILED(op, rc) << "GetEncryptableVolumes failed";

    fde::system::WideTextStream text;
    bool found = false;
    for (const auto& volume : volumes) {
      // Encrypting, decrypting and paused volumes are held by BitLocker as much as encrypted ones.
      if (volume.conversionStatus == 0) continue;
      op.Note() << "Volume " << volume.driveLetter << " (" << volume.deviceId << ") is encrypted by BitLocker";
      // The heading is written only once, before the first held volume. Each volume then adds a
      // new line with four blanks, its drive letter and a backslash.
      if (!found) text << u"Microsoft BitLocker encryption detected on following volumes:";
      found = true;
      text << u"\n" << u"    " << volume.driveLetter << u"\\";
    }
    if (found) {
      // All held volumes go into one fatal issue; when none is found, no issue is added.
      report.AddCompatibilityIssue(Report::kFatal, ulo::types::wstring_t(text.str().data(), text.str().size()));
    }
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

namespace {

struct RejectReason {
  const char16_t* text;
  Report::IssueLevel level;
};

// Reasons 11 and 12 leave the pre-boot phase possible; the others rule encryption out.
RejectReason DescribeRejectReason(std::uint32_t reason) {
  static constexpr RejectReason kReasons[] = {
      {u"unexpected reason", Report::kFatal},
      {u"unsupported drive type", Report::kFatal},
      {u"unsupported drive connection", Report::kFatal},
      {u"disk is multimedia card (SD, MMC, etc.)", Report::kFatal},
      {u"unsupported sector size", Report::kFatal},
      {u"unsupported partitioning scheme", Report::kFatal},
      {u"broken partitioning", Report::kFatal},
      {u"disk not partitioned", Report::kFatal},
      {u"too many partitions", Report::kFatal},
      {u"dynamic disk", Report::kFatal},
      {u"Windows Storage Spaces used", Report::kFatal},
      {u"Intel Rapid Start Technology detected", Report::kMajor},
      {u"ExpressCache partition detected", Report::kMajor},
      {u"disk is write protected", Report::kFatal},
      {u"incompatible bootmgfw.efi or bootx64.efi", Report::kFatal},
      {u"unsupported type of BIOS/UEFI", Report::kFatal},
  };
  // Reasons index the table directly. Reason 12 gives "ExpressCache partition detected" at major
  // level, while 16 or more falls to "unknown reason" at fatal level.
  if (reason < std::size(kReasons)) return kReasons[reason];
  return {u"unknown reason", Report::kFatal};
}

// Disk names differ in letter case only between the two lookups; A-Z alone are folded.
bool IsSameDiskName(const ulo::types::wstring_t& a, const ulo::types::wstring_t& b) {
  const auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
  // Names of different length never match; otherwise each character is compared after the A-Z
  // fold.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

ulo::ResultCode EncryptionCompatibilityCheckImpl(const fde::endpoint::EndpointSubsystemDependencies& dependencies,
                                                 const ulo::types::wstring_t& diskName, bool& supported,
                                                 std::uint32_t& reason) {
  ulo::trace::Operation op("EncryptionCompatibilityCheckImpl");
  try {
    std::shared_ptr<fde::system::storage::DiskObject> disk;
    // The disk is opened by name before the support check; a failure to open is returned with the
    // name in the trace.
    ULO_RETURN_IF_FAILED(op, fde::system::storage::helpers::OpenDisk(op.tracer(), diskName, disk))
        << "Failed to open disk: " << diskName;
    std::shared_ptr<fde::system::storage::IStorage> storage;
    dependencies.systemSubsystem->GetStorage(storage);
    std::uint32_t rejectReason = 0;
    const ulo::ResultCode rc = dependencies.diskEncryptionSupport->IsDiskEncryptionSupported(
        fde::endpoint::kBootDiskType, disk, storage, false, rejectReason);
    ULO_RETURN_IF_FAILED(op, rc) << "Failed to check encryption compatibility";
    // A successful result of 1 means the disk is rejected. Any other success, such as 0, means it
    // is supported, and the reason is then given as 0.
    supported = rc != 1;
    reason = supported ? 0 : rejectReason;
    op.Note() << "outIsEncryptionSupported: " << (supported ? 1 : 0) << ", outRejectEncryptionReason: " << reason;
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

ulo::ResultCode TestForDiskEncryptionSupport(const fde::endpoint::EndpointSubsystemDependencies& dependencies,
                                             const fde::system::ComInitializationGuard& comGuard, Report& report) {
  ulo::trace::Operation op("TestForDiskEncryptionSupport");
  try {
    ulo::types::wstring_t bootDisk;
    ULO_RETURN_IF_FAILED(op, fde::system::storage::GetBootDiskName(op.tracer(), comGuard, bootDisk))
        << "Could not locate boot disk name";
    ulo::types::wstring_t systemDisk;
    ULO_RETURN_IF_FAILED(op, fde::system::storage::GetSystemDiskName(op.tracer(), systemDisk))
        << "Could not locate system disk name";
    op.Note() << "System disk: " << systemDisk;
    op.Note() << "Boot disk: " << bootDisk;
    // A boot disk that differs from the system disk is reported as one fatal issue, and the
    // support check is not run.
    if (!IsSameDiskName(bootDisk, systemDisk)) {
      report.AddCompatibilityIssue(Report::kFatal, u"Boot files located on disk " + bootDisk +
                                                       u" but system files located on disk " + systemDisk);
      return op.Return(0);
    }
    op.Note() << "Checking for disk encryption support on disk " << bootDisk;
    bool supported = false;
    std::uint32_t reason = 0;
    ULO_RETURN_IF_FAILED(op, EncryptionCompatibilityCheckImpl(dependencies, bootDisk, supported, reason))
        << "Failed to check encryption compatibility";
    if (supported) {
      op.Note() << "Encryption supported on boot disk";
      return op.Return(0);
    }
    op.Note() << "Encryption is not supported on boot disk, reason " << reason;
    const RejectReason rejected = DescribeRejectReason(reason);
    // The issue text ends in a newline. Its level comes from the table, so reasons 11 and 12 give
    // a major issue rather than a fatal one.
    report.AddCompatibilityIssue(rejected.level,
                                 u"Encryption of boot disk is not supported: " + ulo::types::wstring_t(rejected.text) + u"\n");
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

ulo::ResultCode TestForDiskEncryptionSupport(std::shared_ptr<fde::endpoint::IEndpointSubsystem> endpoint,
                                             Report& report) {
  // Without the stack (an environment that did not initialise) there is nothing to ask.
  if (!endpoint) {
    ulo::trace::Operation op("TestForDiskEncryptionSupport");
    // Without an endpoint, the call fails with kNotImplemented instead of adding an issue to the
    // report.
    return op.Fail(ulo::result::kNotImplemented) << "No endpoint subsystem";
  }
  // The user-mode tests run inside the run's environment, which holds COM on this thread
  // while the endpoint lives.
  const fde::system::ComInitializationGuard environmentCom;
  // The dependencies come from the endpoint, and the guard lives until the tests have returned.
  return TestForDiskEncryptionSupport(*endpoint->GetDependencies(), environmentCom, report);
}

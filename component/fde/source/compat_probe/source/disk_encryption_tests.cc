#include "compat_probe/source/disk_encryption_tests.h"

#include "component/ulo/types/string.h"
#include "component/ulo/types/vector.h"
#include "component/ulo/util/trace/exception_result.h"
#include "component/ulo/util/trace/operation.h"
#include "system/bitlocker/encryptable_volumes.h"
#include "system/wide_text_stream.h"

ulo::ResultCode TestForBitLockerEncryptedDisks(Report& report) {
  ulo::trace::Operation op("TestForBitLockerEncryptedDisks");
  try {
    ulo::types::vector_t<fde::system::bitlocker::EncryptableVolume> volumes;
    const ulo::ResultCode rc = fde::system::bitlocker::GetEncryptableVolumes(op.tracer(), volumes);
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
      if (!found) text << u"Microsoft BitLocker encryption detected on following volumes:";
      found = true;
      text << u"\n" << u"    " << volume.driveLetter << u"\\";
    }
    if (found) {
      report.AddCompatibilityIssue(Report::kFatal, ulo::types::wstring_t(text.str().data(), text.str().size()));
    }
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

ulo::ResultCode TestForDiskEncryptionSupport(std::shared_ptr<fde::endpoint::IEndpointSubsystem> endpoint,
                                             Report& report) {
  ulo::trace::Operation op("TestForDiskEncryptionSupport");
  static_cast<void>(endpoint);
  static_cast<void>(report);
  return op.Fail(ulo::result::kNotImplemented) << "Not implemented";
}

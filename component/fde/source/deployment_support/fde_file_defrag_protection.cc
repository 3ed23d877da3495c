/*
 * Switches defrag protection for one protected file on or off. The user path is first mapped to a
 * kernel name, which is then copied into a driver string. Enabling uses the driver when
 * QueryDefragProtection succeeds and the protection object otherwise. Disabling tries both and
 * only warns when either fails.
 */
#include "deployment_support/fde_file_defrag_protection.h"

#include "component/ulo/px/string.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::deployment_support {

ulo::ResultCode FdeFileDefragProtection::DoProtectSingleFile(const ulo::types::wstring_t& path, bool enable) {
  ulo::trace::DetailedOperation op("fde::deployment_support::FdeFileDefragProtection::DoProtectSingleFile",
                                   ulo::trace::TracerRef(),
                                   [&](ulo::trace::Line& line) { line << " " << (enable ? "enable" : "disable"); });
  ulo::types::wstring_t kernelName;
  if (const ulo::ResultCode rc = mapper_->UserFileName2KernelFileName(path.data(), kernelName); rc < 0) {
    return op.Fail(rc) << "Could not convert file name from user name to kernel name. File: " << path;
  }
  ulo_px::string16_t driverName;
  // The append-and-erase leaves driverName empty while `built` records whether appending works at
  // all. Each kernel-name character is then appended, and the loop stops at the first failed
  // append.
  ulo::ResultCode built = driverName.append(u'\0');
  driverName.erase(0, driverName.size());
  for (std::size_t i = 0; built >= 0 && i < kernelName.size(); ++i) built = driverName.append(kernelName[i]);
  ULO_RETURN_IF_FAILED(op, built) << "Failed to create ulo_px::string16_t filename";

  const char16_t* first = kernelName.data();
  const char16_t* last = first + kernelName.size();
  if (enable) {
    // A negative query result sends enabling to the protection object; only a successful query
    // uses the driver.
    if (driver_->QueryDefragProtection() < 0) {
      ULO_RETURN_IF_FAILED(op, protection_->EnableForFile(first, last))
          << "Failed to enable defrag protection by qvif for file: " << kernelName;
      op.Note() << "Enable defrag protection by qvif for file: " << kernelName;
    } else {
      ULO_RETURN_IF_FAILED(op, driver_->EnableDefragProtection(driverName))
          << "Failed to enable defrag protection by qvfdefsf for file: " << kernelName;
      op.Note() << "Enable defrag protection by qvfdefsf for file: " << kernelName;
    }
  } else {
    // Both disable paths run whatever the other's outcome, and neither failure is returned.
    if (const ulo::ResultCode rc = driver_->DisableDefragProtection(driverName); rc < 0) {
      op.ResultNote(rc, ulo::trace_level::kWarning)
          << "Failed to disable defrag protection by qvfdefsf for file: " << kernelName;
    }
    if (const ulo::ResultCode rc = protection_->DisableForFile(first, last); rc < 0) {
      op.ResultNote(rc, ulo::trace_level::kWarning)
          << "Failed to disable defrag protection by qvif for file: " << kernelName;
    }
  }
  return op.Return(0);
}

}  // namespace fde::deployment_support

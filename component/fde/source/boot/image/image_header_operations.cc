/*
 * Changes or reads the header of an image already on the disk through an image accessor.
 * SetLogSeverity opens the image only as the current version, reads its startup settings, turns
 * Logging on while keeping the other switches, sets the log level mapped from the trace level, and
 * then writes the header back. GetPbeVersion opens the image with the accessor that accepts any
 * version and returns the version it reports.
 */
#include "boot/image/image_header_operations.h"

#include "boot/image/preboot_image_accessor.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::boot {

ulo::ResultCode SetLogSeverity(const metadata::BootStreamSet& streams, std::uint32_t traceLevel) noexcept {
  ulo::trace::Operation op("fde::boot::SetLogSeverity");
  std::shared_ptr<IPrebootImageAccessor> image;
  ULO_RETURN_IF_FAILED(op, CreatePrebootImageAccessor(streams.prebootImage, &image))
      << "failed to create preboot image accessor";
  StartupSettings settings{};
  ULO_RETURN_IF_FAILED(op, image->GetStartupSettings(&settings)) << "failed to get startup settings";
  settings.flags |= startup_flags::kLogging;
  settings.logLevel = LogLevelFromTraceLevel(traceLevel);
  ULO_RETURN_IF_FAILED(op, image->SetStartupSettings(settings)) << "failed to set startup settings";
  ULO_RETURN_IF_FAILED(op, image->WriteHeader()) << "failed to write pbe image header";
  return op.Return(0);
}

ulo::ResultCode GetPbeVersion(const metadata::BootStreamSet& streams, std::uint32_t& version) noexcept {
  ulo::trace::Operation op("fde::boot::GetPbeVersion");
  std::shared_ptr<IPrebootImageAccessor> image;
  ULO_RETURN_IF_FAILED(op, CreatePrebootImageAccessorForAnyVersion(streams.prebootImage, &image))
      << "failed to get preboot image accessor";
  image->GetVersion(&version);
  return op.Return(0);
}

}  // namespace fde::boot

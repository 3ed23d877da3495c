/*
 * Builds the system-information text in one stream by calling each section writer in a fixed order
 * between the BEGIN and END markers, then emits it as one trace record. An exception anywhere
 * drops the whole block, because the record is written only at the end.
 */
#include "system/sysinfo/system_information.h"

#include "component/ulo/util/trace/operation.h"
#include "component/ulo/util/trace/trace_record.h"
#include "system/bitlocker/encryptable_volumes.h"
#include "component/ulo/util/trace/exception_result.h"
#include "system/hardware/cpu_features.h"
#include "system/hardware/device_log.h"
#include "system/info/computer_information.h"
#include "system/info/os_version.h"
#include "system/sysinfo/disks_and_volumes.h"
#include "system/sysinfo/physical_drives.h"
#include "system/uefi/boot_environment_log.h"
#include "system/wide_text_stream.h"

namespace fde::system {

void LogSystemInformation(ulo::ITracer* tracer, const ComInitializationGuard& comGuard) noexcept {
  ulo::trace::Operation op("fde::system::LogSystemInformation", tracer);
  try {
    WideTextStream stream;
    stream << "\r\n===== BEGIN SYSTEM INFO =====\r\n\r\n";
    LogOsInformation(op.tracer(), stream);
    LogComputerInformation(op.tracer(), comGuard, stream);
    LogCpuFeatures(stream);
    LogTpmInfo(op.tracer(), comGuard, stream);
    bitlocker::LogBitLockerInfo(op.tracer(), comGuard, stream);
    LogKeyboards(op.tracer(), stream);
    LogNetworkAdapters(op.tracer(), stream);
    LogUsbDevices(op.tracer(), comGuard, stream);
    storage::LogDisksAndVolumes(op.tracer(), comGuard, stream);
    storage::LogPhysicalDrives(op.tracer(), comGuard, stream);
    uefi::LogUefiEnvironment(op.tracer(), stream);
    stream << "===== END SYSTEM INFO =====\r\n";

    // One record with the bare text: no component, function or line in front of it. The
    // record grows to the block's size.
    const ulo::TraceEntry entry(op.tracer(), ulo::trace_level::kInfo);
    // When the entry is empty, no record is written and the gathered text is dropped. The
    // sections' own trace lines have been written either way.
    if (!entry.IsEmpty()) {
      ulo::TraceRecord record(entry);
      // The whole block goes in as UTF-16 in one append, with its CRLF line breaks kept.
      record.AppendUtf16(stream.str().data(), stream.str().size());
      record.Commit();
    }
    op.Return(0);
  } catch (...) {
    op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

}  // namespace fde::system

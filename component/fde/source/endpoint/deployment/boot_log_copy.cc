// The last boot log and the pre-boot disk filter's figures, copied into the trace log so
// that the log of a run after the pre-boot test also holds what happened before Windows.
#include "component/ulo/util/trace/operation.h"
#include "endpoint/deployment/boot_log_trace.h"
#include "endpoint/deployment/disk_base.h"

namespace fde::endpoint {

// Works only on the boot disk. It copies the last boot log, escaped, between BEGIN and END
// markers, then notes the driver's six raw counters and the figures derived from them. A failure
// to fetch the counters fails the operation after the log is already noted. A ticks-per-ms of 0
// still notes the raw counters and returns success.
ulo::ResultCode DiskBase::CopyBootLogToUloLogUnsafe() noexcept {
  ulo::trace::Operation op("fde::endpoint::DiskBase::CopyBootLogToUloLogUnsafe");
  ULO_FAIL_IF(op, diskType() != kDiskTypeBoot, ulo::result::kInvalidArgument)
      << "Invalid disk type: " << diskType();
  metadata::BootStreamSet bootStreams;
  // Opens the metadata and the boot stream set anew on each call.
  ULO_RETURN_IF_FAILED(op, GetBootStreamSet(bootStreams)) << "Could not get boot stream set";
  ulo::types::string_t log;
  ULO_FAIL_IF(op, !dependencies().bootSubsystem, ulo::result::kInvalidArgument)
      << "Could not collect last boot log";
  ULO_RETURN_IF_FAILED(op, dependencies().bootSubsystem->CollectLastBootLog(bootStreams, &log))
      << "Could not collect last boot log";
  try {
    // Escaping allocates a new string, so bad_alloc is caught and returned as kOutOfMemory.
    const std::string escaped = EscapeBootLogForTrace(std::string_view(log.data(), log.size()));
    // The leading CRLF puts the BEGIN marker on its own line.
    op.Note() << "\r\n"
              << "===== PREBOOT LOG BEGIN =====\r\n"
              << std::string_view(escaped) << "===== PREBOOT LOG END =====\r\n";
  } catch (const std::bad_alloc&) {
    return op.Fail(ulo::result::kOutOfMemory) << "Out of memory";
  }

  PrebootPerformanceStats stats{};
  ULO_RETURN_IF_FAILED(op, SendDriverCommandToGetPrebootPerformanceStats(stats))
      << "Could not collect preboot disk filter performance stats";
  // The counter order is the one ComputePrebootPerformanceFigures expects: ticks per ms, total,
  // crypto and disk ticks, then crypto and disk bytes.
  const auto& c = stats.counters;
  op.Note() << "Got preboot disk filter performance stats:";
  op.Note() << "> Timer ticks per ms: " << c[0];
  op.Note() << "> Total ticks: " << c[1];
  op.Note() << "> Ticks on crypto operations: " << c[2];
  op.Note() << "> Ticks on disk operations: " << c[3];
  op.Note() << "> Bytes on crypto operations: " << c[4];
  op.Note() << "> Bytes on disk operations: " << c[5];
  PrebootPerformanceFigures figures;
  // False only when c[0] is 0; the derived figures are then skipped, not reported as an error.
  if (!ComputePrebootPerformanceFigures(c, figures)) {
    op.Note() << "Could not count preboot disk filter performance stats, because ticks per ms is zero";
    return op.Return(0);
  }
  // FormatDouble builds std::string values, which can throw bad_alloc.
  try {
    op.Note() << "> Total sec: " << std::string_view(FormatDouble(figures.totalSeconds));
    op.Note() << "> Crypto sec: " << std::string_view(FormatDouble(figures.cryptoSeconds));
    op.Note() << "> Disk sec: " << std::string_view(FormatDouble(figures.diskSeconds));
    op.Note() << "> Average crypto operations speed, bytes/sec: " << std::string_view(FormatDouble(figures.cryptoSpeed));
    op.Note() << "> Average disk operations speed, bytes/sec: " << std::string_view(FormatDouble(figures.diskSpeed));
  } catch (const std::bad_alloc&) {
    return op.Fail(ulo::result::kOutOfMemory) << "Out of memory";
  }
  return op.Return(0);
}

}  // namespace fde::endpoint

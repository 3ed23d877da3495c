#include "compat_probe/source/log_markers.h"

#include <utility>
#include <vector>

#include "component/ulo/io/file.h"
#include "component/ulo/util/trace/operation.h"
#include "crypto/digest_context.h"
#include "platform/file.h"

namespace {

constexpr std::uint32_t kReadPieceSize = 64 * 1024;

// A record whose whole body is the text: no component, function or line.
void WriteMarker(const std::string& text) {
  ulo::trace::Line line(::GetTracer(), ulo::trace_level::kInfo);
  line << text;
}

}  // namespace

ulo::ResultCode CalculateTraceDigest(const ulo::types::wstring_t& trace_file_path, TraceDigest& digest) {
  const ulo::trace::Function fn("CalculateTraceDigest");
  ulo::File file;
  ULO_RETURN_IF_FAILED(fn, file.CreateRaw(trace_file_path.c_str(), platform::GENERIC_READ,
                                          platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, nullptr,
                                          platform::OPEN_ALWAYS, 0))
      << "Could not open trace file";
  std::uint64_t size = 0;
  ULO_RETURN_IF_FAILED(fn, file.GetSize(&size)) << "Could not get trace file size";

  fde::crypto::DigestContext context;
  ULO_RETURN_IF_FAILED(fn, context.Initialize(fde::crypto::kDigestAlgorithmSha1)) << "Could not start digest";
  context.Update(kTraceDigestConstant.data(), kTraceDigestConstant.data() + kTraceDigestConstant.size());

  // Only the size taken above: lines the tracer appends meanwhile are not part of it.
  std::vector<std::uint8_t> buffer(kReadPieceSize);
  std::uint64_t left = size;
  while (left > 0) {
    const auto want = static_cast<std::uint32_t>(left < kReadPieceSize ? left : kReadPieceSize);
    std::uint32_t got = 0;
    ULO_RETURN_IF_FAILED(fn, file.Read(buffer.data(), want, &got)) << "Could not read trace file";
    // A log that shrank under us cannot be digested up to the size it had.
    ULO_FAIL_IF(fn, got == 0, ulo::result::kUnspecifiedError) << "Could not read trace file";
    context.Update(buffer.data(), buffer.data() + got);
    left -= got;
  }
  context.Finalize(digest.data(), digest.data() + digest.size());
  return 0;
}

std::string CalculateTraceDigestWrapper(const ulo::types::wstring_t& trace_file_path) {
  const ulo::trace::Function fn("CalculateTraceDigestWrapper");
  TraceDigest digest{};
  if (const ulo::ResultCode rc = CalculateTraceDigest(trace_file_path, digest); rc < 0) {
    fn.ResultNote(rc) << "Could not calculate trace digest";
    return "XXXXXXXX";
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < 4; ++i) {
    text.push_back(kDigits[digest[i] >> 4]);
    text.push_back(kDigits[digest[i] & 0x0F]);
  }
  return text;
}

LogMarkers::LogMarkers(ulo::types::wstring_t trace_file_path) : trace_file_path_(std::move(trace_file_path)) {
  WriteMarker("========== BEGIN PRECHECK LOG ==========");
}

ulo::ResultCode LogMarkers::End() {
  if (ended_) return 0;
  // Taken before the END line exists: the line is not part of its own digest.
  const std::string digest = CalculateTraceDigestWrapper(trace_file_path_);
  WriteMarker("========== END PRECHECK LOG " + digest + " ==========");
  ended_ = true;
  return 0;
}

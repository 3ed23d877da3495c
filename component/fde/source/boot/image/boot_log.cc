/*
 * Creates an empty boot log and reads it back through BootLogReader, always with masking on. Both
 * reads go through ReadThroughSet, and the two differ only in whether the reader consumes and in
 * their trace texts. An overflow reported by the reader is only noted, and the call still succeeds
 * with whatever text it got. ReadBootLog also cuts the text at its first NUL byte and touches the
 * caller's string only when everything succeeds.
 */
#include "boot/image/boot_log.h"

#include <cstring>

#include "boot/image/boot_log_reader.h"
#include "boot/image/boot_log_writer.h"
#include "component/ulo/result/current_exception.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::boot {
namespace {

// The writer and the reader are both given this value, so the log this side creates is the one it
// reads.
constexpr bool kMasked = true;

}  // namespace

ulo::ResultCode CreateBootLog(std::shared_ptr<streams::ISectorStream> logStream) noexcept {
  ulo::trace::Operation op("fde::boot::CreateBootLog");
  ULO_FAIL_IF(op, logStream == nullptr, ulo::result::kInvalidArgument) << "No boot log stream";
  BootLogWriterWrapper wrapper(kMasked);
  ULO_RETURN_IF_FAILED(op, wrapper.Initialize(std::move(logStream))) << "failed to initialize boot log writer wrapper";
  // Create writes the empty header; Close comes after it, and a failure in either is returned.
  ULO_RETURN_IF_FAILED(op, wrapper.writer()->Create()) << "failed to create boot log";
  ULO_RETURN_IF_FAILED(op, wrapper.writer()->Close()) << "failed to close boot log";
  return op.Return(0);
}

namespace {

// The two reads differ only in consuming and in their texts.
struct ReadKind {
  // Passed to ReadImpl; true is the collecting read that marks the returned text as read.
  bool consume;
  const char* failure;
  const char* overflowNote;
};
constexpr ReadKind kCollect{true, "cannot get text from boot log",
                            "An overflow detected in the boot log, only last messages will be collected..."};
constexpr ReadKind kParse{false, "Cannot get text from boot log",
                          "An overflow detected in the boot log, only last messages will be parsed..."};

ulo::ResultCode ReadThroughSet(ulo::trace::Operation& op, const metadata::BootStreamSet& set, const ReadKind& kind,
                               ulo::types::string_t* text) noexcept {
  ULO_FAIL_IF(op, set.prebootLog == nullptr, ulo::result::kInvalidArgument) << "No boot log stream";
  BootLogReader reader(set.prebootLog, kMasked);
  bool overflow = false;
  ULO_RETURN_IF_FAILED(op, reader.ReadImpl(text, &overflow, kind.consume)) << kind.failure;
  // The overflow is not a failure, because the text still holds the newest messages the ring kept.
  if (overflow) op.Note() << kind.overflowNote;
  return 0;
}

}  // namespace

ulo::ResultCode CollectLastBootLog(const metadata::BootStreamSet& set, ulo::types::string_t* text) noexcept {
  ulo::trace::Operation op("fde::boot::CollectLastBootLog");
  return op.Return(ReadThroughSet(op, set, kCollect, text));
}

ulo::ResultCode ReadBootLog(const metadata::BootStreamSet& set, ulo::types::string_t* text) noexcept {
  ulo::trace::Operation op("fde::boot::ReadBootLog");
  // The read goes into a local string, so the caller's text stays as it was if the read fails.
  ulo::types::string_t read;
  if (const ulo::ResultCode rc = ReadThroughSet(op, set, kParse, &read); ulo::Failed(rc)) return op.Return(rc);
  // For example, the bytes "AB\0CD" give a length of 2 and the text "AB"; with no NUL byte the
  // whole read is kept.
  const void* nul = std::memchr(read.data(), '\0', read.size());
  const std::size_t length = nul == nullptr ? read.size() : static_cast<const char*>(nul) - read.data();
  // assign may throw on allocation, and the catch turns that into a result code.
  try {
    text->assign(read.data(), length);
  } catch (...) {
    return op.Return(ulo::ResultFromCurrentException(op.tracer(), "fde_pdk\tfde::boot::ReadBootLog returned"));
  }
  return op.Return(0);
}

}  // namespace fde::boot

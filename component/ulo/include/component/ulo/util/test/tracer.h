#pragma once
// The tracer, its line formatter, its two sinks and the process-wide trace configuration.
//
// A log line, byte for byte: "HH:MM:SS.mmm" (local time), tab, kernel thread id in decimal,
// tab, three-letter level name, tab, the record body, then CR LF in the log file or LF on
// the console. The body is UTF-8; the file has no header and no byte-order mark.
//
// Start-up order: the tracer is created (threshold 0, no pieces) and given an allocator;
// ConfigureTracer fills the TraceConfig from the option strings; the tracer becomes the
// global tracer (SetGlobalTracer) and ApplyTraceConfig sets level, formatter and sink
// into it. At the end the global tracer is cleared first.

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "component/ulo/exception/exception.h"
#include "component/ulo/io/file.h"
#include "component/ulo/rtl/allocator.h"
#include "component/ulo/rtl/critical_section.h"
#include "component/ulo/rtl/object_body.h"
#include "component/ulo/types/interface_ref.h"
#include "component/ulo/types/string.h"
#include "component/ulo/util/trace/global_tracer.h"
#include "component/ulo/util/trace/itracer.h"

namespace ulo::test {

// "NON", "ALW", ... "ANY" for the levels in use, "???" for any other value.
const char* TraceLevelName(TraceLevel level) noexcept;

// Implements ITracer (primary) and ITracerConfig. Holds no lock: a record block belongs to
// the thread that builds it, and the sink serialises whole lines.
class Tracer final : public TwoInterfaceObject<ITracer, ITracerConfig> {
 public:
  // A new tracer with threshold 0 and no pieces, one reference owned by *out. 0, or the
  // code of the failure (0x80000041 when memory runs out).
  static ResultCode Create(ITracer** out) noexcept;

  // Ids 0 and 0x966e24b7 give ITracerConfig, 0x6ef3329b ITracer; others clear *out and
  // give 0x80000001.
  std::int32_t QueryInterface(InterfaceId iid, void** out) noexcept override;

  std::int32_t GetRecordBuffer(TraceLevel level, char** body, std::uint32_t size) noexcept override;
  std::int32_t CommitRecord(char* body, std::uint32_t size) noexcept override;

  std::int32_t SetLevel(TraceLevel level) noexcept override;
  std::int32_t SetAllocator(IAllocator* allocator) noexcept override;
  std::int32_t SetFormatter(ITraceFormatter* formatter) noexcept override;
  std::int32_t SetCollector(ITraceCollector* collector) noexcept override;

 private:
  Tracer() = default;
  // Releases the sink, then the formatter, then the allocator.
  ~Tracer() override;

  std::atomic<TraceLevel> threshold_{0};
  InterfaceRef<IAllocator> allocator_;
  InterfaceRef<ITraceFormatter> formatter_;
  InterfaceRef<ITraceCollector> collector_;
};

// The only formatter. Block layout: the level (4 bytes), 29 bytes of room for the prefix,
// then the body.
class TraceLineFormatter final : public SingleInterfaceObject<ITraceFormatter> {
 public:
  static constexpr std::uint32_t kHeaderSize = 33;
  static constexpr std::uint32_t kPrefixRoom = 29;

  TraceLineFormatter() = default;

  std::uint32_t BlockSize(std::uint32_t body_size) noexcept override { return body_size + kHeaderSize; }
  char* BlockFromBody(char* body) noexcept override { return body != nullptr ? body - kHeaderSize : nullptr; }
  std::int32_t InitBlock(char** block, std::uint32_t body_size, TraceLevel level) noexcept override;
  std::int32_t Finalize(char** body, std::uint32_t* size) noexcept override;

  // Writes "HH:MM:SS.mmm\t<tid>\t<LVL>\t" into `room` (always leaving one byte free) and
  // returns its length; throws std::out_of_range("Not enough space") when a piece does not
  // fit, and whatever the time conversion throws.
  static std::uint32_t FormatPrefix(char* room, std::uint32_t room_size, TraceLevel level);
};

// The log file sink: opened (created when missing) for writing with read sharing, appended
// to, never truncated; each line is followed by CR LF.
class FileTraceCollector final : public SingleInterfaceObject<ITraceCollector> {
 public:
  class FileError : public RuntimeError {
   public:
    FileError(ResultCode result, const char* file, std::int32_t line) noexcept
        : RuntimeError(file, line), result_(result) {}
    virtual ResultCode GetResultCode() const noexcept { return result_; }

   private:
    ResultCode result_;
  };
  class CreateFileError : public FileError {
   public:
    using FileError::FileError;
  };
  class SeekFileError : public FileError {
   public:
    using FileError::FileError;
  };

  // Called with the result when closing the file fails at destruction.
  using ErrorCallback = void (*)(ResultCode result, FileTraceCollector* collector);

  // Throws CreateFileError or SeekFileError with the failing call's code.
  FileTraceCollector(const types::wstring_t& path, bool buffered);

  std::int32_t Write(const char* line, std::uint32_t size) noexcept override;

  const types::wstring_t& path() const noexcept { return path_; }
  bool buffered() const noexcept { return buffered_; }

 private:
  ~FileTraceCollector() override;

  types::wstring_t path_;
  ErrorCallback error_callback_ = nullptr;
  File file_;
  bool buffered_;
  CriticalSection lock_;
};

// The console sink: each line goes to standard output followed by LF.
class ConsoleTraceCollector final : public SingleInterfaceObject<ITraceCollector> {
 public:
  explicit ConsoleTraceCollector(bool buffered) noexcept : buffered_(buffered) {}

  std::int32_t Write(const char* line, std::uint32_t size) noexcept override;

  bool buffered() const noexcept { return buffered_; }

 private:
  bool buffered_;
  CriticalSection lock_;
};

// The process-wide trace configuration, created on first use. At process exit the sink is
// released, then the formatter.
struct TraceConfig {
  TraceLevel level = 0;
  InterfaceRef<ITraceFormatter> formatter;
  InterfaceRef<ITraceCollector> collector;

  static TraceConfig& Instance();
};

// Fills the TraceConfig from option strings ("--trace_level=", "--trace_target=",
// "--trace_use_no_buffering"). Returns 0 or throws: the sink's CreateFileError or
// SeekFileError, std::bad_alloc, BadQueryInterfaceException.
ResultCode ConfigureTracer(std::span<const std::string_view> arguments);
ResultCode ConfigureTracer(std::initializer_list<std::string_view> arguments);

// Sets the TraceConfig's level, formatter and sink into `tracer` (nothing for null).
// Throws BadQueryInterfaceException when the tracer refuses ITracerConfig.
ResultCode ApplyTraceConfig(ITracer* tracer);

// The start-up failure texts, appended to the exception's message.
void AppendPrepareTracerFailure(CheckResultFailedException& exception);
void AppendInitializeTracerFailure(CheckResultFailedException& exception);

}  // namespace ulo::test

#pragma once
// The tracer's interfaces. Every trace record of the system passes through one ITracer:
// a builder borrows a body buffer (GetRecordBuffer), fills it and hands it back
// (CommitRecord). The tracer's pieces (allocator, line formatter, sink) are separate
// reference-counted objects set into it through ITracerConfig.

#include <cstdint>

#include "component/ulo/rtl/interface.h"

namespace ulo {

class IAllocator;

// Lower is more severe; a tracer lets through records whose level is at most its threshold.
using TraceLevel = std::uint32_t;

namespace trace_level {
inline constexpr TraceLevel kNone = 0;          // "NON"
inline constexpr TraceLevel kAlways = 100;      // "ALW": lines that must always appear
inline constexpr TraceLevel kCritical = 200;    // "CRT"
inline constexpr TraceLevel kError = 300;       // "ERR"
inline constexpr TraceLevel kDanger = 400;      // "DNG"
inline constexpr TraceLevel kWarning = 500;     // "WRN"
inline constexpr TraceLevel kImportant = 600;   // "IMP"
inline constexpr TraceLevel kInfo = 700;        // "INF"
inline constexpr TraceLevel kDebug = 800;       // "DBG"
inline constexpr TraceLevel kPrint = 900;       // "PRN": frequent operations, below the program's threshold
inline constexpr TraceLevel kAny = 1000;        // "ANY": also every record that outgrew its first block
}  // namespace trace_level

class ITracer : public IInterface {
 public:
  static constexpr InterfaceId kInterfaceId = 0x6ef3329b;

  // body null: a query, 0x80000079 when `level` would be traced, else 0x8000007A.
  // *body null: a new record of `size` body bytes; refused (0x8000004B) above the threshold.
  // *body set: growth of that record to `size` bytes, keeping what was written.
  virtual std::int32_t GetRecordBuffer(TraceLevel level, char** body, std::uint32_t size) noexcept = 0;
  // Prefixes, writes and frees the record.
  virtual std::int32_t CommitRecord(char* body, std::uint32_t size) noexcept = 0;

 protected:
  ~ITracer() = default;
};

class ITraceFormatter;
class ITraceCollector;

class ITracerConfig : public IInterface {
 public:
  static constexpr InterfaceId kInterfaceId = 0x966e24b7;

  // Each returns 0. The setters take a reference to the new piece (which may be null) and
  // release the one held before.
  virtual std::int32_t SetLevel(TraceLevel level) noexcept = 0;
  virtual std::int32_t SetAllocator(IAllocator* allocator) noexcept = 0;
  virtual std::int32_t SetFormatter(ITraceFormatter* formatter) noexcept = 0;
  virtual std::int32_t SetCollector(ITraceCollector* collector) noexcept = 0;

 protected:
  ~ITracerConfig() = default;
};

// Lays out record blocks: a header in front of the body that the builder sees.
class ITraceFormatter : public IInterface {
 public:
  virtual ~ITraceFormatter() = default;
  virtual std::uint32_t BlockSize(std::uint32_t body_size) noexcept = 0;
  virtual char* BlockFromBody(char* body) noexcept = 0;
  // In: the block start (may be null after a failed allocation); out: the body start.
  virtual std::int32_t InitBlock(char** block, std::uint32_t body_size, TraceLevel level) noexcept = 0;
  // Puts the line prefix in front of the body; on success *body and *size take in the prefix.
  virtual std::int32_t Finalize(char** body, std::uint32_t* size) noexcept = 0;
};

// A sink: writes one finished line, adding its own line end.
class ITraceCollector : public IInterface {
 public:
  virtual ~ITraceCollector() = default;
  virtual std::int32_t Write(const char* line, std::uint32_t size) noexcept = 0;
};

}  // namespace ulo
